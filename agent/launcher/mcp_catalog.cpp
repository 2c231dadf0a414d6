#include "agent/launcher/mcp_catalog.hpp"

#include "agent/launcher/catalog_item.hpp"
#include "base/unicode_case.hpp"

#include <algorithm>
#include <array>

namespace zilk::launcher {

namespace {

struct BuiltinAction {
    bool param;
    std::string_view match_name;
    std::string_view name; // commands only; a typed value is named by its label
    bool premiere_only;
    std::string_view detail;
};

constexpr std::array<BuiltinAction, 12> builtin_actions{{
    {false, "marker", "Add Marker", false,
     "value or options.name: the marker's name; options.comment; options.colour 0\u20137 "
     "(Green, Red, Purple, Orange, Yellow, White, Blue, Cyan). Names can use #SEQ #PROJ #CLIP "
     "#YYYY #MM #DD #HR #MIN #SEC."},
    {false, "clearEffects", "Remove All Effects", false,
     "Removes every effect from the clips it acts on."},
    {true, "scale", "", false, "value: percent"},
    {true, "opacity", "", false, "value: percent"},
    {true, "rotation", "", false, "value: degrees"},
    {false, "resetAll", "Reset All Parameters", true,
     "Resets every effect on the clips to its defaults."},
    {false, "rippleDelete", "Ripple Delete", true,
     "Deletes the selected clips and closes the gap."},
    {false, "lift", "Delete (Leave Gap)", true, "Deletes the selected clips, leaving a gap."},
    {false, "exportFrame", "Export Frame", true,
     "Exports the frame at the playhead next to the project. options: folder (relative to the "
     "project's folder, or absolute), name (default \"#SEQ #YYYY-#MM-#DD #HR.#MIN.#SEC\"), "
     "format png|jpg|tif."},
    {false, "playhead", "Move Playhead", true,
     "options: mode frames|nextEdit|prevEdit|clipStart|clipEnd; frames (for mode frames, "
     "negative goes back)."},
    {false, "tracks", "Mute or Hide Tracks", true,
     "options: media audio|video|both; which all|selected|<track number>; state "
     "toggle|on|off (on mutes or hides)."},
    {true, "volume", "", true, "value: dB"},
}};

int64_t kind_bonus(std::string_view kind) {
    if (kind == "userCommand") {
        return 8;
    }
    if (kind == "videoEffect" || kind == "audioEffect" || kind == "videoTransition" ||
        kind == "effect" || kind == "command" || kind == "param") {
        return 4;
    }
    if (kind == "menu" || kind == "comp" || kind == "sequence") {
        return -4;
    }
    if (kind == "clip" || kind == "footage") {
        return -30;
    }
    return 0;
}

std::string_view text_at(const Json& entry, const char* key) {
    if (auto it = entry.find(key); it != entry.end() && it->is_string()) {
        return it->get_ref<const std::string&>();
    }
    return {};
}

void read_table(const Json& doc, const char* key,
                std::map<std::string, std::string, std::less<>>& table) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_object()) {
        return;
    }
    for (const auto& [from, to] : it->items()) {
        if (to.is_string()) {
            table.emplace(from, to.get<std::string>());
        }
    }
}

