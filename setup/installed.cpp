#include "setup/installed.hpp"

#include "platform/registry.hpp"
#include "setup/folder_rules.hpp"

#include <algorithm>
#include <set>

namespace zilk::setup {

namespace {
constexpr std::string_view uninstall_root =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view machine_uninstall_keys[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

} // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
    std::vector<std::uint64_t> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.starts_with('+')) {
            part.remove_prefix(1);
        }
        std::uint64_t value = 0;
        bool ok = !part.empty();
        for (char c : part) {
            if (c < '0' || c > '9' || value > (UINT64_MAX - std::uint64_t(c - '0')) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + std::uint64_t(c - '0');
        }
        parts.push_back(ok ? value : 0);
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

int compare_versions(std::string_view a, std::string_view b) {
    auto x = parse_version(a), y = parse_version(b);
    auto order = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

RegistryView system_registry() {
    return RegistryView{
        [](bool machine, std::string_view key, std::string_view name) {
            return platform::read_registry_string(machine ? platform::RegistryRoot::local_machine
                                                          : platform::RegistryRoot::current_user,
                                                  key, name);
        },
        [](std::string_view key) {
            return platform::registry_subkeys(platform::RegistryRoot::local_machine, key);
        }};
}

std::optional<std::string> read_uninstall_value(const RegistryView& registry, const Config& config,
                                                std::string_view name) {
    std::string key = std::string(uninstall_root) + "\\" + config.app_id + "_is1";
    if (auto value = registry.read(false, key, name)) {
        return value;
    }
    return registry.read(true, key, name);
}

std::vector<UninstallEntry> collect_uninstall_entries(const RegistryView& registry) {
    std::vector<UninstallEntry> entries;
    std::set<std::string> kept;
    for (auto root : machine_uninstall_keys) {
        auto names = registry.subkeys(root);
        if (!names) {
            continue;
        }
        for (const auto& name : *names) {
            if (name.empty() || name[0] < 'A' || name[0] > 'Z' ||
                name.find('_') == std::string::npos || !kept.insert(name).second) {
                continue;
            }
            std::string key = std::string(root) + "\\" + name;
            auto display_name = registry.read(true, key, "DisplayName");
            auto display_version = registry.read(true, key, "DisplayVersion");
            if (display_name && display_version && display_name->starts_with("Adobe ")) {
                entries.push_back({name, *display_name, *display_version});
            }
        }
    }
    return entries;
}

Json match_app_key(const std::vector<UninstallEntry>& entries, const AppSpec& app) {
    Json found = Json::array();
    const std::string prefix = "Adobe " + app.name + " ";
    for (const auto& entry : entries) {
        bool belongs = std::any_of(app.keys.begin(), app.keys.end(), [&](const std::string& k) {
            return entry.key.starts_with(k + "_");
        });
        if (!belongs) {
            continue;
        }
        std::string label = entry.display_name.starts_with(prefix)
                                ? entry.display_name.substr(prefix.size())
                                : entry.display_name;
        found.push_back({{"label", label},
                         {"version", entry.display_version},
                         {"supported", compare_versions(entry.display_version, app.min) >= 0}});
    }
    return found;
}

Json setup_info(const RegistryView& registry, const Config& config, std::string_view description,
                const std::vector<std::string>& args) {
    auto parsed = parse_json(description);
    Json info = parsed && parsed->is_object() ? *parsed : Json::object();
    auto installed = read_uninstall_value(registry, config, "DisplayVersion");
    info["installed"] = installed ? Json(*installed) : Json(nullptr);

    auto entries = collect_uninstall_entries(registry);
    Json found = Json::object();
    for (const auto& app : config.apps) {
        std::vector<Json> copies = match_app_key(entries, app);
        std::stable_sort(copies.begin(), copies.end(), [](const Json& a, const Json& b) {
            return compare_versions(a["version"].get<std::string>(),
                                    b["version"].get<std::string>()) > 0;
        });
        found[app.id] = Json(std::move(copies));
    }
    info["found"] = std::move(found);

    Json selected = nullptr;
    if (auto components =
            read_uninstall_value(registry, config, "Inno Setup: Selected Components")) {
        selected = Json::array();
        size_t start = 0;
        for (;;) {
            size_t comma = components->find(',', start);
            std::string part =
                trim_blanks(std::string_view(*components)
                                .substr(start, comma == std::string::npos ? comma : comma - start));
            if (!part.empty()) {
                selected.push_back(part);
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    info["selected"] = std::move(selected);

    auto custom = read_uninstall_value(registry, config, "Inno Setup CodeFile: CustomDir");
    info["customDir"] = custom && !custom->empty() ? Json(*custom) : Json(nullptr);
    info["start"] = std::find(args.begin(), args.end(), "--update") != args.end();
    return info;
}

} // namespace zilk::setup
