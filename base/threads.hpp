#pragma once
// Making a thread that a part cannot do without. The system may refuse one (a process over its
// thread limit): that is a failure for the part to report, as any other failure to start, not
// an exception that ends the program.
#include "base/result.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace zilk {

// The thread running `body`, or "cannot start a thread: " and the system's words.
template <class Thread = std::thread, class Body> Result<Thread> start_thread(Body&& body) {
    try {
        return Thread(std::forward<Body>(body));
    } catch (const std::system_error& error) {
        return fail("cannot start a thread: " + error.code().message());
    }
}

} // namespace zilk
