#pragma once
// The user's effect preset file: an XML list of elements that refer to each other by id. The
// reader follows the references from the root bin and answers each preset as a catalogue item
// with the record the Premiere plug-ins rebuild it from (its effects, parameter values and
// keyframes; times as decimal text, since ticks outgrow a double).
#include "agent/launcher/catalog_item.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::launcher {

struct PresetEntry {
    CatalogItem item;
    Json record; // {media, effects}
};

struct PresetTree {
    std::vector<PresetEntry> presets; // in the order of the file's tree
    // What the walk refused to follow (bins inside themselves, items listed twice, too deep, too
    // long a folder path), one line each, for the log.
    std::vector<std::string> notes;
};

// Bins nested deeper than this are not read, nor bins whose folder path (their names and those
// of the bins around them, each with a separator) would be longer than the second: every
// preset below a bin carries its path twice.
inline constexpr size_t preset_bin_depth_limit = 64;
inline constexpr size_t preset_folder_path_limit = 4096;

// The presets of the file's text, or the XML reader's message, or "no root bin". The text is
// taken, since the reader works in it.
Result<PresetTree> read_preset_tree(std::string text);

// ---- the pieces, for tests
std::optional<uint32_t> parse_unsigned32(std::string_view text);
std::optional<int64_t> parse_signed64(std::string_view text);
// From the text trimmed at both ends: sign, digits with an optional point, exponent, or
// inf / infinity / nan in any case.
std::optional<double> parse_float(std::string_view text);
std::string format_signed_decimal(int64_t value);
// A parameter's value by its control type: 4 boolean, 6 a pair, others a number; a number that
// is not finite is null.
std::optional<Json> parse_param_value(uint32_t control_type, std::string_view text);
// One "time,value,interpolation" piece of a keyframe list, its time made relative.
std::optional<Json> parse_keyframe(int64_t reference, uint32_t control_type,
                                   std::string_view piece);

} // namespace zilk::launcher
