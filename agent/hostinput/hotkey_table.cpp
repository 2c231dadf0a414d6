#include "agent/hostinput/hotkey_table.hpp"

#include <algorithm>

namespace zilk::hostinput {

namespace {
bool fits(const HotkeyBinding& binding, const WindowTarget& target) {
    if (target.kind == WindowTarget::Kind::own_window) {
        return binding.own_windows;
    }
    return !binding.app || *binding.app == target.app;
}
} // namespace

void HotkeyTable::bind(std::string owner, std::vector<HotkeyBinding> bindings,
                       std::shared_ptr<const HotkeyAction> action) {
    HotkeyOwner entry{std::move(owner), std::move(bindings), std::move(action)};
    std::vector<HotkeyOwner> replaced;
    {
        std::lock_guard guard(lock_);
        auto first = std::stable_partition(owners_.begin(), owners_.end(),
                                           [&](const auto& o) { return o.owner != entry.owner; });
        std::move(first, owners_.end(), std::back_inserter(replaced));
        owners_.erase(first, owners_.end());
        owners_.push_back(std::move(entry));
    }
    // The replaced entries (and perhaps their actions) go here, outside the lock.
}

bool HotkeyTable::contains(const Chord& chord) const {
    std::lock_guard guard(lock_);
    for (const auto& owner : owners_) {
        for (const auto& binding : owner.bindings) {
            if (binding.chord == chord) {
                return true;
            }
        }
    }
    return false;
}

std::optional<HotkeyMatch> HotkeyTable::find(const Chord& chord, const WindowTarget& target) const {
    std::lock_guard guard(lock_);
    for (const auto& owner : owners_) {
        for (const auto& binding : owner.bindings) {
            if (binding.chord == chord && fits(binding, target)) {
                return HotkeyMatch{binding.id, owner.action};
            }
        }
    }
    return std::nullopt;
}

std::vector<HotkeyOwner> HotkeyTable::owners() const {
    std::lock_guard guard(lock_);
    return owners_;
}

} // namespace zilk::hostinput
