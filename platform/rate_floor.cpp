#include "platform/rate_floor.hpp"

#include <algorithm>

namespace zilk::platform {

RateFloorWatch::RateFloorWatch(const RateFloor& floor, time_point start)
    : floor_(floor), window_start_(start) {}

void RateFloorWatch::add(uint64_t bytes, time_point now) {
    counted_ += bytes;
    if (floor_.bytes != 0 && counted_ >= floor_.bytes) {
        window_start_ = now;
        counted_ = 0;
    }
}

bool RateFloorWatch::failed(time_point now) const {
    return floor_.bytes != 0 && now - window_start_ >= floor_.window;
}

RateFloorWatch::time_point RateFloorWatch::wait_end(time_point deadline) const {
    return floor_.bytes == 0 ? deadline : std::min(deadline, window_start_ + floor_.window);
}

} // namespace zilk::platform
