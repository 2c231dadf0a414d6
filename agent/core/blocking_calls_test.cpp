#include "agent/core/blocking_calls.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace zilk;
using core::Asker;
using testing::ElementsAre;

namespace {

// The limit is real time only so that a broken test ends.
constexpr auto real_limit = std::chrono::seconds(10);

// Two windows as the calls name them (only their handles are compared).
int premiere_window_object = 0;
int after_effects_window_object = 0;
int third_window_object = 0;
int fourth_window_object = 0;
const platform::Window premiere{&premiere_window_object};
const platform::Window after_effects{&after_effects_window_object};
const platform::Window third{&third_window_object};
const platform::Window fourth{&fourth_window_object};

// Calls that stay in progress until the test lets them go, and what each was answered. Every
// test waits until no call is held any more (`held`), so that no thread touches a gate gone.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> entered;
    std::set<std::string> let_go;
    bool all_go = false;
    std::vector<std::string> answers; // "name: true", or "name: <why it was refused>"
    int held = 0;                     // calls not destroyed yet

    Gate() = default;
    ~Gate() { end(); }

    // Kept by a call while it exists.
    struct Hold {
        explicit Hold(Gate& gate) : gate(gate) {
            std::lock_guard guard(gate.lock);
            ++gate.held;
        }
        ~Hold() {
            std::lock_guard guard(gate.lock);
            --gate.held;
            gate.changed.notify_all();
        }
        Gate& gate;
    };

    std::function<bool()> call(std::string name, bool answer = true) {
        return [this, name, answer, hold = std::make_shared<Hold>(*this)] {
            std::unique_lock guard(lock);
            entered.push_back(name);
            changed.notify_all();
            changed.wait(guard, [&] { return all_go || let_go.contains(name); });
            return answer;
        };
    }
    std::function<void(Result<bool>)> then(std::string name) {
        return [this, name](Result<bool> answer) {
            std::lock_guard guard(lock);
            answers.push_back(name + ": " +
                              (answer ? (*answer ? "true" : "false") : answer.error()));
            changed.notify_all();
        };
    }
    bool wait_until(const std::function<bool()>& check) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, real_limit, check);
    }
    void release(const std::string& name) {
        std::lock_guard guard(lock);
        let_go.insert(name);
        changed.notify_all();
    }
    void release_all() {
        std::lock_guard guard(lock);
        all_go = true;
        changed.notify_all();
    }
    std::vector<std::string> answers_now() {
        std::lock_guard guard(lock);
        return answers;
    }
    // Lets every call go and waits until each is gone.
    void end() {
        release_all();
        EXPECT_TRUE(wait_until([&] { return held == 0; })) << "calls still held";
    }
};

// Makes the system's threads, and counts those made and those whose work has ended.
struct CountingMaker {
    struct Counts {
        std::mutex lock;
        std::condition_variable changed;
        int made = 0;
        int ended = 0;
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();

    core::BlockingCalls::ThreadMaker maker() const {
        return [counts = counts](std::function<void()> body) {
            {
                std::lock_guard guard(counts->lock);
                ++counts->made;
            }
            return core::BlockingCalls::make_system_thread([counts, body = std::move(body)] {
                body();
                std::lock_guard guard(counts->lock);
                ++counts->ended;
                counts->changed.notify_all();
            });
        };
    }
    int made() const {
        std::lock_guard guard(counts->lock);
        return counts->made;
    }
    bool wait_ended(int count) const {
        std::unique_lock guard(counts->lock);
        return counts->changed.wait_for(guard, real_limit, [&] { return counts->ended >= count; });
    }
};

// Makes the system's threads, each of which starts its work only once `go` is called: a line's
// thread may start later than the calls that come to its line.
struct LateMaker {
    CountingMaker counting;
    std::shared_ptr<std::promise<void>> going = std::make_shared<std::promise<void>>();
    std::shared_future<void> gone = going->get_future().share();
    core::BlockingCalls::ThreadMaker maker() const {
        return [make = counting.maker(), gone = gone](std::function<void()> body) {
            return make([gone, body = std::move(body)] {
                gone.wait();
                body();
            });
        };
    }
    void go() { going->set_value(); }
};

} // namespace

