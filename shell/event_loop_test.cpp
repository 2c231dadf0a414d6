#include "shell/event_loop.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace zilk::shell;

TEST(EventLoop, RunsPostedWorkInOrderAndRefusesExitWithoutCode) {
    EventLoop loop;
    std::vector<int> seen;
    std::vector<std::optional<int>> requests;
    std::thread other;
    int code = loop.run(
        [&] {
            other = std::thread([&] {
                loop.post([&] { seen.push_back(1); });
                loop.post([&] { seen.push_back(2); });
                loop.request_exit(std::nullopt);
                loop.post([&] { seen.push_back(3); });
                loop.request_exit(7);
                loop.post([&] { seen.push_back(4); });
            });
        },
        [&](std::optional<int> c) {
            requests.push_back(c);
            return c.has_value();
        });
    other.join();
    EXPECT_EQ(code, 7);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(requests, (std::vector<std::optional<int>>{std::nullopt, 7}));
}

#ifndef _WIN32
// The stand-in's session ends with SIGTERM (the Windows loop's own test runs under Wine, with a
// display): the handler runs on the main thread within the loop, once, and nothing queued runs
// once it has begun.
TEST(EventLoop, TakesSigtermAsTheEndOfTheSession) {
    EventLoop loop;
    const std::thread::id main_thread = std::this_thread::get_id();
    std::vector<std::string> seen;
    int code = loop.run(
        [&] {
            loop.post([&] {
                seen.push_back("work");
                std::raise(SIGTERM);
            });
        },
        [&](std::optional<int>) {
            seen.push_back("exit request");
            return true;
        },
        [&] {
            seen.push_back(std::this_thread::get_id() == main_thread ? "session end"
                                                                     : "session end elsewhere");
            loop.post([&] { seen.push_back("work after"); });
            loop.request_exit(3);
            // A second one is taken and dropped, not left to end the process under this end.
            std::raise(SIGTERM);
        });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"work", "session end"}));
}
#endif
