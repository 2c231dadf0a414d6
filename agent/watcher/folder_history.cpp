#include "agent/watcher/folder_history.hpp"

#include "agent/watcher/folder_index.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zilk::watcher {

namespace {

bool is_record_name(std::string_view name) {
    return name.size() > 5 && name.ends_with(".json");
}

void erase_name(std::vector<std::string>& names, const std::string& name) {
    std::erase(names, name);
}

} // namespace

RecordIndex::RecordIndex(std::filesystem::path folder, PathStyle style)
    : folder_(std::move(folder)), style_(style) {}

void RecordIndex::load() {
    if (loaded_) {
        return;
    }
    loaded_ = true;
    auto listing = platform::list_folder(folder_);
    if (!listing) {
        return; // no records yet
    }
    size_t read = 0;
    for (const platform::FolderEntry& entry : listing->entries) {
        if (!is_record_name(entry.name) || !entry.metadata || entry.metadata->is_folder ||
            records_.contains(entry.name)) {
            continue;
        }
        if (read == max_indexed_records) {
            platform::write_log_line(fmt::format(
                "watcher: more than {} records; the others are found by their own name only",
                max_indexed_records));
            break;
        }
        ++read;
        if (auto folder = read_record_folder(folder_ / entry.native_name)) {
            add(entry.name, std::move(*folder));
        }
    }
}

void RecordIndex::add(const std::string& name, RecordFolder folder) {
    if (const auto& id = folder.identity) {
        by_identity_[{id->volume, id->index_high, id->index_low}].push_back(name);
    }
    by_path_[folder_keys(folder.settings, style_).path].push_back(name);
    records_.insert_or_assign(name, std::move(folder));
}

void RecordIndex::remove(const std::string& name) {
    auto found = records_.find(name);
    if (found == records_.end()) {
        return;
    }
    const RecordFolder& folder = found->second;
    if (const auto& id = folder.identity) {
        auto names = by_identity_.find({id->volume, id->index_high, id->index_low});
        if (names != by_identity_.end()) {
            erase_name(names->second, name);
            if (names->second.empty()) {
                by_identity_.erase(names);
            }
        }
    }
    auto names = by_path_.find(folder_keys(folder.settings, style_).path);
    if (names != by_path_.end()) {
        erase_name(names->second, name);
        if (names->second.empty()) {
            by_path_.erase(names);
        }
    }
    records_.erase(found);
}

std::vector<std::pair<std::string, const RecordFolder*>>
RecordIndex::of_folder(std::string_view path,
                       const std::optional<platform::FolderIdentity>& identity) {
    load();
    std::vector<std::string> names;
    if (identity) {
        if (auto found =
                by_identity_.find({identity->volume, identity->index_high, identity->index_low});
            found != by_identity_.end()) {
            names = found->second;
        }
    }
    FolderConfig at_path;
    at_path.path = std::string(path);
    if (auto found = by_path_.find(folder_keys(at_path, style_).path); found != by_path_.end()) {
        names.insert(names.end(), found->second.begin(), found->second.end());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::pair<std::string, const RecordFolder*>> out;
    out.reserve(names.size());
    for (std::string& name : names) {
        const RecordFolder* folder = &records_.at(name);
        out.emplace_back(std::move(name), folder);
    }
    return out;
}

const RecordFolder* RecordIndex::find(const std::string& name) {
    load();
    auto found = records_.find(name);
    return found == records_.end() ? nullptr : &found->second;
}

void RecordIndex::saved(const std::string& name, RecordFolder folder) {
    load();
    remove(name);
    if (records_.size() < max_indexed_records) {
        add(name, std::move(folder));
    }
}

bool same_view(const FolderConfig& a, const FolderConfig& b) {
    return a.subfolders == b.subfolders && a.extensions == b.extensions &&
           a.ignore_folders == b.ignore_folders && a.ignore_files == b.ignore_files &&
           a.skip_list == b.skip_list;
}

Snapshot merge_history(std::span<const HistorySource> oldest_first, const FileFilter& filter,
                       bool subfolders) {
    Snapshot out;
    for (const HistorySource& source : oldest_first) {
        const auto& files = source.snapshot->files;
        // What this source takes and does not hold, it had not handled by its time.
        std::erase_if(out.files, [&](const auto& file) {
            return !files.contains(file.first) &&
                   (source.same_view || in_view(*source.filter, source.subfolders, file.first));
        });
        for (const auto& [path, entry] : files) {
            if (source.same_view || in_view(filter, subfolders, path)) {
                out.files.insert_or_assign(path, entry);
            }
        }
        out.renames.insert(out.renames.end(), source.snapshot->renames.begin(),
                           source.snapshot->renames.end());
    }
    std::stable_sort(out.renames.begin(), out.renames.end(),
                     [](const Rename& a, const Rename& b) { return a.at < b.at; });
    // The same rename told by two sources is one.
    std::deque<Rename> renames;
    for (Rename& rename : out.renames) {
        bool told = false;
        for (auto r = renames.rbegin(); r != renames.rend() && r->at == rename.at && !told; ++r) {
            told = r->from == rename.from && r->to == rename.to;
        }
        if (!told) {
            renames.push_back(std::move(rename));
        }
    }
    while (renames.size() > max_renames) {
        renames.pop_front();
    }
    out.renames = std::move(renames);
    return out;
}

} // namespace zilk::watcher
