#include "agent/watcher/media_check.hpp"

#include "agent/watcher/path_text.hpp"
#include "base/files.hpp"
#include "base/unicode_case.hpp"
#include "platform/file_system.hpp"

#include <array>
#include <cstring>
#include <fmt/format.h>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace zilk::watcher {

namespace {

using Head = std::string_view; // the bytes the first read returned
using namespace std::string_view_literals;

std::string extension_of(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0) {
        return {};
    }
    return to_lower_full(name.substr(dot + 1));
}

bool bytes_at(Head h, size_t at, std::string_view expected) {
    return h.size() >= at + expected.size() && h.substr(at, expected.size()) == expected;
}

bool any_at(Head h, size_t at, std::initializer_list<std::string_view> options) {
    for (auto o : options) {
        if (bytes_at(h, at, o)) {
            return true;
        }
    }
    return false;
}

unsigned byte(Head h, size_t at) {
    return static_cast<unsigned char>(h[at]);
}

struct SignatureRow {
    std::vector<std::string_view> extensions;
    bool (*fits)(Head);
};

// What the first bytes of each kind of file begin with.
const SignatureRow signature_rows[] = {
    {{"mov", "mp4", "m4v", "m4a", "3gp", "heic"},
     [](Head h) {
         return h.size() >= 8 &&
                any_at(h, 4,
                       {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid", "junk"});
     }},
    {{"mxf"}, [](Head h) { return bytes_at(h, 0, "\x06\x0E\x2B\x34"sv); }},
    {{"avi"}, [](Head h) { return bytes_at(h, 0, "RIFF") && bytes_at(h, 8, "AVI "); }},
    {{"wav", "bwf"},
     [](Head h) {
         return any_at(h, 0, {"RIFF", "RF64", "BW64"}) && bytes_at(h, 8, "WAVE");
     }},
    {{"aif", "aiff"},
     [](Head h) {
         return bytes_at(h, 0, "FORM") && any_at(h, 8, {"AIFF", "AIFC"});
     }},
    {{"mp3"},
     [](Head h) {
         return bytes_at(h, 0, "ID3") ||
                (h.size() >= 2 && byte(h, 0) == 0xFF && byte(h, 1) >= 0xE0);
     }},
    {{"ogg"}, [](Head h) { return bytes_at(h, 0, "OggS"); }},
    {{"flac"}, [](Head h) { return bytes_at(h, 0, "fLaC"); }},
    {{"mkv", "webm"}, [](Head h) { return bytes_at(h, 0, "\x1A\x45\xDF\xA3"sv); }},
    {{"mts", "m2ts"},
     [](Head h) {
         return (h.size() >= 1 && byte(h, 0) == 0x47) || (h.size() >= 5 && byte(h, 4) == 0x47);
     }},
    {{"mpg", "mpeg", "m2v", "vob"}, [](Head h) { return bytes_at(h, 0, "\x00\x00\x01"sv); }},
    {{"png"}, [](Head h) { return bytes_at(h, 0, "\x89PNG"sv); }},
    {{"jpg", "jpeg"}, [](Head h) { return bytes_at(h, 0, "\xFF\xD8\xFF"sv); }},
    {{"tif", "tiff", "dng"},
     [](Head h) {
         return any_at(h, 0, {"II\x2A\x00"sv, "MM\x00\x2A"sv, "II\x2B\x00"sv, "MM\x00\x2B"sv});
     }},
    {{"psd"}, [](Head h) { return bytes_at(h, 0, "8BPS"); }},
    {{"gif"}, [](Head h) { return bytes_at(h, 0, "GIF8"); }},
    {{"bmp"}, [](Head h) { return bytes_at(h, 0, "BM"); }},
    {{"exr"}, [](Head h) { return bytes_at(h, 0, "\x76\x2F\x31\x01"sv); }},
    {{"dpx"},
     [](Head h) {
         return any_at(h, 0, {"SDPX", "XPDS"});
     }},
    {{"webp"}, [](Head h) { return bytes_at(h, 0, "RIFF") && bytes_at(h, 8, "WEBP"); }},
};

// nullopt: the extension has no signature and is accepted as it is.
std::optional<bool> fits_signature(const std::string& ext, Head h) {
    for (const SignatureRow& row : signature_rows) {
        for (std::string_view e : row.extensions) {
            if (ext == e) {
                return row.fits(h);
            }
        }
    }
    return std::nullopt;
}

uint32_t le32(const std::vector<char>& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

unsigned le16(const std::vector<char>& b, size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}

MediaVerdict check_wav_format(platform::SharedReadFile& file) {
    if (auto start = file.seek(0); !start) {
        return std::unexpected(std::move(start.error()));
    }
    std::vector<char> bytes(65536);
    size_t got = 0;
    while (got < bytes.size()) {
        auto n = file.read_some(bytes.data() + got, bytes.size() - got);
        if (!n) {
            return std::unexpected(std::move(n.error()));
        }
        if (*n == 0) {
            break;
        }
        got += *n;
    }
    bytes.resize(got);
    if (got < 16) {
        return std::nullopt;
    }
    uint64_t offset = 12;
    while (offset + 8 <= got) {
        if (std::memcmp(bytes.data() + offset, "fmt ", 4) == 0) {
            if (offset + 10 > got) {
                return std::nullopt;
            }
            unsigned tag = le16(bytes, offset + 8);
            if (tag == 0xFFFE) {
                if (offset + 34 > got) {
                    return std::nullopt;
                }
                tag = le16(bytes, offset + 32);
            }
            if (tag == 1 || tag == 3 || tag == 6 || tag == 7) {
                return std::nullopt;
            }
            return fmt::format("its audio is in a format Premiere can't read (WAV format 0x{:04X})",
                               tag);
        }
        uint64_t size = le32(bytes, offset + 4);
        offset += 8 + size + (size & 1);
    }
    return std::nullopt;
}

} // namespace

std::string unreadable_reason(const platform::FileError& error) {
    return "can't read it: " + error.text;
}

std::optional<std::string> check_media_header(const std::filesystem::path& path) {
    auto file = platform::SharedReadFile::open(path);
    if (!file) {
        return unreadable_reason(file.error());
    }
    auto verdict = check_media_header(*file, native_name_text(path.filename().native()));
    if (!verdict) {
        return unreadable_reason(verdict.error());
    }
    return *verdict;
}

MediaVerdict check_media_header(platform::SharedReadFile& file, std::string_view name) {
    std::string ext = extension_of(name);
    if (auto start = file.seek(0); !start) {
        return std::unexpected(std::move(start.error()));
    }
    std::array<char, 16> buffer{};
    size_t n = 0;
    auto read = file.read_some(buffer.data(), buffer.size());
    if (read) {
        n = *read;
    } else if (!read.error().broken_pipe) {
        return std::unexpected(std::move(read.error()));
    }
    if (n == 0) {
        return "the file is empty";
    }
    std::optional<bool> fits = fits_signature(ext, Head(buffer.data(), n));
    if (!fits) {
        return std::nullopt;
    }
    if (!*fits) {
        return fmt::format("it doesn't look like a .{} file", ext);
    }
    if (ext == "wav" || ext == "bwf") {
        return check_wav_format(file);
    }
    return std::nullopt;
}

} // namespace zilk::watcher
