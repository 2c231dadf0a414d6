#include "platform/log.hpp"

#include "base/files.hpp"
#include "base/version.hpp"
#include "platform/append_only_file.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/stdio.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace zilk::platform {

namespace {
// The log slot: empty until the log is opened, and for good when opening fails. The lock
// guards the slot only, never a write: the file is opened for appending, so each line's one
// write lands whole at the end whatever other threads write meanwhile.
std::mutex log_lock;
// Shared with the writers: each takes the file under the lock and writes outside it, so closing
// the log never pulls the file from under a write.
std::shared_ptr<platform::AppendOnlyFile> log_file;

// The length of the UTF-8 sequence at `text[i]` and its code point, or 0 when it is not one
// (a stray byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& code) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xC2 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF5 ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Writes `outside` escaped into `out`; false when it was cut. `quoted` escapes `"` and `\`.
bool append_escaped(std::string& out, std::string_view outside, bool quoted) {
    std::size_t limit = out.size() + outside_text_limit;
    std::string piece;
    for (std::size_t i = 0; i < outside.size();) {
        char32_t code = 0;
        std::size_t length = utf8_sequence(outside, i, code);
        piece.clear();
        if (length == 0) {
            piece = fmt::format("\\x{:02X}", static_cast<unsigned char>(outside[i]));
            length = 1;
        } else if (code == '\n') {
            piece = "\\n";
        } else if (code == '\r') {
            piece = "\\r";
        } else if (code == '\t') {
            piece = "\\t";
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 ||
                   code == 0x2029) {
            piece = fmt::format("\\u{:04X}", static_cast<uint32_t>(code));
        } else if (quoted && (code == '"' || code == '\\')) {
            piece = {'\\', static_cast<char>(code)};
        } else {
            piece = outside.substr(i, length);
        }
        if (out.size() + piece.size() > limit) {
            return false;
        }
        out += piece;
        i += length;
    }
    return true;
}

} // namespace

std::string log_text(std::string_view outside) {
    std::string out;
    out.reserve(std::min(outside.size(), outside_text_limit) + cut_mark.size());
    if (!append_escaped(out, outside, false)) {
        out += cut_mark;
    }
    return out;
}

std::string log_quoted(std::string_view outside) {
    std::string out = "\"";
    out.reserve(std::min(outside.size(), outside_text_limit) + cut_mark.size() + 2);
    bool whole = append_escaped(out, outside, true);
    out += '"';
    if (!whole) {
        out += cut_mark;
    }
    return out;
}

void open_agent_log(const std::vector<std::string>& product_ids) {
    auto folder = platform::data_folder() / "logs";
    (void)create_folders(folder);
    std::error_code ignored;
    std::filesystem::rename(folder / "agent.log", folder / "agent.prev.log", ignored);
    if (auto file = platform::AppendOnlyFile::open(folder / "agent.log")) {
        std::lock_guard guard(log_lock);
        log_file = std::move(file);
    }

    write_log_line("Zilk agent " ZILK_VERSION " starting");
    std::string products = product_ids.empty() ? "none" : "";
    for (size_t i = 0; i < product_ids.size(); ++i) {
        products += (i ? ", " : "") + log_text(product_ids[i]);
    }
    write_log_line("products: " + products);
}

void write_log_line(std::string_view text) {
    std::string line = std::to_string(platform::precise_unix_time_ms());
    line += ' ';
    line += text;
    line += '\n';
    std::shared_ptr<platform::AppendOnlyFile> file;
    {
        std::lock_guard guard(log_lock);
        file = log_file;
    }
    // The file first: whoever reads the line on standard error finds it in the file as well.
    if (file) {
        (void)file->write_all(line);
    }
    platform::write_standard_error(line);
}

void close_agent_log_for_tests() {
    std::lock_guard guard(log_lock);
    log_file.reset();
}

} // namespace zilk::platform
