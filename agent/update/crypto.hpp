#pragma once
// The few primitives the updater needs, on libsodium.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct crypto_hash_sha256_state;

namespace zilk::update {

// Unpadded base64url (RFC 4648, URL-safe alphabet). Padding, any other character or
// leftover bits that are not zero give nothing.
std::optional<std::string> decode_base64url(std::string_view text);

bool is_ed25519_public_key(std::string_view key);

bool ed25519_verify(std::string_view public_key, std::string_view signature,
                    std::string_view message);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The same digest over bytes that come in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(std::string_view bytes);
    // 64 lower-case hexadecimal digits; ends the digest.
    std::string hex();

private:
    std::unique_ptr<crypto_hash_sha256_state> state_;
};

} // namespace zilk::update
