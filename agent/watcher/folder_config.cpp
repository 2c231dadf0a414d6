#include "agent/watcher/folder_config.hpp"

#include "base/unicode_case.hpp"

#include <algorithm>

namespace zilk::watcher {

namespace {

constexpr double max_settle_seconds = 600.0;

std::chrono::nanoseconds read_settle(const Json& value) {
    using namespace std::chrono;
    if (!value.is_number()) {
        return seconds(3);
    }
    double secs;
    if (value.is_number_unsigned()) {
        secs = static_cast<double>(std::min<uint64_t>(value.get<uint64_t>(), 600));
    } else if (value.is_number_integer()) {
        secs = static_cast<double>(std::clamp<int64_t>(value.get<int64_t>(), 0, 600));
    } else {
        secs = std::clamp(value.get<double>(), 0.0, max_settle_seconds);
    }
    return nanoseconds(static_cast<int64_t>(secs * 1e9 + 0.5));
}

// A time in whole seconds: only a non-negative integer written without fraction or exponent.
uint64_t read_seconds(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) {
        return 0;
    }
    return it->get<uint64_t>();
}

bool read_bool(const Json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string trim_slashes(std::string_view key) {
    size_t first = key.find_first_not_of('/');
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = key.find_last_not_of('/');
    return std::string(key.substr(first, last - first + 1));
}

void read_overrides(const Json& overrides, FolderConfig& config) {
    if (!overrides.is_object()) {
        return;
    }
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        std::string key = to_lower_full(trim_slashes(it.key()));
        if (key.empty() || !it.value().is_object()) {
            continue;
        }
        const Json& value = it.value();
        if (read_bool(value, "skip", false)) {
            config.skip_list.push_back(key);
        }
        auto seq = value.find("sequences");
        if (seq != value.end() && seq->is_boolean()) {
            config.sequence_settings.emplace_back(key, seq->get<bool>());
        }
    }
    std::stable_sort(config.skip_list.begin(), config.skip_list.end());
    std::stable_sort(config.sequence_settings.begin(), config.sequence_settings.end());
}

std::optional<FolderConfig> read_one(const Json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto id = element.find("id");
    auto path = element.find("path");
    if (id == element.end() || !id->is_string() || path == element.end() || !path->is_string()) {
        return std::nullopt;
    }
    FolderConfig c;
    c.id = id->get<std::string>();
    c.path = path->get<std::string>();
    if (auto it = element.find("overrides"); it != element.end()) {
        read_overrides(*it, c);
    }
    c.subfolders = read_bool(element, "subfolders", true);
    c.import_cloud = read_bool(element, "importCloud", false);
    c.sequences = read_bool(element, "sequences", true);
    c.paused = read_bool(element, "paused", false);
    auto settle = element.find("settleSeconds");
    c.settle = read_settle(settle == element.end() ? Json() : *settle);
    c.last_sync = read_seconds(element, "lastSync");
    c.only_new_since = read_seconds(element, "onlyNewSince");
    for (auto [key, list] :
         {std::pair{"extensions", &c.extensions}, std::pair{"ignoreFolders", &c.ignore_folders},
          std::pair{"ignoreFiles", &c.ignore_files}}) {
        auto it = element.find(key);
        *list = it == element.end() ? std::vector<std::string>{} : json_string_array(*it);
    }
    auto relative = element.find("relative");
    auto rel_path = element.find("relPath");
    if (relative != element.end() && relative->is_boolean() && relative->get<bool>() &&
        rel_path != element.end() && rel_path->is_string()) {
        c.relative_path = rel_path->get<std::string>();
    }
    return c;
}

} // namespace

std::vector<std::string> json_string_array(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) {
        return out;
    }
    for (const Json& v : value) {
        if (v.is_string()) {
            out.push_back(v.get<std::string>());
        }
    }
    return out;
}

std::vector<FolderConfig> read_folder_configs(const Json& folders) {
    std::vector<FolderConfig> out;
    if (!folders.is_array()) {
        return out;
    }
    for (const Json& element : folders) {
        if (auto c = read_one(element)) {
            out.push_back(std::move(*c));
        }
    }
    return out;
}

bool sequence_setting_for(const FolderConfig& config, std::string_view relative_path) {
    if (config.sequence_settings.empty()) {
        return config.sequences;
    }
    std::string lower = to_lower_full(relative_path);
    std::string_view rest = lower;
    for (size_t slash = rest.rfind('/'); slash != std::string_view::npos; slash = rest.rfind('/')) {
        rest = rest.substr(0, slash);
        for (const auto& [key, on] : config.sequence_settings) {
            if (key == rest) {
                return on;
            }
        }
    }
    return config.sequences;
}

bool same_watched_folder(const FolderConfig& existing, const FolderConfig& candidate,
                         PathStyle style) {
    return same_folder_path(normal_folder_text(existing.path, style),
                            normal_folder_text(candidate.path, style), style) &&
           same_scan_settings(existing, candidate);
}

bool same_scan_settings(const FolderConfig& existing, const FolderConfig& candidate) {
    return existing.subfolders == candidate.subfolders &&
           existing.import_cloud == candidate.import_cloud &&
           existing.sequences == candidate.sequences && existing.settle == candidate.settle &&
           existing.extensions == candidate.extensions &&
           existing.ignore_folders == candidate.ignore_folders &&
           existing.ignore_files == candidate.ignore_files &&
           existing.skip_list == candidate.skip_list &&
           existing.sequence_settings == candidate.sequence_settings;
}

} // namespace zilk::watcher
