#pragma once
// Waits for another process (the fake host under Wine) to reach a state the test can only poll.
#include <chrono>
#include <thread>

namespace zilk::test {

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace zilk::test
