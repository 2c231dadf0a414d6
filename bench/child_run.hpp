#pragma once
// For a benchmark that runs itself again in a mode of its own (a start, a quit) on a home, and
// reads the figures that run prints.
#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace zilk::bench {

// Ends the benchmark, saying why.
[[noreturn]] inline void give_up(const std::string& why) {
    std::printf("%s\n", why.c_str());
    std::exit(2);
}

// The peak memory of this process so far, in KiB: what a child run prints of its memory.
inline long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs this program (`self`) in one of its modes on a home, and reads the `count` figures it
// prints.
inline std::vector<double> run_child(const char* self, const std::string& mode,
                                     const std::filesystem::path& home, std::size_t count) {
    const std::string command = fmt::format("'{}' {} '{}'", self, mode, home.string());
    FILE* child = ::popen(command.c_str(), "r");
    std::vector<double> figures(count);
    for (double& figure : figures) {
        if (!child || std::fscanf(child, "%lf", &figure) != 1) {
            give_up(fmt::format("the {} start did not tell its figures", mode));
        }
    }
    ::pclose(child);
    return figures;
}

} // namespace zilk::bench
