#pragma once
// The host monitor: the agent lives while the host applications do. One thread looks at the
// running processes every three seconds, logs which hosts are open, checks for updates and
// installs a ready one when the last host closes, and ends the agent once no host has run for
// ten seconds.
#include "agent/update/updater.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zilk::update {

// The display names of the hosts with at least one process among the executable file names,
// in the order "Premiere", "After Effects", "aerender", "Media Encoder".
std::vector<std::string> running_host_apps(const std::vector<std::string>& process_names);

struct HostMonitorSetup {
    // The agent's one updater and its clock, shared with the page commands and the updater.
    std::shared_ptr<Updater> updater;
    std::shared_ptr<Clock> clock;
    // The executable file names of the running processes.
    std::function<std::vector<std::string>()> process_names;
    // Ends the event loop with the code; when the loop is gone, the agent's end under way
    // ends the process.
    std::function<void(int code)> end_agent;
};

class HostMonitor {
public:
    // Starts the thread; its first look comes three seconds later.
    explicit HostMonitor(HostMonitorSetup setup);
    // Whether its thread was made: without it, nothing is watched.
    Result<void> started() const { return started_; }
    // Stops the thread between passes (a check under way is waited for) and joins it.
    ~HostMonitor();
    HostMonitor(const HostMonitor&) = delete;
    HostMonitor& operator=(const HostMonitor&) = delete;

private:
    void run(const std::stop_token& stop);
    std::vector<std::string> hosts() const;

    HostMonitorSetup setup_;
    Result<void> started_;
    std::jthread thread_;
};

} // namespace zilk::update
