#include "agent/app/agent_parts.hpp"
#include "agent/core/pool_line.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace zilk;
using namespace zilk::app;
using testing::ElementsAre;

namespace {

// The names of what has gone, in order, from whichever thread.
struct Gone {
    std::mutex lock;
    std::vector<std::string> names;
    void note(std::string name) {
        std::lock_guard guard(lock);
        names.push_back(std::move(name));
    }
    std::vector<std::string> seen() {
        std::lock_guard guard(lock);
        return names;
    }
};

// A door that opens once, from any thread, as often as it is told to.
class Gate {
public:
    void open() {
        {
            std::lock_guard guard(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // The limit is real time, and only there so that a broken test ends.
    bool wait() {
        std::unique_lock guard(lock_);
        return opened_.wait_for(guard, std::chrono::seconds(10), [this] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Writes its name down when it goes, and opens its gates.
struct Mark {
    Gone& gone;
    std::string name;
    std::vector<Gate*> gates;
    ~Mark() {
        gone.note(name);
        for (Gate* gate : gates) {
            gate->open();
        }
    }
};

// Shell state that posts into the runtime as it goes, as a clock timer of the bridge state may
// fire while the Launcher goes.
struct PostsAsItGoes {
    platform::Runtime& runtime;
    Gone& gone;
    ~PostsAsItGoes() {
        gone.note("shell state");
        runtime.post([&gone = gone] { gone.note("posted work ran"); });
    }
};

// A product that saves a file as it stops, as the Watcher saves its records until its thread
// ends, and notes whether the saver's own thread wrote it.
struct SavesAsItStops final : Product {
    std::shared_ptr<platform::FileSaver> saver;
    std::filesystem::path file;
    std::atomic<bool> written_by_the_saver{false};

    std::string_view id() const override { return "zilk.test"; }
    std::vector<shell::Command> page_commands() const override { return {}; }
    Result<void> start(const ProductContext&) override { return {}; }
    std::string_view hotkey_section() const override { return "test"; }
    void bind_hotkeys(const Json&) override {}
    void stop() override {
        saver->save(file, "last record", [this](const Result<void>& saved) {
            written_by_the_saver = saved && saver->on_own_thread();
        });
    }
};

} // namespace

// The file saver stops after the products: what a product saves as it stops is still written by
// the saver's thread, and is on disk once the end returns.
TEST(AgentParts, TheFileSaverOutlivesTheProducts) {
    test::TempDir dir;
    auto product = std::make_unique<SavesAsItStops>();
    SavesAsItStops& saving = *product;
    std::vector<std::unique_ptr<Product>> products;
    products.push_back(std::move(product));
    AgentParts parts(std::move(products), shell::ShellConfig{});
    saving.saver = parts.saver;
    saving.file = dir.path() / "record.json";
    parts.stop();
    EXPECT_TRUE(saving.written_by_the_saver);
    EXPECT_EQ(read_file(saving.file).value_or("(none)"), "last record");
}

// The agent's end: the runtime stops first, then the shell's state goes (posting into a stopped
// runtime, which drops the work), and the runtime goes last.
TEST(AgentParts, TheShellsStateGoesBeforeTheRuntimeItPostsInto) {
    Gone gone;
    {
        AgentParts parts({}, shell::ShellConfig{});
        parts.app.handle().manage(std::make_shared<PostsAsItGoes>(parts.runtime, gone));
        // A timer's work that never ran goes with the runtime: it tells when the runtime went.
        (void)parts.runtime.run_after(std::chrono::hours(1),
                                      [mark = std::make_shared<Mark>(gone, "runtime")] {});
        parts.runtime.stop();
    }
    EXPECT_THAT(gone.seen(), ElementsAre("shell state", "runtime"));
}

// A quit while a run pauses: the pause's timer on the agent's clock holds the run, which holds
// the clock (through the Launcher and the bridge), so nothing but the end can drop it, and when
// it falls due it posts into the runtime. Here the clock's thread is late, as on a busy machine:
// it comes to the pause only once the agent has begun to end. The end drops the pause before the
// runtime goes, and it never runs.
TEST(AgentParts, TheEndDropsAPendingTimerOfTheClockBeforeTheRuntimeGoes) {
    Gone gone;
    Gate late_timer_started;
    Gate clock_free; // the late timer ends: the pause has gone, or the parts have
    Gate pause_gone;
    std::atomic<bool> paused_run_went_on{false};
    auto parts =
        std::make_unique<AgentParts>(std::vector<std::unique_ptr<Product>>{}, shell::ShellConfig{});
    (void)parts->runtime.run_after(std::chrono::hours(1),
                                   [mark = std::make_shared<Mark>(gone, "runtime")] {});
    SteadyClock& clock = *parts->clock;
    const auto now = clock.now();
    clock.call_at(now, [&] {
        late_timer_started.open();
        (void)clock_free.wait();
    });
    auto pause_mark = std::make_shared<Mark>(gone, "pause", std::vector{&clock_free, &pause_gone});
    clock.call_at(now, [&runtime = parts->runtime, held = parts->clock,
                        mark = std::move(pause_mark), &paused_run_went_on] {
        runtime.post([] {});
        paused_run_went_on = true;
    });
    ASSERT_TRUE(late_timer_started.wait());

    parts.reset();
    // Had the pause outlived the parts, it would run now, into a runtime that has gone.
    clock_free.open();
    ASSERT_TRUE(pause_gone.wait());
    EXPECT_FALSE(paused_run_went_on);
    EXPECT_THAT(gone.seen(), ElementsAre("pause", "runtime"));
}

// A flood of peers keeps each line of heavy work busy at once: the bridge's large messages and
// the MCP endpoint's large bodies, each holding the pool's threads it may. The pool still has a
// thread for everything else (a tool's call, a page command, an answer).
TEST(AgentParts, ThePoolKeepsAThreadFreeWhileEveryLineOfPeersWorkIsBusy) {
    AgentParts parts({}, shell::ShellConfig{});
    Gate let_go;
    std::vector<std::unique_ptr<Gate>> holding;
    auto hold = [&] {
        holding.push_back(std::make_unique<Gate>());
        return [&let_go, started = holding.back().get()] {
            started->open();
            while (!let_go.wait()) { // held past the check's own limit, until it has looked
            }
        };
    };
    core::PoolLine bodies(parts.runtime, launcher::McpLimits{}.parsing, 1);
    for (std::size_t i = 0; i < launcher::McpLimits{}.parsing; ++i) {
        ASSERT_TRUE(bodies.offer(hold()).has_value());
    }
    for (std::size_t i = 0; i < bridge::BridgeLimits{}.large_at_once; ++i) {
        parts.runtime.post(hold());
    }
    for (auto& started : holding) {
        ASSERT_TRUE(started->wait()) << "a line's job did not get its thread";
    }

    Gate other_ran;
    parts.runtime.post([&other_ran] { other_ran.open(); });
    EXPECT_TRUE(other_ran.wait()) << "no thread of the pool was left for other work";
    let_go.open();
    parts.stop();
}
