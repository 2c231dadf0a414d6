#include "agent/watcher/folder_index.hpp"

#include "agent/watcher/snapshot.hpp"
#include "base/unicode_case.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zilk::watcher {

namespace {

// Each piece with its length before it, so that no two lists share a text.
void append_piece(std::string& out, std::string_view piece) {
    out += fmt::format("{}:", piece.size());
    out += piece;
}

void append_list(std::string& out, const std::vector<std::string>& list) {
    append_piece(out, fmt::format("{}", list.size()));
    for (const std::string& item : list) {
        append_piece(out, item);
    }
}

template <typename Set> void erase_from(Set& sets, const typename Set::key_type& key, uint64_t id) {
    if (auto found = sets.find(key); found != sets.end()) {
        found->second.erase(id);
        if (found->second.empty()) {
            sets.erase(found);
        }
    }
}

template <typename Set>
void first_of(const Set& sets, const typename Set::key_type& key, std::optional<uint64_t>& first) {
    if (auto found = sets.find(key); found != sets.end() && !found->second.empty()) {
        const uint64_t id = *found->second.begin();
        if (!first || id < *first) {
            first = id;
        }
    }
}

} // namespace

FolderKeys folder_keys(const FolderConfig& located, PathStyle style) {
    FolderKeys keys;
    keys.snapshot_name = snapshot_file_name(located);
    // As same_folder_path compares: POSIX names exactly, with the root apart from a relative
    // path; Windows names without regard to letter case.
    const std::string normal = normal_folder_text(located.path, style);
    if (style == PathStyle::posix) {
        if (normal.starts_with('/')) {
            keys.path.push_back('/');
        }
        for (size_t start = 0, i = 0; i <= normal.size(); ++i) {
            if (i == normal.size() || normal[i] == '/') {
                if (i > start) {
                    append_piece(keys.path, std::string_view(normal).substr(start, i - start));
                }
                start = i + 1;
            }
        }
    } else {
        for (const std::string& component : path_components(normal)) {
            append_piece(keys.path, to_lower_full(component));
        }
    }
    const FolderConfig& c = located;
    keys.settings =
        fmt::format("{}{}{}{}|", c.subfolders, c.import_cloud, c.sequences, c.settle.count());
    append_list(keys.settings, c.extensions);
    append_list(keys.settings, c.ignore_folders);
    append_list(keys.settings, c.ignore_files);
    append_list(keys.settings, c.skip_list);
    append_piece(keys.settings, fmt::format("{}", c.sequence_settings.size()));
    for (const auto& [key, on] : c.sequence_settings) {
        append_piece(keys.settings, key);
        keys.settings += on ? '1' : '0';
    }
    return keys;
}

std::string FolderIndex::path_and_settings(const FolderKeys& keys) {
    std::string out;
    append_piece(out, keys.path);
    out += keys.settings;
    return out;
}

void FolderIndex::add(uint64_t folder, FolderKeys keys,
                      std::optional<platform::FolderIdentity> identity) {
    remove(folder);
    by_snapshot_[keys.snapshot_name].insert(folder);
    if (identity) {
        by_identity_[{identity->volume, identity->index_high, identity->index_low, keys.settings}]
            .insert(folder);
        by_path_known_[path_and_settings(keys)].insert(folder);
        local_by_identity_[{identity->volume, identity->index_high, identity->index_low}].insert(
            folder);
        local_by_path_known_[keys.path].insert(folder);
    } else {
        by_path_unknown_[path_and_settings(keys)].insert(folder);
        local_by_path_unknown_[keys.path].insert(folder);
    }
    entries_.insert_or_assign(folder, Entry{std::move(keys), identity});
}

void FolderIndex::remove(uint64_t folder) {
    auto found = entries_.find(folder);
    if (found == entries_.end()) {
        return;
    }
    const Entry& entry = found->second;
    erase_from(by_snapshot_, entry.keys.snapshot_name, folder);
    if (const auto& identity = entry.identity) {
        erase_from(
            by_identity_,
            {identity->volume, identity->index_high, identity->index_low, entry.keys.settings},
            folder);
        erase_from(by_path_known_, path_and_settings(entry.keys), folder);
        erase_from(local_by_identity_,
                   {identity->volume, identity->index_high, identity->index_low}, folder);
        erase_from(local_by_path_known_, entry.keys.path, folder);
    } else {
        erase_from(by_path_unknown_, path_and_settings(entry.keys), folder);
        erase_from(local_by_path_unknown_, entry.keys.path, folder);
    }
    entries_.erase(found);
}

std::optional<uint64_t>
FolderIndex::find(const FolderKeys& keys,
                  const std::optional<platform::FolderIdentity>& identity) const {
    std::optional<uint64_t> first;
    first_of(by_snapshot_, keys.snapshot_name, first);
    const std::string by_path = path_and_settings(keys);
    // A folder whose identity is known is judged by it against a configuration whose
    // identity is known, and by its path against one whose identity is not.
    first_of(by_path_unknown_, by_path, first);
    if (identity) {
        first_of(by_identity_,
                 {identity->volume, identity->index_high, identity->index_low, keys.settings},
                 first);
    } else {
        first_of(by_path_known_, by_path, first);
    }
    return first;
}

std::optional<uint64_t>
FolderIndex::of_local_folder(const FolderKeys& keys,
                             const std::optional<platform::FolderIdentity>& identity) const {
    std::optional<uint64_t> first;
    first_of(local_by_path_unknown_, keys.path, first);
    if (identity) {
        first_of(local_by_identity_, {identity->volume, identity->index_high, identity->index_low},
                 first);
    } else {
        first_of(local_by_path_known_, keys.path, first);
    }
    return first;
}

std::vector<uint64_t> FolderIndex::of_same_local_folder(uint64_t folder) const {
    std::vector<uint64_t> out;
    auto found = entries_.find(folder);
    if (found == entries_.end()) {
        return out;
    }
    const Entry& entry = found->second;
    auto take = [&](const auto& sets, const auto& key) {
        if (auto it = sets.find(key); it != sets.end()) {
            for (uint64_t other : it->second) {
                if (other != folder) {
                    out.push_back(other);
                }
            }
        }
    };
    take(local_by_path_unknown_, entry.keys.path);
    if (const auto& identity = entry.identity) {
        take(local_by_identity_,
             LocalKey{identity->volume, identity->index_high, identity->index_low});
    } else {
        take(local_by_path_known_, entry.keys.path);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<uint64_t> FolderIndex::named(const std::string& snapshot_name) const {
    std::optional<uint64_t> first;
    first_of(by_snapshot_, snapshot_name, first);
    return first;
}

} // namespace zilk::watcher
