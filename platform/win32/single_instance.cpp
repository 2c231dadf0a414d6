#include "platform/single_instance.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

namespace zilk::platform {

void SingleInstanceClaim::release() {
    // The mutex goes with its last handle.
    if (native_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, -1)));
    }
}

std::optional<SingleInstanceClaim> claim_single_instance(std::string_view name) {
    // Only the mutex's existence counts; the winner's handle stays open until released or the
    // process ends, and a loser keeps none, which would keep the mutex after its holder let go.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, widen(name).c_str());
    if (!mutex) {
        return SingleInstanceClaim(-1); // no way to tell: behave as the only instance
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return std::nullopt;
    }
    return SingleInstanceClaim(reinterpret_cast<std::intptr_t>(mutex));
}

bool single_instance_exists(std::string_view name) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, widen(name).c_str());
    if (!mutex) {
        return false;
    }
    CloseHandle(mutex);
    return true;
}

} // namespace zilk::platform
