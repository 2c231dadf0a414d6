#include "shell/command_args.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::shell;

TEST(CommandArgs, ReadsEachKindOfArgument) {
    Json args = {{"width", 500}, {"height", 1.5},   {"minus", -1},     {"half", 1.5},
                 {"seq", 3},     {"none", nullptr}, {"items", {1, 2}}, {"text", "x"}};
    CommandArgs a("toast_place", args);
    EXPECT_EQ(a.number("width").value_or(0), 500.0);
    EXPECT_EQ(a.number("height").value_or(0), 1.5);
    EXPECT_FALSE(a.number("text").has_value());
    EXPECT_EQ(a.unsigned_integer("seq").value_or(0), 3u);
    EXPECT_FALSE(a.unsigned_integer("minus").has_value());
    EXPECT_FALSE(a.unsigned_integer("half").has_value());
    EXPECT_FALSE(a.optional_unsigned("absent").value().has_value());
    EXPECT_FALSE(a.optional_unsigned("none").value().has_value());
    EXPECT_EQ(a.optional_unsigned("seq").value(), std::optional<std::uint64_t>(3));
    EXPECT_EQ(a.optional_unsigned("minus").error(),
              "invalid args `minus` for command `toast_place`: invalid type: integer `-1`, "
              "expected an unsigned integer");
    EXPECT_EQ(a.any("none").value(), Json(nullptr));
    EXPECT_EQ(a.array("items").value(), Json({1, 2}));
    EXPECT_FALSE(a.array("text").has_value());
    EXPECT_EQ(a.state_missing("state", "Launcher"),
              "invalid args `state` for command `toast_place`: state Launcher is not registered");
}
