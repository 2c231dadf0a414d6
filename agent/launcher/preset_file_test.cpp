#include "agent/launcher/preset_file.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::launcher;
using testing::ElementsAre;

namespace {

Json parse(std::string_view text) {
    return parse_json(text).value();
}

// A small preset file written from the format's description: a Root bin holding the bin Blur
// (with Soft inside), a bin that is no folder level, and presets with and without ids.
const std::string golden_file = R"(<?xml version="1.0" encoding="UTF-8"?>
<PremiereData Version="3">
  <Tree ObjectID="1" ClassID="x"><RootBin ObjectRef="2"/></Tree>
  <BinTreeItem ObjectID="2"><TreeItemBase><Name>Root</Name></TreeItemBase>
    <Items><Item Index="0" ObjectRef="3"/><Item Index="1" ObjectRef="30"/><Item ObjectRef="404"/>
      <Item ObjectRef="40"/><Item ObjectRef="50"/><Item ObjectRef="60"/></Items>
  </BinTreeItem>
  <BinTreeItem ObjectID="3"><TreeItemBase><Name>Blur</Name></TreeItemBase>
    <Items><Item ObjectRef="4"/><Item ObjectRef="70"/></Items></BinTreeItem>
  <BinTreeItem ObjectID="4"><TreeItemBase><Name>Soft</Name></TreeItemBase>
    <Items><Item ObjectRef="5"/></Items></BinTreeItem>
  <PresetTreeItem ObjectID="5"><TreeItemBase><Name>Glow</Name></TreeItemBase><Data ObjectRef="6"/></PresetTreeItem>
  <FilterPresetItem ObjectID="6"><FilterPresets><Filter ObjectRef="7"/><Filter ObjectRef="12"/></FilterPresets></FilterPresetItem>
  <VideoFilter ObjectID="7"><Component ObjectRef="8"/><AnchorInPoint>1000</AnchorInPoint>
    <AnchorOutPoint>5000</AnchorOutPoint><Type>1</Type><FilterMatchName>AE.ADBE Glow</FilterMatchName></VideoFilter>
  <VideoFilterComponent ObjectID="8"><Component><DisplayName>Glow</DisplayName><Intrinsic>false</Intrinsic>
    <Params><Param Index="0" ObjectRef="9"/><Param Index="1" ObjectRef="10"/><Param Index="2" ObjectRef="11"/>
      <Param Index="x" ObjectRef="9"/><Param Index="3" ObjectRef="999"/></Params></Component></VideoFilterComponent>
  <Param ObjectID="9"><Name>Radius</Name><ParameterControlType>2</ParameterControlType>
    <StartKeyframe>0,50.,0</StartKeyframe><IsTimeVarying>true</IsTimeVarying>
    <Keyframes>1000,1,4;1100,2,5;1500,3;abc,1;</Keyframes></Param>
  <Param ObjectID="10"><Name>Centre</Name><ParameterControlType>6</ParameterControlType>
    <StartKeyframe>0,12.5 : 7</StartKeyframe><IsTimeVarying>True</IsTimeVarying><Keyframes>0,1:1</Keyframes></Param>
  <Param ObjectID="11"><ParameterControlType>5</ParameterControlType><StartKeyframe>0,1</StartKeyframe></Param>
  <AudioFilter ObjectID="12"><Component ObjectRef="13"/><AnchorOutPoint>5000</AnchorOutPoint><Type>2</Type>
    <FilterMatchName>unused</FilterMatchName></AudioFilter>
  <AudioFilterComponent ObjectID="13"><MatchName>AudioEQ</MatchName>
    <AudioComponent><ChannelType>1</ChannelType><Component><Intrinsic>true</Intrinsic>
      <Params><Param Index="+4" ObjectRef="14"/></Params></Component></AudioComponent></AudioFilterComponent>
  <Param ObjectID="14"><ParameterControlType>4</ParameterControlType><StartKeyframe>0, true ,0</StartKeyframe>
    <IsTimeVarying>true</IsTimeVarying><Keyframes>4000,False</Keyframes></Param>
  <BinTreeItem ObjectID="30"><TreeItemBase><Name>Mine</Name><Props><HandlerEffects.EffectItemTree.PresetsBin/></Props></TreeItemBase>
    <Items><Item ObjectRef="31"/><Item ObjectRef="32"/></Items></BinTreeItem>
  <PresetTreeItem ObjectID="31"><TreeItemBase><Name>Warm</Name><P><MZ.EffectPresets.PresetUID>uid-warm</MZ.EffectPresets.PresetUID></P></TreeItemBase>
    <Data ObjectRef="33"/></PresetTreeItem>
  <PresetTreeItem ObjectID="32"><TreeItemBase><Name>Warm again</Name><MZ.EffectPresets.PresetUID>uid-warm</MZ.EffectPresets.PresetUID></TreeItemBase>
    <Data ObjectRef="6"/></PresetTreeItem>
  <FilterPresetItem ObjectID="33"><FilterPresets><F ObjectRef="34"/></FilterPresets></FilterPresetItem>
  <VideoFilter ObjectID="34"><Component ObjectRef="35"/><FilterMatchName>AE.ADBE Warm &amp; Cool</FilterMatchName></VideoFilter>
  <VideoFilterComponent ObjectID="35"><Component/></VideoFilterComponent>
  <PresetTreeItem ObjectID="40"><TreeItemBase><Name>Broken</Name></TreeItemBase><Data ObjectRef="41"/></PresetTreeItem>
  <FilterPresetItem ObjectID="41"><FilterPresets><F ObjectRef="34"/><F ObjectRef="777"/></FilterPresets></FilterPresetItem>
  <PresetTreeItem ObjectID="50"><TreeItemBase><Name>Not a preset</Name></TreeItemBase><Data ObjectRef="35"/></PresetTreeItem>
  <PresetTreeItem ObjectID="60"><Data ObjectRef="33"/></PresetTreeItem>
  <BinTreeItem ObjectID="70"><TreeItemBase><Name>Root</Name></TreeItemBase><Items><Item ObjectRef="71"/></Items></BinTreeItem>
  <PresetTreeItem ObjectID="71"><TreeItemBase><Name>Deep</Name></TreeItemBase><Data ObjectRef="33"/></PresetTreeItem>
</PremiereData>
)";