// One window's calls wait in one line on one thread, in order; another window's go on beside.
// A line with nothing left ends, and the next call starts it again.
TEST(BlockingCalls, CallsToOneWindowWaitInLineWhileAnotherWindowsGoOn) {
    Gate gate;
    CountingMaker threads;
    core::BlockingCalls calls({}, threads.maker());
    calls.run(premiere, Asker::user, gate.call("first"), gate.then("first"));
    calls.run(premiere, Asker::user, gate.call("second", false), gate.then("second"));
    calls.run(after_effects, Asker::user, gate.call("other"), gate.then("other"));
    ASSERT_TRUE(gate.wait_until([&] { return gate.entered.size() == 2; }));
    EXPECT_EQ(calls.running(), 3u);
    gate.release("other");
    ASSERT_TRUE(gate.wait_until([&] { return gate.answers.size() == 1; }));
    {
        std::lock_guard guard(gate.lock);
        // The second waits for the first, which still hangs.
        EXPECT_THAT(gate.entered, testing::UnorderedElementsAre("first", "other"));
    }
    gate.release("first");
    gate.release("second");
    ASSERT_TRUE(gate.wait_until([&] { return gate.answers.size() == 3; }));
    EXPECT_THAT(gate.answers_now(), ElementsAre("other: true", "first: true", "second: false"));
    EXPECT_EQ(threads.made(), 2);

    // A line's thread hands its last answer over before it ends the line: a call made in
    // between would join the line still there. Once both have ended, the next call starts one.
    ASSERT_TRUE(threads.wait_ended(2)) << "the lines' threads did not end";
    gate.release("again");
    calls.run(premiere, Asker::user, gate.call("again"), gate.then("again"));
    ASSERT_TRUE(gate.wait_until([&] { return gate.answers.size() == 4; }));
    EXPECT_EQ(gate.answers_now().back(), "again: true");
    EXPECT_EQ(threads.made(), 3);
    gate.end();
}

// A host that never answers, flooded as a hostile local peer would, by AI apps over every window
// and by the user: the calls beyond each one's room, in a line or in the lines, are answered at
// once with why and never run; the threads stay one a line. Stopping returns with the calls
// still hanging and drops every answer.
TEST(BlockingCalls, AFloodBeyondTheBoundsIsRefusedAtOnceAndStopStaysSafe) {
    Gate gate;
    // The lines' threads start after the flood: the call a line starts with counts as the one
    // in progress all the same.
    LateMaker late;
    auto& threads = late.counting;
    core::BlockingCalls calls({.lines = 3, .waiting = 3, .ai_lines = 2, .ai_waiting = 2},
                              late.maker());
    const platform::Window windows[] = {premiere, after_effects, third};
    for (int i = 0; i < 999; ++i) {
        calls.run(windows[i % 3], Asker::ai_app, gate.call("ai"), gate.then("ai"));
    }
    for (int i = 0; i < 1000; ++i) {
        calls.run(premiere, Asker::user, gate.call("user"), gate.then("user"));
    }
    calls.run(third, Asker::user, gate.call("user third"), gate.then("user third"));
    calls.run(fourth, Asker::user, gate.call("user fourth"), gate.then("user fourth"));
    late.go();
    // The refusals came on this thread, before `run` returned.
    auto refused = gate.answers_now();
    auto count = [&](const std::string& answer) {
        return std::count(refused.begin(), refused.end(), answer);
    };
    EXPECT_EQ(refused.size(), 993u + 997u + 1u);
    EXPECT_EQ(count("ai: 2 runs of AI apps already wait for its window"), 330 + 330);
    EXPECT_EQ(count("ai: runs of AI apps already wait for 2 windows"), 333);
    EXPECT_EQ(count("user: 3 runs already wait for its window"), 997);
    EXPECT_EQ(refused.back(), "user fourth: runs already wait for 3 windows");
    ASSERT_TRUE(gate.wait_until([&] { return gate.entered.size() == 3; }));
    EXPECT_EQ(calls.running(), 3u + 3u + 3u + 1u);
    EXPECT_EQ(threads.made(), 3);

    calls.stop();
    EXPECT_EQ(calls.running(), 0u);
    calls.run(premiere, Asker::user, gate.call("late"), gate.then("late"));
    gate.end();
    EXPECT_EQ(gate.answers_now().size(), refused.size());
    std::lock_guard guard(gate.lock);
    EXPECT_THAT(gate.entered, testing::UnorderedElementsAre("ai", "ai", "user third"));
}

// AI apps' calls fill their places in a line; the user's still queue in places of their own, up
// to their own bound, and wait their turn in order behind the AI apps' call in progress.
TEST(BlockingCalls, AiAppsTakeOnlyTheirShareOfALineAndTheUsersCallsWaitTheirTurn) {
    Gate gate;
    LateMaker late;
    core::BlockingCalls calls({.waiting = 2, .ai_waiting = 2}, late.maker());
    auto run = [&](Asker asker, const std::string& name) {
        calls.run(premiere, asker, gate.call(name), gate.then(name));
    };
    for (const char* name : {"ai 1", "ai 2", "ai 3", "ai 4"}) {
        run(Asker::ai_app, name);
    }
    for (const char* name : {"user 1", "user 2", "user 3"}) {
        run(Asker::user, name);
    }
    run(Asker::ai_app, "ai 5");
    late.go();
    EXPECT_THAT(gate.answers_now(),
                ElementsAre("ai 4: 2 runs of AI apps already wait for its window",
                            "user 3: 2 runs already wait for its window",
                            "ai 5: 2 runs of AI apps already wait for its window"));
    EXPECT_EQ(calls.running(), 5u);
    ASSERT_TRUE(gate.wait_until([&] { return gate.entered.size() == 1; }));

    gate.release_all();
    ASSERT_TRUE(gate.wait_until([&] { return gate.answers.size() == 8; }));
    auto answers = gate.answers_now();
    EXPECT_THAT(
        std::vector(answers.begin() + 3, answers.end()),
        ElementsAre("ai 1: true", "ai 2: true", "ai 3: true", "user 1: true", "user 2: true"));
    EXPECT_EQ(late.counting.made(), 1);
    gate.end();
}

