#include "agent/watcher/path_context.hpp"

#include "base/files.hpp"
#include "base/unicode_case.hpp"
#include "base/utf.hpp"
#include "platform/file_system.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zilk::watcher {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

char separator_of(PathStyle style) {
    return style == PathStyle::windows ? '\\' : '/';
}

// The separators a path starts with: "" for "D:\x", "\\" for a share, "/" for a POSIX path.
std::string leading_separators(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && is_separator(text[n])) {
        ++n;
    }
    return std::string(text.substr(0, n));
}

// How many leading components form the root that ".." cannot leave.
size_t root_components(std::string_view text, const std::vector<std::string>& components) {
    if (leading_separators(text).size() >= 2) {
        return std::min<size_t>(2, components.size()); // \\server\share
    }
    if (!components.empty() && components.front().size() == 2 && components.front()[1] == ':') {
        return 1; // a drive
    }
    return 0;
}

std::string build_path(std::string prefix, const std::vector<std::string>& components,
                       PathStyle style) {
    std::string out = std::move(prefix);
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            out.push_back(separator_of(style));
        }
        out += components[i];
    }
    if (out.empty()) {
        out.push_back(separator_of(style));
    }
    return out;
}

std::string append_components(std::string base, const std::vector<std::string>& components,
                              size_t from, PathStyle style) {
    for (size_t i = from; i < components.size(); ++i) {
        base = join_path_text(std::move(base), components[i], style);
    }
    return base;
}

// The final name of a path: what follows its last separator.
std::string_view final_name(std::string_view path) {
    if (!path.empty() && is_separator(path.back())) {
        return {};
    }
    size_t at = path.find_last_of("/\\");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool path_less(std::string_view a, std::string_view b) {
    return path_components(a) < path_components(b);
}

} // namespace

FolderProbe existing_folder_probe() {
    return [](std::string_view path) {
        auto metadata = platform::read_metadata(path_from_utf8(path));
        return metadata && metadata->is_folder;
    };
}

std::optional<LocatedFolder> check_folder_candidate(std::string_view candidate,
                                                    std::string_view label, PathStyle style,
                                                    const FolderProbe& is_folder) {
    // A path without its root is never asked about: the system would take it from the agent's
    // own working folder.
    if (!is_full_path(candidate, style) || !is_folder(candidate)) {
        return std::nullopt;
    }
    return LocatedFolder{normal_folder_text(sanitize_utf8(candidate), style), std::string(label)};
}

std::string apply_relative_path(std::string_view folder, std::string_view relative,
                                PathStyle style) {
    std::vector<std::string> components = path_components(folder);
    const size_t floor = root_components(folder, components);
    for (const std::string& step : path_components(relative)) {
        if (step == ".") {
            continue;
        }
        if (step == "..") {
            if (components.size() > floor) {
                components.pop_back();
            }
            continue;
        }
        components.push_back(step);
    }
    return build_path(leading_separators(folder), components, style);
}

LocatedFolder locate_folder(std::string_view saved, const std::optional<std::string>& relative,
                            const std::optional<std::string>& project_folder,
                            const PathContext& context, PathStyle style,
                            const FolderProbe& is_folder) {
    if (auto found = check_folder_candidate(saved, "saved", style, is_folder)) {
        return *found;
    }
    if (relative && project_folder) {
        if (auto found =
                check_folder_candidate(apply_relative_path(*project_folder, *relative, style),
                                       "project", style, is_folder)) {
            return *found;
        }
    }
    const std::vector<std::string> saved_components = path_components(saved);
    for (const PathMapping& mapping : context.mappings) {
        const std::vector<std::string> from = path_components(mapping.from);
        if (from.empty() || saved_components.size() < from.size() ||
            !std::equal(from.begin(), from.end(), saved_components.begin(), ascii_iequals)) {
            continue;
        }
        if (auto found = check_folder_candidate(
                append_components(mapping.to, saved_components, from.size(), style), "mapping",
                style, is_folder)) {
            return *found;
        }
    }
    if (!saved_components.empty()) {
        for (const std::string& root : context.sync_roots) {
            std::string_view name = final_name(root);
            if (name.empty() || !is_valid_utf8(name)) {
                continue;
            }
            for (size_t i = saved_components.size(); i-- > 0;) {
                if (ascii_iequals(saved_components[i], name)) {
                    if (auto found = check_folder_candidate(
                            append_components(root, saved_components, i + 1, style), "sync", style,
                            is_folder)) {
                        return *found;
                    }
                    break;
                }
            }
        }
    }
    return LocatedFolder{std::string(saved), "none"};
}

