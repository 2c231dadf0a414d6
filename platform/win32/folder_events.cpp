#include "platform/folder_events.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>

#include <mutex>
#include <thread>
#include <vector>

namespace zilk::platform {

namespace {

constexpr DWORD watched_changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                  FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                  FILE_NOTIFY_CHANGE_CREATION;

class DirectoryChanges final : public FolderEvents {
public:
    DirectoryChanges(HANDLE folder, HANDLE io_event, HANDLE stop_event, bool recursive,
                     std::function<void()> on_event)
        : folder_(folder), io_event_(io_event), stop_event_(stop_event), recursive_(recursive),
          on_event_(std::move(on_event)), buffer_(64 * 1024 / sizeof(DWORD)) {}

    ~DirectoryChanges() override {
        if (thread_.joinable()) {
            SetEvent(stop_event_);
            thread_.join();
        }
        CloseHandle(folder_);
        CloseHandle(io_event_);
        CloseHandle(stop_event_);
    }

    // Asks for the next batch; fails with the system's description.
    Result<void> request() {
        ZeroMemory(&overlapped_, sizeof overlapped_);
        overlapped_.hEvent = io_event_;
        if (!ReadDirectoryChangesW(folder_, buffer_.data(),
                                   static_cast<DWORD>(buffer_.size() * sizeof(DWORD)), recursive_,
                                   watched_changes, nullptr, &overlapped_, nullptr)) {
            return fail(system_error_text(GetLastError()));
        }
        return {};
    }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

private:
    void run() {
        HANDLE waits[2] = {stop_event_, io_event_};
        for (;;) {
            DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (which != WAIT_OBJECT_0 + 1) {
                CancelIoEx(folder_, &overlapped_);
                DWORD ignored = 0;
                GetOverlappedResult(folder_, &overlapped_, &ignored, TRUE);
                return;
            }
            DWORD bytes = 0;
            if (!GetOverlappedResult(folder_, &overlapped_, &bytes, FALSE)) {
                DWORD error = GetLastError();
                if (error != ERROR_NOTIFY_ENUM_DIR) {
                    mark_lost(system_error_text(error));
                    on_event_();
                    return;
                }
            }
            // No bytes means the changes overflowed the buffer: something changed all the same.
            on_event_();
            if (auto asked = request(); !asked) {
                mark_lost(asked.error());
                return;
            }
        }
    }

    HANDLE folder_;
    HANDLE io_event_;
    HANDLE stop_event_;
    bool recursive_;
    std::function<void()> on_event_;
    std::vector<DWORD> buffer_; // DWORD-aligned, as the call requires
    OVERLAPPED overlapped_{};
    std::thread thread_;
};

} // namespace

Result<std::unique_ptr<FolderEvents>> watch_folder_events(const std::filesystem::path& folder,
                                                          bool recursive,
                                                          std::function<void()> on_event,
                                                          size_t /*watch_limit*/) {
    HANDLE handle = CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail(system_error_text(GetLastError()));
    }
    HANDLE io_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!io_event || !stop_event) {
        std::string why = system_error_text(GetLastError());
        CloseHandle(handle);
        if (io_event) {
            CloseHandle(io_event);
        }
        if (stop_event) {
            CloseHandle(stop_event);
        }
        return fail(why);
    }
    auto events = std::make_unique<DirectoryChanges>(handle, io_event, stop_event, recursive,
                                                     std::move(on_event));
    if (auto asked = events->request(); !asked) {
        return fail(asked.error());
    }
    events->start();
    return std::unique_ptr<FolderEvents>(std::move(events));
}

} // namespace zilk::platform
