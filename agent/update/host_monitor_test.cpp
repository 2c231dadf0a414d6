#include "agent/update/host_monitor.hpp"
#include "agent/update/update_test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace zilk::update {
namespace {

using namespace std::chrono_literals;
using test::Rig;

TEST(RunningHostApps, NamesHostsInTableOrderByTheirFileNames) {
    struct Case {
        std::vector<std::string> processes;
        std::vector<std::string> hosts;
    };
    const Case cases[] = {
        {{}, {}},
        {{"notepad.exe", "XAfterFX.exe", "Premiere.exe"}, {}},
        {{"AfterFX.exe", "Adobe Premiere Pro.exe"}, {"Premiere", "After Effects"}},
        {{"AFTERFX.EXE", "afterfx.exe"}, {"After Effects"}},
        {{"aerender.exe"}, {"aerender"}},
        {{"Adobe Media Encoder.exe", "aerender"}, {"aerender", "Media Encoder"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(running_host_apps(c.processes), c.hosts) << c.processes.size();
    }
}

// A monitor on the rig's updater and manual clock, over a process list the test sets.
struct Monitor {
    Rig& rig;
    std::mutex lock;
    std::vector<std::string> processes;
    std::promise<int> ended;
    std::future<int> end = ended.get_future();
    std::unique_ptr<HostMonitor> monitor;
    // Real time, only so that a broken test ends with what did not come.
    static constexpr std::chrono::seconds limit{120};

    explicit Monitor(Rig& r) : rig(r) {
        HostMonitorSetup setup;
        setup.updater = rig.updater;
        setup.clock = rig.clock;
        setup.process_names = [this] {
            std::lock_guard guard(lock);
            return processes;
        };
        setup.end_agent = [this](int code) { ended.set_value(code); };
        monitor = std::make_unique<HostMonitor>(std::move(setup));
        // Until the thread's first sleep. The limit only ends a broken test.
        if (!rig.clock->wait_for_sleeps(1, limit)) {
            ADD_FAILURE() << "the monitor's thread never went to sleep";
        }
    }
    ~Monitor() { monitor.reset(); }

    void run(std::vector<std::string> names) {
        std::lock_guard guard(lock);
        processes = std::move(names);
    }
    // One pass: three seconds on, then until the thread sleeps again. False when the agent
    // was ended in it instead.
    bool pass() {
        auto sleeps = rig.clock->sleeps();
        rig.clock->advance(3s);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (end.wait_for(0s) == std::future_status::ready) {
                return false;
            }
            if (rig.clock->sleeps() > sleeps) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the monitor neither slept again nor ended the agent";
                return true;
            }
            std::this_thread::yield();
        }
    }
    // The code the monitor ended the agent with; -1 when it never did.
    int end_code() {
        if (end.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the monitor never ended the agent";
            return -1;
        }
        return end.get();
    }
    std::vector<std::string> host_lines() const {
        std::vector<std::string> lines;
        std::istringstream log(rig.data.log());
        for (std::string line; std::getline(log, line);) {
            auto text = line.substr(line.find(' ') + 1);
            if (text.starts_with("hosts: ") || text.starts_with("update: a host")) {
                lines.push_back(text);
            }
        }
        return lines;
    }
};

TEST(HostMonitor, WithNoHostTheAgentEndsInTheFourthPass) {
    Rig rig;
    Monitor m(rig);
    EXPECT_TRUE(m.pass());
    EXPECT_TRUE(m.pass());
    EXPECT_TRUE(m.pass());
    EXPECT_TRUE(m.host_lines().empty());
    ASSERT_FALSE(m.pass());
    EXPECT_EQ(m.end_code(), 0);
    EXPECT_EQ(m.host_lines(), std::vector<std::string>{"hosts: no host app for 10s, quitting"});
}

TEST(HostMonitor, TheLastHostClosingInstallsAReadyUpdateWithoutRestart) {
    Rig rig;
    Monitor m(rig);
    m.run({"Adobe Premiere Pro.exe", "AfterFX.exe"});
    EXPECT_TRUE(m.pass());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(m.pass()); // hosts keep the agent alive
    }
    rig.serve_release("zilk.launcher", "1.5.0");
    m.run({});
    ASSERT_FALSE(m.pass());
    EXPECT_EQ(m.end_code(), 0);
    ASSERT_EQ(rig.started.size(), 1u);
    EXPECT_EQ(rig.started[0].second,
              (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"}));
    EXPECT_EQ(m.host_lines(), (std::vector<std::string>{"hosts: open: Premiere, After Effects",
                                                        "hosts: open: none"}));
}

TEST(HostMonitor, WithAutomaticUpdatesOffTheHostsClosingChecksNothing) {
    Rig rig;
    rig.general = Json{{"autoUpdate", false}};
    rig.serve_release("zilk.launcher", "1.5.0");
    Monitor m(rig);
    m.run({"aerender.exe"});
    EXPECT_TRUE(m.pass());
    m.run({});
    EXPECT_TRUE(m.pass()); // closed: nothing checked, nothing ends
    EXPECT_TRUE(m.pass());
    EXPECT_TRUE(m.pass());
    EXPECT_FALSE(m.pass()); // twelve seconds after the last pass that saw a host
    EXPECT_EQ(rig.list_requests("zilk.launcher"), 0);
    EXPECT_TRUE(rig.started.empty());
}

TEST(HostMonitor, AHostOpeningDuringTheCheckPutsTheInstallOff) {
    Rig rig;
    Monitor m(rig);
    m.run({"AfterFX.exe"});
    EXPECT_TRUE(m.pass());
    rig.serve_release("zilk.launcher", "1.5.0");
    rig.client.after_first_chunk = [&] {
        rig.client.after_first_chunk = nullptr;
        m.run({"AfterFX.exe"});
    };
    m.run({});
    EXPECT_TRUE(m.pass());
    EXPECT_TRUE(m.pass());
    EXPECT_TRUE(rig.started.empty());
    EXPECT_EQ(m.host_lines(),
              (std::vector<std::string>{
                  "hosts: open: After Effects", "hosts: open: none",
                  "update: a host app opened again, so the update installs at the next close",
                  "hosts: open: After Effects"}));
}

TEST(HostMonitor, StopsBetweenPassesWhenTheAgentGoes) {
    Rig rig;
    {
        Monitor m(rig);
        EXPECT_TRUE(m.pass());
    }
    EXPECT_TRUE(rig.exits.empty());
}

} // namespace
} // namespace zilk::update
