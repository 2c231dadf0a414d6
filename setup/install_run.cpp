#include "setup/install_run.hpp"

#include "base/files.hpp"
#include "base/utf.hpp"
#include "platform/child_process.hpp"
#include "platform/file_system.hpp"
#include "setup/folder_rules.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace zilk::setup {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view step_marker = "ZILK step: ";
constexpr std::string_view warning_marker = "ZILK warning: ";

// The text after the marker's first occurrence, up to a second one, without blanks at its ends.
std::string marker_text(std::string_view line, size_t at, std::string_view marker) {
    std::string_view rest = line.substr(at + marker.size());
    rest = rest.substr(0, rest.find(marker));
    return trim_blanks(rest);
}
} // namespace

InstallerCommand installer_command(const Config& config, const fs::path& log,
                                   const std::optional<std::vector<std::string>>& components,
                                   const std::optional<std::string>& custom_dir) {
    InstallerCommand command{{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"}, {}};
    command.tail = "/LOG=\"" + path_to_utf8(log) + "\"";
    if (components) {
        bool known = std::all_of(components->begin(), components->end(), [&](const auto& id) {
            return std::any_of(config.apps.begin(), config.apps.end(),
                               [&](const AppSpec& app) { return app.id == id; });
        });
        if (known && (components->empty() || !config.apps.empty())) {
            std::string joined;
            for (const auto& id : *components) {
                joined += (joined.empty() ? "" : ",") + id;
            }
            command.tail += " /COMPONENTS=\"" + joined + "\"";
        }
    }
    if (custom_dir && custom_dir->find('"') == std::string::npos) {
        command.tail += " /CUSTOMDIR=\"" + *custom_dir + "\"";
    }
    return command;
}

void LogFollower::feed(std::string_view bytes, const StepSink& on_step) {
    pending_ += sanitize_utf8(bytes);
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(pending_.data() + start, end - start);
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (size_t at = line.find(step_marker); at != std::string_view::npos) {
            on_step(marker_text(line, at, step_marker));
        } else if (size_t at = line.find(warning_marker); at != std::string_view::npos) {
            warnings_.push_back(marker_text(line, at, warning_marker));
        }
    }
    pending_.erase(0, start);
}

void LogFollower::read_new(const fs::path& log, const StepSink& on_step) {
    auto file = platform::SharedReadFile::open(log);
    if (!file || !file->seek(offset_)) {
        return;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        auto n = file->read_some(buffer, sizeof buffer);
        if (!n) {
            return; // the offset stays: the whole new part is read again next pass
        }
        if (*n == 0) {
            break;
        }
        bytes.append(buffer, *n);
    }
    offset_ += bytes.size();
    feed(bytes, on_step);
}

bool hosts_running(const Config& config, const std::vector<std::string>& process_names) {
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        return text;
    };
    for (const auto& host : config.hosts) {
        for (const auto& name : process_names) {
            if (lower(host) == lower(name)) {
                return true;
            }
        }
    }
    return false;
}

Result<Json> install_answer(std::uint32_t exit_code, const std::vector<std::string>& warnings,
                            const std::function<bool()>& check_hosts) {
    if (exit_code == 0) {
        return Json{{"warnings", warnings}, {"hostsOpen", check_hosts()}};
    }
    if (exit_code == 2 || exit_code == 5) {
        return fail("The installation was cancelled before anything changed.");
    }
    return fail("The installation stopped with error " +
                std::to_string(static_cast<std::int32_t>(exit_code)) + ".");
}

Result<Json> run_install(const InstallContext& context,
                         const std::optional<std::vector<std::string>>& components,
                         const std::optional<std::string>& custom_dir) {
    std::optional<std::string> folder;
    if (custom_dir) {
        folder = normalize_custom_dir(*custom_dir);
        if (!folder->empty()) {
            fs::path path = path_from_utf8(*folder);
            fs::path probe = path / (".zilk-setup-" + std::to_string(context.process_id));
            if (!create_folders(path) || !write_file(probe, "")) {
                return fail(std::string(admin_rights_text));
            }
            std::error_code ec;
            fs::remove(probe, ec);
        }
    }
    auto installer = context.temp.extract_installer();
    if (!installer) {
        return fail("Couldn't unpack the installer: " + installer.error());
    }
    fs::path log = context.temp.folder() / "setup.log";
    std::error_code ec;
    fs::remove(log, ec);
    auto command = installer_command(context.config, log, components, folder);
    auto child = platform::ChildProcess::start(*installer, command.args, command.tail);
    if (!child) {
        return fail("Couldn't start the installer: " + child.error());
    }
    LogFollower follower;
    for (;;) {
        auto ended = child->poll();
        if (!ended) {
            return fail(ended.error());
        }
        // The end is seen before this read, so the last lines come in the same pass.
        follower.read_new(log, context.on_step);
        if (*ended) {
            return install_answer(**ended, follower.warnings(), context.check_hosts);
        }
        context.clock.sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace zilk::setup
