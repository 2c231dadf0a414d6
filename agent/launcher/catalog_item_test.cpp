#include "agent/launcher/catalog_item.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::launcher;

namespace {
Json parse(std::string_view text) {
    return parse_json(text).value();
}
} // namespace

TEST(CatalogItem, IndexElementsOfEveryShape) {
    struct Case {
        const char* element;
        const char* item; // the JSON form, or null when the element is skipped
    };
    const Case cases[] = {
        {R"({"kind":"videoEffect","name":"Blur"})",
         R"({"id":"videoEffect:Blur","kind":"videoEffect","name":"Blur","matchName":"Blur"})"},
        {R"({"kind":"videoEffect","name":"Blur","matchName":"ADBE Blur","detail":"Blur & Sharpen","x":1})",
         R"({"id":"videoEffect:ADBE Blur","kind":"videoEffect","name":"Blur","matchName":"ADBE Blur","detail":"Blur & Sharpen"})"},
        {R"({"kind":"clip","name":"A","matchName":"","detail":""})",
         R"({"id":"clip:","kind":"clip","name":"A","matchName":""})"},
        {R"({"kind":"clip","name":"A","matchName":7,"detail":false})",
         R"({"id":"clip:A","kind":"clip","name":"A","matchName":"A"})"},
        {R"({"kind":"","name":""})", R"({"id":":","kind":"","name":"","matchName":""})"},
        {R"({"name":"A"})", nullptr},
        {R"({"kind":"clip"})", nullptr},
        {R"({"kind":1,"name":"A"})", nullptr},
        {R"({"kind":"clip","name":null})", nullptr},
        {R"(["clip","A"])", nullptr},
        {R"("clip:A")", nullptr},
    };
    for (const auto& c : cases) {
        auto item = index_item_from_json(parse(c.element));
        if (!c.item) {
            EXPECT_FALSE(item) << c.element;
            continue;
        }
        ASSERT_TRUE(item) << c.element;
        EXPECT_EQ(write_catalog_item(*item), parse(c.item)) << c.element;
    }
}

TEST(CatalogItem, IndexListsKeepOrderAndSkipOnlyTheBadElements) {
    auto items = parse_index_items(
        parse(R"([{"kind":"a","name":"1"}, 5, {"kind":"b"}, {"kind":"c","name":"3"}])"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "a:1");
    EXPECT_EQ(items[1].id, "c:3");
    for (const char* not_a_list : {"5", "null", R"({"kind":"a","name":"1"})", R"("[]")"}) {
        EXPECT_TRUE(parse_index_items(parse(not_a_list)).empty()) << not_a_list;
    }
}

TEST(CatalogItem, JsonFormLeavesOutWhatIsAbsent) {
    CatalogItem menu{"menu:5", "menu", "Undo", "5", "", "Ctrl+Z"};
    EXPECT_EQ(
        write_catalog_item(menu),
        parse(
            R"({"id":"menu:5","kind":"menu","name":"Undo","matchName":"5","detail":"","shortcut":"Ctrl+Z"})"));
    CatalogItem plain{"x:y", "x", "n", "y", std::nullopt, std::nullopt};
    EXPECT_EQ(write_catalog_item(plain).size(), 4u);
}

TEST(CatalogItem, CustomCommands) {
    std::string long_names;
    for (int i = 0; i < 8; ++i) {
        long_names += R"({"item":{"name":"Step é )" + std::to_string(i) + R"("}},)";
    }
    long_names.pop_back();
    auto section = parse(R"({"commands":[
        {"id":"c1","name":"  Grade\u3000","steps":[{"item":{"name":"Lumetri"}},{"item":{"kind":"x"}},
                                          "bad",{"item":{"name":""}},{"item":{"name":"Blur"}}]},
        {"id":"c2","name":" \t "},
        {"id":"c3","steps":[)" +
                         long_names + R"(]},
        {"id":5,"name":"no id"},
        "not a command",
        {"id":"c4","name":"Exactly","steps":[{"item":{"name":")" +
                         std::string(70, 'x') + R"("}}]}
    ]})");
    auto items = read_custom_commands(section);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(write_catalog_item(items[0]),
              parse(R"({"id":"userCommand:c1","kind":"userCommand","name":"Grade","matchName":"c1",
                        "detail":"Lumetri ›  › Blur"})"));
    EXPECT_EQ(items[0].detail, "Lumetri \u203a  \u203a Blur");
    EXPECT_EQ(items[0].name, "Grade");
    EXPECT_EQ(items[1].name, "Untitled command");
    EXPECT_FALSE(items[1].detail);
    // 8 names of 8 characters and 7 separators of 3: 85 characters, cut to 69 and "…".
    std::string kept;
    for (int i = 0; i < 6; ++i) {
        kept += "Step \u00e9 " + std::to_string(i) + " \u203a ";
    }
    EXPECT_EQ(items[2].detail, kept + "Ste\u2026");
    EXPECT_EQ(items[3].detail, std::string(70, 'x'));
    EXPECT_TRUE(read_custom_commands(parse(R"({"commands":{}})")).empty());
    EXPECT_TRUE(read_custom_commands(Json::object()).empty());
}

// A stored name past the bound (saved before there was one, or by hand) is listed cut; one at
// the bound whole. Steps of any length give the detail they always gave.
TEST(CatalogItem, CustomCommandNamesAtAndPastTheirBound) {
    auto times = [](std::string_view text, size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            out += text;
        }
        return out;
    };
    const std::pair<std::string, std::string> cases[] = {
        {times("\u00e9", 200), times("\u00e9", 200)},
        {times("\u00e9", 201), times("\u00e9", 199) + "\u2026"},
        {"\t " + times("x", 200) + "\u3000", times("x", 200)},
        {times("x", 1 << 20), times("x", 199) + "\u2026"},
    };
    for (const auto& [stored, listed] : cases) {
        auto item = custom_command_item(Json{{"id", "c"}, {"name", stored}});
        ASSERT_TRUE(item);
        EXPECT_EQ(item->name, listed) << stored.size() << " bytes";
    }
    auto long_step = custom_command_item(
        Json{{"id", "c"},
             {"steps", Json::array({Json{{"item", Json{{"name", times("\u00e9", 1 << 20)}}}},
                                    Json{{"item", Json{{"name", "Blur"}}}}})}});
    ASSERT_TRUE(long_step);
    EXPECT_EQ(long_step->detail, times("\u00e9", 69) + "\u2026");
}