std::vector<std::string> ids(const PresetTree& tree) {
    std::vector<std::string> out;
    for (const auto& entry : tree.presets) {
        out.push_back(entry.item.id);
    }
    return out;
}

TEST(PresetFile, ReadsTheTreeWithFoldersKeysAndRecords) {
    auto tree = read_preset_tree(golden_file);
    ASSERT_TRUE(tree) << tree.error();
    // Broken (a filter that does not resolve), the content that is no preset, the item without
    // TreeItemBase and the second Warm (same id) are left out.
    EXPECT_THAT(ids(*tree),
                ElementsAre("preset:Blur/Soft/Glow", "preset:Blur/Root/Deep", "preset:uid-warm"));
    EXPECT_TRUE(tree->notes.empty());

    const auto& glow = tree->presets[0];
    EXPECT_EQ(write_catalog_item(glow.item),
              parse(R"({"id":"preset:Blur/Soft/Glow","kind":"preset","name":"Glow",
                        "matchName":"Blur/Soft/Glow","detail":"Blur › Soft"})"));
    EXPECT_EQ(glow.record, parse(R"({"media":"audio","effects":[
        {"matchName":"AE.ADBE Glow","displayName":"Glow","intrinsic":false,"anchor":"in","span":"4000",
         "params":[
           {"index":0,"name":"Radius","value":50.0,"keys":[
             {"t":"0","v":1.0,"interp":"hold"},{"t":"100","v":2.0,"interp":"bezier"},
             {"t":"500","v":3.0,"interp":"linear"}]},
           {"index":1,"name":"Centre","value":[12.5,7.0]}]},
        {"matchName":"AudioEQ","displayName":"","intrinsic":true,"anchor":"out","span":"5000",
         "channelType":1,
         "params":[{"index":4,"name":"","value":true,"keys":[{"t":"-1000","v":false,"interp":"linear"}]}]}]})"));

    const auto& warm = tree->presets[2];
    EXPECT_EQ(warm.item.match_name, "uid-warm");
    EXPECT_EQ(warm.item.detail, std::nullopt); // the presets bin is no folder level
    EXPECT_EQ(warm.record, parse(R"({"media":"video","effects":[{"matchName":"AE.ADBE Warm & Cool",
        "displayName":"","intrinsic":false,"anchor":"scale","span":"0","params":[]}]})"));
    EXPECT_EQ(tree->presets[1].item.detail, "Blur › Root"); // "Root" below the top is a level
}

