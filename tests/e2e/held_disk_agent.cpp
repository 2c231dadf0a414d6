// The agent for the tests of its end: the same program as `zilk`, whose disk and host
// applications a test sets, so that saves are surely still in line when the agent is told to
// end. Built for the tests only; the shipped agent has none of this.
//
// Standard input takes one command a line, each answered on standard error once it holds:
//   hold          every flush to stable storage waits from now on              "disk: held"
//   let go        they go through again, those that wait too                   "disk: let go"
//   slow N        every flush takes N ms, as on a slow disk                     "disk: slow"
//   fill          every flush fails from now on, as on a full disk              "disk: full"
//   room          they go through again                                         "disk: room"
//   hosts [A:B]   the host monitor finds the processes A and B running (none   "hosts: set"
//                 without names), in place of this machine's
// The end of standard input lets go of the disk. ZILK_TEST_HOSTS names the processes running
// from the start; without it the host monitor finds this machine's, and `hosts` changes nothing.
#include "agent/app/entry.hpp"
#include "platform/command_line.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"
#include "platform/stdio.hpp"

#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace zilk;

// The system's error for a disk without room.
#ifdef _WIN32
constexpr int disk_full = 112; // ERROR_DISK_FULL
#else
constexpr int disk_full = 28; // ENOSPC
#endif

// Longer than any test: a `let go` ends the wait at once.
constexpr std::chrono::hours held{1};

// The host applications the test says run.
struct Hosts {
    std::mutex lock;
    std::vector<std::string> names;
};

std::vector<std::string> names_in(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        auto colon = text.find(':');
        if (auto name = text.substr(0, colon); !name.empty()) {
            names.emplace_back(name);
        }
        text.remove_prefix(colon == std::string_view::npos ? text.size() : colon + 1);
    }
    return names;
}

void run_command(std::string_view line, Hosts& hosts) {
    if (line == "hold") {
        platform::delay_flushes_for_tests(held);
        platform::write_standard_error("disk: held\n");
    } else if (line == "let go") {
        platform::delay_flushes_for_tests(std::chrono::milliseconds(0));
        platform::write_standard_error("disk: let go\n");
    } else if (int ms = 0;
               line.starts_with("slow ") &&
               std::from_chars(line.data() + 5, line.data() + line.size(), ms).ec == std::errc{}) {
        platform::delay_flushes_for_tests(std::chrono::milliseconds(ms));
        platform::write_standard_error("disk: slow\n");
    } else if (line == "fill") {
        platform::fail_flushes_for_tests(disk_full);
        platform::write_standard_error("disk: full\n");
    } else if (line == "room") {
        platform::fail_flushes_for_tests(0);
        platform::write_standard_error("disk: room\n");
    } else if (line == "hosts" || line.starts_with("hosts ")) {
        line.remove_prefix(line.size() > 5 ? 6 : 5);
        {
            std::lock_guard guard(hosts.lock);
            hosts.names = names_in(line);
        }
        platform::write_standard_error("hosts: set\n");
    } else {
        platform::write_standard_error("unknown test command: " + std::string(line) + "\n");
    }
}

void take_commands(std::shared_ptr<Hosts> hosts) {
    std::string pending;
    for (;;) {
        auto piece = platform::read_standard_input();
        if (!piece || piece->empty()) {
            break;
        }
        pending += *piece;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string_view line(pending.data(), end);
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            run_command(line, *hosts);
            pending.erase(0, end + 1);
        }
    }
    platform::delay_flushes_for_tests(std::chrono::milliseconds(0));
}

} // namespace

int main(int argc, char** argv) {
    platform::remember_command_line(argc, argv);
    auto hosts = std::make_shared<Hosts>();
    app::AgentOptions options;
    if (auto running = platform::environment_variable("ZILK_TEST_HOSTS")) {
        hosts->names = names_in(*running);
        options.process_names = [hosts] {
            std::lock_guard guard(hosts->lock);
            return hosts->names;
        };
    }
    // Ends with the process, whatever it waits for.
    std::thread(take_commands, hosts).detach();
    return app::agent_main(options);
}