// The code point at `at`, moving `at` past it; a broken sequence counts as one byte.
char32_t next_code_point(std::string_view text, size_t& at) {
    auto b = static_cast<unsigned char>(text[at]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (at + len > text.size() || b >= 0xF8 || (b >= 0x80 && b < 0xC0)) {
        ++at;
        return 0xFFFD;
    }
    char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    at += len;
    return c;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (size_t at = 0; at < text.size();) {
        size_t start = at;
        if (is_white_space(next_code_point(text, at))) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        } else {
            word.append(text.substr(start, at - start));
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace

EffectNameTables parse_effect_name_tables(std::string_view text) {
    EffectNameTables tables;
    auto doc = parse_json(text);
    if (doc && doc->is_object()) {
        read_table(*doc, "transitionNames", tables.transition_names);
        read_table(*doc, "effectAltNames", tables.effect_alt_names);
    }
    return tables;
}

const EffectNameTables& effect_name_tables() {
    // Fixed data carried in the program, read once; never changed afterwards.
    static const EffectNameTables tables = parse_effect_name_tables(effect_names_json);
    return tables;
}

Json make_builtin_command(std::string_view match_name, std::string_view name,
                          std::string_view detail) {
    return Json{{"id", "command:" + std::string(match_name)},
                {"kind", "command"},
                {"name", name},
                {"matchName", match_name},
                {"detail", detail}};
}

Json make_param_command(std::string_view match_name, std::string_view detail) {
    return Json{{"id", "param:" + std::string(match_name)},
                {"kind", "param"},
                {"name", "Set " + param_label_and_unit(match_name).first},
                {"matchName", match_name},
                {"detail", detail}};
}

std::pair<std::string, std::string> param_label_and_unit(std::string_view match_name) {
    if (match_name == "scale") {
        return {"Scale", "%"};
    }
    if (match_name == "opacity") {
        return {"Opacity", "%"};
    }
    if (match_name == "rotation") {
        return {"Rotation", "\u00B0"};
    }
    if (match_name == "volume") {
        return {"Volume", " dB"};
    }
    return {"Value", ""};
}

namespace {

// The catalogue of the host from one view of its lists and the custom commands.
std::vector<Json> catalog_of(const LauncherCore::MergedView& view,
                             const std::vector<CatalogItem>& commands, HostApp host) {
    std::vector<Json> builtins;
    std::vector<std::string> builtin_names;
    for (const auto& row : builtin_actions) {
        if (row.premiere_only && host != HostApp::Premiere) {
            continue;
        }
        builtins.push_back(row.param ? make_param_command(row.match_name, row.detail)
                                     : make_builtin_command(row.match_name, row.name, row.detail));
        builtin_names.push_back(to_lower_full(builtins.back()["name"].get<std::string>()));
    }

    const auto& transitions = effect_name_tables().transition_names;
    std::vector<Json> catalog;
    catalog.reserve(view.size() + builtins.size() + commands.size());
    view.for_each([&](const CatalogItem& item) {
        if (item.kind == "menu" && std::find(builtin_names.begin(), builtin_names.end(),
                                             to_lower_full(item.name)) != builtin_names.end()) {
            return; // the built-in does it without the menu
        }
        Json entry = write_catalog_item(item);
        if (item.kind == "videoTransition") {
            if (auto it = transitions.find(item.match_name); it != transitions.end()) {
                entry["name"] = it->second;
            }
        }
        catalog.push_back(std::move(entry));
    });
    for (auto& entry : builtins) {
        catalog.push_back(std::move(entry));
    }
    for (const auto& command : commands) {
        catalog.push_back(write_catalog_item(command));
    }
    return catalog;
}

// Which bytes occur in a text, folded onto 64 bits: a word can only occur in a text that has
// every one of its bytes.
uint64_t bytes_of(std::string_view text) {
    uint64_t bits = 0;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        unsigned bit = b >= 'a' && b <= 'z'   ? b - 'a'
                       : b >= '0' && b <= '9' ? 26 + (b - '0')
                                              : 36 + b % 28;
        bits |= uint64_t{1} << bit;
    }
    return bits;
}

// Two views of a host's lists hold the same items: the same lists, or lists of equal items
// (a plug-in sends the project's items again after every search, mostly unchanged).
bool same_lists(const std::vector<ItemList>& a, const std::vector<ItemList>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const ItemList& x, const ItemList& y) { return x == y || *x == *y; });
}

} // namespace

std::vector<Json> build_mcp_catalog(const LauncherCore& core, const Json& launcher_section,
                                    HostApp host) {
    return catalog_of(core.index_items_for_app(host), read_custom_commands(launcher_section), host);
}

McpQuery make_mcp_query(std::string_view text, std::vector<std::string> kinds) {
    McpQuery query;
    query.whole = to_lower_full(trim_white_space(text));
    query.words = split_words(query.whole);
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    query.kinds = std::move(kinds);
    for (const auto& word : query.words) {
        query.word_bytes.push_back(bytes_of(word));
    }
    return query;
}

PreparedMcpEntry prepare_mcp_entry(Json entry) {
    PreparedMcpEntry prepared;
    prepared.kind = std::string(text_at(entry, "kind"));
    const auto& alt_names = effect_name_tables().effect_alt_names;
    std::string_view alt;
    if (auto it = alt_names.find(text_at(entry, "matchName")); it != alt_names.end()) {
        alt = it->second;
    }
    std::string_view name = text_at(entry, "name");
    std::string raw;
    raw.reserve(name.size() + 64);
    raw.append(name).append(" ").append(text_at(entry, "detail")).append(" ");
    raw.append(alt).append(" ").append(prepared.kind);
    prepared.text = to_lower_full(raw);
    prepared.bytes = bytes_of(prepared.text);
    prepared.lower_name = to_lower_full(name);
    prepared.base =
        kind_bonus(prepared.kind) - static_cast<int64_t>(prepared.lower_name.size() / 8);
    prepared.entry = std::move(entry);
    return prepared;
}

