#include "setup/passthrough.hpp"

#include "platform/child_process.hpp"

#include <algorithm>

namespace zilk::setup {

namespace {
constexpr std::string_view runtime_client = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
} // namespace

bool is_silent_switch(std::string_view argument) {
    std::string upper(argument);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return upper == "/SILENT" || upper == "/VERYSILENT";
}

bool asks_for_silent_install(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), is_silent_switch);
}

bool web_view_runtime_installed(const RegistryReader& read) {
    const std::string machine =
        "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(runtime_client);
    const std::string user =
        "Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(runtime_client);
    auto counts = [](const std::optional<std::string>& pv) {
        return pv && !pv->empty() && *pv != "0.0.0.0";
    };
    return counts(read(true, machine, "pv")) || counts(read(false, user, "pv"));
}

namespace {
Result<std::uint32_t> run_installer(SetupTemp& temp, const std::vector<std::string>& args) {
    auto installer = temp.extract_installer();
    if (!installer) {
        return fail("cannot write it out: " + installer.error());
    }
    auto child = platform::ChildProcess::start(*installer, args);
    if (!child) {
        return fail("cannot start it: " + child.error());
    }
    auto ended = child->wait();
    if (!ended) {
        return fail("cannot wait for it: " + ended.error());
    }
    return *ended;
}
} // namespace

Result<std::uint32_t> run_carried_installer(SetupTemp& temp, const std::vector<std::string>& args) {
    auto code = run_installer(temp, args);
    temp.remove();
    return code;
}

std::uint32_t run_installer_passthrough(SetupTemp& temp, const std::vector<std::string>& args) {
    return run_carried_installer(temp, args).value_or(1);
}

} // namespace zilk::setup
