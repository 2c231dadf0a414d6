// The Watcher: a service thread that hands new footage in watched folders to Premiere Pro.
#include "agent/app/product.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "agent/watcher/watcher_start.hpp"

namespace zilk::app {

namespace {

class WatcherProduct final : public Product {
public:
    std::string_view id() const override { return watcher::watcher_product; }

    // The Watcher's settings go through the agent's settings commands.
    std::vector<shell::Command> page_commands() const override { return {}; }

    Result<void> start(const ProductContext& context) override {
        if (!context.settings) {
            return fail("start watcher: no settings store");
        }
        auto started = watcher::start_watcher(
            *context.bridge, *context.settings,
            watcher::agent_watcher_context(context.bridge, context.settings, context.status_line));
        if (!started) {
            return fail(started.error());
        }
        hotkeys_ = context.hotkeys;
        channel_ = (*started)->channel();
        thread_ = std::move(*started);
        return {};
    }

    // Closes the service's channel and waits for its thread.
    void stop() override { thread_.reset(); }

    std::string_view hotkey_section() const override { return "watcher"; }

    // The Watcher's hotkeys fire only over Premiere Pro, never over the agent's own windows;
    // each set of bindings sends through a handle of its own.
    void bind_hotkeys(const Json& section) override {
        if (!hotkeys_ || !channel_) {
            return;
        }
        std::vector<hostinput::HotkeyBinding> bindings;
        for (watcher::WatcherHotkey& key : watcher::watcher_hotkeys(section)) {
            bindings.push_back({std::move(key.id), std::move(key.label), key.chord, false,
                                core::HostApp::Premiere});
        }
        // The bindings' action owns the handle; the table copies actions, so it is shared.
        auto handle = std::make_shared<watcher::WatcherHandle>(channel_);
        hotkeys_->bind("watcher", std::move(bindings),
                       [handle](const std::string& id, const hostinput::WindowTarget&) {
                           watcher::on_watcher_hotkey(*handle, id);
                       });
    }

private:
    // The agent's, shared with the shell's state.
    std::shared_ptr<hostinput::HotkeyService> hotkeys_;
    // Set once by `start`; a send after the service has ended is dropped.
    watcher::WatcherSender channel_;
    // The product's alone: `stop` ends the thread.
    std::unique_ptr<watcher::WatcherThread> thread_;
};

} // namespace

std::unique_ptr<Product> make_watcher_product() {
    return std::make_unique<WatcherProduct>();
}

} // namespace zilk::app
