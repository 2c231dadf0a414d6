#include "platform/posix/stand_in_record.hpp"

#include "base/files.hpp"
#include "platform/environment.hpp"

#include <mutex>

namespace zilk::platform::stand_in {

bool record(const Json& entry) {
    auto file = environment_variable("ZILK_STAND_IN_RECORD");
    if (!file || file->empty()) {
        return false;
    }
    static std::mutex lock;
    std::lock_guard guard(lock);
    (void)append_file(path_from_utf8(*file), to_compact_json(entry) + "\n");
    return true;
}

} // namespace zilk::platform::stand_in
