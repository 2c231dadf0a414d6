#include "agent/core/peer_places.hpp"

namespace zilk::core {

std::optional<uint64_t> PeerPlaces::oldest(Stage stage) const {
    for (const auto& [key, held] : held_) {
        if (held == stage) {
            return key;
        }
    }
    return std::nullopt;
}

PeerPlaces::Admission PeerPlaces::admit(uint64_t key) {
    Admission admission;
    if (held_.size() >= places_) {
        auto leaving = oldest(Stage::done);
        if (!leaving) {
            leaving = oldest(Stage::unsettled);
        }
        if (!leaving) {
            return admission;
        }
        admission.displaced = *leaving;
        held_.erase(*leaving);
    }
    admission.keep = true;
    held_[key] = Stage::unsettled;
    return admission;
}

void PeerPlaces::settle(uint64_t key) {
    if (auto it = held_.find(key); it != held_.end() && it->second == Stage::unsettled) {
        it->second = Stage::settled;
    }
}

void PeerPlaces::release(uint64_t key) {
    if (auto it = held_.find(key); it != held_.end()) {
        it->second = Stage::done;
    }
}

void PeerPlaces::forget(uint64_t key) {
    held_.erase(key);
}

} // namespace zilk::core
