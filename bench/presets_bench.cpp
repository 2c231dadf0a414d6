// The Launcher's preset and template sources, each against a baseline in the same run:
//   - a preset file of 2,000 presets (20 bins, two effects of three animated parameters each)
//     read into items and records, against the XML library only parsing the same text;
//   - the template walk over 5,000 `.mogrt` files in 500 folders, against
//     `find -iname '*.mogrt'` of the same tree.
// Paired rounds, best times and the median of the rounds' ratios.
//
//   presets_bench [--rounds N]
#include "agent/launcher/preset_file.hpp"
#include "agent/launcher/templates.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "bench/paired.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <pugixml.hpp>
#include <string>
#include <vector>

using namespace zilk;
using namespace zilk::launcher;
using namespace zilk::bench;

namespace {

std::string preset_text(int presets, int bins) {
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<PremiereData Version="3"><Tree ObjectID="t"><RootBin ObjectRef="root"/></Tree>
<BinTreeItem ObjectID="root"><TreeItemBase><Name>Root</Name></TreeItemBase><Items>)";
    for (int b = 0; b < bins; ++b) {
        text += fmt::format(R"(<Item Index="{0}" ObjectRef="bin{0}"/>)", b);
    }
    text += "</Items></BinTreeItem>\n";
    int per_bin = presets / bins;
    for (int b = 0; b < bins; ++b) {
        text += fmt::format(R"(<BinTreeItem ObjectID="bin{0}"><TreeItemBase><Name>Folder {0}</Name>
</TreeItemBase><Items>)",
                            b);
        for (int p = b * per_bin; p < (b + 1) * per_bin; ++p) {
            text += fmt::format(R"(<Item ObjectRef="item{}"/>)", p);
        }
        text += "</Items></BinTreeItem>\n";
    }
    for (int p = 0; p < presets; ++p) {
        text += fmt::format(
            R"(<PresetTreeItem ObjectID="item{0}"><TreeItemBase><Name>Preset {0}</Name>
<MZ.EffectPresets.PresetUID>5e1a{0:08d}-uid</MZ.EffectPresets.PresetUID></TreeItemBase><Data ObjectRef="data{0}"/></PresetTreeItem>
<FilterPresetItem ObjectID="data{0}"><FilterPresets><F Index="0" ObjectRef="f{0}a"/><F Index="1" ObjectRef="f{0}b"/></FilterPresets></FilterPresetItem>
)",
            p);
        for (const char* side : {"a", "b"}) {
            text += fmt::format(
                R"(<VideoFilter ObjectID="f{0}{1}"><Component ObjectRef="c{0}{1}"/><AnchorInPoint>0</AnchorInPoint>
<AnchorOutPoint>254016000000</AnchorOutPoint><Type>1</Type><FilterMatchName>AE.ADBE Effect {0}</FilterMatchName></VideoFilter>
<VideoFilterComponent ObjectID="c{0}{1}"><Component><DisplayName>Effect {0}</DisplayName><Intrinsic>false</Intrinsic><Params>
<P Index="1" ObjectRef="p{0}{1}1"/><P Index="2" ObjectRef="p{0}{1}2"/><P Index="3" ObjectRef="p{0}{1}3"/></Params></Component></VideoFilterComponent>
)",
                p, side);
            for (int k = 1; k <= 3; ++k) {
                text += fmt::format(
                    R"(<Param ObjectID="p{0}{1}{2}"><Name>Value {2}</Name><ParameterControlType>2</ParameterControlType>
<StartKeyframe>-91445760000000000,{2}.5,0,0,0,0</StartKeyframe><IsTimeVarying>true</IsTimeVarying>
<Keyframes>0,1.,4;127008000000,2.5,5;254016000000,100.,0;</Keyframes></Param>
)",
                    p, side, k);
            }
        }
    }
    return text + "</PremiereData>\n";
}

size_t sink = 0;

} // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        }
    }

    // ---- the preset file
    std::string text = preset_text(2000, 20);
    auto check = read_preset_tree(text);
    if (!check || check->presets.size() != 2000) {
        std::fprintf(stderr, "the generated file gave %s\n",
                     check ? std::to_string(check->presets.size()).c_str() : check.error().c_str());
        return 1;
    }
    Paired parse = paired(
        rounds,
        [&] {
            pugi::xml_document document;
            sink += document.load_buffer(text.data(), text.size()) ? 1 : 0;
        },
        [&] { sink += read_preset_tree(text)->presets.size(); });

    // ---- the template tree: 50 folders of 10 subfolders, 10 templates in each subfolder
    test::TempDir tree;
    for (int a = 0; a < 50; ++a) {
        for (int b = 0; b < 10; ++b) {
            auto folder = tree.path() / fmt::format("Pack {}", a) / fmt::format("Set {}", b);
            std::filesystem::create_directories(folder);
            for (int t = 0; t < 10; ++t) {
                const char* extension = t % 3 == 0 ? "MOGRT" : "mogrt";
                (void)write_file(folder / fmt::format("Title {}.{}", t, extension), "x");
            }
            (void)write_file(folder / "preview.png", "x");
        }
    }
    std::vector<std::filesystem::path> roots{tree.path()};
    if (index_mogrt_templates(roots).size() != 5000) {
        std::fprintf(stderr, "the walk did not find 5000 templates\n");
        return 1;
    }
    std::string find_command = "find '" + tree.path().string() + "' -iname '*.mogrt'";
    Paired walk = paired(
        rounds,
        [&] {
            FILE* find = ::popen(find_command.c_str(), "r");
            char buffer[4096];
            while (find && std::fgets(buffer, sizeof buffer, find)) {
                ++sink;
            }
            if (find) {
                ::pclose(find);
            }
        },
        [&] { sink += index_mogrt_templates(roots).size(); });

    std::printf("%d paired rounds (best times, median ratio):\n", rounds);
    std::printf("  preset file, 2000 presets (%.1f MiB)  %7.2f ms against the XML parse alone "
                "%7.2f ms: %.2fx\n",
                text.size() / 1048576.0, parse.ours_ms, parse.base_ms, parse.ratio);
    std::printf("  template walk, 5000 in 500 folders    %7.2f ms against find -iname "
                "%7.2f ms: %.2fx\n",
                walk.ours_ms, walk.base_ms, walk.ratio);
    return sink == 0 ? 1 : 0;
}
