#include "agent/update/host_monitor.hpp"

#include "base/threads.hpp"
#include "base/unicode_case.hpp"
#include "platform/log.hpp"

#include <array>
#include <utility>

namespace zilk::update {

namespace {

constexpr std::chrono::seconds pass_interval{3};
constexpr std::chrono::seconds idle_limit{10};

struct HostRow {
    std::string_view name;
    std::string_view prefix;
};

constexpr std::array<HostRow, 4> host_rows{{
    {"Premiere", "adobe premiere pro"},
    {"After Effects", "afterfx"},
    {"aerender", "aerender"},
    {"Media Encoder", "adobe media encoder"},
}};

std::string join_or_none(const std::vector<std::string>& names) {
    if (names.empty()) {
        return "none";
    }
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

} // namespace

std::vector<std::string> running_host_apps(const std::vector<std::string>& process_names) {
    std::vector<std::string> lowered;
    lowered.reserve(process_names.size());
    for (const auto& name : process_names) {
        lowered.push_back(to_lower_full(name));
    }
    std::vector<std::string> hosts;
    for (const auto& row : host_rows) {
        for (const auto& name : lowered) {
            if (name.starts_with(row.prefix)) {
                hosts.emplace_back(row.name);
                break;
            }
        }
    }
    return hosts;
}

HostMonitor::HostMonitor(HostMonitorSetup setup) : setup_(std::move(setup)) {
    auto made = start_thread<std::jthread>([this](std::stop_token stop) { run(stop); });
    if (!made) {
        started_ = fail(made.error());
        return;
    }
    thread_ = std::move(*made);
}

HostMonitor::~HostMonitor() {
    thread_.request_stop();
}

std::vector<std::string> HostMonitor::hosts() const {
    return running_host_apps(setup_.process_names());
}

void HostMonitor::run(const std::stop_token& stop) {
    Updater& updater = *setup_.updater;
    Clock& clock = *setup_.clock;
    std::vector<std::string> last;
    auto idle_start = clock.now();
    while (clock.sleep_for(pass_interval, stop)) {
        auto open = hosts();
        bool had_hosts = !last.empty();
        if (open != last) {
            platform::write_log_line("hosts: open: " + join_or_none(open));
            last = open;
        }
        if (!open.empty()) {
            idle_start = clock.now();
            continue;
        }
        if (had_hosts) {
            // The hosts have just closed: the moment to update without disturbing anyone.
            if (!updater.auto_update_on()) {
                continue;
            }
            updater.check_all_and_wait();
            if (stop.stop_requested()) {
                return;
            }
            if (!hosts().empty()) {
                platform::write_log_line(
                    "update: a host app opened again, so the update installs at the next close");
                continue;
            }
            if (updater.install_pending_updates()) {
                setup_.end_agent(0);
                return;
            }
            continue;
        }
        if (clock.now() - idle_start >= idle_limit) {
            platform::write_log_line("hosts: no host app for " +
                                     std::to_string(idle_limit.count()) + "s, quitting");
            (void)updater.install_pending_updates();
            setup_.end_agent(0);
            return;
        }
    }
}

} // namespace zilk::update
