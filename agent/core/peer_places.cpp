#include "agent/core/peer_places.hpp"

#include <algorithm>

namespace zilk::core {

bool PeerPlaces::goes_before(const std::pair<const uint64_t, Peer>& a,
                             const std::pair<const uint64_t, Peer>& b, Time now) const {
    if (a.second.standing != b.second.standing) {
        return a.second.standing < b.second.standing;
    }
    auto grace = graces_.find(a.second.standing);
    auto young = [&](const Peer& peer) {
        return grace != graces_.end() && now - peer.since < grace->second;
    };
    bool a_young = young(a.second);
    if (a_young != young(b.second)) {
        return !a_young;
    }
    auto age = [](const auto& peer) { return std::pair(peer.second.since, peer.first); };
    return a_young ? age(b) < age(a) : age(a) < age(b);
}

PeerPlaces::Admission PeerPlaces::admit(uint64_t key, int standing, Time now) {
    Admission admission;
    if (held_.size() >= places_) {
        auto first = std::find_if(held_.begin(), held_.end(),
                                  [](const auto& held) { return held.second.done; });
        bool any_done = first != held_.end();
        for (auto it = held_.begin(); !any_done && it != held_.end(); ++it) {
            if (!it->second.settled && (first == held_.end() || goes_before(*it, *first, now))) {
                first = it;
            }
        }
        if (first == held_.end()) {
            return admission;
        }
        admission.displaced = first->first;
        held_.erase(first);
    }
    admission.keep = true;
    Peer& peer = held_[key];
    peer.standing = standing;
    peer.since = now;
    return admission;
}

void PeerPlaces::stand(uint64_t key, int standing, Time now) {
    if (auto it = held_.find(key); it != held_.end() && !it->second.settled) {
        it->second.standing = standing;
        it->second.since = now;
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

void PeerPlaces::release(uint64_t key) {
    if (auto it = held_.find(key); it != held_.end()) {
        it->second.done = true;
    }
}

void PeerPlaces::forget(uint64_t key) {
    held_.erase(key);
}

} // namespace zilk::core
