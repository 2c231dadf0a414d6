#pragma once
// The watch that both HTTPS clients keep over a request's rate floor (RateFloor in
// platform/https_client.hpp). Each client reads the time and feeds in the body bytes as its
// system delivers them; the rule of the windows is kept here alone.
#include "platform/https_client.hpp"

#include <chrono>
#include <cstdint>

namespace zilk::platform {

class RateFloorWatch {
public:
    using time_point = std::chrono::steady_clock::time_point;

    // The first window starts at `start`, the start of connecting.
    RateFloorWatch(const RateFloor& floor, time_point start);

    // Body bytes that arrived by `now`. Once the window's bytes are in, the next window starts
    // at `now` with none counted: bytes beyond the floor do not carry over.
    void add(uint64_t bytes, time_point now);
    // Whether the current window has passed by `now` without its bytes. Never with no floor.
    bool failed(time_point now) const;
    // When a wait that starts now must end: the earlier of `deadline` and the window's end.
    time_point wait_end(time_point deadline) const;

private:
    RateFloor floor_;
    time_point window_start_;
    uint64_t counted_ = 0;
};

} // namespace zilk::platform
