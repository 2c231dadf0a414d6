#pragma once
// Data files saved whole on threads of their own, so that no thread that serves the user (the
// main thread, the Watcher's) waits on a disk's flush.
//
// Each file has a line of its own: its saves and removals are written in the order they were
// asked for, one at a time, and saves that wait together are written once, with the newest
// bytes. Different files are written at once by the saver's writers, made when there is work and
// ended when there is none. A save may name files that must be on disk first: it waits for their
// saves asked before it, never for later work, so no wait can come back to itself.
//
// What is asked for is on disk once its write ended well. A write the disk refused stays what
// the file is to hold (`pending`), and everything that waits for it waits on: the saves that
// need it first, and the steps that `after` put behind it. It is made again at `retry_failed`,
// with the file's next save, and at `stop`.
//
// A `done` or a step that the saver calls may call it again, but may not wait for it, since the
// write it is told of has not ended: its saves, removals, `after` and `retry_failed` are taken at
// once (written, once the saver has stopped, by the thread that tells it, when it has told it);
// `wait_idle` returns at once; `write_now` of a file whose callers another thread tells fails at
// once; a `stop` is not made, and is logged. `save_and_wait` there writes at once.
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::platform {

// Past these, one who asks for a save waits until the saver has made room: a flood of saves cannot
// grow the line without end. Far above what the agent's own files need. A save the disk refused
// holds no place: a full disk never makes anyone wait for room.
struct FileSaverLimits {
    std::size_t files = 4096;
    std::size_t bytes = std::size_t{256} << 20;
    // The most files written at once, each on a writer of its own: on a disk whose flushes take
    // their time, many small files are on disk far sooner than one after the other.
    std::size_t writers = 1;
    // The writers' thread name, for debuggers and process tools.
    std::string_view name = "files";
};

// How a save stands to other files.
struct FileSaveOrder {
    // Its write begins only once every save or removal of these files asked for before it is on
    // disk (a list that must be on disk before the file it names). One the disk refused holds it,
    // and it counts as refused, until that file is written.
    std::vector<std::filesystem::path> first = {};
    // Files whose saves this one makes needless (it tells all they would): a save of one that
    // has not begun is not made, or tried again once refused, and what waits for it waits for
    // this one, which hears its `done`. A step after such a file that a write of it already under
    // way held waits for that write too (and behind its refusal, for the write that succeeds).
    // A file that another save needs first is still written.
    std::vector<std::filesystem::path> replaces = {};
    // `done` hears the outcome of every write of these bytes (or newer ones) until one puts them
    // on disk, not only the first.
    bool every_outcome = false;
};

class FileSaver {
public:
    // How a file is saved whole (platform::save_file_atomic in the agent) and taken away.
    using SaveFunction =
        std::function<Result<void>(const std::filesystem::path& path, std::string_view bytes)>;
    using RemoveFunction = std::function<Result<void>(const std::filesystem::path& path)>;
    // The outcome of the write that put these bytes, or newer ones, on disk, or that failed to;
    // once, unless the save asked for every outcome. Called on a writer's thread (once the saver
    // has stopped, on the thread of the caller that writes the line then), outside every lock;
    // what it may ask of the saver is above.
    using Done = std::function<void(const Result<void>& saved)>;

    using Limits = FileSaverLimits;
    using SaveOrder = FileSaveOrder;

    // How a save is taken when the line is past its bound. `wait`: the one who asks waits for
    // room. `never_wait`: taken at once all the same; for a thread that serves the user, saving
    // files that each hold one place in line at most however often they are saved (the settings,
    // the usage counts, a watched folder's record), so that the line still cannot grow without
    // end.
    enum class Room { wait, never_wait };

    FileSaver();
    explicit FileSaver(SaveFunction save, RemoveFunction remove = {}, Limits limits = {});
    // Writes what is still in line, then ends its threads.
    ~FileSaver();
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // Thread-safe. Puts the bytes in the file's line.
    void save(std::filesystem::path path, std::string bytes, Done done = {}, Room room = Room::wait,
              const SaveOrder& order = {});
    // Thread-safe. Takes the file away in its turn, after the files of `first` (the rest of
    // `order` is not used). A file that is not there counts as taken away.
    void remove(std::filesystem::path path, Done done = {}, const SaveOrder& order = {});

    // Thread-safe. Runs `step` once every save or removal of `path` asked for before is on disk,
    // by its own write or a newer one, whatever else waits: at once on the caller's thread when
    // none is in line, else on a writer's thread once the write ended well and its callers were
    // told. Behind a refused write it waits for the write that succeeds. A message that tells what
    // a file holds goes out this way, so that whoever hears it finds the file so after a crash,
    // and waits for no other file.
    void after(const std::filesystem::path& path, std::function<void()> step);

    // Thread-safe. Writes the file at once on the caller's thread with the saver's own save
    // function, outside the line (a save of the file in line stays there), once no other thread
    // writes the same file: for a save that must be on disk before its caller goes on and that
    // cannot wait its turn, on a writer's own thread. From a `done` or step, a file whose callers
    // another thread tells is not waited for: it fails at once.
    Result<void> write_now(const std::filesystem::path& path, std::string_view bytes);

    // Thread-safe. What the file is to hold once the saver has caught up, when that may not be
    // what is on disk: the newest bytes asked for (also when the disk refused them), or nullptr
    // when it is to be taken away; nothing when nothing is in line for it.
    std::optional<std::shared_ptr<const std::string>>
    pending(const std::filesystem::path& path) const;

    // Thread-safe. Puts every file whose write the disk refused in line again, and tries again a
    // write under way that the disk refuses: for when there may be room again.
    void retry_failed();
    // Thread-safe. How many files the disk refused (or that wait for one it refused) and are not
    // in line again.
    std::size_t failed_count() const;

    // Thread-safe. How many callers wait in the saver: for room in line, for another thread to
    // end the write of the file they write now, or for the line to be written (`wait_idle`,
    // `stop`).
    std::size_t waiting_callers() const;
    // Thread-safe. How many times a caller has waited for room in line.
    std::size_t times_waited_for_room() const;
    // Thread-safe. How many writers the saver has now.
    std::size_t writers() const;

    // Thread-safe. Returns once everything asked for before the call has been written or refused
    // and its callers told, also by other threads once the saver has stopped. Not for a thread
    // that serves the user; at once in a `done` or step.
    void wait_idle();

    // Thread-safe. What a reader finds in the file once the saver has caught up: the newest
    // bytes in line, else what is on disk; nothing when it is to be taken away or cannot be read.
    std::optional<std::string> read(const std::filesystem::path& path) const;

    // Tries once more what the disk refused, writes what is in line and ends the writers; from
    // then on saves are made on their callers' threads, by one caller at a time: one that asks
    // while another writes the line waits for it, which writes its save too. Thread-safe: a stop
    // while another stops waits until that one has ended. Not made from a `done` or step (it
    // logs so).
    void stop();

    // Whether the caller is one of the saver's own writers (a `done`).
    bool on_own_thread() const;
    // Whether the caller is in a `done` or step the saver called, on whichever thread.
    bool in_callback() const;

    // Thread-safe. What the saver keeps for what is in line: one for each file's waiting write,
    // however often it was saved meanwhile; two for each file that such a write waits for first
    // (its need, and that file's note of it), however often its saves named that file; and one
    // for each `done` and step still to be told.
    std::size_t kept() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Asks for the save and waits for its outcome: for threads that may wait on a disk (workers,
// tests); with no saver, saves on this thread.
Result<void> save_and_wait(FileSaver* saver, const std::filesystem::path& path, std::string bytes);

} // namespace zilk::platform
