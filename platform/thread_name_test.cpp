#include "platform/thread_name.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace zilk;
using namespace zilk::platform;

namespace {
// The name as the system shows it to other programs, where it can be read from outside.
std::optional<std::string> name_seen_by_system() {
#ifdef _WIN32
    return current_thread_name();
#else
    std::ifstream comm("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::string line;
    if (!std::getline(comm, line)) {
        return std::nullopt;
    }
    return line;
#endif
}

struct Named {
    Result<void> set;
    std::optional<std::string> read;
    std::optional<std::string> seen;
};

// Names a thread of its own, so that the test program's main thread keeps its name.
Named name_a_thread(const std::string& name) {
    Named named;
    std::thread([&] {
        named.set = set_current_thread_name(name);
        named.read = current_thread_name();
        named.seen = name_seen_by_system();
    }).join();
    return named;
}
} // namespace

TEST(ThreadName, TheSystemShowsTheName) {
    const auto before = current_thread_name();
    struct Case {
        std::string name;
        std::string shown_here;
    };
#ifdef _WIN32
    const std::string long_name = "a name longer than fifteen bytes";
    const std::string accented = "watcher-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    const Case cases[] = {{"watcher", "watcher"}, {long_name, long_name}, {accented, accented}};
#else
    // Cut at 15 bytes, and before a sequence that would be split there.
    const Case cases[] = {
        {"watcher", "watcher"},
        {"a name longer than fifteen bytes", "a name longer t"},
        {"watcher-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "watcher-\xC3\xA9\xC3\xA9\xC3\xA9"}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Named named = name_a_thread(c.name);
        ASSERT_TRUE(named.set) << named.set.error();
        EXPECT_EQ(named.read, c.shown_here);
        EXPECT_EQ(named.seen, c.shown_here);
    }
    EXPECT_EQ(current_thread_name(), before) << "only the named thread changes";
}
