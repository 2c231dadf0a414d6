#pragma once
// JSON read as it streams, a piece at a time, for a file that the agent reads back and that
// anything may have made huge: what is held is one piece and one value at most, and the reading
// ends early, as if the text were cut short, once the one who reads is to stop.
#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace zilk::watcher {

class JsonPieces {
public:
    // The most bytes read at a time.
    static constexpr std::size_t piece_bytes = 64 * 1024;

    // `stop` is looked at before each piece; past `quiet_most` bytes since the reader last
    // noted a value (`noted`), the text ends: no value the file is written with is that long.
    JsonPieces(std::string_view text, std::function<bool()> stop, std::size_t quiet_most);
    JsonPieces(const std::filesystem::path& file, std::function<bool()> stop,
               std::size_t quiet_most);
    JsonPieces(const JsonPieces&) = delete;
    JsonPieces& operator=(const JsonPieces&) = delete;

    // Whether the file could be opened.
    bool opened() const { return opened_; }
    // The first byte, or none for an empty text; before `parse`.
    std::optional<char> first();
    // Parses the text with the reader, which calls `noted` as it takes values. False when the
    // text is no JSON or ended early.
    bool parse(nlohmann::json_sax<Json>& reader);
    void noted() { noted_at_ = offset_ + static_cast<std::uint64_t>(at_ - piece_); }

    // Why the text ended early, if it did.
    bool stopped() const { return stopped_; }
    bool too_long() const { return too_long_; }
    bool read_failed() const { return read_failed_; }

    struct Iterator {
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        JsonPieces* pieces = nullptr; // none: the end

        reference operator*() const { return *pieces->at_; }
        Iterator& operator++() {
            if (++pieces->at_ == pieces->end_) {
                pieces->next();
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++*this;
            return was;
        }
        bool done() const { return !pieces || pieces->at_ == pieces->end_; }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.done() == b.done();
        }
    };

private:
    // Takes the next piece; the text ends when there is none, or once it is to end early.
    void next();

    std::function<bool()> stop_;
    std::size_t quiet_most_;
    std::string_view text_;
    std::size_t text_at_ = 0;
    std::ifstream in_;
    bool from_file_ = false;
    bool opened_ = true;
    std::vector<char> buffer_;
    const char* piece_ = nullptr;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    bool begun_ = false;
    // The bytes before the current piece, and where the last value was noted.
    std::uint64_t offset_ = 0;
    std::uint64_t noted_at_ = 0;
    bool stopped_ = false;
    bool too_long_ = false;
    bool read_failed_ = false;
};

} // namespace zilk::watcher
