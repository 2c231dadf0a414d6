#include "agent/watcher/json_pieces.hpp"

#include <algorithm>

namespace zilk::watcher {

JsonPieces::JsonPieces(std::string_view text, std::function<bool()> stop, std::size_t quiet_most)
    : stop_(std::move(stop)), quiet_most_(quiet_most), text_(text) {}

JsonPieces::JsonPieces(const std::filesystem::path& file, std::function<bool()> stop,
                       std::size_t quiet_most)
    : stop_(std::move(stop)), quiet_most_(quiet_most), in_(file, std::ios::binary),
      from_file_(true), opened_(static_cast<bool>(in_)), buffer_(piece_bytes) {}

void JsonPieces::next() {
    offset_ += static_cast<std::uint64_t>(end_ - piece_);
    piece_ = at_ = end_ = nullptr;
    if (stopped_ || too_long_ || read_failed_) {
        return;
    }
    if (stop_ && stop_()) {
        stopped_ = true;
        return;
    }
    if (offset_ - noted_at_ > quiet_most_) {
        too_long_ = true;
        return;
    }
    if (from_file_) {
        if (!opened_) {
            return;
        }
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        const auto got = static_cast<std::size_t>(in_.gcount());
        if (got == 0) {
            read_failed_ = in_.bad();
            return;
        }
        piece_ = at_ = buffer_.data();
        end_ = piece_ + got;
        return;
    }
    const std::size_t got = std::min(piece_bytes, text_.size() - text_at_);
    if (got == 0) {
        return;
    }
    piece_ = at_ = text_.data() + text_at_;
    end_ = piece_ + got;
    text_at_ += got;
}

std::optional<char> JsonPieces::first() {
    if (!begun_) {
        begun_ = true;
        next();
    }
    return at_ == end_ ? std::nullopt : std::optional<char>(*at_);
}

bool JsonPieces::parse(nlohmann::json_sax<Json>& reader) {
    (void)first();
    return Json::sax_parse(Iterator{this}, Iterator{}, &reader) && !stopped_ && !too_long_ &&
           !read_failed_;
}

} // namespace zilk::watcher