TEST(PresetFile, SkipsAByteOrderMarkAndNamespacePrefixes) {
    std::string text = "\xEF\xBB\xBF" + golden_file;
    auto tree = read_preset_tree(text);
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->presets.size(), 3u);

    auto prefixed = read_preset_tree(
        R"(<p:Doc xmlns:p="urn:x"><p:Tree ObjectID="1"><p:RootBin ObjectRef="2"/></p:Tree>
           <p:BinTreeItem ObjectID="2"><p:TreeItemBase><p:Name>Top</p:Name></p:TreeItemBase></p:BinTreeItem></p:Doc>)");
    ASSERT_TRUE(prefixed) << prefixed.error();
    EXPECT_TRUE(prefixed->presets.empty());
}

TEST(PresetFile, RefusesWhatIsNoPresetFile) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"this is not XML", "No document element found at offset 15"},
        {"<a><b></a>", "Start-end tags mismatch at offset 8"},
        {R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY big "aaaa">]><x>&big;</x>)",
         "a document type declaration is not allowed"},
        {R"(<x><Tree><RootBin ObjectRef="2"/></Tree><BinTreeItem ObjectID="2"/></x>)",
         "no root bin"}, // the Tree has no ObjectID
        {R"(<x><Tree ObjectID="1"><RootBin ObjectRef="9"/></Tree></x>)", "no root bin"},
        {R"(<x><Tree ObjectID="1"/><Tree ObjectID="3"><RootBin ObjectRef="3"/></Tree></x>)",
         "no root bin"}, // only the first Tree with an id counts
    };
    for (const auto& c : cases) {
        auto tree = read_preset_tree(c.text);
        ASSERT_FALSE(tree) << c.text;
        EXPECT_EQ(tree.error(), c.error) << c.text;
    }
}

// Bins that hold themselves, directly or through another bin, and items listed in two places
// are walked once, the first time the walk comes to them.
TEST(PresetFile, AnItemListedAgainIsNotWalkedAgain) {
    auto tree = read_preset_tree(R"(<x><Tree ObjectID="1"><RootBin ObjectRef="2"/></Tree>
      <BinTreeItem ObjectID="2"><TreeItemBase><Name>A</Name></TreeItemBase>
        <Items><I ObjectRef="2"/><I ObjectRef="3"/><I ObjectRef="5"/></Items></BinTreeItem>
      <BinTreeItem ObjectID="3"><TreeItemBase><Name>B</Name></TreeItemBase>
        <Items><I ObjectRef="2"/><I ObjectRef="3"/><I ObjectRef="5"/></Items></BinTreeItem>
      <PresetTreeItem ObjectID="5"><TreeItemBase><Name>P</Name></TreeItemBase><Data ObjectRef="6"/></PresetTreeItem>
      <FilterPresetItem ObjectID="6"><FilterPresets><F ObjectRef="7"/></FilterPresets></FilterPresetItem>
      <VideoFilter ObjectID="7"><Component ObjectRef="8"/><FilterMatchName>M</FilterMatchName></VideoFilter>
      <VideoFilterComponent ObjectID="8"><Component/></VideoFilterComponent></x>)");
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_THAT(ids(*tree), ElementsAre("preset:A/B/P"));
    EXPECT_THAT(tree->notes,
                ElementsAre(R"(presets: bin "A" is inside itself; not read again)",
                            R"(presets: bin "B" is inside itself; not read again)",
                            "presets: items listed in more than one place are read once"));
}

