#include "setup/folder_rules.hpp"

#include "base/files.hpp"
#include "platform/file_version.hpp"
#include "setup/installed.hpp"

namespace zilk::setup {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_separator(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

// Joins by the path style's separator; `relative` may use either separator on Windows.
fs::path join(std::string_view folder, std::string_view relative, PathStyle style) {
    std::string joined(folder);
    if (!joined.empty() && !is_separator(joined.back(), style)) {
        joined += style == PathStyle::windows ? '\\' : '/';
    }
    for (char c : relative) {
        joined += style == PathStyle::posix && c == '\\' ? '/' : c;
    }
    return path_from_utf8(joined);
}

std::string_view last_component(std::string_view path, PathStyle style) {
    size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1], style)) {
        --at;
    }
    return path.substr(at);
}

std::string parent_text(std::string_view path, PathStyle style) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && is_separator(trimmed.back(), style)) {
        trimmed.remove_suffix(1);
    }
    size_t at = trimmed.size();
    while (at > 0 && !is_separator(trimmed[at - 1], style)) {
        --at;
    }
    std::string parent(trimmed.substr(0, at));
    // "D:\Plugins\" names the folder "D:\Plugins"; a root keeps its separator.
    bool drive_root = parent.size() == 3 && parent[1] == ':';
    while (parent.size() > 1 && !drive_root && is_separator(parent.back(), style)) {
        parent.pop_back();
    }
    return parent;
}

} // namespace

std::string trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string strip_folder_text(std::string_view input) {
    std::string trimmed = trim_blanks(input);
    std::string_view text = trimmed;
    while (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string normalize_custom_dir(std::string_view text) {
    std::string folder = strip_folder_text(text);
    while (!folder.empty() && folder.back() == '\\') {
        folder.pop_back();
    }
    if (folder.size() == 2 && is_letter(folder[0]) && folder[1] == ':' &&
        strip_folder_text(text).size() > 2) {
        folder += '\\';
    }
    return folder;
}

FolderProbe system_folder_probe() {
    return FolderProbe{[](const fs::path& p) {
                           std::error_code ec;
                           return fs::is_directory(p, ec);
                       },
                       [](const fs::path& p) {
                           std::error_code ec;
                           return fs::is_regular_file(p, ec);
                       },
                       [](const fs::path& p) { return platform::file_product_version(p); }};
}

std::string short_version(const std::array<std::uint16_t, 4>& v) {
    std::string text = std::to_string(v[0]);
    text += '.';
    text += std::to_string(v[1]);
    if (v[2] != 0) {
        text += '.';
        text += std::to_string(v[2]);
    }
    return text;
}

Result<Json> check_folder(std::string_view text, const Config& config, PathStyle style,
                          const FolderProbe& probe) {
    std::string path = strip_folder_text(text);
    if (!is_full_path(path, style)) {
        return fail("Type a whole path, like D:\\Plugins, or choose one with Browse.");
    }
    if (probe.is_folder(path_from_utf8(path))) {
        for (const auto& app : config.apps) {
            for (const auto& exe : app.exes) {
                for (const auto& candidate :
                     {join(path, exe, style),
                      join(path, last_component(exe, PathStyle::windows), style)}) {
                    if (!probe.is_file(candidate)) {
                        continue;
                    }
                    auto version = probe.product_version(candidate);
                    std::string shown = version ? short_version(*version) : "";
                    return Json{
                        {"app", app.id},
                        {"name", app.name},
                        {"version", shown},
                        {"supported", !shown.empty() && compare_versions(shown, app.min) >= 0}};
                }
            }
        }
        return Json{{"app", nullptr}, {"path", path}, {"new", false}};
    }
    std::string parent = parent_text(path, style);
    if (!parent.empty() && parent != path && probe.is_folder(path_from_utf8(parent))) {
        return Json{{"app", nullptr}, {"path", path}, {"new", true}};
    }
    return fail("There's no folder there.");
}

} // namespace zilk::setup
