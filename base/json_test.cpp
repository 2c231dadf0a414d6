#include "base/json.hpp"

#include <gtest/gtest.h>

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

TEST(Json, RejectsWhatIsNotOneDocument) {
    for (const char* bad : {"\xEF\xBB\xBF{}", "{} x", "", "{", "[1,]"}) {
        EXPECT_FALSE(parse_json(bad)) << bad;
    }
    EXPECT_TRUE(parse_json(" \n[1] \n"));
}

TEST(Json, LaterDuplicateKeyWins) {
    auto parsed = parse_json(R"({"k":1,"k":2})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(to_compact_json(*parsed), R"({"k":2})");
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
