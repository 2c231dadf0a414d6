#include "agent/bridge/message_line.hpp"

#include <algorithm>

namespace zilk::bridge {

bool MessageLine::join(uint64_t key, Lane lane) {
    if (handling_.size() < at_once_) {
        handling_.insert(key);
        return true;
    }
    (lane == Lane::Greeted ? greeted_ : others_).push_back(key);
    return false;
}

std::optional<uint64_t> MessageLine::done(uint64_t key) {
    if (handling_.erase(key) == 0) {
        return std::nullopt;
    }
    for (auto* lane : {&greeted_, &others_}) {
        if (!lane->empty()) {
            uint64_t next = lane->front();
            lane->pop_front();
            handling_.insert(next);
            return next;
        }
    }
    return std::nullopt;
}

bool MessageLine::leave(uint64_t key) {
    for (auto* lane : {&greeted_, &others_}) {
        if (auto it = std::find(lane->begin(), lane->end(), key); it != lane->end()) {
            lane->erase(it);
            return true;
        }
    }
    return false;
}

} // namespace zilk::bridge
