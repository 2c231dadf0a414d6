#pragma once
// A downloaded installer on its way to being started: held open so that nobody can change,
// rename or delete it between its checks and its start, and the publisher of its signature.
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zilk::platform {

enum class Publisher { zilk, unsigned_file, other };

// "Zilk", "Unsigned" or "Other".
std::string_view publisher_name(Publisher publisher);

class HeldFile {
public:
    // On Windows others may read the file while it is held, but not write, rename or delete it.
    static Result<HeldFile> open(const std::filesystem::path& path);
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    ~HeldFile();

    // The whole file, read from its start through the held handle.
    Result<std::string> read_all() const;
    const std::filesystem::path& path() const { return path_; }
    std::intptr_t native() const { return native_; }

private:
    HeldFile(std::filesystem::path path, std::intptr_t native)
        : path_(std::move(path)), native_(native) {}
    void close();

    std::filesystem::path path_;
    std::intptr_t native_;
};

// The verdict on the held file's Authenticode signature: `zilk` only when it verifies and its
// signer's simple display name is `expected_signer` exactly. The stand-in has no signatures and
// answers `unsigned_file` for every file.
Publisher check_publisher(const HeldFile& file, std::string_view expected_signer);

} // namespace zilk::platform
