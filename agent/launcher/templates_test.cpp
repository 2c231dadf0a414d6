#include "agent/launcher/templates.hpp"
#include "platform/log.hpp"

#include "agent/plugins/recording_sink.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::launcher;
using testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(write_file(file, "x"));
}

class TemplatesTest : public testing::Test {
protected:
    TemplatesTest() {
        LauncherCoreOptions options;
        options.emit = [this](std::string_view event, const Json& payload) {
            events.push_back(fmt::format("{} {}", event, payload.dump()));
        };
        options.log = [this](std::string_view line) { log.emplace_back(line); };
        options.roaming_folder = [this] { return std::optional(dir.path() / "Roaming"); };
        core = std::make_shared<LauncherCore>(bridge, std::move(options));
    }

    fs::path common() const {
        return dir.path() / "Roaming" / "Adobe/Common/Motion Graphics Templates";
    }

    std::vector<CatalogItem> scan(const std::vector<fs::path>& extra = {}) {
        core->spawn_template_scan(extra);
        return *core->template_items();
    }

    test::TempDir dir;
    platform::Runtime runtime{1};
    std::shared_ptr<plugins::BridgeState> bridge = std::make_shared<plugins::BridgeState>(runtime);
    std::shared_ptr<LauncherCore> core;
    std::vector<std::string> events;
    std::vector<std::string> log;
};

TEST_F(TemplatesTest, ItemsOfTheCommonFolderWithTheirFolderAsDetail) {
    touch(common() / "Lower Third.MOGRT");
    touch(common() / "Titles" / "Title.mogrt");
    touch(common() / "Titles" / "Fancy" / "Fancy.Title.Mogrt");
    touch(common() / "x.mogrt" / "Inside.mogrt"); // a folder so named is walked
    touch(common() / "notes.mogrt.txt");
    touch(common() / ".mogrt");
    touch(common() / "mogrt");

    std::vector<std::string> lines;
    for (const auto& item : scan()) {
        lines.push_back(fmt::format("{}|{}|{}|{}|{}", item.id, item.kind, item.name,
                                    item.match_name, item.detail.value_or("-")));
    }
    std::sort(lines.begin(), lines.end());
    auto full = [this](const fs::path& relative) { return path_to_utf8(common() / relative); };
    EXPECT_THAT(
        lines,
        ElementsAre(fmt::format("mogrt:{0}|mogrt|Lower Third|{0}|-", full("Lower Third.MOGRT")),
                    fmt::format("mogrt:{0}|mogrt|Fancy.Title|{0}|Fancy",
                                full(fs::path("Titles") / "Fancy" / "Fancy.Title.Mogrt")),
                    fmt::format("mogrt:{0}|mogrt|Title|{0}|Titles",
                                full(fs::path("Titles") / "Title.mogrt")),
                    fmt::format("mogrt:{0}|mogrt|Inside|{0}|x.mogrt",
                                full(fs::path("x.mogrt") / "Inside.mogrt"))));
    EXPECT_THAT(log, ElementsAre("mogrt: 4 templates in 1 folders"));
    EXPECT_THAT(events, ElementsAre("index:updated 1"));
    // Templates belong to Premiere's view only.
    EXPECT_EQ(core->index_items_for_app(HostApp::Premiere).size(), 4u);
    EXPECT_EQ(core->index_items_for_app(HostApp::AfterEffects).size(), 0u);
}

TEST_F(TemplatesTest, NoneAnywhereStillLogsAndBumps) {
    EXPECT_TRUE(scan().empty());
    EXPECT_THAT(log, ElementsAre("mogrt: 0 templates in 1 folders"));
    EXPECT_THAT(events, ElementsAre("index:updated 1"));
}

TEST_F(TemplatesTest, TheHellosFoldersFollowAndTheFirstFolderWins) {
    fs::path plugin = dir.path() / "Essential Graphics";
    touch(common() / "Titles" / "Same.mogrt");
    touch(plugin / "titles" / "SAME.mogrt");
    touch(plugin / "Own.mogrt");
    bridge->insert_connection(
        1, {"zilk.launcher", "uxp", "25.6", test::recording_queue(), 2, HostApp::Premiere});
    core->hello(1, Json{{"mogrtPaths",
                         {path_to_utf8(plugin), "", 5, path_to_utf8(dir.path() / "missing")}}});
    std::vector<std::string> names;
    for (const auto& item : *core->template_items()) {
        names.push_back(item.match_name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre(path_to_utf8(plugin / "Own.mogrt"),
                                   path_to_utf8(common() / "Titles" / "Same.mogrt")));
    EXPECT_THAT(log, ElementsAre("mogrt: 2 templates in 3 folders"));

    // A hello without folders starts no scan.
    log.clear();
    core->hello(1, Json{{"mogrtPaths", Json::array({""})}});
    core->hello(1, Json::object());
    EXPECT_TRUE(log.empty());
}

TEST_F(TemplatesTest, DepthAndCountAreBounded) {
    fs::path deep = common();
    for (int level = 1; level <= template_depth_limit + 1; ++level) {
        deep /= fmt::format("d{}", level);
        touch(deep / fmt::format("level{}.mogrt", level));
    }
    auto items = scan();
    ASSERT_EQ(items.size(), size_t(template_depth_limit));
    for (const auto& item : items) {
        EXPECT_NE(item.name, fmt::format("level{}", template_depth_limit + 1));
    }

    fs::path many = dir.path() / "Many";
    for (size_t i = 0; i < template_limit + 1; ++i) {
        touch(many / fmt::format("f{}", i % 10) / fmt::format("t{}.mogrt", i));
    }
    EXPECT_EQ(scan({many}).size(), template_limit);
}

TEST_F(TemplatesTest, AHelloNamesOnlyPlainAbsoluteFoldersToScan) {
    touch(dir.path() / "Program" / "Essential Graphics" / "Shipped.mogrt");
    touch(dir.path() / "Elsewhere" / "Private.mogrt");
    std::string shipped = path_to_utf8(dir.path() / "Program" / "Essential Graphics");
    std::string sideways = path_to_utf8(dir.path() / "Program" / ".." / "Elsewhere");
    bridge->insert_connection(
        1, {"zilk.launcher", "uxp", "25.6", test::recording_queue(), 2, HostApp::Premiere});
    core->hello(1, Json{{"mogrtPaths", {shipped, sideways, "Essential Graphics", 7, ""}}});
    std::vector<std::string> names;
    for (const auto& item : *core->template_items()) {
        names.push_back(item.name);
    }
    EXPECT_THAT(names, ElementsAre("Shipped"));
    EXPECT_THAT(log, testing::Contains(fmt::format(
                         "templates: folder {} from conn 1 refused: not an absolute folder",
                         platform::log_quoted(sideways))));
    EXPECT_THAT(log, testing::Contains("templates: folder \"Essential Graphics\" from conn 1 "
                                       "refused: not an absolute folder"));
}

#ifndef _WIN32
TEST_F(TemplatesTest, LinkedFoldersAreNotFollowed) {
    touch(dir.path() / "Elsewhere" / "Linked.mogrt");
    touch(common() / "Real.mogrt");
    fs::create_directory_symlink(dir.path() / "Elsewhere", common() / "Link");
    fs::create_directory_symlink(common(), common() / "Loop");
    auto items = scan();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Real");
}
#endif

} // namespace
