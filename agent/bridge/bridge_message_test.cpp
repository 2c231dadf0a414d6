#include "agent/bridge/bridge_message.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::bridge;

TEST(MessageHead, FindsTheTypeAndVouchesOnlyForWhatTheParseAccepts) {
    struct Case {
        std::string text;
        bool json;                       // the pass vouches for it
        std::optional<std::string> type; // what it reads as the type
    } cases[] = {
        {R"({"type":"ping"})", true, "ping"},
        {" \t\r\n{ \"type\" : \"ping\" , \"pad\" : \"" + std::string(5000, 'x') + "\" }\n", true,
         "ping"},
        {R"({"x":{"type":"log"},"type":"ping","y":[1,-2.5,0,true,false,null,"\"\\\/\b\f\n\r\t"]})",
         true, "ping"},
        {R"({"a":"\ud83c\udfac","type":"log"})", true, "log"},
        {R"([{"type":"ping"}])", true, std::nullopt},
        {R"("ping")", true, std::nullopt},
        {R"(17)", true, std::nullopt},
        {R"({})", true, std::nullopt},
        {R"({"type":7})", true, std::nullopt},
        // the parse keeps the last of two keys, and an escaped name may spell `type`
        {R"({"type":"ping","type":"log"})", true, std::nullopt},
        {R"({"type":"ping","typ\u0065":"log"})", true, std::nullopt},
        {R"({"type":"p\u0069ng"})", true, std::nullopt},
        // not JSON
        {"", false, std::nullopt},
        {R"({"type":"ping")", false, std::nullopt},
        {R"({"type":"ping"} x)", false, std::nullopt},
        {R"({"type":"ping",})", false, std::nullopt},
        {R"({"type" "ping"})", false, std::nullopt},
        {R"({type:"ping"})", false, std::nullopt},
        {R"([1,])", false, std::nullopt},
        {R"([01])", false, std::nullopt},
        {R"([1.])", false, std::nullopt},
        {R"([-])", false, std::nullopt},
        {R"([tru])", false, std::nullopt},
        {R"({"type":"ping","x":"\q"})", false, std::nullopt},
        {R"({"type":"ping","x":"\u12"})", false, std::nullopt},
        {R"({"type":"ping","x":"\udc00"})", false, std::nullopt},
        {R"({"type":"ping","x":"\ud800"})", false, std::nullopt},
        {R"({"type":"ping","x":"\ud800\u0041"})", false, std::nullopt},
        {"{\"type\":\"ping\",\"x\":\"a\nb\"}", false, std::nullopt},
        {std::string("{\"type\":\"ping\"}\0", 16), false, std::nullopt},
        // JSON that the pass leaves to the parse
        {"\xEF\xBB\xBF{\"type\":\"ping\"}", false, std::nullopt},
        {R"({"type":"ping","x":1e999})", false, std::nullopt},
        {R"({"type":"ping","x":1E2})", false, std::nullopt},
        {std::string(512, '[') + std::string(512, ']'), true, std::nullopt},
        {std::string(513, '[') + std::string(513, ']'), false, std::nullopt},
    };
    for (const auto& c : cases) {
        MessageHead head = read_message_head(c.text);
        EXPECT_EQ(head.json, c.json) << c.text.substr(0, 80);
        EXPECT_EQ(head.type, c.type) << c.text.substr(0, 80);
        if (head.json) {
            auto parsed = parse_message(c.text, head);
            ASSERT_TRUE(parsed.has_value()) << c.text.substr(0, 80);
            if (head.type) {
                EXPECT_EQ(parsed->at("type"), *head.type);
            }
        }
    }
}

TEST(MessageHead, TheParseRefusesDeepNestingWhateverThePassSaid) {
    std::string deep = std::string(513, '[') + std::string(513, ']');
    EXPECT_FALSE(parse_message(deep, MessageHead{}).has_value());
    EXPECT_FALSE(parse_message(deep, read_message_head(deep)).has_value());
    std::string fine = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(parse_message(fine, MessageHead{}).has_value());
    // JSON that the pass left to the parse is still read.
    EXPECT_TRUE(parse_message(R"({"x":1e2})", MessageHead{}).has_value());
}

// Each walk over a message asks `stop` at its first value and every so many after it, and
// gives up once it says so: the pass, the walk for the nesting of a text the pass left to the
// parse, and the parse itself.
TEST(MessageHead, EveryWalkOverAMessageGivesUpWhenToldToStop) {
    std::string zeros = "[";
    for (int i = 0; i < 100000; ++i) {
        zeros += "0,";
    }
    zeros.back() = ']';
    const ParseStop now = [] { return true; };
    int asked = 0;
    const ParseStop later = [&asked] { return ++asked > 3; };

    MessageHead given_up = read_message_head(zeros, now);
    EXPECT_TRUE(given_up.given_up);
    EXPECT_FALSE(given_up.json);
    EXPECT_EQ(parse_message(zeros, MessageHead{}, now), fail(std::string(json_parse_stopped)));

    MessageHead head = read_message_head(zeros);
    ASSERT_TRUE(head.json);
    EXPECT_FALSE(head.given_up);
    EXPECT_EQ(parse_message(zeros, head, later), fail(std::string(json_parse_stopped)));
    EXPECT_EQ(asked, 4);
    auto whole = parse_message(zeros, head, [] { return false; });
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->size(), 100000u);
}
