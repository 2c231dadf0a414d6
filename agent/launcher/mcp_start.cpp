#include "agent/launcher/mcp_start.hpp"

#include "agent/launcher/launcher_core.hpp"
#include "agent/launcher/mcp_tools.hpp"

namespace zilk::launcher {

bool ai_apps_on(const Json& general_section) {
    auto on = general_section.find("aiApps");
    return on != general_section.end() && on->is_boolean() && on->get<bool>();
}

std::shared_ptr<McpEndpoint> start_mcp_endpoint(const shell::AppHandle& app,
                                                const Launcher& launcher,
                                                platform::Runtime& runtime) {
    McpEndpointOptions options;
    auto tools = mcp_tool_context(launcher);
    tools.line = std::make_shared<core::PoolLine>(runtime, options.limits.tool_work,
                                                  options.limits.tool_waiting);
    options.runtime = &runtime;
    options.clock = launcher.core->bridge()->shared_clock();
    options.tools = [tools](const std::string& name, const Json& arguments, McpClientGone gone,
                            std::function<void(Result<Json>)> done) {
        call_mcp_tool(tools, name, arguments, std::move(done), std::move(gone));
    };
    options.enabled = [settings = std::weak_ptr<core::SettingsStore>(launcher.settings)] {
        auto store = settings.lock();
        return store && ai_apps_on(store->load_section("general"));
    };
    auto endpoint = std::make_shared<McpEndpoint>(std::move(options));
    app.manage(endpoint);
    // The saved value is not used: the setting is read again, so that the endpoint follows the
    // store whatever the order of saves.
    launcher.settings->add_listener("general",
                                    [weak = std::weak_ptr<McpEndpoint>(endpoint)](const Json&) {
                                        if (auto endpoint = weak.lock()) {
                                            endpoint->apply_setting();
                                        }
                                    });
    endpoint->apply_setting();
    return endpoint;
}

std::vector<shell::Command> mcp_commands() {
    return {
        // Quick: the setting is saved off the main thread, and the page hears once it is on
        // disk.
        {"mcp_set_enabled", shell::CommandMode::quick,
         shell::DeferredBody([](const shell::AppHandle& app, const shell::CommandArgs& args,
                                shell::CommandAnswer answer) {
             auto on = args.boolean("on");
             if (!on) {
                 answer(fail(on.error()));
                 return;
             }
             auto store = app.state<core::SettingsStore>();
             if (!store) {
                 answer(fail(args.state_missing("state", "SettingsStore")));
                 return;
             }
             store->update_async(
                 "general", [&](Json& general) { general["aiApps"] = *on; },
                 shell::answer_once_saved(std::move(answer)));
         })},
    };
}

} // namespace zilk::launcher
