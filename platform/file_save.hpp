#pragma once
// Saving a data file whole: the bytes go to a sibling temporary file (`settings.json` is written
// as `settings.json.tmp`) that is flushed to stable storage and then renamed over the file, so a
// reader never sees half a file, and a power cut leaves the old file or the new one, never an
// empty one. Error texts are the system's message followed by " (os error N)".
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zilk::platform {

// The temporary sibling that save_file_atomic writes: the file's name with ".tmp" appended.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// Creates or empties the temporary sibling, writes all bytes, flushes them to stable storage and
// renames it over `path`, replacing it; the rename is made durable too (POSIX flushes the folder,
// Windows moves with write-through or flushes the handle that renamed). On Windows a rename
// refused with access denied is made again through an open handle of the temporary file. When
// the write, its flush or the rename fails, the old file is untouched and the temporary file is
// taken away. When only the rename's flush
// fails, the file already holds the new bytes, but the save fails all the same: they may not
// survive a power cut.
Result<void> save_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// A file saved piece by piece: the pieces go to the temporary sibling, and `commit` flushes it
// and renames it over the file as save_file_atomic does. Until then the old file is untouched; one
// that is dropped uncommitted (or whose commit failed) takes its temporary file with it.
class PieceSaver {
public:
    static Result<PieceSaver> create(const std::filesystem::path& path);
    PieceSaver(PieceSaver&& other) noexcept;
    PieceSaver& operator=(PieceSaver&&) = delete;
    ~PieceSaver();

    Result<void> write(std::string_view bytes);
    Result<void> commit();

private:
    PieceSaver(std::filesystem::path path, std::intptr_t native)
        : path_(std::move(path)), native_(native) {}
    void close();

    std::filesystem::path path_;
    std::intptr_t native_; // the open temporary file; -1 once closed
    bool committed_ = false;
};

// For tests: once `passing` more flushes to stable storage have gone through, every flush fails
// with the system's error `code`, as on a disk that refuses them; a `code` of 0 lets them all
// through again. It holds for the whole process.
void fail_flushes_for_tests(int code, int passing = 0);

// For tests and benchmarks: every flush to stable storage (the file's, the folder's, a
// write-through rename) first waits this long, as on a slow disk; zero, the default, takes the
// wait away. It holds for the whole process and may be changed from any thread at any time: a
// flush that waits already waits for the new delay, counted from its start.
void delay_flushes_for_tests(std::chrono::milliseconds delay);

namespace detail {
// Before each flush: waits out a test's delay, then answers the error that the flush is to fail
// with for a test, or 0.
int injected_flush_failure();
// Before a flush that cannot be made to fail (a write-through rename): a test's delay.
void wait_out_flush_delay();
} // namespace detail

// Renames `from` to `to` when no file or folder named `to` exists.
Result<void> move_file_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

} // namespace zilk::platform
