#pragma once
// Homes of the Watcher's records for the benchmarks: records left as a version of the agent saved
// them, and copies of a home as a backup keeps it.
#include "agent/watcher/folder_history.hpp"
#include "agent/watcher/snapshot.hpp"
#include "base/files.hpp"
#include "bench/child_run.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>

namespace zilk::bench {

// Copies a home as a backup would keep it: each file with its last-write time, which tells where
// a listing that was ended had come to.
inline void copy_home(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::copy(from, to, fs::copy_options::recursive);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
        if (entry.is_regular_file()) {
            fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
        }
    }
}

// Leaves the record of a folder watched with a settle time of one second, as the version before
// lists saved it (saved at `saved`, no number) or, with `order`, as one saved with its lists;
// answers its file name.
inline std::string leave_record(const std::filesystem::path& snapshots,
                                const std::filesystem::path& folder,
                                std::optional<platform::FolderIdentity> identity,
                                const watcher::Snapshot& snapshot, uint64_t saved,
                                uint64_t order = 0) {
    watcher::RecordFolder told;
    told.settings.path = path_to_utf8(folder);
    told.identity = identity;
    told.settings.settle = std::chrono::seconds(1);
    told.order = order;
    std::string text = watcher::serialize_snapshot(snapshot, &told);
    if (order == 0) {
        const size_t at = text.find(",\"order\":0,");
        text.replace(at, 10, fmt::format(",\"saved\":{}", saved));
    }
    const std::string name = watcher::snapshot_file_name(told.settings);
    if (!write_file(snapshots / name, text)) {
        give_up("cannot write a record");
    }
    return name;
}

} // namespace zilk::bench
