#pragma once
// A program started by this one and followed to its end: its full 32-bit exit code, asked for
// without waiting or waited for. Also a detached clean-up command that outlives this process.
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::platform {

class ChildProcess {
public:
    // Starts `program` with `args`, each quoted by the Windows rules, then `raw_tail` appended
    // to the command line unchanged (a blank goes before it). The child inherits the working
    // folder, environment and standard handles. The stand-in splits the tail by the same rules.
    static Result<ChildProcess> start(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      std::string_view raw_tail = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // None while it runs, its exit code once it has ended.
    Result<std::optional<std::uint32_t>> poll();
    // Waits without a time limit.
    Result<std::uint32_t> wait();

private:
    explicit ChildProcess(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// Starts a program without arguments in `folder` and does not wait for it.
Result<void> start_in_folder(const std::filesystem::path& program,
                             const std::filesystem::path& folder);

// The full path of a program that comes with Windows (`explorer.exe` in the Windows folder, the
// others in its system folder), so that starting it never picks up a file of that name from the
// working folder. The stand-in answers the bare name.
std::filesystem::path windows_program(std::string_view name);

// Deletes `folder` with everything in it about five seconds from now, from a process of its own
// without a window that nobody waits for. A failure to start it is ignored.
void remove_folder_later(const std::filesystem::path& folder);

} // namespace zilk::platform
