// One pass of the host monitor (list the running processes by their executables' file names,
// lower-case them and match the host table) against `ps -e`, which lists the same processes,
// run in the same process one after the other. The pass should cost no more than `ps -e`.
//
//   host_monitor_bench [--rounds N]
#include "agent/update/host_monitor.hpp"
#include "platform/processes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zilk;

namespace {

// `ps -e` read to its end; answers the number of lines, so the work cannot be skipped.
size_t ps_listing() {
    FILE* ps = ::popen("ps -e", "r");
    if (!ps) {
        std::perror("ps -e");
        std::exit(1);
    }
    size_t lines = 0;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, ps)) {
        lines += std::strchr(buffer, '\n') != nullptr;
    }
    ::pclose(ps);
    return lines;
}

template <class F> double median_ms(int rounds, F&& work, size_t& sink) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        sink += work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    size_t sink = 0;
    size_t processes = platform::running_process_names().size();
    double pass = median_ms(
        rounds, [] { return update::running_host_apps(platform::running_process_names()).size(); },
        sink);
    double ps = median_ms(rounds, ps_listing, sink);
    std::printf("processes: %zu\n", processes);
    std::printf("host monitor pass: %.3f ms (median of %d)\n", pass, rounds);
    std::printf("ps -e:             %.3f ms (median of %d)\n", ps, rounds);
    std::printf("pass / ps -e:      %.2f\n", pass / ps);
    std::printf("(%zu)\n", sink);
    return 0;
}
