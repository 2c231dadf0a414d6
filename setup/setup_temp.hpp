#pragma once
// The setup process's own temporary folder, `ZILK-Setup-{pid}` in the user's temporary folder:
// the carried installer written out as setup.exe, the installer's log and the web view's data.
// A folder of that name left by an earlier process with the same id is cleared at start, and
// setup.exe is reused only when this process wrote it, so a stale installer never runs.
#include "base/clock.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>

namespace zilk::setup {

// The folder's path for a process: only composed, nothing is made.
std::filesystem::path temp_folder_path(const std::filesystem::path& user_temp,
                                       std::uint32_t process_id);

class SetupTemp {
public:
    // `installer` stays valid for the object's life (it is the program's read-only data).
    SetupTemp(std::filesystem::path folder, std::span<const char> installer, Clock& clock);
    SetupTemp(const SetupTemp&) = delete;
    SetupTemp& operator=(const SetupTemp&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Deletes what an earlier process of the same id left under this folder's name.
    void clear_stale();
    // The path of setup.exe, written whole by this process on first use.
    Result<std::filesystem::path> extract_installer();
    // Up to 25 attempts 200 ms apart, then a detached command finishes the job after this
    // process has ended. Failures are absorbed.
    void remove();

private:
    std::filesystem::path folder_;
    std::span<const char> installer_;
    Clock& clock_;
    std::mutex lock_;
    bool written_ = false;
};

} // namespace zilk::setup