// Every bin lists every bin and a preset of its own: each bin and preset is read once, so the
// work and the list grow with the file, not with the paths through it.
TEST(PresetFile, ADenseFileIsReadOnceThrough) {
    const int bins = 200;
    std::string text = R"(<x><Tree ObjectID="t"><RootBin ObjectRef="b0"/></Tree>)";
    std::string items;
    for (int i = 0; i < bins; ++i) {
        items += fmt::format(R"(<I ObjectRef="b{}"/>)", i);
    }
    for (int i = 0; i < bins; ++i) {
        text += fmt::format(
            R"(<BinTreeItem ObjectID="b{0}"><TreeItemBase><Name>{0}</Name></TreeItemBase>
            <Items>{1}<I ObjectRef="p{0}"/></Items></BinTreeItem>
            <PresetTreeItem ObjectID="p{0}"><TreeItemBase><Name>P</Name></TreeItemBase><Data ObjectRef="d"/></PresetTreeItem>)",
            i, items);
    }
    text +=
        R"(<FilterPresetItem ObjectID="d"><FilterPresets><F ObjectRef="f"/></FilterPresets></FilterPresetItem>
      <VideoFilter ObjectID="f"><Component ObjectRef="c"/><FilterMatchName>M</FilterMatchName></VideoFilter>
      <VideoFilterComponent ObjectID="c"><Component/></VideoFilterComponent></x>)";
    auto tree = read_preset_tree(text);
    ASSERT_TRUE(tree) << tree.error();
    // The walk goes down b0, b1, ... to the depth limit; on its way back up, the bins it could
    // not enter there are walked one level higher, and b0's own preset comes last.
    EXPECT_EQ(tree->presets.size(), static_cast<size_t>(bins));
    std::string above;
    for (size_t i = 0; i + 1 < preset_bin_depth_limit; ++i) {
        above += fmt::format("{}/", i);
    }
    EXPECT_EQ(tree->presets[0].item.id, fmt::format("preset:{}{}/P", above, 63));
    EXPECT_EQ(tree->presets[1].item.id, fmt::format("preset:{}{}/P", above, 64));
    EXPECT_EQ(tree->presets.back().item.id, "preset:0/P");
}

TEST(PresetFile, StopsAtTheDepthLimitAndAtRepeatedBins) {
    // A chain of bins one deeper than the limit: the presets above it are still read.
    std::string chain = R"(<x><Tree ObjectID="t"><RootBin ObjectRef="0"/></Tree>)";
    size_t depth = preset_bin_depth_limit + 1;
    for (size_t i = 0; i < depth; ++i) {
        chain +=
            fmt::format(R"(<BinTreeItem ObjectID="{}"><TreeItemBase><Name>b</Name></TreeItemBase>
            <Items><I ObjectRef="{}"/><I ObjectRef="p{}"/></Items></BinTreeItem>
            <PresetTreeItem ObjectID="p{}"><TreeItemBase><Name>P</Name><MZ.EffectPresets.PresetUID>{}</MZ.EffectPresets.PresetUID>
            </TreeItemBase><Data ObjectRef="d"/></PresetTreeItem>)",
                        i, i + 1, i, i, i);
    }
    chain +=
        R"(<FilterPresetItem ObjectID="d"><FilterPresets><F ObjectRef="f"/></FilterPresets></FilterPresetItem>
      <VideoFilter ObjectID="f"><Component ObjectRef="c"/><FilterMatchName>M</FilterMatchName></VideoFilter>
      <VideoFilterComponent ObjectID="c"><Component/></VideoFilterComponent></x>)";
    auto deep = read_preset_tree(chain);
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(deep->presets.size(), preset_bin_depth_limit);
    EXPECT_THAT(deep->notes,
                ElementsAre(fmt::format("presets: bins nested deeper than {} levels are not read",
                                        preset_bin_depth_limit)));

    // Every bin holds the next one twice: 2^40 paths, each bin walked once.
    std::string doubled = R"(<x><Tree ObjectID="t"><RootBin ObjectRef="0"/></Tree>)";
    for (int i = 0; i < 40; ++i) {
        doubled +=
            fmt::format(R"(<BinTreeItem ObjectID="{}"><TreeItemBase><Name>b</Name></TreeItemBase>
            <Items><I ObjectRef="{}"/><I ObjectRef="{}"/></Items></BinTreeItem>)",
                        i, i + 1, i + 1);
    }
    doubled += "</x>";
    auto repeated = read_preset_tree(doubled);
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_THAT(repeated->notes,
                ElementsAre("presets: items listed in more than one place are read once"));

    // Names that make too long a folder path: the bins below are not read, those above are.
    std::string wide = R"(<x><Tree ObjectID="t"><RootBin ObjectRef="0"/></Tree>)";
    for (int i = 0; i < 3; ++i) {
        wide +=
            fmt::format(R"(<BinTreeItem ObjectID="{}"><TreeItemBase><Name>{}</Name></TreeItemBase>
            <Items><I ObjectRef="{}"/><I ObjectRef="p{}"/></Items></BinTreeItem>
            <PresetTreeItem ObjectID="p{}"><TreeItemBase><Name>P{}</Name></TreeItemBase><Data ObjectRef="d"/></PresetTreeItem>)",
                        i, std::string(1500, 'a' + i), i + 1, i, i, i);
    }
    wide +=
        R"(<FilterPresetItem ObjectID="d"><FilterPresets><F ObjectRef="f"/></FilterPresets></FilterPresetItem>
      <VideoFilter ObjectID="f"><Component ObjectRef="c"/><FilterMatchName>M</FilterMatchName></VideoFilter>
      <VideoFilterComponent ObjectID="c"><Component/></VideoFilterComponent></x>)";
    auto long_path = read_preset_tree(wide);
    ASSERT_TRUE(long_path) << long_path.error();
    ASSERT_EQ(long_path->presets.size(), 2u); // 1501 + 1501 bytes fit; a third name does not
    EXPECT_EQ(long_path->presets[0].item.name, "P1"); // the deeper bin's preset comes first
    EXPECT_THAT(long_path->notes,
                ElementsAre(fmt::format("presets: folder paths longer than {} bytes are not read",
                                        preset_folder_path_limit)));
}

