// The MCP tool search_actions over a catalogue of 12,000 items, time per call: the catalogue
// built from the Launcher's stores and the settings (5,000 plug-in items, 5,000 project items,
// 2,000 menu commands, the built-ins and 20 custom commands), every entry matched and the
// matches ranked, for a few kinds of query. The tool's 300 ms wait for a project index is not
// part of it. Shown beside it, in the same run, the JSON library writing the same 12,000
// entries once, as a yardstick of the machine's speed.
//
//   mcp_search_bench [--rounds N]
#include "agent/launcher/launcher_state.hpp"
#include "agent/launcher/mcp_catalog.hpp"
#include "base/test_support.hpp"
#include "bench/paired.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <vector>

using namespace zilk;
using namespace zilk::launcher;
using namespace zilk::bench;

namespace {

Json host_items(int count, const char* kind_override = nullptr) {
    const char* kinds[] = {"videoEffect", "audioEffect", "videoTransition"};
    const char* words[] = {"Gaussian Blur", "Lumetri Color", "Cross Dissolve", "Warp Stabilizer",
                           "Drop Shadow",   "Crop",          "Sharpen",        "Echo"};
    Json items = Json::array();
    for (int i = 0; i < count; ++i) {
        Json item{{"kind", kind_override ? kind_override : kinds[i % 3]},
                  {"name", fmt::format("{} {}", words[i % 8], i)},
                  {"matchName", fmt::format("AE.ADBE Effect.{}", i)}};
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
    int rounds = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    test::TempDir folder;
    core::Runtime runtime{1};
    auto bridge = std::make_shared<bridge::BridgeState>(runtime);
    bridge->insert_connection(1, {"zilk.launcher", "uxp", "25.6",
                                  std::make_shared<bridge::OutgoingQueue>(), 2, HostApp::Premiere});
    LauncherCoreOptions options;
    options.log = [](std::string_view) {};
    auto core = std::make_shared<LauncherCore>(bridge, options);
    core->message(1, Json{{"type", "index"}, {"items", host_items(5000)}});
    core->message(1, Json{{"type", "projectIndex"}, {"items", host_items(5000, "clip")}});
    std::vector<CatalogItem> menus;
    for (int i = 0; i < 2000; ++i) {
        menus.push_back({fmt::format("menu:{}", i), "menu", fmt::format("Command {}", i),
                         std::to_string(i), "Edit \u203a Sub", fmt::format("Ctrl+Shift+{}", i)});
    }
    core->set_menu_items(HostApp::Premiere, menus);
    core::SettingsStore settings([&folder] { return folder.path() / "settings.json"; },
                                 [](std::string_view) {});
    Json commands = Json::array();
    for (int i = 0; i < 20; ++i) {
        commands.push_back(Json{{"id", fmt::format("c{}", i)},
                                {"name", fmt::format("Look {}", i)},
                                {"steps", Json::array()}});
    }
    (void)settings.save("launcher", Json{{"commands", commands}});

    auto catalog = build_mcp_catalog(*core, settings.load_section("launcher"), HostApp::Premiere);
    if (catalog.size() < 12000) {
        std::fprintf(stderr, "expected at least 12000 entries, have %zu\n", catalog.size());
        return 1;
    }
    Json all(catalog);
    std::vector<double> yardstick;
    for (int r = 0; r < rounds; ++r) {
        yardstick.push_back(time_ms([&] { sink += all.dump().size(); }));
    }
    std::printf("catalogue: %zu entries; the JSON library writes them in %.2f ms (median)\n",
                catalog.size(), median(yardstick));

    struct Query {
        const char* label;
        const char* text;
        std::vector<std::string> kinds;
    };
    const std::vector<Query> queries = {
        {"two words, many matches", "gaussian blur", {}},
        {"one word, few matches", "stabilizer 7", {}},
        {"no match", "zzzz", {}},
        {"empty, kinds [param]", "", {"param"}},
        {"empty, everything", "", {}},
    };
    for (const auto& q : queries) {
        std::vector<double> times;
        size_t total = 0;
        for (int r = 0; r < rounds; ++r) {
            times.push_back(time_ms([&] {
                auto found = search_mcp_catalog(
                    build_mcp_catalog(*core, settings.load_section("launcher"), HostApp::Premiere),
                    make_mcp_query(q.text, q.kinds), 25);
                total = found.total;
                sink += found.results.size();
            }));
        }
        std::printf("search_actions, %-24s %6zu matches: %7.2f ms per call (median of %d)\n",
                    q.label, total, median(times), rounds);
    }
    return sink == 0 ? 1 : 0;
}
