#pragma once
// The one record every source of the catalogue produces, its JSON form, and the items a
// plug-in reports in its `index` and `projectIndex` messages.
#include "base/json.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::launcher {

struct CatalogItem {
    std::string id;
    std::string kind;
    std::string name;
    std::string match_name;
    std::optional<std::string> detail;
    std::optional<std::string> shortcut;

    friend bool operator==(const CatalogItem&, const CatalogItem&) = default;
};

// Lists are shared and replaced whole, never changed in place.
using ItemList = std::shared_ptr<const std::vector<CatalogItem>>;

ItemList empty_item_list();

// `id`, `kind`, `name`, `matchName`, then `detail` and `shortcut` when present. As a value the
// object's keys are sorted like any other's; where items are written (answers, files) they go
// as parts that keep this order:
Json write_catalog_item(const CatalogItem& item);
// The item's compact JSON text in that order.
std::string catalog_item_text(const CatalogItem& item);
// The item as a part of a written document that keeps that order (json_verbatim).
Json catalog_item_part(const CatalogItem& item);
// An item held as a JSON object (a search result, a plug-in's item) as such a part: whichever of
// those keys it has in that order, then its other keys in byte order. Anything but an object
// stays as it is.
Json catalog_order_part(const Json& item);

// One element of a plug-in's `items`; none for an element of the wrong shape.
std::optional<CatalogItem> index_item_from_json(const Json& element);
// Every usable element, in order; an empty list for anything that is not an array.
std::vector<CatalogItem> parse_index_items(const Json& items);

// The text without white space at either end (Unicode's white space).
std::string trim_white_space(std::string_view text);

// The longest name of a custom command, in characters: far beyond any real one. AI apps are
// refused longer names, and a longer name stored before (or by hand) is listed cut to this.
inline constexpr std::size_t custom_command_name_characters = 200;

// Whether the text has more than `count` characters; reads no further than that.
bool longer_than_characters(std::string_view text, std::size_t count);
// Valid UTF-8 text of more than `count` characters as its first `count - 1` and "…"; shorter
// text as it is.
std::string cut_to_characters(std::string text, std::size_t count);

// The item of one entry of the `launcher` section's `commands`, or none. Its name is cut to
// its first 199 characters and "…" when it is longer than the bound; reading an entry costs no
// more for a name of any length.
std::optional<CatalogItem> custom_command_item(const Json& command);
std::vector<CatalogItem> read_custom_commands(const Json& launcher_section);

} // namespace zilk::launcher
