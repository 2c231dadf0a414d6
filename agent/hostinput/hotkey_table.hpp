#pragma once
// The global hotkey table: each owner (a product) binds its whole list of chords with one
// action that receives the id of the binding that fired.
#include "agent/core/host_app.hpp"
#include "agent/hostinput/chord.hpp"
#include "agent/hostinput/host_windows.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zilk::hostinput {

struct HotkeyBinding {
    std::string id;    // what the owner's action receives ("bar", "item:3", "sync")
    std::string label; // for the settings window
    Chord chord;
    bool own_windows = false;         // also fires while one of the agent's windows is in front
    std::optional<core::HostApp> app; // none: over either host
};

// Runs on the hotkey job thread with the binding's id and what was in front at the press.
using HotkeyAction = std::function<void(const std::string& id, const WindowTarget& target)>;

struct HotkeyOwner {
    std::string owner;
    std::vector<HotkeyBinding> bindings;
    // Shared with the matches and queued jobs it fired, which run it outside the table's lock.
    std::shared_ptr<const HotkeyAction> action;
};

struct HotkeyMatch {
    std::string id;
    std::shared_ptr<const HotkeyAction> action;
};

// Owners stand in the order they were last bound. The lock is held only to read or change the
// list, never while an action runs.
class HotkeyTable {
public:
    // Replaces the owner's bindings and moves the owner to the end.
    void bind(std::string owner, std::vector<HotkeyBinding> bindings,
              std::shared_ptr<const HotkeyAction> action);

    // Whether any binding of any owner has this chord. Takes no allocation, so the keyboard
    // hook may ask it for every key press.
    bool contains(const Chord& chord) const;

    // The first binding, owners in table order and bindings in list order, whose chord is equal
    // and that fits what is in front.
    std::optional<HotkeyMatch> find(const Chord& chord, const WindowTarget& target) const;

    std::vector<HotkeyOwner> owners() const;

private:
    mutable std::mutex lock_;
    std::vector<HotkeyOwner> owners_;
};

} // namespace zilk::hostinput
