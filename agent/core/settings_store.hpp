#pragma once
// The agent's settings: `settings.json` in the data folder, one JSON object of sections
// (`general`, `launcher`, `watcher`), held in memory under one lock. The file is read at most
// once per store (the agent makes one at start-up); every save replaces one section and writes the
// whole document again.
//
// The agent's store writes through its file saver, so a save asked for on a thread that serves
// the user (the main thread's page commands, the Watcher's thread) never waits on the disk: the
// change is in memory at once, the file is written on the saver's thread, and the caller hears
// the outcome there. Saves reach the file in the order they were made, and their listeners and
// completions run in that order.
#include "base/json.hpp"
#include "base/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::platform {
class FileSaver;
}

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
    // A save's outcome: once the file holds it (or newer settings), or the save failed.
    using Saved = std::function<void(const Result<void>& saved)>;

    // The agent's store reads settings_path(), logs through write_log_line and writes through
    // the agent's saver; tests give their own file and log, and without a saver the file is
    // written on the thread that saves.
    explicit SettingsStore(PathSource path = settings_path, LogSink log = {},
                           std::shared_ptr<platform::FileSaver> saver = nullptr);

    // A copy of the section when it is an object, otherwise an empty object.
    Json load_section(std::string_view name);
    // Hands `read` the section as load_section would answer it, without a copy: for a reader of
    // a few parts of a section that may be large (the bar's custom commands). Runs under the
    // store's lock, so `read` must not use the store.
    void read_section(std::string_view name, const std::function<void(const Json& section)>& read);

    // Replaces the section in memory at once and asks for the whole file to be written. Once it
    // is written, the section's listeners run, then `done`, on the thread that reports the
    // outcome (the saver's; the caller's own, before this returns, when the save is made or
    // fails on it). A failure is logged; the new value stays in memory and the next save writes
    // it. Never waits on the disk.
    void save_async(std::string_view name, Json value, Saved done = {});
    // Reads the section (an empty object when absent or not an object), lets `change` edit it
    // and saves the result, all under the store's lock: a writer that changes one key of a
    // section cannot lose another writer's save made between its read and its write. Saves as
    // `save_async` does; `change` runs before this returns.
    void update_async(std::string_view name, const std::function<void(Json& section)>& change,
                      Saved done = {});

    // The same, waiting for the outcome: for threads that may wait on a disk (workers, tests).
    // The listeners have run when they return.
    Result<void> save(std::string_view name, Json value);
    Result<void> update(std::string_view name, const std::function<void(Json& section)>& change);

    void add_listener(std::string section, SettingsCallback callback);
    // From now on a successful save calls no listener (completions are still called): the
    // agent is ending, and what the listeners tell is going. Thread-safe.
    void stop_listeners();

    struct Listeners;

private:
    // `wait`: the caller waits for `done` on its own thread.
    void save_section(std::string_view name, Json value, Saved done, bool wait);
    void update_section(std::string_view name, const std::function<void(Json& section)>& change,
                        Saved done, bool wait);
    // Puts the document as it stands in line for the file, under the store's lock, or writes it
    // here when there is no saver to do it; the outcome of the save of `section` goes to `done`.
    void write_locked(std::string section, Json value, Saved done, bool wait);
    void load_locked();
    Result<void> keep_unreadable_file_locked(const std::filesystem::path& file);

    PathSource path_;
    std::shared_ptr<platform::FileSaver> saver_;
    // With the log: shared with the saves in line, which may end after the store.
    std::shared_ptr<Listeners> listeners_;

    std::mutex store_lock_;
    bool loaded_ = false;
    Json sections_ = Json::object();
    // The file existed but could not be read or held no JSON object: its bytes are moved to a
    // sibling before the first save replaces it, so that nothing the user stored is lost.
    bool unreadable_file_ = false;
};

} // namespace zilk::core
