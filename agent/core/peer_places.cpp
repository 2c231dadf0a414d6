#include "agent/core/peer_places.hpp"

namespace zilk::core {

PeerPlaces::Admission PeerPlaces::admit(uint64_t key, int standing) {
    Admission admission;
    if (held_.size() >= places_) {
        auto lowest = held_.end();
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (!it->second.settled &&
                (lowest == held_.end() || it->second.standing < lowest->second.standing)) {
                lowest = it;
            }
        }
        if (lowest == held_.end()) {
            return admission;
        }
        admission.displaced = lowest->first;
        held_.erase(lowest);
    }
    admission.keep = true;
    held_[key].standing = standing;
    return admission;
}

void PeerPlaces::stand(uint64_t key, int standing) {
    if (auto it = held_.find(key); it != held_.end() && !it->second.settled) {
        it->second.standing = standing;
    }
}

void PeerPlaces::settle(uint64_t key) {
    if (auto it = held_.find(key); it != held_.end() && !it->second.settled) {
        it->second.settled = true;
    }
}

std::optional<uint64_t> PeerPlaces::settle_as(uint64_t key, const std::string& identity) {
    auto peer = held_.find(key);
    if (peer == held_.end() || (peer->second.settled && peer->second.identity == identity)) {
        return std::nullopt;
    }
    settle(key);
    peer->second.identity = identity;
    peer->second.settled_as = ++identities_settled_;
    std::size_t alike = 0;
    auto first = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it != peer && it->second.identity == identity) {
            ++alike;
            if (first == held_.end() || it->second.settled_as < first->second.settled_as) {
                first = it;
            }
        }
    }
    if (alike < per_identity_) {
        return std::nullopt;
    }
    uint64_t replaced = first->first;
    forget(replaced);
    return replaced;
}

void PeerPlaces::forget(uint64_t key) {
    held_.erase(key);
}

} // namespace zilk::core
