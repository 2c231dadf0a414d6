// For the page tests: the agent's command dispatcher and permissions on the stand-in shell,
// with one window "settings" that shows tests/pages/fixture instead of a carried page. The
// test-control channel and the page host open as their environment variables say.
#include "agent/app/commands.hpp"
#include "agent/app/entry.hpp"
#include "agent/app/settings_window.hpp"
#include "agent/core/settings_store.hpp"
#include "base/files.hpp"
#include "platform/environment.hpp"
#include "platform/file_saver.hpp"

#include <cstdio>

using namespace zilk;

int main() {
    auto folder = platform::environment_variable("ZILK_FIXTURE_PAGES").value_or("");
    auto config = app::shell_config();
    config.serve_page = [folder](const shell::PageRequest& request) {
        std::string path = request.path.substr(0, request.path.find_first_of("?#"));
        if (path.find("..") != std::string::npos) {
            return shell::PageResponse{404, "text/plain", std::nullopt, "not found"};
        }
        auto body = read_file(path_from_utf8(folder + path));
        if (!body) {
            return shell::PageResponse{500, "text/plain", std::nullopt, "asset not found: " + path};
        }
        bool html = path.ends_with(".html");
        return shell::PageResponse{
            200, html ? "text/html" : "text/javascript",
            html ? std::optional<std::string>("default-src 'self'") : std::nullopt, *body};
    };
    // Settings are written as the agent writes them: through a file saver, which outlives the
    // shell, and quick commands start on the main thread.
    auto saver = std::make_shared<platform::FileSaver>();
    shell::App app(config);
    app.handle().manage(std::make_shared<core::SettingsStore>(
        core::settings_path, core::SettingsStore::LogSink{}, saver));
    auto commands = std::make_shared<shell::CommandTable>(app::agent_commands());
    commands->set_quick_executor([](std::function<void()> work) { work(); });
    app.set_invoke_handler(
        [commands](shell::InvokeRequest& request) { return commands->invoke(request); });
    auto code = app.run(
        [](const shell::AppHandle& handle) -> Result<void> {
            app::open_settings_window(handle, {}, "general");
            return {};
        },
        app::run_event_handler);
    if (!code) {
        std::fprintf(stderr, "%s\n", code.error().c_str());
        return 1;
    }
    return *code;
}
