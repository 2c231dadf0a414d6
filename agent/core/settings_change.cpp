#include "agent/core/settings_change.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace zilk::core {

namespace {

bool has_text(const Json& change, const char* key) {
    auto it = change.find(key);
    return it != change.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

bool has_object(const Json& change, const char* key) {
    auto it = change.find(key);
    return it != change.end() && it->is_object();
}

constexpr std::string_view field_kinds[] = {"text", "object", "list", "any"};

Result<void> check_need(const Json& change, const std::string& where) {
    if (!has_object(change, "need")) {
        return fail(where + "needs the fields it needs, each with its kind");
    }
    for (const auto& [field, kind] : change["need"].items()) {
        if (!kind.is_string() ||
            std::ranges::find(field_kinds, kind.get_ref<const std::string&>()) ==
                std::end(field_kinds)) {
            return fail(where + "needs text, object, list or any for " + field);
        }
    }
    return {};
}

Result<void> check_change(const Json& change, std::size_t index) {
    std::string where = "change " + std::to_string(index + 1) + ": ";
    if (!change.is_object()) {
        return fail(where + "not an object");
    }
    if (!has_text(change, "op") || !has_text(change, "key")) {
        return fail(where + "needs an op and a key");
    }
    const auto& op = change["op"].get_ref<const std::string&>();
    if (op == "set" || op == "put" || op == "default") {
        if (!change.contains("value")) {
            return fail(where + "needs a value");
        }
    }
    if (op == "put" || op == "drop" || op == "dropUnlisted") {
        if (!has_object(change, "match")) {
            return fail(where + "needs a match object");
        }
    }
    if (op == "put" || op == "drop") {
        auto nth = change.find("nth");
        if (nth != change.end() && !(nth->is_number_integer() && nth->get<std::int64_t>() >= 0)) {
            return fail(where + "nth is not a whole number of 0 or more");
        }
    }
    if (op == "dropIncomplete") {
        if (auto checked = check_need(change, where); !checked) {
            return checked;
        }
    }
    if (op == "dropUnlisted") {
        if (!has_text(change, "field") || !has_text(change, "in") || !has_text(change, "inField")) {
            return fail(where + "needs field, in and inField");
        }
    }
    if (op != "set" && op != "remove" && op != "default" && op != "put" && op != "drop" &&
        op != "dropIncomplete" && op != "dropUnlisted") {
        return fail(where + "unknown op " + op);
    }
    return {};
}

bool matches(const Json& element, const Json& match) {
    if (!element.is_object()) {
        return false;
    }
    for (const auto& [field, value] : match.items()) {
        auto it = element.find(field);
        if (it == element.end() || *it != value) {
            return false;
        }
    }
    return true;
}

Json& list_at(Json& section, const std::string& key) {
    Json& list = section[key];
    if (!list.is_array()) {
        list = Json::array();
    }
    return list;
}

void drop_if(Json& section, const std::string& key, const auto& doomed) {
    auto it = section.find(key);
    if (it == section.end() || !it->is_array()) {
        return;
    }
    auto& elements = it->get_ref<Json::array_t&>();
    std::erase_if(elements, doomed);
}

// Integers and floating-point numbers are one JSON type: numbers.
bool same_type(const Json& a, const Json& b) {
    return a.is_number() ? b.is_number() : a.type() == b.type();
}

// The element of `elements` that a put or a drop means: the nth of those that have `match`.
Json::array_t::iterator nth_match(Json::array_t& elements, const Json& change) {
    auto nth = change.value("nth", std::uint64_t{0});
    for (auto it = elements.begin(); it != elements.end(); ++it) {
        if (matches(*it, change["match"]) && nth-- == 0) {
            return it;
        }
    }
    return elements.end();
}

bool has_kind(const Json& element, const std::string& field, const std::string& kind) {
    auto it = element.find(field);
    if (it == element.end()) {
        return false;
    }
    if (kind == "text") {
        return it->is_string() && !it->get_ref<const std::string&>().empty();
    }
    if (kind == "object") {
        return it->is_object();
    }
    if (kind == "list") {
        return it->is_array();
    }
    return true;
}

bool complete(const Json& element, const Json& need) {
    if (!element.is_object()) {
        return false;
    }
    for (const auto& [field, kind] : need.items()) {
        if (!has_kind(element, field, kind.get_ref<const std::string&>())) {
            return false;
        }
    }
    return true;
}

void apply_change(Json& section, const Json& change) {
    const auto& op = change["op"].get_ref<const std::string&>();
    const auto& key = change["key"].get_ref<const std::string&>();
    if (op == "set") {
        section[key] = change["value"];
    } else if (op == "remove") {
        section.erase(key);
    } else if (op == "default") {
        auto it = section.find(key);
        if (it == section.end() || !same_type(*it, change["value"])) {
            section[key] = change["value"];
        }
    } else if (op == "put") {
        auto& elements = list_at(section, key).get_ref<Json::array_t&>();
        auto found = nth_match(elements, change);
        if (found != elements.end()) {
            *found = change["value"];
        } else {
            elements.push_back(change["value"]);
        }
    } else if (op == "drop") {
        auto it = section.find(key);
        if (it != section.end() && it->is_array()) {
            auto& elements = it->get_ref<Json::array_t&>();
            if (auto found = nth_match(elements, change); found != elements.end()) {
                elements.erase(found);
            }
        }
    } else if (op == "dropIncomplete") {
        if (section.contains(key)) {
            list_at(section, key);
            drop_if(section, key,
                    [&](const Json& element) { return !complete(element, change["need"]); });
        }
    } else if (op == "dropUnlisted") {
        const auto& field = change["field"].get_ref<const std::string&>();
        const auto& in_field = change["inField"].get_ref<const std::string&>();
        Json listed = Json::array();
        auto in = section.find(change["in"].get_ref<const std::string&>());
        if (in != section.end() && in->is_array()) {
            for (const auto& element : *in) {
                if (element.is_object() && element.contains(in_field)) {
                    listed.push_back(element[in_field]);
                }
            }
        }
        list_at(section, key);
        drop_if(section, key, [&](const Json& element) {
            if (!matches(element, change["match"])) {
                return false;
            }
            auto value = element.find(field);
            return value == element.end() || std::ranges::find(listed, *value) == listed.end();
        });
    }
}

} // namespace

Result<void> check_settings_changes(const Json& changes) {
    if (!changes.is_array()) {
        return fail("the changes are not a list");
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (auto checked = check_change(changes[i], i); !checked) {
            return checked;
        }
    }
    return {};
}

void apply_settings_changes(Json& section, const Json& changes) {
    for (const auto& change : changes) {
        apply_change(section, change);
    }
}

} // namespace zilk::core
