#include "base/json.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace zilk;

TEST(Json, PrettyFormSortsKeysByBytesAndKeepsFloats) {
    auto parsed =
        parse_json(R"({"b":[1,2.0,{"z":null,"Z":true}],"a":{},"c":[],"é":"x","B":560.0})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(to_pretty_json(*parsed), "{\n"
                                       "  \"B\": 560.0,\n"
                                       "  \"a\": {},\n"
                                       "  \"b\": [\n"
                                       "    1,\n"
                                       "    2.0,\n"
                                       "    {\n"
                                       "      \"Z\": true,\n"
                                       "      \"z\": null\n"
                                       "    }\n"
                                       "  ],\n"
                                       "  \"c\": [],\n"
                                       "  \"é\": \"x\"\n"
                                       "}");
    EXPECT_EQ(to_compact_json(*parsed),
              R"({"B":560.0,"a":{},"b":[1,2.0,{"Z":true,"z":null}],"c":[],"é":"x"})");
}

TEST(Json, EscapesAndInvalidUtf8) {
    Json v = std::string("q\"b\\c\x01\n/\xFF");
    EXPECT_EQ(to_compact_json(v), "\"q\\\"b\\\\c\\u0001\\n/\xEF\xBF\xBD\"");
    EXPECT_EQ(to_pretty_json(Json::array()), "[]");
}

namespace {
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

using namespace std::string_literals;
} // namespace

TEST(Json, VerbatimPartsKeepTheirKeyOrderInBothForms) {
    // Each form written as the library writes the same document with the parts' keys in order.
    Json document = {{"z", 1},
                     {"items",
                      {json_verbatim(R"({"id":"a","kind":"k","list":[1,{}],"empty":[]})"),
                       json_verbatim(R"("text with {braces}, \"quotes\": and commas")"), 2.0}},
                     {"nested", {{"b", {1, 2}}, {"a", json_verbatim("{}")}}}};
    EXPECT_EQ(to_compact_json(document),
              R"({"items":[{"id":"a","kind":"k","list":[1,{}],"empty":[]},)"
              R"("text with {braces}, \"quotes\": and commas",2.0],)"
              R"("nested":{"a":{},"b":[1,2]},"z":1})");
    nlohmann::ordered_json same = nlohmann::ordered_json::parse(to_compact_json(document));
    EXPECT_EQ(to_pretty_json(document), same.dump(2));
    // A document without such parts is the library's own form.
    Json plain = {{"b", {{"y", 1}, {"x", {1, 2}}}}, {"a", "\x01\xff"}};
    EXPECT_EQ(to_pretty_json(plain), plain.dump(2, ' ', false, Json::error_handler_t::replace));
}

TEST(Json, StringsAreAppendedAsTheWritersWriteThem) {
    for (std::string text : {"plain é", "quote \" and \\", "line\nfeed\x7f", "bad \xff byte"}) {
        std::string out = "[";
        append_json_string(out, text);
        std::string expected = "[";
        expected += to_compact_json(Json(text));
        EXPECT_EQ(out, expected) << text;
    }
}

TEST(Json, RefusesWhatIsNotOneDocument) {
    struct Case {
        std::string text;
        std::string error; // a part of the reason given
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        {"{} x", "parse error"},
        {"[1] [2]", "parse error"},
        {"", "parse error"},
        {"{", "parse error"},
        {"[1,]", "parse error"},
        {"[\"zilk.launcher\"]\0garbage"s, "NUL byte"},
        {"{}\0"s, "NUL byte"},
        {" \0[1]"s, "NUL byte"},
        {"[\"a\0b\"]"s, "NUL byte"},
        {nested(json_nesting_limit + 1), "nests deeper than 512 levels"},
        {nested(json_nesting_limit + 1, "{\"k\":", "}", "1"), "nests deeper"},
        {nested(json_nesting_limit, "[{\"k\":", "}]", "1"), "nests deeper"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed) << c.text.substr(0, 40);
        EXPECT_NE(parsed.error().find(c.error), std::string::npos)
            << c.text.substr(0, 40) << " -> " << parsed.error();
    }
}

TEST(Json, AcceptsOneDocumentUpToTheNestingLimit) {
    EXPECT_EQ(parse_json(" \n\t[1] \r\n").value(), Json::array({1}));
    auto deepest = parse_json(nested(json_nesting_limit, "{\"k\":", "}", "[]"));
    EXPECT_FALSE(deepest) << "513 levels with the inner array";
    auto limit = parse_json(nested(json_nesting_limit - 1, "{\"k\":", "}", "[true]"));
    ASSERT_TRUE(limit) << limit.error();
    const Json* inner = &*limit;
    for (std::size_t i = 1; i < json_nesting_limit; ++i) {
        inner = &inner->at("k");
    }
    EXPECT_EQ(*inner, Json::array({true}));
    // Brackets inside a string are text, not nesting.
    std::string brackets = nested(100000);
    auto text = parse_json("[\"" + brackets + "\"]");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->at(0), brackets);
}

