#include "agent/update/crypto.hpp"

#include <sodium.h>

#include <stdexcept>

namespace zilk::update {

namespace {

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("sodium_init");
    }
}

const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string hex_digest(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace

std::optional<std::string> decode_base64url(std::string_view text) {
    ensure_sodium();
    std::string out(text.size() * 3 / 4 + 1, '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

bool is_ed25519_public_key(std::string_view key) {
    ensure_sodium();
    return key.size() == crypto_sign_PUBLICKEYBYTES &&
           crypto_core_ed25519_is_valid_point(bytes(key)) == 1;
}

bool ed25519_verify(std::string_view public_key, std::string_view signature,
                    std::string_view message) {
    ensure_sodium();
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) {
        return false;
    }
    return crypto_sign_verify_detached(bytes(signature), bytes(message), message.size(),
                                       bytes(public_key)) == 0;
}

std::string sha256_hex(std::string_view data) {
    Sha256 digest;
    digest.add(data);
    return digest.hex();
}

Sha256::Sha256() : state_(std::make_unique<crypto_hash_sha256_state>()) {
    ensure_sodium();
    crypto_hash_sha256_init(state_.get());
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view data) {
    crypto_hash_sha256_update(state_.get(), bytes(data), data.size());
}

std::string Sha256::hex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(state_.get(), digest);
    return hex_digest(digest);
}

} // namespace zilk::update
