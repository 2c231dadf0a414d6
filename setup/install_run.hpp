#pragma once
// The install behind `setup_install`: the custom folder's probe, the carried installer written
// out and run silently with a log, the log followed for step and warning lines, and the exit
// code turned into an answer or a text for the user.
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "setup/setup_config.hpp"
#include "setup/setup_temp.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::setup {

inline constexpr std::string_view admin_rights_text =
    "ZILK Setup can't write to that folder without admin rights. Choose one in your own user "
    "folder, like Documents.";

// The installer's arguments: the plain ones, and the tail that goes onto the command line as
// written, quotes included. `custom_dir` is already normalised.
struct InstallerCommand {
    std::vector<std::string> args;
    std::string tail;
};
InstallerCommand installer_command(const Config& config, const std::filesystem::path& log,
                                   const std::optional<std::vector<std::string>>& components,
                                   const std::optional<std::string>& custom_dir);

// Follows the installer's log as it grows: complete lines only, each read once.
class LogFollower {
public:
    using StepSink = std::function<void(const std::string& step)>;

    // Handles bytes newly read from the log.
    void feed(std::string_view bytes, const StepSink& on_step);
    // Reads what the log gained since the last read; a log that cannot be opened or read now
    // is read in a later pass.
    void read_new(const std::filesystem::path& log, const StepSink& on_step);

    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    std::uint64_t offset_ = 0;
    std::string pending_;
    std::vector<std::string> warnings_;
};

// Whether a process of one of the description's host executables runs, by file name in any
// letter case.
bool hosts_running(const Config& config, const std::vector<std::string>& process_names);

// The answer for the installer's exit code: the result with the warnings on 0, otherwise the
// text for the user.
Result<Json> install_answer(std::uint32_t exit_code, const std::vector<std::string>& warnings,
                            const std::function<bool()>& check_hosts);

struct InstallContext {
    const Config& config;
    SetupTemp& temp;
    std::uint32_t process_id;
    Clock& clock;
    LogFollower::StepSink on_step;
    std::function<bool()> check_hosts;
};

// Blocks for the whole install.
Result<Json> run_install(const InstallContext& context,
                         const std::optional<std::vector<std::string>>& components,
                         const std::optional<std::string>& custom_dir);

} // namespace zilk::setup