std::optional<int64_t> match_mcp_item(const Json& entry, const McpQuery& query) {
    return match_mcp_item(prepare_mcp_entry(entry), query);
}

std::optional<int64_t> match_mcp_item(const PreparedMcpEntry& entry, const McpQuery& query) {
    if (!query.kinds.empty() &&
        !std::binary_search(query.kinds.begin(), query.kinds.end(), entry.kind)) {
        return std::nullopt;
    }
    if (query.words.empty()) {
        return 0;
    }
    bool has_bytes = query.word_bytes.size() == query.words.size();
    for (size_t w = 0; w < query.words.size(); ++w) {
        const auto& word = query.words[w];
        uint64_t bytes = has_bytes ? query.word_bytes[w] : bytes_of(word);
        if ((bytes & ~entry.bytes) != 0 || entry.text.find(word) == std::string::npos) {
            return std::nullopt;
        }
    }
    const std::string& lower = entry.lower_name;
    int64_t tier = 10;
    if (lower == query.whole) {
        tier = 100;
    } else if (lower.starts_with(query.whole)) {
        tier = 60;
    } else if (lower.find(query.whole) != std::string::npos) {
        tier = 40;
    } else if (std::all_of(query.words.begin(), query.words.end(), [&](const std::string& w) {
                   return lower.find(w) != std::string::npos;
               })) {
        tier = 30;
    }
    return tier + entry.base;
}

namespace {

// The first `limit` of the matches (score, catalogue index), best first and equal scores in
// catalogue order: as a stable sort by score would put them.
void keep_best(std::vector<std::pair<int64_t, size_t>>& matches, size_t limit) {
    auto better = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    size_t kept = std::min(limit, matches.size());
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(kept),
                      matches.end(), better);
    matches.resize(kept);
}

Json result_entry(Json entry) {
    entry.erase("matchName");
    return entry;
}

} // namespace

McpSearchResult search_mcp_catalog(std::vector<Json> catalog, const McpQuery& query, size_t limit) {
    std::vector<PreparedMcpEntry> prepared;
    prepared.reserve(catalog.size());
    for (auto& entry : catalog) {
        prepared.push_back(prepare_mcp_entry(std::move(entry)));
    }
    return search_mcp_catalog(prepared, query, limit);
}

McpSearchResult search_mcp_catalog(const std::vector<PreparedMcpEntry>& catalog,
                                   const McpQuery& query, size_t limit,
                                   const std::function<bool()>& given_up) {
    // Often enough that a search nobody waits for ends within a small part of a whole one.
    constexpr size_t ask_every = 256;
    McpSearchResult result;
    std::vector<std::pair<int64_t, size_t>> matches;
    for (size_t i = 0; i < catalog.size(); ++i) {
        if (given_up && i % ask_every == 0 && given_up()) {
            result.given_up = true;
            break;
        }
        if (auto score = match_mcp_item(catalog[i], query)) {
            matches.emplace_back(*score, i);
        }
    }
    result.total = matches.size();
    keep_best(matches, limit);
    result.results.reserve(matches.size());
    for (const auto& [score, index] : matches) {
        result.results.push_back(result_entry(catalog[index].entry));
    }
    return result;
}

PreparedMcpCatalog McpCatalogCache::get(const LauncherCore& core, std::vector<CatalogItem> commands,
                                        HostApp host) {
    auto view = core.index_items_for_app(host);
    Kept& kept = kept_[host == HostApp::Premiere ? 0 : 1];
    {
        std::lock_guard guard(lock_);
        if (kept.catalog && kept.commands == commands && same_lists(kept.lists, view.lists)) {
            kept.lists = std::move(view.lists); // found the same at once next time
            return kept.catalog;
        }
    }
    // Made outside the lock; two searches that find it outdated at once both make it.
    std::vector<PreparedMcpEntry> prepared;
    for (auto& entry : catalog_of(view, commands, host)) {
        prepared.push_back(prepare_mcp_entry(std::move(entry)));
    }
    auto catalog = std::make_shared<const std::vector<PreparedMcpEntry>>(std::move(prepared));
    std::lock_guard guard(lock_);
    kept = Kept{std::move(view.lists), std::move(commands), catalog};
    return catalog;
}

} // namespace zilk::launcher
