#include "setup/setup_config.hpp"

#include "base/json.hpp"

namespace zilk::setup {

namespace {

// The messages name the records as the description's reader knows them.
constexpr std::string_view config_record = "struct Config";
constexpr std::string_view app_record = "struct AppSpec";

std::string fmt_missing(const char* key, std::string_view record) {
    return "missing field `" + std::string(key) + "` in " + std::string(record);
}

std::string type_name(const Json& value) {
    return value.is_null() ? "null" : value.type_name();
}

Result<std::string> read_text(const Json& object, const char* key, std::string_view record) {
    auto found = object.find(key);
    if (found == object.end()) {
        return fail(fmt_missing(key, record));
    }
    if (!found->is_string()) {
        return fail("invalid type: " + type_name(*found) + ", expected a string for `" + key +
                    "` in " + std::string(record));
    }
    return found->get<std::string>();
}

Result<std::vector<std::string>> read_texts(const Json& object, const char* key,
                                            std::string_view record, bool required) {
    auto found = object.find(key);
    if (found == object.end()) {
        if (required) {
            return fail(fmt_missing(key, record));
        }
        return std::vector<std::string>{};
    }
    std::string wrong = "invalid type: " + type_name(*found) + ", expected a sequence of strings " +
                        "for `" + key + "` in " + std::string(record);
    if (!found->is_array()) {
        return fail(wrong);
    }
    std::vector<std::string> texts;
    for (const auto& item : *found) {
        if (!item.is_string()) {
            return fail(wrong);
        }
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

Result<AppSpec> read_app_spec(const Json& value) {
    if (!value.is_object()) {
        return fail("invalid type: " + type_name(value) + ", expected " + std::string(app_record));
    }
    AppSpec app;
    auto id = read_text(value, "id", app_record);
    auto name = read_text(value, "name", app_record);
    auto keys = read_texts(value, "keys", app_record, true);
    auto min = read_text(value, "min", app_record);
    auto exes = read_texts(value, "exes", app_record, false);
    if (!id) {
        return fail(id.error());
    }
    if (!name) {
        return fail(name.error());
    }
    if (!keys) {
        return fail(keys.error());
    }
    if (!min) {
        return fail(min.error());
    }
    if (!exes) {
        return fail(exes.error());
    }
    return AppSpec{*id, *name, *keys, *min, *exes};
}

Result<Config> read_config(const Json& doc) {
    if (!doc.is_object()) {
        return fail("invalid type: " + type_name(doc) + ", expected " + std::string(config_record));
    }
    Config config;
    auto name = read_text(doc, "name", config_record);
    if (!name) {
        return fail(name.error());
    }
    auto app_id = read_text(doc, "appId", config_record);
    if (!app_id) {
        return fail(app_id.error());
    }
    config.name = *name;
    config.app_id = *app_id;
    if (auto launch = doc.find("launch"); launch != doc.end() && !launch->is_null()) {
        if (!launch->is_string()) {
            return fail("invalid type: " + type_name(*launch) +
                        ", expected a string for `launch` in " + std::string(config_record));
        }
        config.launch = launch->get<std::string>();
    }
    auto hosts = read_texts(doc, "hosts", config_record, false);
    if (!hosts) {
        return fail(hosts.error());
    }
    config.hosts = *hosts;
    if (auto apps = doc.find("apps"); apps != doc.end()) {
        if (!apps->is_array()) {
            return fail("invalid type: " + type_name(*apps) + ", expected a sequence of " +
                        std::string(app_record) + " for `apps` in " + std::string(config_record));
        }
        for (const auto& item : *apps) {
            auto app = read_app_spec(item);
            if (!app) {
                return fail(app.error());
            }
            config.apps.push_back(std::move(*app));
        }
    }
    return config;
}

} // namespace

Result<Config> parse_setup_config(std::string_view text) {
    auto doc = parse_json(text);
    if (!doc) {
        return fail("setup config: " + doc.error());
    }
    auto config = read_config(*doc);
    if (!config) {
        return fail("setup config: " + config.error());
    }
    return config;
}

} // namespace zilk::setup
