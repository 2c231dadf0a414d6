#include "agent/launcher/templates.hpp"

#include "base/files.hpp"
#include "base/unicode_case.hpp"
#include "platform/file_system.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

namespace zilk::launcher {

namespace {

// A dot after the first character, and "mogrt" in any case after the last one.
bool is_template_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    return ascii_lower(name.substr(dot + 1)) == "mogrt";
}

std::string relative_key(const std::filesystem::path& root, const std::filesystem::path& file) {
    auto relative = file.lexically_relative(root);
    bool below = !relative.empty() && *relative.begin() != "..";
    return to_lower_full(path_to_utf8(below ? relative : file));
}

CatalogItem template_item(const std::filesystem::path& root, const std::filesystem::path& folder,
                          const std::filesystem::path& file) {
    std::string full = path_to_utf8(file);
    CatalogItem item{"mogrt:" + full, "mogrt",     path_to_utf8(file.stem()), full,
                     std::nullopt,    std::nullopt};
    if (folder != root) {
        item.detail = path_to_utf8(folder.filename());
    }
    return item;
}

} // namespace

std::vector<std::filesystem::path>
template_folders(const std::optional<std::filesystem::path>& roaming,
                 const std::vector<std::filesystem::path>& extra) {
    std::vector<std::filesystem::path> folders;
    if (roaming) {
        folders.push_back(*roaming / "Adobe/Common/Motion Graphics Templates");
    }
    folders.insert(folders.end(), extra.begin(), extra.end());
    return folders;
}

void collect_mogrt_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                         int depth, std::vector<CatalogItem>& items, std::set<std::string>& seen) {
    if (depth > template_depth_limit || items.size() >= template_limit) {
        return;
    }
    auto listing = platform::list_folder(folder);
    if (!listing) {
        return;
    }
    for (const auto& entry : listing->entries) {
        if (!entry.metadata) {
            continue;
        }
        auto path = folder / entry.native_name;
        if (entry.metadata->is_folder && !entry.is_link) {
            collect_mogrt_files(root, path, depth + 1, items, seen);
        } else if (is_template_name(entry.name) && seen.insert(relative_key(root, path)).second) {
            items.push_back(template_item(root, folder, path));
        }
        if (items.size() >= template_limit) {
            return;
        }
    }
}

std::vector<CatalogItem> index_mogrt_templates(const std::vector<std::filesystem::path>& folders) {
    std::vector<CatalogItem> items;
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        collect_mogrt_files(folder, folder, 0, items, seen);
    }
    return items;
}

bool LauncherCore::spawn_template_scan(std::vector<std::filesystem::path> extra_folders) {
    std::weak_ptr<LauncherCore> weak = weak_from_this();
    if (weak.expired()) {
        return true;
    }
    auto folders = template_folders(options_.roaming_folder(), extra_folders);
    // The scan holds the core only to store its list: it must not keep the Launcher alive. A
    // scan that waits may give its place to a newer one, which reads the common folder again
    // and the folders of the latest hello, as the list would end up after both anyway.
    auto started =
        options_.spawn(JobKind::template_scan, [weak = std::move(weak),
                                                folders = std::move(folders), log = options_.log] {
            auto items = index_mogrt_templates(folders);
            std::size_t count = items.size();
            if (auto me = weak.lock()) {
                me->set_template_items(
                    std::make_shared<const std::vector<CatalogItem>>(std::move(items)));
                me->bump_index_version();
                // Logged once the index holds the list, so whoever reads the line sees it.
                log(fmt::format("mogrt: {} templates in {} folders", count, folders.size()));
            }
        });
    if (!started) {
        options_.log(
            fmt::format("mogrt: cannot start a scan: {}", platform::log_text(started.error())));
        return false;
    }
    return true;
}

} // namespace zilk::launcher