TEST(Json, HostileNestingIsRefusedWithoutExhaustingTheStack) {
    for (const auto& text : {nested(100000), nested(100000, "[", ""),
                             nested(100000, "{\"a\":", "}"), "{\"id\":" + nested(30000) + "}"}) {
        auto parsed = parse_json(text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().find("nests deeper"), std::string::npos) << parsed.error();
    }
}

TEST(Json, DuplicateKeysWinOrFailByTheCallersRule) {
    const std::string text = R"({"k":1,"a":{"x":[{"d":1,"d":2}]},"k":2})";
    auto later_wins = parse_json(text);
    ASSERT_TRUE(later_wins);
    EXPECT_EQ(to_compact_json(*later_wins), R"({"a":{"x":[{"d":2}]},"k":2})");

    auto everywhere = parse_json(R"({"a":{"x":[{"d":1,"d":2}]}})", [](auto) { return true; });
    ASSERT_FALSE(everywhere);
    EXPECT_EQ(everywhere.error(), R"(the key "d" occurs twice)");

    // The rule sees each object's place; one that refuses only at the top lets a nested
    // duplicate through.
    std::vector<std::vector<JsonStep>> places;
    auto top_only = [&](std::span<const JsonStep> place) {
        places.emplace_back(place.begin(), place.end());
        return place.empty();
    };
    auto nested_duplicate = parse_json(R"({"a":{"x":[{"d":1,"d":2}]},"b":[]})", top_only);
    ASSERT_TRUE(nested_duplicate) << nested_duplicate.error();
    EXPECT_EQ(nested_duplicate->at("a").at("x").at(0).at("d"), 2);
    const std::vector<std::vector<JsonStep>> expected = {
        {}, {JsonStep("a")}, {JsonStep("a"), JsonStep("x"), JsonStep(std::size_t{0})}};
    EXPECT_EQ(places, expected);
    EXPECT_FALSE(parse_json(text, top_only));
}

TEST(Json, ReadersFallBackOnAbsentOrOtherType) {
    Json o = {{"s", "t"}, {"n", 5}, {"f", 1.5}, {"b", true}};
    EXPECT_EQ(json_string_or(o, "s", "d"), "t");
    EXPECT_EQ(json_string_or(o, "n", "d"), "d");
    EXPECT_EQ(json_int_or(o, "n", 0), 5);
    EXPECT_EQ(json_int_or(o, "f", 7), 7);
    EXPECT_TRUE(json_bool_or(o, "b", false));
    EXPECT_TRUE(json_bool_or(Json::array(), "b", true));
}

// A parse asks its stop now and then, the growth of a large array included (a move of millions
// of values), and gives up at the first yes: nothing more is done, and what was built goes.
TEST(Json, AParseGivesUpAtItsStopsFirstYesEvenWhileALargeArrayGrows) {
    // One value past a power of two: the array's room doubles as its last value comes.
    constexpr std::size_t values = (std::size_t{1} << 20) + 1;
    std::string text = "[";
    for (std::size_t i = 0; i < values; ++i) {
        text += "0,";
    }
    text.back() = ']';
    int chances = 0;
    auto whole = parse_json(text, {}, [&] {
        ++chances;
        return false;
    });
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->size(), values);
    // More than one a few thousand values: the growth asks too.
    EXPECT_GT(static_cast<std::size_t>(chances), values / 16384 + 1);
    for (int yes_at : {1, chances / 2, chances}) {
        int asked = 0;
        auto parsed = parse_json(text, {}, [&] { return ++asked == yes_at; });
        EXPECT_EQ(parsed, fail(std::string(json_parse_stopped))) << "yes at " << yes_at;
        EXPECT_EQ(asked, yes_at);
    }
}