TEST(PresetFile, ParameterValuesByControlType) {
    struct Case {
        uint32_t type;
        std::string text;
        std::optional<std::string> value; // compact JSON, none for no value
    };
    const Case cases[] = {
        {2, "50.", "50.0"},          {3, " -.5e1 ", "-5.0"},
        {7, "+12", "12.0"},          {7, "1E2", "100.0"},
        {2, "inf", "null"},          {2, "NaN", "null"},
        {2, "1e999", "null"},        {2, "Infinity", "null"},
        {2, "", std::nullopt},       {2, "1,5", std::nullopt},
        {2, "0x10", std::nullopt},   {2, "+-1", std::nullopt},
        {2, "nan(1)", std::nullopt}, {6, "12.5 : 7", "[12.5,7.0]"},
        {6, "1:2:3", std::nullopt},  {6, "12.5", std::nullopt},
        {6, "inf:1", "[null,1.0]"},  {4, "  true ", "true"},
        {4, "True", "false"},        {4, "", "false"},
    };
    for (const auto& c : cases) {
        auto value = parse_param_value(c.type, c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.type << " " << c.text;
        if (value) {
            EXPECT_EQ(to_compact_json(*value), *c.value) << c.type << " " << c.text;
        }
    }
}

TEST(PresetFile, KeyframesAndNumbers) {
    struct Case {
        std::string piece;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"1500,1,4", R"({"interp":"hold","t":"500","v":1.0})"},
        {"1000,2,5", R"({"interp":"bezier","t":"0","v":2.0})"},
        {"1200,3", R"({"interp":"linear","t":"200","v":3.0})"},
        {"0,1,45", R"({"interp":"linear","t":"-1000","v":1.0})"},
        {"+7,1,4,ignored", R"({"interp":"hold","t":"-993","v":1.0})"},
        {"abc,1", std::nullopt},
        {"1500", std::nullopt},
        {",1", std::nullopt},
        {"1500,x", std::nullopt},
        {"9223372036854775808,1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto key = parse_keyframe(1000, 2, c.piece);
        ASSERT_EQ(key.has_value(), c.key.has_value()) << c.piece;
        if (key) {
            EXPECT_EQ(to_compact_json(*key), *c.key) << c.piece;
        }
    }
    // Times wrap rather than overflow.
    EXPECT_EQ(to_compact_json(*parse_keyframe(-9223372036854775807 - 1, 2, "1,0")),
              R"({"interp":"linear","t":"-9223372036854775807","v":0.0})");
    EXPECT_EQ(to_compact_json(*parse_keyframe(-1, 2, "9223372036854775807,0")),
              R"({"interp":"linear","t":"-9223372036854775808","v":0.0})");

    EXPECT_EQ(parse_unsigned32("+4294967295"), 4294967295u);
    EXPECT_EQ(parse_unsigned32("4294967296"), std::nullopt);
    EXPECT_EQ(parse_unsigned32("-1"), std::nullopt);
    EXPECT_EQ(parse_unsigned32(" 1"), std::nullopt);
    EXPECT_EQ(parse_signed64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_signed64("+-1"), std::nullopt);
    EXPECT_EQ(parse_signed64("-"), std::nullopt);
    EXPECT_EQ(format_signed_decimal(-42), "-42");
}

} // namespace