// Who may add a call where, with every call still in progress or waiting.
TEST(BlockingCalls, EachAskersRoomInTheLinesAndInALine) {
    struct Case {
        std::string what;
        std::vector<std::pair<Asker, platform::Window>> calls;
        // "<index of the call>: <why>" for each call refused.
        std::vector<std::string> refused;
        int lines;
    };
    const Asker user = Asker::user;
    const Asker ai = Asker::ai_app;
    const std::vector<Case> cases = {
        {"the user's calls fill their places; AI apps keep theirs",
         {{user, premiere},
          {user, premiere},
          {user, premiere},
          {user, premiere},
          {ai, premiere},
          {ai, premiere},
          {ai, premiere}},
         {"3: 2 runs already wait for its window",
          "6: 2 runs of AI apps already wait for its window"},
         1},
        {"AI apps take only part of the lines; the user starts the rest",
         {{ai, premiere}, {ai, after_effects}, {ai, third}, {user, third}, {user, fourth}},
         {"2: runs of AI apps already wait for 2 windows", "4: runs already wait for 3 windows"},
         3},
        {"a line AI apps join counts among their lines",
         {{user, third}, {ai, premiere}, {ai, after_effects}, {ai, third}, {user, after_effects}},
         {"3: runs of AI apps already wait for 2 windows"},
         3},
        {"the user's calls alone fill the lines",
         {{user, premiere},
          {user, after_effects},
          {user, third},
          {ai, fourth},
          {ai, premiere},
          {ai, after_effects},
          {ai, third}},
         {"3: runs already wait for 3 windows", "6: runs of AI apps already wait for 2 windows"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Gate gate;
        CountingMaker threads;
        core::BlockingCalls calls({.lines = 3, .waiting = 2, .ai_lines = 2, .ai_waiting = 2},
                                  threads.maker());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            auto [asker, window] = c.calls[i];
            calls.run(window, asker, gate.call(std::to_string(i)), gate.then(std::to_string(i)));
        }
        EXPECT_EQ(gate.answers_now(), c.refused);
        EXPECT_EQ(calls.running(), c.calls.size() - c.refused.size());
        EXPECT_EQ(threads.made(), c.lines);
        calls.stop();
        gate.end();
    }
}

// A thread that cannot be made fails that call alone, with the system's reason, and leaves no
// record behind: the next call runs.
TEST(BlockingCalls, ACallWhoseThreadCannotBeMadeFailsWithTheReason) {
    Gate gate;
    gate.release_all();
    bool refuse = true;
    core::BlockingCalls calls({}, [&refuse](std::function<void()> body) -> Result<std::thread> {
        if (refuse) {
            return fail("Resource temporarily unavailable");
        }
        return core::BlockingCalls::make_system_thread(std::move(body));
    });
    calls.run(premiere, Asker::user, gate.call("refused"), gate.then("refused"));
    EXPECT_THAT(gate.answers_now(),
                ElementsAre("refused: no thread to wait on (Resource temporarily unavailable)"));
    EXPECT_EQ(calls.running(), 0u);
    refuse = false;
    calls.run(premiere, Asker::user, gate.call("next"), gate.then("next"));
    ASSERT_TRUE(gate.wait_until([&] { return gate.answers.size() == 2; }));
    EXPECT_EQ(gate.answers_now().back(), "next: true");
    gate.end();
    std::lock_guard guard(gate.lock);
    EXPECT_THAT(gate.entered, ElementsAre("next"));
}

TEST(BlockingCalls, StoppingDoesNotWaitForAHangingCallAndDropsItsAnswer) {
    Gate gate;
    core::BlockingCalls calls;
    // The call's own things go last on its thread, after its answer was handed over or dropped.
    std::promise<void> gone;
    std::shared_ptr<void> token(nullptr, [&gone](void*) { gone.set_value(); });
    calls.run(
        premiere, Asker::user, [hang = gate.call("hangs"), token] { return hang(); },
        gate.then("hangs"));
    token.reset();
    ASSERT_TRUE(gate.wait_until([&] { return gate.entered.size() == 1; }));
    calls.stop(); // returns with the call still in progress
    EXPECT_EQ(calls.running(), 0u);
    bool ran = false;
    calls.run(
        premiere, Asker::user, [&ran] { return ran = true; }, [](Result<bool>) {});
    gate.release_all();
    ASSERT_EQ(gone.get_future().wait_for(real_limit), std::future_status::ready);
    gate.end();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(gate.answers_now().empty());
}
