#pragma once
// How often and when each catalogue item was last run, kept in `usage.json` in the data
// folder: one compact JSON object, item id -> {"count":n,"last":ms}. Every change is saved at
// once, in its order. In the agent the file is written by its file saver, so no thread that
// counts a use or forgets one (the main thread among them) waits on the disk; without a saver
// saves take turns on the caller's thread, and the table's lock is not held across one.
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/file_saver.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zilk::launcher {

struct Usage {
    std::uint32_t count = 0;
    std::uint64_t last = 0; // milliseconds since 1970

    friend bool operator==(const Usage&, const Usage&) = default;
};

using UsageTable = std::map<std::string, Usage>;

// The table of a usage file's text; none when anything in it does not parse.
std::optional<UsageTable> parse_usage(std::string_view text);
std::string write_usage(const UsageTable& table);

class UsageStore {
public:
    using Clock = std::function<std::uint64_t()>; // milliseconds since 1970

    // The outcome of a save, once the file holds it (or a newer table), or the write failed.
    using Saved = std::function<void(const Result<void>& saved)>;

    // Reads the file now; a missing or damaged file gives an empty table and stays as it is.
    UsageStore(std::filesystem::path file, Clock now,
               std::shared_ptr<platform::FileSaver> saver = nullptr);

    void record_usage(const std::string& id);
    // record_usage in two steps, for a caller with something more urgent between them: the
    // count changes at once (table() answers it), the file is written by save_usage.
    void count_usage(const std::string& id);
    void save_usage();
    // Answers whether there was a record to remove; `saved` hears once the file is written, or
    // at once when nothing was removed. A failed write keeps the change in the table, and the
    // next save writes it.
    bool forget(const std::string& id, Saved saved = {});
    UsageTable table() const;
    Json table_json() const;

    const std::filesystem::path& file() const { return file_; }

private:
    void save(Saved saved = {}) const;

    std::filesystem::path file_;
    Clock now_;
    std::shared_ptr<platform::FileSaver> saver_;
    mutable std::mutex lock_;      // the table
    mutable std::mutex save_lock_; // saves take turns
    UsageTable table_;
};

} // namespace zilk::launcher
