#include "agent/core/settings_change.hpp"

#include <algorithm>
#include <string>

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

Result<void> check_change(const Json& change, std::size_t index) {
    std::string where = "change " + std::to_string(index + 1) + ": ";
    if (!change.is_object()) {
        return fail(where + "not an object");
    }
    if (!has_text(change, "op") || !has_text(change, "key")) {
        return fail(where + "needs an op and a key");
    }
    const auto& op = change["op"].get_ref<const std::string&>();
    if (op == "set" || op == "put") {
        if (!change.contains("value")) {
            return fail(where + "needs a value");
        }
    }
    if (op == "put" || op == "drop" || op == "dropUnlisted") {
        if (!has_object(change, "match")) {
            return fail(where + "needs a match object");
        }
    }
    if (op == "dropUnlisted") {
        if (!has_text(change, "field") || !has_text(change, "in") || !has_text(change, "inField")) {
            return fail(where + "needs field, in and inField");
        }
    }
    if (op != "set" && op != "remove" && op != "put" && op != "drop" && op != "dropUnlisted") {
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

void apply_change(Json& section, const Json& change) {
    const auto& op = change["op"].get_ref<const std::string&>();
    const auto& key = change["key"].get_ref<const std::string&>();
    if (op == "set") {
        section[key] = change["value"];
    } else if (op == "remove") {
        section.erase(key);
    } else if (op == "put") {
        auto& elements = list_at(section, key).get_ref<Json::array_t&>();
        auto found = std::ranges::find_if(
            elements, [&](const Json& element) { return matches(element, change["match"]); });
        if (found != elements.end()) {
            *found = change["value"];
        } else {
            elements.push_back(change["value"]);
        }
    } else if (op == "drop") {
        drop_if(section, key,
                [&](const Json& element) { return matches(element, change["match"]); });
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
