#pragma once
// Data files saved whole on a thread of their own, so that no thread that serves the user (the
// main thread, the Watcher's) waits on a disk's flush. Saves go in the order they were asked for;
// a file saved again before its earlier save began is written once, with the newest bytes. What
// is asked for is on disk once `done` is called; until then `pending` tells a reader what the
// file is to hold.
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zilk::core {

// Past these, one who asks for a save waits until the saver has made room: a flood of saves cannot
// grow the line without end. Far above what the agent's own files need.
struct FileSaverLimits {
    std::size_t files = 4096;
    std::size_t bytes = std::size_t{256} << 20;
};

class FileSaver {
public:
    // How a file is saved whole (platform::save_file_atomic in the agent) and taken away.
    using SaveFunction =
        std::function<Result<void>(const std::filesystem::path& path, std::string_view bytes)>;
    using RemoveFunction = std::function<Result<void>(const std::filesystem::path& path)>;
    // The outcome of the write that put these bytes, or newer ones, on disk; called on the
    // saver's thread (on the caller's once the saver has stopped), outside every lock.
    using Done = std::function<void(const Result<void>& saved)>;

    using Limits = FileSaverLimits;

    // How a save is taken when the line is past its bound. `wait`: the one who asks waits for
    // room. `never_wait`: taken at once all the same, and never waits for the saver's last
    // writes while it stops either; for a thread that serves the user, saving a file of its own
    // that it saves over and over (the settings, the usage counts): such a file holds one place
    // in line at most, however often it is saved, so the line still cannot grow without end.
    enum class Room { wait, never_wait };

    FileSaver();
    explicit FileSaver(SaveFunction save, RemoveFunction remove = {}, Limits limits = {});
    // Writes what is still in line, then ends its thread.
    ~FileSaver();
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // Thread-safe. Puts the bytes in line for the file. When a save or removal of the same file
    // waits in line and has not begun, it takes these bytes instead and keeps its place, and its
    // `done` is called with this one's.
    void save(std::filesystem::path path, std::string bytes, Done done = {},
              Room room = Room::wait);
    // Thread-safe. Takes the file away after everything asked for before; a save of it that
    // waits in line is not made. A file that is not there counts as taken away.
    void remove(std::filesystem::path path, Done done = {});

    // Thread-safe. Runs `step` once everything asked for before is on disk (or has failed): at
    // once on the caller's thread when nothing is in line or being written, else on the saver's
    // thread in its turn. A message that tells what a file holds goes out this way, so that
    // whoever hears it finds the file so after a crash.
    void then(std::function<void()> step);

    // Thread-safe. Writes the file at once on the caller's thread with the saver's own save
    // function, outside the line (a save of the file in line stays there): for a save that must
    // be on disk before its caller goes on and that cannot wait its turn, on the saver's own
    // thread.
    Result<void> write_now(const std::filesystem::path& path, std::string_view bytes);

    // Thread-safe. What the file is to hold once the saver has caught up, when that is not what
    // is on disk: the newest bytes asked for, or nullptr when it is to be taken away; nothing
    // when nothing is in line for it.
    std::optional<std::shared_ptr<const std::string>>
    pending(const std::filesystem::path& path) const;

    // Thread-safe. Returns once everything asked for before the call is on disk (or has failed)
    // and its `done` has been called. Not for a thread that serves the user.
    void wait_idle();

    // Thread-safe. What a reader finds in the file once the saver has caught up: the newest
    // bytes in line, else what is on disk; nothing when it is to be taken away or cannot be read.
    std::optional<std::string> read(const std::filesystem::path& path) const;

    // Writes what is in line and ends the thread; from then on every save is made on the
    // caller's thread. Calling it again does nothing.
    void stop();

    // Whether the caller is the saver's own thread (a `done`).
    bool on_own_thread() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Asks for the save and waits for its outcome: for threads that may wait on a disk (workers,
// tests); with no saver, saves on this thread.
Result<void> save_and_wait(FileSaver* saver, const std::filesystem::path& path, std::string bytes);

} // namespace zilk::core