std::vector<PathMapping> read_path_mappings(const Json& mappings) {
    std::vector<PathMapping> out;
    if (!mappings.is_array()) {
        return out;
    }
    auto blank = [](const std::string& text) {
        return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    };
    for (const Json& element : mappings) {
        if (!element.is_object()) {
            continue;
        }
        auto from = element.find("from");
        auto to = element.find("to");
        if (from == element.end() || to == element.end() || !from->is_string() ||
            !to->is_string()) {
            continue;
        }
        const auto& from_text = from->get_ref<const std::string&>();
        const auto& to_text = to->get_ref<const std::string&>();
        if (blank(from_text) || blank(to_text)) {
            continue;
        }
        out.push_back({from_text, to_text});
    }
    return out;
}

PathContext load_path_context(const EnvironmentLookup& environment, const Json& watcher_section,
                              PathStyle style, const FolderProbe& is_folder) {
    std::vector<std::string> candidates;
    for (const char* variable : {"LOCALAPPDATA", "APPDATA"}) {
        auto base = environment(variable);
        if (!base) {
            continue;
        }
        auto text = read_file(path_from_utf8(*base) / "Dropbox" / "info.json");
        if (!text) {
            continue;
        }
        auto document = parse_json(*text);
        if (!document || !document->is_object()) {
            continue;
        }
        for (const char* account : {"business", "personal"}) {
            auto found = document->find(account);
            if (found == document->end() || !found->is_object()) {
                continue;
            }
            for (const char* key : {"root_path", "path"}) {
                auto value = found->find(key);
                if (value != found->end() && value->is_string()) {
                    candidates.push_back(value->get<std::string>());
                }
            }
        }
    }
    for (const char* variable : {"OneDriveCommercial", "OneDriveConsumer", "OneDrive"}) {
        if (auto value = environment(variable)) {
            candidates.push_back(*value);
        }
    }
    // One spelling per root, so that "...\OneDrive\" has its name and equals "...\OneDrive".
    for (std::string& candidate : candidates) {
        candidate = normal_folder_text(candidate, style);
    }
    std::stable_sort(candidates.begin(), candidates.end(), path_less);
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [&](const std::string& a, const std::string& b) {
                                     return same_folder_path(a, b, style);
                                 }),
                     candidates.end());
    PathContext context;
    for (const std::string& candidate : candidates) {
        if (auto found = check_folder_candidate(candidate, "sync", style, is_folder)) {
            context.sync_roots.push_back(std::move(found->path));
        }
    }
    if (watcher_section.is_object()) {
        auto mappings = watcher_section.find("pathMappings");
        if (mappings != watcher_section.end()) {
            context.mappings = read_path_mappings(*mappings);
        }
    }
    return context;
}

std::string path_context_line(const PathContext& context) {
    std::string roots;
    for (const std::string& root : context.sync_roots) {
        roots += roots.empty() ? "" : ", ";
        roots += platform::log_quoted(root);
    }
    return fmt::format("watcher: sync folders [{}], {} path mapping(s)", roots,
                       context.mappings.size());
}

Json machine_message(const PathContext& context) {
    Json roots = Json::array();
    for (const std::string& root : context.sync_roots) {
        roots.push_back(sanitize_utf8(root));
    }
    Json mappings = Json::array();
    for (const PathMapping& mapping : context.mappings) {
        mappings.push_back({{"from", mapping.from}, {"to", mapping.to}});
    }
    return {
        {"type", "machine"}, {"syncRoots", std::move(roots)}, {"mappings", std::move(mappings)}};
}

} // namespace zilk::watcher
