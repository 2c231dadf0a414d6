#include "agent/bridge/bridge_limits.hpp"

#include <algorithm>

namespace zilk::bridge {

ConnectionBook::Admission ConnectionBook::admit(uint64_t key) {
    auto admission = places_.admit(key, static_cast<int>(Standing::InHandshake));
    if (admission.displaced) {
        drop_bytes(*admission.displaced);
    }
    return admission;
}

void ConnectionBook::stand(uint64_t key, Standing standing) {
    places_.stand(key, static_cast<int>(standing));
}

std::optional<uint64_t> ConnectionBook::hello_accepted(uint64_t key, const std::string& identity) {
    auto replaced = places_.settle_as(key, identity);
    if (replaced) {
        drop_bytes(*replaced);
    }
    return replaced;
}

void ConnectionBook::forget(uint64_t key) {
    places_.forget(key);
    drop_bytes(key);
}

void ConnectionBook::drop_bytes(uint64_t key) {
    if (auto it = bytes_.find(key); it != bytes_.end()) {
        held_bytes_ -= it->second;
        bytes_.erase(it);
    }
}

std::vector<uint64_t> ConnectionBook::hold(uint64_t key, std::size_t bytes) {
    std::vector<uint64_t> close;
    if (!places_.holds(key)) {
        return close;
    }
    drop_bytes(key);
    if (bytes > 0) {
        bytes_[key] = bytes;
        held_bytes_ += bytes;
    }
    while (held_bytes_ > limits_.unfinished_bytes) {
        auto largest = std::max_element(bytes_.begin(), bytes_.end(),
                                        [](auto& a, auto& b) { return a.second < b.second; });
        close.push_back(largest->first);
        held_bytes_ -= largest->second;
        bytes_.erase(largest);
    }
    return close;
}

} // namespace zilk::bridge
