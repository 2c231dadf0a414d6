// The MCP tool search_actions over a catalogue of 12,000 items, time per call: what the tool
// does once its wait for a project index is over (the catalogue of the Launcher's stores and
// the settings, 5,000 plug-in items, 5,000 project items, 2,000 menu commands, the built-ins
// and 20 custom commands; every entry matched and the best ranked), for a few kinds of query.
//
//   mcp_search_bench [--rounds N]   the time per call of each query, and of the first call,
//                                   which prepares the catalogue
//   mcp_search_bench --serve        for bench/mcp_search_bench.mjs, which times the bar's search
//                                   module over the same items in turn with these calls: writes
//                                   the catalogue as one line of JSON, then answers each line
//                                   {"query", "kinds"} with one line {"ms", "total"}
#include "agent/launcher/launcher_state.hpp"
#include "agent/launcher/mcp_catalog.hpp"
#include "agent/launcher/mcp_tools.hpp"
#include "agent/plugins/recording_sink.hpp"
#include "base/test_support.hpp"
#include "bench/paired.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <iostream>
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
    bool serve = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--serve") == 0) {
            serve = true;
        }
    }
    test::TempDir folder;
    platform::Runtime runtime{1};
    auto bridge = std::make_shared<plugins::BridgeState>(runtime);
    bridge->insert_connection(
        1, {"zilk.launcher", "uxp", "25.6", test::recording_queue(), 2, HostApp::Premiere});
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
    auto settings = std::make_shared<core::SettingsStore>(
        [&folder] { return folder.path() / "settings.json"; }, [](std::string_view) {});
    Json commands = Json::array();
    for (int i = 0; i < 20; ++i) {
        commands.push_back(Json{{"id", fmt::format("c{}", i)},
                                {"name", fmt::format("Look {}", i)},
                                {"steps", Json::array()}});
    }
    (void)settings->save("launcher", Json{{"commands", commands}});
    auto context =
        mcp_tool_context(Launcher{core, nullptr, std::make_shared<LauncherTarget>(), settings});

    auto catalog = build_mcp_catalog(*core, settings->load_section("launcher"), HostApp::Premiere);
    if (catalog.size() < 12000) {
        std::fprintf(stderr, "expected at least 12000 entries, have %zu\n", catalog.size());
        return 1;
    }
    auto call = [&](const Json& arguments, size_t& total) {
        return time_ms([&] {
            auto request = read_search_request(arguments, context.bounds);
            if (!request) {
                std::fprintf(stderr, "refused: %s\n", request.error().c_str());
                std::exit(1);
            }
            auto answer = search_actions_answer(context, *request, HostApp::Premiere);
            total = answer["total"].get<size_t>();
            sink += answer["results"].size();
        });
    };

    if (serve) {
        std::cout << Json(catalog).dump() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            size_t total = 0;
            double ms = call(Json::parse(line), total);
            std::cout << Json{{"ms", ms}, {"total", total}}.dump() << std::endl;
        }
        return 0;
    }

    size_t total = 0;
    double first = call(Json{{"query", "gaussian blur"}}, total);
    // A saved custom command changes the catalogue: the next call prepares it again.
    std::vector<double> again;
    for (int r = 0; r < 5; ++r) {
        commands[0]["name"] = fmt::format("Look {}", r);
        (void)settings->save("launcher", Json{{"commands", commands}});
        again.push_back(call(Json{{"query", "gaussian blur"}}, total));
    }
    // A plug-in answers every search's request with the project's items, mostly the same.
    std::vector<double> resent;
    Json project{{"type", "projectIndex"}, {"items", host_items(5000, "clip")}};
    for (int r = 0; r < 5; ++r) {
        core->message(1, project);
        resent.push_back(call(Json{{"query", "gaussian blur"}}, total));
    }
    std::printf("catalogue: %zu entries; the first call, which prepares it: %.2f ms; after a "
                "change, %.2f ms; after the same project items again, %.2f ms (medians of 5)\n",
                catalog.size(), first, median(again), median(resent));
    struct Query {
        const char* label;
        Json arguments;
    };
    const std::vector<Query> queries = {
        {"two words, many matches", Json{{"query", "gaussian blur"}}},
        {"one word, few matches", Json{{"query", "stabilizer 7"}}},
        {"no match", Json{{"query", "zzzz"}}},
        {"empty, kinds [param]", Json{{"query", ""}, {"kinds", Json::array({"param"})}}},
        {"empty, everything", Json{{"query", ""}}},
    };
    for (const auto& q : queries) {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            times.push_back(call(q.arguments, total));
        }
        std::printf("search_actions, %-24s %6zu matches: %7.3f ms per call (median of %d)\n",
                    q.label, total, median(times), rounds);
    }
    return sink == 0 ? 1 : 0;
}
