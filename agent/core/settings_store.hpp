#pragma once
// The agent's settings: `settings.json` in the data folder, one JSON object of sections
// (`general`, `launcher`, `watcher`), held in memory under one lock. The file is read at most
// once per store (the agent makes one at start-up); every save replaces one section and writes the
// whole document again.
#include "base/json.hpp"
#include "base/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::core {

using SettingsCallback = std::function<void(const Json& section)>;

struct SettingsListener {
    std::string section;
    // Shared with a save under way, which calls it outside the lock while listeners may be
    // added.
    std::shared_ptr<const SettingsCallback> callback;
};

// `settings.json` in the data folder, built anew on every call.
std::filesystem::path settings_path();

class SettingsStore {
public:
    using PathSource = std::function<std::filesystem::path()>;
    using LogSink = std::function<void(std::string_view)>;

    // The agent's store reads settings_path() and logs through write_log_line; tests give
    // their own file and log.
    explicit SettingsStore(PathSource path = settings_path, LogSink log = {});

    // A copy of the section when it is an object, otherwise an empty object.
    Json load_section(std::string_view name);
    // Replaces the section and writes the whole file. On success the section's listeners run
    // on this thread before it returns; on failure the new value stays in memory.
    Result<void> save(std::string_view name, Json value);
    // Reads the section (an empty object when absent or not an object), lets `change` edit it
    // and saves the result, all under the store's lock: a writer that changes one key of a
    // section cannot lose another writer's save made between its read and its write. Saves
    // as `save` does, listeners included.
    Result<void> update(std::string_view name, const std::function<void(Json& section)>& change);
    void add_listener(std::string section, SettingsCallback callback);

private:
    Result<void> finish_save(std::string_view name, Result<void> written, const Json& value);
    void load_locked();
    Result<void> keep_unreadable_file_locked(const std::filesystem::path& file);
    Result<void> write_locked();

    PathSource path_;
    LogSink log_;

    std::mutex store_lock_;
    bool loaded_ = false;
    Json sections_ = Json::object();
    // The file existed but could not be read or held no JSON object: its bytes are moved to a
    // sibling before the first save replaces it, so that nothing the user stored is lost.
    bool unreadable_file_ = false;

    std::mutex listener_lock_;
    std::vector<SettingsListener> listeners_;
};

} // namespace zilk::core
