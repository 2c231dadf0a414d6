#include "base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace zilk {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const fs::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool is_plain_absolute_path(const fs::path& path) {
    if (!path.is_absolute()) {
        return false;
    }
    for (const auto& part : path) {
        if (part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

namespace {
std::string errno_text() {
    return std::generic_category().message(errno);
}
} // namespace

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(errno_text());
    }
    std::string data;
    // Room for the whole file at once, so that a large one is not held twice while the text
    // grows; a file that grows meanwhile is still read to its end.
    std::error_code ec;
    if (auto size = fs::file_size(path, ec); !ec) {
        data.reserve(static_cast<size_t>(size));
    }
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        return fail("read error");
    }
    return data;
}

Result<std::string> read_file_prefix(const fs::path& path, std::size_t most) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(errno_text());
    }
    std::string data;
    char buf[65536];
    while (data.size() < most) {
        in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, most - data.size())));
        if (in.gcount() == 0) {
            break;
        }
        data.append(buf, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        return fail("read error");
    }
    return data;
}

namespace {
Result<void> write_with_mode(const fs::path& path, std::string_view bytes,
                             std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    if (!out) {
        return fail(errno_text());
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
        return fail(errno_text());
    }
    out.close();
    if (!out) {
        return fail(errno_text());
    }
    return {};
}
} // namespace

Result<void> write_file(const fs::path& path, std::string_view bytes) {
    return write_with_mode(path, bytes, std::ios::trunc);
}

Result<void> append_file(const fs::path& path, std::string_view bytes) {
    return write_with_mode(path, bytes, std::ios::app);
}

Result<void> create_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        return fail(ec.message());
    }
    return {};
}

} // namespace zilk
