#include "agent/bridge/bridge_limits.hpp"

namespace zilk::bridge {

ConnectionBook::Admission ConnectionBook::admit(uint64_t key) {
    Admission admission;
    if (held_.size() >= limits_.connections) {
        auto oldest = held_.begin();
        while (oldest != held_.end() && !oldest->second.handshaking) {
            ++oldest;
        }
        if (oldest == held_.end()) {
            return admission;
        }
        admission.close = oldest->first;
        held_.erase(oldest); // handshaking, so it holds no message bytes
    }
    admission.keep = true;
    held_[key] = Entry{};
    return admission;
}

void ConnectionBook::handshake_done(uint64_t key) {
    if (auto it = held_.find(key); it != held_.end()) {
        it->second.handshaking = false;
    }
}

void ConnectionBook::forget(uint64_t key) {
    if (auto it = held_.find(key); it != held_.end()) {
        held_bytes_ -= it->second.bytes;
        held_.erase(it);
    }
}

std::vector<uint64_t> ConnectionBook::hold(uint64_t key, std::size_t bytes) {
    std::vector<uint64_t> close;
    auto it = held_.find(key);
    if (it == held_.end()) {
        return close;
    }
    held_bytes_ = held_bytes_ - it->second.bytes + bytes;
    it->second.bytes = bytes;
    while (held_bytes_ > limits_.unfinished_bytes) {
        auto largest = held_.begin();
        for (auto e = held_.begin(); e != held_.end(); ++e) {
            if (e->second.bytes > largest->second.bytes) {
                largest = e;
            }
        }
        close.push_back(largest->first);
        held_bytes_ -= largest->second.bytes;
        largest->second.bytes = 0;
    }
    return close;
}

} // namespace zilk::bridge
