#pragma once
// How often and when each catalogue item was last run, kept in `usage.json` in the data
// folder: one compact JSON object, item id -> {"count":n,"last":ms}. Every change is saved at
// once; saves take turns, so two never overlap, and the table's lock is not held across one.
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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

    // Reads the file now; a missing or damaged file gives an empty table and stays as it is.
    UsageStore(std::filesystem::path file, Clock now);

    void record_usage(const std::string& id);
    // record_usage in two steps, for a caller with something more urgent between them: the
    // count changes at once (table() answers it), the file is written by save_usage.
    void count_usage(const std::string& id);
    void save_usage();
    // Answers whether there was a record to remove.
    bool forget(const std::string& id);
    UsageTable table() const;
    Json table_json() const;

    const std::filesystem::path& file() const { return file_; }

private:
    void save() const;

    std::filesystem::path file_;
    Clock now_;
    mutable std::mutex lock_; // the table
    mutable std::mutex save_lock_;
    mutable bool save_waiting_ = false; // under lock_
    UsageTable table_;
};

} // namespace zilk::launcher
