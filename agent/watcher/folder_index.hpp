#pragma once
// Finding the watched folder that a project's configuration joins without comparing it with
// every folder: each folder's identity keys are computed once, when it is made, and kept here.
#include "agent/watcher/folder_config.hpp"
#include "platform/file_system.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace zilk::watcher {

// What decides whether two located configurations are one watched folder.
struct FolderKeys {
    std::string snapshot_name;
    // The folder's normal spelling, equal for two paths exactly when same_folder_path holds.
    std::string path;
    // The scan settings, equal exactly when same_scan_settings holds.
    std::string settings;
};
FolderKeys folder_keys(const FolderConfig& located, PathStyle style);

// The watched folders by their keys. A folder is known by its key in the service; the service
// lists its folders in the order they were made, so the smallest key is the first one listed.
class FolderIndex {
public:
    explicit FolderIndex(PathStyle style = native_path_style()) : style_(style) {}

    PathStyle style() const { return style_; }
    size_t size() const { return entries_.size(); }
    void add(uint64_t folder, FolderKeys keys, std::optional<platform::FolderIdentity> identity);
    void remove(uint64_t folder);

    // The first folder that a located configuration joins, by the rules of same_folder_identity:
    // the same snapshot file name; else, where both identities are known, the same identity and
    // scan settings; else the same path in any spelling and the same scan settings.
    std::optional<uint64_t> find(const FolderKeys& keys,
                                 const std::optional<platform::FolderIdentity>& identity) const;

    // The folder that keeps the snapshot file of this name.
    std::optional<uint64_t> named(const std::string& snapshot_name) const;

    // The first folder of the same local folder as a located configuration, whatever the
    // settings of each: by identity where both are known, else by path in any spelling.
    std::optional<uint64_t>
    of_local_folder(const FolderKeys& keys,
                    const std::optional<platform::FolderIdentity>& identity) const;

    // The other folders of the same local folder as this one.
    std::vector<uint64_t> of_same_local_folder(uint64_t folder) const;

private:
    using IdentityKey = std::tuple<uint64_t, uint64_t, uint64_t, std::string>;
    using LocalKey = std::tuple<uint64_t, uint64_t, uint64_t>;
    struct Entry {
        FolderKeys keys;
        std::optional<platform::FolderIdentity> identity;
    };
    static std::string path_and_settings(const FolderKeys& keys);

    PathStyle style_;
    std::unordered_map<uint64_t, Entry> entries_;
    std::unordered_map<std::string, std::set<uint64_t>> by_snapshot_;
    std::map<IdentityKey, std::set<uint64_t>> by_identity_;
    // By path and settings, for folders with and without an identity.
    std::unordered_map<std::string, std::set<uint64_t>> by_path_known_;
    std::unordered_map<std::string, std::set<uint64_t>> by_path_unknown_;
    // The same by local folder alone.
    std::map<LocalKey, std::set<uint64_t>> local_by_identity_;
    std::unordered_map<std::string, std::set<uint64_t>> local_by_path_known_;
    std::unordered_map<std::string, std::set<uint64_t>> local_by_path_unknown_;
};

} // namespace zilk::watcher
