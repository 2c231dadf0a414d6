// The Launcher: the bar, the toast, item hotkeys and the MCP endpoint.
#include "agent/app/product.hpp"
#include "agent/launcher/background_jobs.hpp"
#include "agent/launcher/bar_execute.hpp"
#include "agent/launcher/bar_window.hpp"
#include "agent/launcher/launcher_commands.hpp"
#include "agent/launcher/launcher_core.hpp"
#include "agent/launcher/launcher_hotkeys.hpp"
#include "agent/launcher/launcher_start.hpp"
#include "agent/launcher/mcp_start.hpp"
#include "agent/launcher/toast.hpp"

namespace zilk::app {

namespace {

class LauncherProduct final : public Product {
public:
    std::string_view id() const override { return launcher::launcher_product; }

    std::vector<shell::Command> page_commands() const override {
        std::vector<shell::Command> commands;
        for (auto part :
             {launcher::launcher_commands, launcher::run_commands, launcher::mcp_commands,
              launcher::toast_commands, launcher::bar_commands}) {
            auto more = part();
            commands.insert(commands.end(), std::make_move_iterator(more.begin()),
                            std::make_move_iterator(more.end()));
        }
        return commands;
    }

    Result<void> start(const ProductContext& context) override {
        auto reset_hook_keys = [hotkeys =
                                    std::weak_ptr<hostinput::HotkeyService>(context.hotkeys)] {
            if (auto service = hotkeys.lock()) {
                service->reset_keys();
            }
        };
        auto launcher = launcher::start_launcher(context.app, context.bridge, context.settings,
                                                 context.blocking, reset_hook_keys, context.saver);
        // The MCP endpoint, on now when AI apps are allowed.
        launcher::start_mcp_endpoint(context.app, *launcher, context.runtime);
        if (auto toast = launcher::build_toast_window(context.app); !toast) {
            return fail(toast.error());
        }
        if (auto bar = launcher::build_bar_window(context.app, launcher); !bar) {
            return fail(bar.error());
        }
        shell_ = context.app.core();
        launcher_ = launcher;
        hotkeys_ = context.hotkeys;
        return {};
    }

    // The shell's state, which holds the template scans and preset index runs, may outlive the
    // agent's end: the jobs are waited for here, before what they use goes with the process.
    void stop() override {
        if (auto core = shell_.lock()) {
            if (auto jobs = shell::AppHandle(core).state<launcher::BackgroundJobs>()) {
                jobs->close();
            }
        }
    }

    std::string_view hotkey_section() const override { return "launcher"; }

    void bind_hotkeys(const Json& section) override {
        auto core = shell_.lock();
        auto launcher = launcher_.lock();
        if (core && launcher && hotkeys_) {
            launcher::bind_launcher_hotkeys(shell::AppHandle(core), launcher, *hotkeys_, section);
        }
    }

    void show_update_notice(const std::string& text) override {
        auto core = shell_.lock();
        auto launcher = launcher_.lock();
        if (core && launcher) {
            launcher::show_update_notice(shell::AppHandle(core), *launcher, text);
        }
    }

private:
    // The shell holds itself and the Launcher; strong handles here would keep them alive.
    std::weak_ptr<shell::AppCore> shell_;
    std::weak_ptr<const launcher::Launcher> launcher_;
    // The agent's, shared with the shell's state.
    std::shared_ptr<hostinput::HotkeyService> hotkeys_;
};

} // namespace

std::unique_ptr<Product> make_launcher_product() {
    return std::make_unique<LauncherProduct>();
}

} // namespace zilk::app
