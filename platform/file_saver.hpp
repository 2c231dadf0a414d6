#pragma once
// Data files saved whole on threads of their own, so that no thread that serves the user (the
// main thread, the Watcher's) waits on a disk's flush. A file's saves are written in the order
// they were asked for, one at a time; a file saved again before its earlier save began is written
// once, with the newest bytes. Different files may be written at once by the saver's writers
// (one unless asked for more). What is asked for is on disk once `done` is called; until then
// `pending` tells a reader what the file is to hold. A save the disk refused stays what the file
// is to hold, and is made again at `retry_failed` and at `stop`.
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zilk::platform {

// Past these, one who asks for a save waits until the saver has made room: a flood of saves cannot
// grow the line without end. Far above what the agent's own files need.
struct FileSaverLimits {
    std::size_t files = 4096;
    std::size_t bytes = std::size_t{256} << 20;
    // The files written at once, each on a writer of its own: on a disk whose flushes take their
    // time, many small files are on disk far sooner than one after the other.
    std::size_t writers = 1;
};

// How a save stands to other files.
struct FileSaveOrder {
    // Its write begins only once every save of these files asked for before it has ended (a
    // list that must be on disk before the file it names).
    std::vector<std::filesystem::path> first = {};
    // Files whose saves this one makes needless (it tells all they would): a save of one that
    // has not begun is not made, or tried again once refused, and what waits for it waits
    // for this one, which hears its `done`. They hold no place in line beside this one.
    std::vector<std::filesystem::path> replaces = {};
};

class FileSaver {
public:
    // How a file is saved whole (platform::save_file_atomic in the agent) and taken away.
    using SaveFunction =
        std::function<Result<void>(const std::filesystem::path& path, std::string_view bytes)>;
    using RemoveFunction = std::function<Result<void>(const std::filesystem::path& path)>;
    // The outcome of the write that put these bytes, or newer ones, on disk, or that failed to;
    // called on a writer's thread (on the caller's once the saver has stopped), outside every
    // lock.
    using Done = std::function<void(const Result<void>& saved)>;

    using Limits = FileSaverLimits;
    using SaveOrder = FileSaveOrder;

    // How a save is taken when the line is past its bound. `wait`: the one who asks waits for
    // room. `never_wait`: taken at once all the same, and never waits for the saver's last
    // writes while it stops either; for a thread that serves the user, saving files that each
    // hold one place in line at most however often they are saved (the settings, the usage
    // counts, a watched folder's record), so that the line still cannot grow without end.
    enum class Room { wait, never_wait };

    FileSaver();
    explicit FileSaver(SaveFunction save, RemoveFunction remove = {}, Limits limits = {});
    // Writes what is still in line, then ends its threads.
    ~FileSaver();
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // Thread-safe. Puts the bytes in line for the file. When a save or removal of the same file
    // waits in line and has not begun, it takes these bytes instead and keeps its place, and its
    // `done` is called with this one's.
    void save(std::filesystem::path path, std::string bytes, Done done = {}, Room room = Room::wait,
              const SaveOrder& order = {});
    // Thread-safe. Takes the file away after everything asked for before; a save of it that
    // waits in line is not made. A file that is not there counts as taken away.
    void remove(std::filesystem::path path, Done done = {});

    // Thread-safe. Runs `step` once everything asked for before is on disk (or has failed): at
    // once on the caller's thread when nothing is in line or being written, else on a writer's
    // thread in its turn.
    void then(std::function<void()> step);
    // Thread-safe. Runs `step` once every save or removal of `path` asked for before is on disk
    // (or has failed), whatever else waits: at once on the caller's thread when none is in line
    // or being written. A message that tells what a file holds goes out this way, so that
    // whoever hears it finds the file so after a crash, and waits for no other file.
    void after(const std::filesystem::path& path, std::function<void()> step);

    // Thread-safe. Writes the file at once on the caller's thread with the saver's own save
    // function, outside the line (a save of the file in line stays there), once no writer writes
    // the same file: for a save that must be on disk before its caller goes on and that cannot
    // wait its turn, on a writer's own thread.
    Result<void> write_now(const std::filesystem::path& path, std::string_view bytes);

    // Thread-safe. What the file is to hold once the saver has caught up, when that is not what
    // is on disk: the newest bytes asked for (also when the disk refused them), or nullptr when
    // it is to be taken away; nothing when nothing is in line for it.
    std::optional<std::shared_ptr<const std::string>>
    pending(const std::filesystem::path& path) const;

    // Thread-safe. Puts every file whose newest save or removal the disk refused in line again,
    // once: for when there may be room again (a pass, a new save).
    void retry_failed();
    // Thread-safe. How many files the disk refused and are not in line again.
    std::size_t failed_count() const;

    // Thread-safe. How many callers wait in the saver: for room in line, or for a writer to end
    // the write of the file they write now.
    std::size_t waiting_callers() const;
    // Thread-safe. How many times a caller has waited for room in line.
    std::size_t times_waited_for_room() const;

    // Thread-safe. Returns once everything asked for before the call is on disk (or has failed)
    // and its `done` has been called. Not for a thread that serves the user.
    void wait_idle();

    // Thread-safe. What a reader finds in the file once the saver has caught up: the newest
    // bytes in line, else what is on disk; nothing when it is to be taken away or cannot be read.
    std::optional<std::string> read(const std::filesystem::path& path) const;

    // Tries once more what the disk refused, writes what is in line and ends the writers; from
    // then on every save is made on the caller's thread. Thread-safe: a stop while another
    // stops waits until that one has ended.
    void stop();

    // Whether the caller is one of the saver's own writers (a `done`).
    bool on_own_thread() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Asks for the save and waits for its outcome: for threads that may wait on a disk (workers,
// tests); with no saver, saves on this thread.
Result<void> save_and_wait(FileSaver* saver, const std::filesystem::path& path, std::string bytes);

} // namespace zilk::platform
