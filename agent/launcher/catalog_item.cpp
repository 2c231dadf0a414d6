#include "agent/launcher/catalog_item.hpp"

#include "base/utf.hpp"

#include <algorithm>
#include <iterator>

namespace zilk::launcher {

ItemList empty_item_list() {
    return std::make_shared<const std::vector<CatalogItem>>();
}

Json write_catalog_item(const CatalogItem& item) {
    Json out = Json::object();
    out["id"] = item.id;
    out["kind"] = item.kind;
    out["name"] = item.name;
    out["matchName"] = item.match_name;
    if (item.detail) {
        out["detail"] = *item.detail;
    }
    if (item.shortcut) {
        out["shortcut"] = *item.shortcut;
    }
    return out;
}

namespace {

constexpr std::string_view item_keys[] = {"id", "kind", "name", "matchName", "detail", "shortcut"};

void append_field(std::string& out, std::string_view key, std::string_view value) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += key;
    out += "\":";
    append_json_string(out, value);
}

} // namespace

std::string catalog_item_text(const CatalogItem& item) {
    std::string out = "{";
    out.reserve(32 + item.id.size() + item.kind.size() + item.name.size() + item.match_name.size() +
                (item.detail ? item.detail->size() + 12 : 0) +
                (item.shortcut ? item.shortcut->size() + 14 : 0));
    append_field(out, "id", item.id);
    append_field(out, "kind", item.kind);
    append_field(out, "name", item.name);
    append_field(out, "matchName", item.match_name);
    if (item.detail) {
        append_field(out, "detail", *item.detail);
    }
    if (item.shortcut) {
        append_field(out, "shortcut", *item.shortcut);
    }
    out += '}';
    return out;
}

Json catalog_item_part(const CatalogItem& item) {
    return json_verbatim(catalog_item_text(item));
}

Json catalog_order_part(const Json& item) {
    if (!item.is_object()) {
        return item;
    }
    std::string out = "{";
    auto add = [&out](std::string_view key, const Json& value) {
        if (out.size() > 1) {
            out += ',';
        }
        append_json_string(out, key);
        out += ':';
        out += to_compact_json(value);
    };
    for (std::string_view key : item_keys) {
        if (auto it = item.find(key); it != item.end()) {
            add(key, *it);
        }
    }
    for (auto it = item.begin(); it != item.end(); ++it) {
        if (std::find(std::begin(item_keys), std::end(item_keys), it.key()) ==
            std::end(item_keys)) {
            add(it.key(), it.value());
        }
    }
    out += '}';
    return json_verbatim(std::move(out));
}

namespace {
const std::string* string_at(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}
} // namespace

std::optional<CatalogItem> index_item_from_json(const Json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    const std::string* kind = string_at(element, "kind");
    const std::string* name = string_at(element, "name");
    if (!kind || !name) {
        return std::nullopt;
    }
    CatalogItem item;
    item.kind = *kind;
    item.name = *name;
    const std::string* match = string_at(element, "matchName");
    item.match_name = match ? *match : *name;
    if (const std::string* detail = string_at(element, "detail"); detail && !detail->empty()) {
        item.detail = *detail;
    }
    item.id.reserve(item.kind.size() + 1 + item.match_name.size());
    item.id.append(item.kind).append(1, ':').append(item.match_name);
    return item;
}

std::vector<CatalogItem> parse_index_items(const Json& items) {
    std::vector<CatalogItem> out;
    if (!items.is_array()) {
        return out;
    }
    out.reserve(items.size());
    for (const auto& element : items) {
        if (auto item = index_item_from_json(element)) {
            out.push_back(std::move(*item));
        }
    }
    return out;
}

