#include "agent/bridge/bridge_limits.hpp"

#include <algorithm>

namespace zilk::bridge {

ConnectionBook::ConnectionBook(const BridgeLimits& limits)
    : limits_(limits), places_(limits.connections, limits.per_plugin) {
    places_.give_grace(static_cast<int>(Standing::PastHandshake), limits.hello_grace);
}

ConnectionBook::Admission ConnectionBook::admit(uint64_t key, Time now) {
    auto admission = places_.admit(key, static_cast<int>(Standing::InHandshake), now);
    if (admission.displaced) {
        drop_unhandled(*admission.displaced);
    }
    return admission;
}

void ConnectionBook::stand(uint64_t key, Standing standing, Time now) {
    places_.stand(key, static_cast<int>(standing), now);
}

std::optional<uint64_t> ConnectionBook::hello_accepted(uint64_t key, const std::string& identity) {
    auto replaced = places_.settle_as(key, identity);
    if (replaced) {
        drop_unhandled(*replaced);
    }
    return replaced;
}

void ConnectionBook::forget(uint64_t key) {
    places_.forget(key);
    drop_bytes(key);
}

void ConnectionBook::drop_bytes(uint64_t key) {
    if (auto it = bytes_.find(key); it != bytes_.end()) {
        held_bytes_ -= it->second.bytes;
        bytes_.erase(it);
    }
}

void ConnectionBook::drop_unhandled(uint64_t key) {
    if (auto it = bytes_.find(key); it != bytes_.end() && it->second.stage != Stage::Handling) {
        drop_bytes(key);
    }
}

void ConnectionBook::set_stage(uint64_t key, Stage stage) {
    if (auto it = bytes_.find(key); it != bytes_.end()) {
        it->second.stage = stage;
    }
}

void ConnectionBook::waiting(uint64_t key) {
    set_stage(key, Stage::Waiting);
}

void ConnectionBook::handling(uint64_t key) {
    set_stage(key, Stage::Handling);
}

std::vector<uint64_t> ConnectionBook::hold(uint64_t key, std::size_t bytes) {
    std::vector<uint64_t> close;
    drop_bytes(key);
    if (bytes > 0 && places_.holds(key)) {
        bytes_[key] = Holding{bytes};
        held_bytes_ += bytes;
    }
    // Those being handled hold no more than the bound (they were within it when they
    // arrived), so closing the others always brings the total back within it. Of each kind the
    // largest holding goes first, whether its message still arrives or waits whole: a plug-in's
    // ordinary message is never lost while another connection holds far more.
    auto goes_first = [this](const auto& a, const auto& b) {
        bool a_greeted = places_.settled(a.first);
        bool b_greeted = places_.settled(b.first);
        if (a_greeted != b_greeted) {
            return b_greeted;
        }
        if (a.second.bytes != b.second.bytes) {
            return a.second.bytes > b.second.bytes;
        }
        return a.second.stage < b.second.stage;
    };
    while (held_bytes_ > limits_.unfinished_bytes) {
        auto first = bytes_.end();
        for (auto it = bytes_.begin(); it != bytes_.end(); ++it) {
            if (it->second.stage != Stage::Handling &&
                (first == bytes_.end() || goes_first(*it, *first))) {
                first = it;
            }
        }
        close.push_back(first->first);
        held_bytes_ -= first->second.bytes;
        bytes_.erase(first);
    }
    return close;
}

} // namespace zilk::bridge
