#include "agent/watcher/json_pieces.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

// Takes the strings of a text, noting each value as the readers of the agent's files do.
class Strings : public nlohmann::json_sax<Json> {
public:
    explicit Strings(JsonPieces& pieces) : pieces_(pieces) {}
    size_t count = 0;
    size_t bytes = 0;

    bool null() override { return noted(); }
    bool boolean(bool) override { return noted(); }
    bool number_integer(number_integer_t) override { return noted(); }
    bool number_unsigned(number_unsigned_t) override { return noted(); }
    bool number_float(number_float_t, const string_t&) override { return noted(); }
    bool string(string_t& value) override {
        ++count;
        bytes += value.size() + 3; // with its quotes and comma
        return noted();
    }
    bool binary(binary_t&) override { return noted(); }
    bool start_object(std::size_t) override { return noted(); }
    bool key(string_t&) override { return noted(); }
    bool end_object() override { return noted(); }
    bool start_array(std::size_t) override { return noted(); }
    bool end_array() override { return noted(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool noted() {
        pieces_.noted();
        return true;
    }
    JsonPieces& pieces_;
};

// An array of `count` names of 21 characters: 24 bytes each as written.
std::string names_text(size_t count) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
        text += fmt::format("{}\"{:016x}.json\"", i == 0 ? "" : ",", i);
    }
    return text + "]";
}

// The end is looked at before each piece, and once it says so the text ends there: what was
// taken is what the pieces read until then held, however long the text.
TEST(JsonPieces, TheEndIsLookedAtBeforeEachPieceAndEndsTheText) {
    const std::string text = names_text(10 * JsonPieces::piece_bytes / 24);
    for (const int pieces_read : {0, 1, 3}) {
        SCOPED_TRACE(pieces_read);
        int looks = 0;
        JsonPieces pieces(
            std::string_view(text), [&] { return ++looks > pieces_read; }, 1024);
        Strings reader(pieces);
        EXPECT_FALSE(pieces.parse(reader));
        EXPECT_TRUE(pieces.stopped());
        EXPECT_EQ(looks, pieces_read + 1);
        EXPECT_LE(reader.bytes, static_cast<size_t>(pieces_read) * JsonPieces::piece_bytes);
    }
    JsonPieces whole(
        std::string_view(text), [] { return false; }, 1024);
    Strings reader(whole);
    EXPECT_TRUE(whole.parse(reader));
    EXPECT_EQ(reader.count, 10 * JsonPieces::piece_bytes / 24);
}

// No value the agent writes is long: one, or a gap between two, longer than the bound ends the
// text, so that what is held is bounded whatever the file holds.
TEST(JsonPieces, AValueOrAGapLongerThanTheBoundEndsTheText) {
    const size_t bound = 64 * 1024;
    const std::string long_value = "[\"" + std::string(4 * bound, 'a') + "\"]";
    const std::string long_number = "[" + std::string(4 * bound, '1') + "]";
    const std::string long_gap = "[\"a\"," + std::string(4 * bound, ' ') + "\"b\"]";
    for (const std::string* text : {&long_value, &long_number, &long_gap}) {
        JsonPieces pieces(std::string_view(*text), {}, bound);
        Strings reader(pieces);
        EXPECT_FALSE(pieces.parse(reader));
        EXPECT_TRUE(pieces.too_long());
    }
    // Many short values are no long one.
    const std::string many = names_text(4 * bound / 24);
    JsonPieces pieces(std::string_view(many), {}, bound);
    Strings reader(pieces);
    EXPECT_TRUE(pieces.parse(reader));
    EXPECT_FALSE(pieces.too_long());
}

TEST(JsonPieces, AFileIsReadAPieceAtATime) {
    test::TempDir dir;
    const size_t count = 5 * JsonPieces::piece_bytes / 24 + 10;
    const std::string text = names_text(count);
    ASSERT_TRUE(write_file(dir.path() / "names.json", text));
    int looks = 0;
    JsonPieces pieces(
        dir.path() / "names.json",
        [&] {
            ++looks;
            return false;
        },
        1024);
    EXPECT_EQ(pieces.first(), '[');
    Strings reader(pieces);
    EXPECT_TRUE(pieces.parse(reader));
    EXPECT_EQ(reader.count, count);
    // Before each piece, and at the end.
    EXPECT_EQ(looks, static_cast<int>(text.size() / JsonPieces::piece_bytes) + 2);

    JsonPieces missing(dir.path() / "missing.json", {}, 1024);
    EXPECT_FALSE(missing.opened());
    // A folder cannot be opened as a file (Windows), or read (POSIX).
    JsonPieces folder(dir.path(), {}, 1024);
    EXPECT_EQ(folder.first(), std::nullopt);
    EXPECT_TRUE(!folder.opened() || folder.read_failed());
}

} // namespace
} // namespace zilk::watcher
