#pragma once
// The Launcher's managed state: its core, the usage counts, the settings store it reads and
// writes, and the values that follow the bar and the hotkeys (the target host and window, the
// item hotkeys and the bar's chord as last bound).
#include "agent/core/settings_store.hpp"
#include "agent/hostinput/host_windows.hpp"
#include "agent/launcher/launcher_core.hpp"
#include "agent/launcher/usage_store.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zilk::launcher {

class LauncherTarget {
public:
    // Answers the window stored before (none on the first call).
    platform::Window set_target(HostApp app, platform::Window window);
    HostApp target_app() const;
    platform::Window target_window() const { return platform::Window{target_window_.load()}; }

    using ItemHotkey = std::pair<std::string, Json>; // chord text, item
    void set_bindings(std::vector<ItemHotkey> item_hotkeys, std::string bar_key_text);
    std::vector<ItemHotkey> item_hotkeys() const;
    std::string bar_key_text() const;

    // Every toast takes the next number; the page drops what an older number asks.
    uint64_t next_toast_seq() { return toast_seq_.fetch_add(1) + 1; }
    uint64_t toast_seq() const { return toast_seq_.load(); }
    void set_toast_anchor(platform::Window window) { toast_anchor_.store(window.handle); }
    platform::Window toast_anchor() const { return platform::Window{toast_anchor_.load()}; }

    // When the bar was last shown, in the agent clock's milliseconds; a focus check that was
    // started for an older show sees another value and leaves the bar alone.
    void set_bar_shown_at(int64_t ms) { bar_shown_at_.store(ms); }
    int64_t bar_shown_at() const { return bar_shown_at_.load(); }

private:
    mutable std::mutex app_lock_;
    HostApp app_ = HostApp::Premiere;
    std::atomic<void*> target_window_{nullptr};
    mutable std::mutex hotkeys_lock_;
    std::vector<ItemHotkey> item_hotkeys_;
    mutable std::mutex bar_key_lock_;
    std::string bar_key_text_;
    std::atomic<uint64_t> toast_seq_{0};
    std::atomic<void*> toast_anchor_{nullptr};
    std::atomic<int64_t> bar_shown_at_{0};
};

// `{id}|{value}` of each item hotkey whose item has a string id, to its chord; the later of two
// equal keys wins.
Json hotkey_map_for_index(const std::vector<LauncherTarget::ItemHotkey>& hotkeys);

// "Host(Premiere, 1312456)", or "OwnWindow".
std::string fmt_launcher_target(const hostinput::WindowTarget& target);

// Its parts are shared: copies of the Launcher (the MCP tools keep one) see the same target and
// usage counts; the core is also the bridge's handler of `zilk.launcher`, and a run's context
// holds it; the usage counts go with a run's deferred file write; the settings store is the
// agent's.
struct Launcher {
    std::shared_ptr<LauncherCore> core;
    std::shared_ptr<UsageStore> usage;
    std::shared_ptr<LauncherTarget> target;
    std::shared_ptr<core::SettingsStore> settings;
    // Forgets the keys the keyboard hook holds down, before the bar takes the focus: their
    // key-ups go to the bar, not through the hook. Empty where no hook runs.
    std::function<void()> reset_hook_keys = {};
};

} // namespace zilk::launcher
