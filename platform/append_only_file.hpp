#pragma once
// A file kept open for appending, as the agent's log is. Every write goes straight to the
// system (nothing is buffered in the process), and other programs may read, rename or delete
// the file while it is open.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace zilk::platform {

class AppendOnlyFile {
public:
    // Opens the file for appending, creating it when missing; nullptr when that fails.
    static std::unique_ptr<AppendOnlyFile> open(const std::filesystem::path& path);
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Writes every byte: an interrupted write is tried again; any other failure, or a write
    // that takes nothing, ends the attempt. Answers whether everything was written.
    bool write_all(std::string_view bytes);

private:
    explicit AppendOnlyFile(intptr_t handle) : handle_(handle) {}
    intptr_t handle_;
    // Windows: the writes through the handle take turns, so that each lands whole at the end.
    // The system does so for a synchronous handle; Wine does not.
    std::mutex write_lock_;
};

} // namespace zilk::platform
