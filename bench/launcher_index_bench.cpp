// The Launcher's catalogue against the JSON library on the same items, in the same run:
//   - an `index` message of 5,000 items, parsed and merged into the catalogue, against the
//     library parsing the same message once;
//   - `get_index` answered (the answer built and written as the page receives it) for 12,000
//     items, against the library writing the same items once.
// Goal: at most 2x each. The handler's diagnostic files (the raw list and the cache) are timed
// apart, since they are disk writes on top of the merge.
//
//   launcher_index_bench [--rounds N]
#include "agent/launcher/launcher_commands.hpp"
#include "agent/plugins/recording_sink.hpp"
#include "base/test_support.hpp"
#include "bench/paired.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zilk;
using namespace zilk::launcher;
using namespace zilk::bench;

namespace {

// Effects as a host reports them: a kind, a display name, a match name, sometimes a category.
Json plugin_items(int count) {
    const char* kinds[] = {"videoEffect", "audioEffect", "videoTransition"};
    Json items = Json::array();
    for (int i = 0; i < count; ++i) {
        Json item{{"kind", kinds[i % 3]},
                  {"name", "Gaussian Blur " + std::to_string(i)},
                  {"matchName", "AE.ADBE Gaussian Blur 2." + std::to_string(i)}};
        if (i % 2 == 0) {
            item["detail"] = "Blur & Sharpen";
        }
        items.push_back(std::move(item));
    }
    return items;
}

size_t sink = 0;

} // namespace

int main(int argc, char** argv) {
    int rounds = 40;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    test::TempDir folder;
    platform::Runtime runtime{1};
    auto bridge = std::make_shared<plugins::BridgeState>(runtime);
    bridge->insert_connection(
        1, {"zilk.launcher", "uxp", "25.6", test::recording_queue(), 2, HostApp::Premiere});

    // ---- index: parse and merge
    std::string message =
        to_compact_json(Json{{"type", "index"}, {"id", 3}, {"items", plugin_items(5000)}});
    auto merge_only = std::make_shared<LauncherCore>(bridge, LauncherCoreOptions{});
    LauncherCoreOptions with_files;
    with_files.data_folder = [&folder] { return folder.path(); };
    auto with_diagnostics = std::make_shared<LauncherCore>(bridge, std::move(with_files));

    auto library_parse = [&] { sink += Json::parse(message).size(); };
    Paired merge = paired(rounds, library_parse, [&] {
        auto parsed = parse_json(message);
        merge_only->message(1, *parsed);
        sink += merge_only->plugin_items(HostApp::Premiere)->size();
    });
    Paired files = paired(rounds, library_parse, [&] {
        auto parsed = parse_json(message);
        with_diagnostics->message(1, *parsed);
    });

    // ---- get_index over 12,000 items: 5,000 plug-in items, 5,000 project items, 2,000 menus
    auto settings = std::make_shared<core::SettingsStore>(
        [&folder] { return folder.path() / "settings.json"; }, [](std::string_view) {});
    Launcher launcher{merge_only, nullptr, std::make_shared<LauncherTarget>(), settings};
    Json project = plugin_items(5000);
    for (auto& item : project) {
        item["kind"] = "clip";
    }
    merge_only->message(1, Json{{"type", "projectIndex"}, {"items", project}});
    std::vector<CatalogItem> menus;
    for (int i = 0; i < 2000; ++i) {
        menus.push_back({"menu:" + std::to_string(i), "menu", "Command " + std::to_string(i),
                         std::to_string(i), "Edit \u203a Sub", "Ctrl+Shift+" + std::to_string(i)});
    }
    merge_only->set_menu_items(HostApp::Premiere, menus);
    auto view = merge_only->index_items_for_app(HostApp::Premiere).items();
    if (view.size() != 12000) {
        std::fprintf(stderr, "expected 12000 items, have %zu\n", view.size());
        return 1;
    }
    Json built = Json::array();
    for (const auto& item : view) {
        built.push_back(write_catalog_item(item));
    }

    auto library_write = [&] { sink += built.dump().size(); };
    auto library_build_write = [&] {
        Json all = Json::array();
        for (const auto& item : view) {
            all.push_back(write_catalog_item(item));
        }
        sink += all.dump().size();
    };
    auto answer = [&] { sink += to_compact_json(get_index(launcher)).size(); };
    Paired to_dump = paired(rounds, library_write, answer);
    Paired to_build = paired(rounds, library_build_write, answer);

    std::printf("index message of 5000 items, %d paired rounds (best times, median ratio):\n",
                rounds);
    std::printf("  parse + merge       %7.2f ms against the library's parse %7.2f ms: %.2fx "
                "(goal <= 2)\n",
                merge.ours_ms, merge.base_ms, merge.ratio);
    std::printf("  + diagnostic files  %7.2f ms against the library's parse %7.2f ms: %.2fx\n",
                files.ours_ms, files.base_ms, files.ratio);
    std::printf("get_index answered for 12000 items:\n");
    std::printf("  answer written      %7.2f ms against the library's write %7.2f ms: %.2fx "
                "(goal <= 2)\n",
                to_dump.ours_ms, to_dump.base_ms, to_dump.ratio);
    std::printf("  (the library building the same items and writing them: %7.2f ms, %.2fx)\n",
                to_build.base_ms, to_build.ratio);
    return sink == 0 ? 1 : 0;
}
