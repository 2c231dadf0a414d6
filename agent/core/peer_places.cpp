#include "agent/core/peer_places.hpp"

namespace zilk::core {

PeerPlaces::Admission PeerPlaces::admit(uint64_t key) {
    Admission admission;
    if (held_.size() >= places_) {
        if (settled_ >= held_.size()) {
            return admission;
        }
        auto oldest = held_.begin();
        while (oldest->second) {
            ++oldest;
        }
        admission.displaced = oldest->first;
        held_.erase(oldest);
    }
    admission.keep = true;
    held_[key] = false;
    return admission;
}

void PeerPlaces::settle(uint64_t key) {
    if (auto it = held_.find(key); it != held_.end() && !it->second) {
        it->second = true;
        ++settled_;
    }
}

void PeerPlaces::forget(uint64_t key) {
    if (auto it = held_.find(key); it != held_.end()) {
        settled_ -= it->second ? 1 : 0;
        held_.erase(it);
    }
}

} // namespace zilk::core
