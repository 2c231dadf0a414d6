#include "agent/app/entry.hpp"

#include "agent/app/agent_parts.hpp"
#include "agent/app/commands.hpp"
#include "agent/app/page_failure.hpp"
#include "agent/app/setup_agent.hpp"
#include "agent/app/shell_config.hpp"
#include "agent/bridge/link_forwarding.hpp"
#include "agent/core/blocking_calls.hpp"
#include "agent/core/link_scheme.hpp"
#include "agent/core/links.hpp"
#include "agent/core/products.hpp"
#include "agent/core/settings_store.hpp"
#include "agent/hostinput/hotkeys.hpp"
#include "agent/launcher/mcp_relay.hpp"
#include "platform/command_line.hpp"
#include "platform/log.hpp"
#include "platform/registry.hpp"
#include "platform/runtime.hpp"
#include "platform/single_instance.hpp"
#include "shell/app.hpp"
#include "shell/context_config.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace zilk::app {

namespace {
constexpr std::string_view single_instance_name = "Local\\ZilkAgent";
constexpr std::string_view run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// A fatal start-up error's exit status: none of the codes that callers read a meaning into (0
// to 3; `abort` would end with 3 on Windows).
constexpr int fatal_exit_code = 70;

// Ends the process at once with exit code 0: for a quit link before the agent is ready, and at
// the end of the session once the agent's end has run.
void end_process() {
    std::fflush(nullptr);
    std::_Exit(0);
}

bool has_argument(const std::vector<std::string>& args, std::string_view wanted) {
    return std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), wanted) !=
           args.end();
}

// The old start-at-login entry: nothing writes it any more, so once gone this logs nothing.
void remove_old_start_at_login() {
    auto removed = platform::delete_registry_value(run_key, "Zilk");
    if (removed && *removed) {
        platform::write_log_line("hosts: removed the old start-at-login entry");
    }
}

// Ends a start that failed: the line for the user, in the log and on standard error, and the
// fatal status.
[[noreturn]] void end_failed_start(const std::string& error) {
    // The Windows agent has no console: the log is where a user finds why it ended.
    platform::write_log_line("error while starting Zilk: " + platform::log_text(error));
    std::fprintf(stderr, "error while starting Zilk: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(fatal_exit_code);
}
} // namespace

bool run_event_handler(std::optional<int> code) {
    return code.has_value();
}

shell::ShellConfig shell_config() {
    return shell::config_from_context(
        std::make_shared<const shell::ShellContext>(generated_context()));
}

int agent_main(const AgentOptions& options) {
    if (has_argument(platform::command_line_arguments(), "--mcp")) {
        return launcher::run_mcp_relay();
    }

    if (auto args = platform::command_line_arguments();
        args.size() > 1 && (args[1] == "--add-product" || args[1] == "--remove-product")) {
        return core::update_products_registry(args);
    }

    std::optional<std::string> launch_link =
        core::find_launch_link(platform::command_line_arguments());

    // Claimed, the marker is held until this process ends.
    if (!platform::claim_single_instance(single_instance_name)) {
        // Another agent runs in this session: it gets the launch link, and this start ends
        // with 0 whatever came of the hand-over.
        if (launch_link) {
            (void)bridge::forward_link(*launch_link);
        }
        return 0;
    }

    if (launch_link && core::is_quit_link(*launch_link)) {
        return 0;
    }

    std::vector<std::string> installed = core::product_ids();
    platform::open_agent_log(installed);
    core::register_link_scheme();
    remove_old_start_at_login();

    AgentParts parts(installed_products(installed), shell_config());
    platform::Runtime& runtime = parts.runtime;
    std::vector<std::unique_ptr<Product>>& products = parts.products;
    shell::App& app = parts.app;
    // The pages, the updater and the host monitor keep the agent's time, which ends with the
    // parts, unless a test program brings time of its own.
    AgentOptions timed = options;
    if (!timed.clock) {
        timed.clock = parts.clock;
    }
    app.set_page_clock(*timed.clock);
    auto settings = std::make_shared<core::SettingsStore>(
        core::settings_path, core::SettingsStore::LogSink{}, parts.saver);
    app.handle().manage(settings);
    auto hotkeys = std::make_shared<hostinput::HotkeyService>();
    app.handle().manage(hotkeys);
    // Shared with the shell's invoke handler.
    auto commands = agent_command_table(products);
    auto updater = make_agent_updater(timed, settings, parts.saver);
    app.handle().manage(updater);
    // The threads made so far, and the clock's, which the start's timers need: an agent without
    // one of them ends here, as one that cannot make its window does.
    for (auto started : {runtime.started(), parts.clock->start(), updater->worker().started()}) {
        if (!started) {
            parts.stop();
            end_failed_start(started.error());
        }
    }
    app.set_invoke_handler(
        [commands](shell::InvokeRequest& request) { return commands->invoke(request); });
    app.set_executor([&runtime](std::function<void()> work) { runtime.post(std::move(work)); });
    auto blocking = std::make_shared<core::BlockingCalls>();
    PageFailures page_failures(fatal_exit_code); // main thread
    app.set_page_failure_handler(
        [&page_failures](const shell::AppHandle& handle, const std::string& label,
                         const std::string& error) { page_failures.handle(handle, label, error); });
    // A quick command starts at once on the thread that delivers it (the main thread, as a
    // page's messages come on Windows): a run's `exec` frame leaves from there, with no
    // thread woken on its way.
    commands->set_quick_executor([](std::function<void()> work) { work(); });
    StartupData startup{std::move(installed),
                        std::move(launch_link),
                        platform::command_line_arguments(),
                        std::make_shared<core::Links>(end_process),
                        updater,
                        timed,
                        blocking,
                        settings,
                        hotkeys,
                        parts.clock,
                        parts.saver};
    // The agent's orderly end, once the shell has stopped (after the loop, or within the end of
    // the session). Saves still in line are written before the process ends, but what their
    // listeners would tell (hotkeys, the MCP endpoint, the Watcher) is going.
    bool ended = false; // main thread
    auto end_agent = [&] {
        if (std::exchange(ended, true)) {
            return;
        }
        settings->stop_listeners();
        updater->stop();
        hotkeys->stop();
        // Before the runtime: a call still waiting on a host hands nothing to it any more.
        blocking->stop();
        parts.stop();
    };
    auto code = app.run(
        [startup = std::move(startup), &products,
         &runtime](const shell::AppHandle& handle) mutable {
            return setup_agent(std::move(startup), products, handle, runtime);
        },
        run_event_handler,
        // The system may end the process as soon as this returns: what is in line is written
        // first, and the process ends as a quit ends it.
        [&end_agent] {
            platform::write_log_line("session: ending, quitting");
            end_agent();
            end_process();
        });
    end_agent();
    const std::optional<std::string>& start_error = page_failures.fatal_error();
    if (!code || start_error) {
        end_failed_start(start_error ? *start_error : code.error());
    }
    return *code;
}

} // namespace zilk::app
