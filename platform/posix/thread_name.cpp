#include "platform/thread_name.hpp"

#include <algorithm>
#include <cstring>
#include <pthread.h>

namespace zilk::platform {

namespace {
// The kernel's limit, without the terminating zero.
constexpr size_t max_name = 15;
} // namespace

Result<void> set_current_thread_name(std::string_view name) {
    size_t size = std::min(name.size(), max_name);
    while (size < name.size() && size > 0 &&
           (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) {
        --size; // back to the start of the cut sequence
    }
    std::string text(name.substr(0, size));
    if (int error = pthread_setname_np(pthread_self(), text.c_str()); error != 0) {
        return fail(std::string("cannot name the thread: ") + std::strerror(error));
    }
    return {};
}

std::optional<std::string> current_thread_name() {
    char buffer[max_name + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) {
        return std::nullopt;
    }
    return std::string(buffer);
}

} // namespace zilk::platform
