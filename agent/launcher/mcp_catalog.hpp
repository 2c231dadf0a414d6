#pragma once
// What AI apps search and run in one host: the host's merged catalogue cleaned for them, the
// agent's own built-in commands and typed values, and the user's custom commands; and the
// ranking of a search over it.
#include "agent/launcher/launcher_core.hpp"
#include "base/json.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zilk::launcher {

// The bar page's effect name tables: a transition's name users know, and a second name under
// which users look for an effect, both by match name. A table that does not read is empty.
struct EffectNameTables {
    std::map<std::string, std::string, std::less<>> transition_names;
    std::map<std::string, std::string, std::less<>> effect_alt_names;
};
EffectNameTables parse_effect_name_tables(std::string_view text);
// Read once, on first use.
const EffectNameTables& effect_name_tables();
extern const std::string_view effect_names_json;

Json make_builtin_command(std::string_view match_name, std::string_view name,
                          std::string_view detail);
Json make_param_command(std::string_view match_name, std::string_view detail);
// The label and unit of a typed value by its exact match name ("Value" and none otherwise).
std::pair<std::string, std::string> param_label_and_unit(std::string_view match_name);

// The host's items (menu commands that a built-in replaces left out), the built-ins of the
// host, then the custom commands of the `launcher` section.
std::vector<Json> build_mcp_catalog(const LauncherCore& core, const Json& launcher_section,
                                    HostApp host);

// A search: the trimmed, lower-cased query, its words and the kinds asked for (sorted, each
// once: a client may name many, and each entry looks its kind up); and, made by make_mcp_query,
// which bytes each word has.
struct McpQuery {
    std::string whole;
    std::vector<std::string> words;
    std::vector<std::string> kinds;
    std::vector<uint64_t> word_bytes;
};
McpQuery make_mcp_query(std::string_view text, std::vector<std::string> kinds);

// One catalogue entry with what a search compares, worked out once: its kind, the lower-cased
// text that every query word must occur in (name, detail, alternative name and kind), the
// lower-cased name, which bytes occur in the text, and the score apart from the name's tier.
struct PreparedMcpEntry {
    Json entry;
    std::string kind;
    std::string text;
    std::string lower_name;
    uint64_t bytes = 0;
    int64_t base = 0;
};
PreparedMcpEntry prepare_mcp_entry(Json entry);

// The entry's score when it matches.
std::optional<int64_t> match_mcp_item(const Json& entry, const McpQuery& query);
std::optional<int64_t> match_mcp_item(const PreparedMcpEntry& entry, const McpQuery& query);

// The matching entries, best first (equal scores keep catalogue order), and how many matched.
struct McpSearchResult {
    std::vector<Json> results; // without `matchName`, at most `limit`
    size_t total = 0;
    // The search ended before the catalogue's end, since `given_up` said so.
    bool given_up = false;
};
McpSearchResult search_mcp_catalog(std::vector<Json> catalog, const McpQuery& query, size_t limit);
// `given_up`, when given, is asked every few hundred entries whether the search is still
// wanted (its client is there): a search nobody waits for ends there.
McpSearchResult search_mcp_catalog(const std::vector<PreparedMcpEntry>& catalog,
                                   const McpQuery& query, size_t limit,
                                   const std::function<bool()>& given_up = {});

using PreparedMcpCatalog = std::shared_ptr<const std::vector<PreparedMcpEntry>>;

// The prepared catalogue of each host, kept while its sources hold the same items. The
// catalogue's lists are replaced whole, never changed in place, so lists of the same items and
// the same custom commands give the same catalogue: a search over the kept one finds what a
// search over a catalogue built at that moment would.
class McpCatalogCache {
public:
    // The host's catalogue as build_mcp_catalog answers it now, prepared; `commands` are the
    // custom commands of the `launcher` section (read_custom_commands).
    PreparedMcpCatalog get(const LauncherCore& core, std::vector<CatalogItem> commands,
                           HostApp host);

private:
    struct Kept {
        std::vector<ItemList> lists;
        std::vector<CatalogItem> commands;
        PreparedMcpCatalog catalog;
    };
    std::mutex lock_;
    std::array<Kept, 2> kept_;
};

} // namespace zilk::launcher