namespace {

// Decodes one code point of valid UTF-8 at `at`, advancing it.
char32_t next_code_point(std::string_view text, size_t& at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t cp = lead & (0x3F >> extra);
    for (int i = 1; i <= extra && at + i < text.size(); ++i) {
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    at += extra + 1;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The first `count` characters of valid UTF-8 text, or all of it.
std::string_view first_characters(std::string_view text, size_t count, size_t& total) {
    size_t cut = text.size();
    total = 0;
    for (size_t at = 0; at < text.size(); ++total) {
        if (total == count) {
            cut = at;
        }
        next_code_point(text, at);
    }
    return text.substr(0, cut);
}

// Of a stored name, only its beginning is read: it holds every character of a name within the
// bound, so that a longer name costs no more than one of this size.
constexpr size_t stored_name_read = 4096;
// The detail shows its first 70 characters: step names are joined up to this many bytes, which
// always hold more than 70 characters, so that steps of any length cost no more.
constexpr size_t detail_read = 1024;

} // namespace

bool longer_than_characters(std::string_view text, size_t count) {
    size_t total = 0;
    for (size_t at = 0; at < text.size(); ++total) {
        if (total == count) {
            return true;
        }
        at += std::max<size_t>(utf8_sequence_length(text, at), 1);
    }
    return false;
}

std::string cut_to_characters(std::string text, size_t count) {
    size_t total = 0;
    for (size_t at = 0; at < text.size(); ++total) {
        if (total + 1 == count) {
            if (longer_than_characters(std::string_view(text).substr(at), 1)) {
                text.resize(at);
                text += "\u2026";
            }
            break;
        }
        next_code_point(text, at);
    }
    return text;
}

std::string trim_white_space(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    for (size_t at = 0; at < text.size();) {
        size_t start = at;
        if (!is_white_space(next_code_point(text, at))) {
            begin = start;
            break;
        }
        begin = at;
    }
    if (begin == text.size()) {
        return {};
    }
    for (size_t at = begin; at < text.size();) {
        if (!is_white_space(next_code_point(text, at))) {
            end = at;
        }
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<CatalogItem> custom_command_item(const Json& command) {
    if (!command.is_object()) {
        return std::nullopt;
    }
    const std::string* id = string_at(command, "id");
    if (!id) {
        return std::nullopt;
    }
    CatalogItem item;
    item.id = "userCommand:" + *id;
    item.kind = "userCommand";
    item.match_name = *id;
    const std::string* name = string_at(command, "name");
    item.name = name ? cut_to_characters(trim_white_space(sanitize_utf8(
                                             std::string_view(*name).substr(0, stored_name_read))),
                                         custom_command_name_characters)
                     : std::string();
    if (item.name.empty()) {
        item.name = "Untitled command";
    }
    auto steps = command.find("steps");
    if (steps != command.end() && steps->is_array()) {
        std::string detail;
        bool any = false;
        for (const auto& step : *steps) {
            auto it = step.is_object() ? step.find("item") : step.end();
            if (!step.is_object() || it == step.end() || !it->is_object()) {
                continue;
            }
            if (const std::string* step_name = string_at(*it, "name")) {
                if (any) {
                    detail += " \u203a ";
                }
                detail += std::string_view(*step_name).substr(0, detail_read);
                any = true;
                if (detail.size() >= detail_read) {
                    break;
                }
            }
        }
        detail = sanitize_utf8(detail);
        size_t total = 0;
        std::string_view kept = first_characters(detail, 69, total);
        if (total > 70) {
            detail = std::string(kept) + "\u2026";
        }
        if (!detail.empty()) {
            item.detail = std::move(detail);
        }
    }
    return item;
}

std::vector<CatalogItem> read_custom_commands(const Json& launcher_section) {
    std::vector<CatalogItem> out;
    auto commands = launcher_section.find("commands");
    if (commands == launcher_section.end() || !commands->is_array()) {
        return out;
    }
    for (const auto& command : *commands) {
        if (auto item = custom_command_item(command)) {
            out.push_back(std::move(*item));
        }
    }
    return out;
}

} // namespace zilk::launcher
