#include "platform/folder_events.hpp"

#include <system_error>

namespace zilk::platform {

Result<std::thread> FolderEventThread::make_system_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
}

} // namespace zilk::platform
