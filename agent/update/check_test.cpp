#include "agent/update/update_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace zilk::update {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::Rig;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(UpdateCheck, ComparesVersionsAsTriples) {
    struct Case {
        const char* installed;
        const char* listed;
        const char* state;
    };
    const Case cases[] = {
        {"1.9.9", "1.10.0", "ready"},        {"1.10.0", "1.9.9", "upToDate"},
        {"1.5.0", "1.5.0-beta", "upToDate"}, {"1.4.6", "v1.4.7", "ready"},
        {"1.4.6", "1.4.6", "upToDate"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.versions["zilk.launcher"] = c.installed;
        rig.serve_release("zilk.launcher", c.listed);
        rig.updater->check_product_update("zilk.launcher");
        EXPECT_EQ(rig.state("zilk.launcher"), c.state) << c.installed << " / " << c.listed;
    }
}

TEST(UpdateCheck, ANewerReleaseIsRecordedDownloadedAndLogged) {
    Rig rig;
    Release r = rig.serve_release("zilk.launcher", "1.5.0");
    rig.updater->check_product_update("zilk.launcher");
    EXPECT_EQ(rig.state("zilk.launcher"), "ready");
    Json file = rig.updater->load_update_file();
    EXPECT_EQ(file["pending"]["zilk.launcher"], serialize_release(r));
    EXPECT_TRUE(std::filesystem::exists(rig.data.downloads() / "ZILK-Launcher-1.5.0.exe"));
    EXPECT_TRUE(has(rig.data.log(), "update: zilk.launcher 1.5.0 is out (installed 1.4.6)"));

    // Checked again, the verified file is found and nothing is downloaded twice.
    rig.updater->check_product_update("zilk.launcher");
    EXPECT_EQ(rig.state("zilk.launcher"), "ready");
    EXPECT_EQ(rig.client.requests(r.url), 1);
}

TEST(UpdateCheck, WithAutomaticUpdatesOffTheReleaseIsOnlyAvailable) {
    struct Case {
        Json general;
        const char* state;
    };
    const Case cases[] = {
        {Json{{"autoUpdate", false}}, "available"},
        {Json{{"autoUpdate", "false"}}, "ready"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.general = c.general;
        rig.serve_release("zilk.launcher", "1.5.0");
        rig.updater->check_product_update("zilk.launcher");
        EXPECT_EQ(rig.state("zilk.launcher"), c.state) << c.general.dump();
    }
}

TEST(UpdateCheck, UpToDateClearsThePendingReleaseAndTheProductsOldInstallers) {
    Rig rig;
    rig.updater->store_pending_release("zilk.launcher", Release{"1.4.5"});
    (void)create_folders(rig.data.downloads());
    for (const char* name : {"ZILK-Launcher-1.4.5.exe", "ZILK-Agent-1.4.9.exe"}) {
        (void)write_file(rig.data.downloads() / name, "MZ");
    }
    rig.serve_release("zilk.launcher", "1.4.6");
    rig.updater->check_product_update("zilk.launcher");

    EXPECT_EQ(rig.state("zilk.launcher"), "upToDate");
    EXPECT_FALSE(rig.updater->load_update_file()["pending"].contains("zilk.launcher"));
    EXPECT_FALSE(std::filesystem::exists(rig.data.downloads() / "ZILK-Launcher-1.4.5.exe"));
    EXPECT_TRUE(std::filesystem::exists(rig.data.downloads() / "ZILK-Agent-1.4.9.exe"));
    EXPECT_TRUE(has(rig.data.log(), "update: zilk.launcher 1.4.6 is the latest"));
}

TEST(UpdateCheck, AFailedListKeepsAReleaseAndOtherwiseFails) {
    Rig rig;
    rig.versions.erase("zilk.launcher");
    rig.updater->check_product_update("zilk.launcher");
    EXPECT_EQ(rig.state("zilk.launcher"), "idle");
    EXPECT_TRUE(
        has(rig.data.log(), "update: zilk.launcher has no installed version, not checking"));

    rig.versions["zilk.launcher"] = "1.4.6";
    const Release held{"1.5.0", "https://cdn.test/x.exe"};
    rig.updater->set_update_state("zilk.launcher", Ready{held});
    rig.updater->check_product_update("zilk.launcher"); // the fake site does not answer
    EXPECT_EQ(update_state_json(rig.updater->get_update_state("zilk.launcher")),
              update_state_json(Ready{held}));
    EXPECT_TRUE(has(rig.data.log(), "update: zilk.launcher: Couldn't reach updates.test."));

    // The client's reason is logged, quoted as text from outside; the user is told the same.
    FakeAnswer refused;
    refused.no_answer = true;
    refused.detail = "Connection refused\r\n1700000000000 bridge: forged";
    rig.client.answers[release_list_address(rig.keys.site, "zilk.launcher")] = refused;
    rig.updater->set_update_state("zilk.launcher", UpToDate{});
    rig.updater->check_product_update("zilk.launcher");
    EXPECT_EQ(update_state_json(rig.updater->get_update_state("zilk.launcher")),
              update_state_json(Failed{"Couldn't reach updates.test.", std::nullopt}));
    EXPECT_TRUE(has(rig.data.log(), "update: zilk.launcher: Couldn't reach updates.test. "
                                    R"(("Connection refused\r\n1700000000000 bridge: forged"))"
                                    "\n"));
}

TEST(UpdateCheckAll, ChecksEachProductThenStoresCheckedAndSkipsBusyOnes) {
    Rig rig;
    rig.serve_release("zilk.agent", "1.4.6");
    rig.serve_release("zilk.launcher", "1.4.6");
    const Release r{"1.5.0", "https://cdn.test/a.exe"};
    rig.updater->set_update_state("zilk.agent", Downloading{r, 0, 0});
    rig.updater->check_all_and_wait();
    EXPECT_EQ(rig.list_requests("zilk.agent"), 0);
    EXPECT_EQ(rig.state("zilk.launcher"), "upToDate");
    EXPECT_TRUE(rig.updater->load_update_file()["checked"].is_number());
}

// Two requests while the first is still queued: the second finds both products claimed and
// fetches nothing, so no two downloads can write one installer.
TEST(UpdateCheckAll, OverlappingRequestsCheckEachProductOnce) {
    Rig rig;
    rig.serve_release("zilk.agent", "1.5.0");
    Release launcher = rig.serve_release("zilk.launcher", "1.5.0");
    std::promise<void> go;
    auto gate = go.get_future().share();
    rig.updater->worker().post([gate] { gate.wait(); });
    rig.updater->start_check_all();
    rig.updater->start_check_all();
    go.set_value();
    rig.drain();
    EXPECT_EQ(rig.list_requests("zilk.agent"), 1);
    EXPECT_EQ(rig.list_requests("zilk.launcher"), 1);
    EXPECT_EQ(rig.client.requests(launcher.url), 1);
    EXPECT_EQ(rig.state("zilk.launcher"), "ready");

    // Once the first has ended, a new request checks again.
    rig.updater->start_check_all();
    rig.drain();
    EXPECT_EQ(rig.list_requests("zilk.launcher"), 2);
}

TEST(PeriodicChecks, FirstAfter45SecondsThenAnHourAfterEachCheckEnds) {
    Rig rig;
    rig.serve_release("zilk.launcher", "1.4.6");
    rig.updater->start_periodic_checks(45s, 3600s);
    auto checks = [&] {
        rig.drain();
        return rig.list_requests("zilk.launcher");
    };
    rig.clock->advance(44s);
    EXPECT_EQ(checks(), 0);
    // The first check takes 100 s; the hour counts from its end.
    rig.client.after_first_chunk = [&] {
        rig.client.after_first_chunk = nullptr;
        rig.clock->advance(100s);
    };
    rig.clock->advance(1s);
    EXPECT_EQ(checks(), 1);
    rig.clock->advance(3599s);
    EXPECT_EQ(checks(), 1);
    rig.clock->advance(1s);
    EXPECT_EQ(checks(), 2);
    rig.clock->advance(3600s);
    EXPECT_EQ(checks(), 3);
}

TEST(AutoUpdate, SavesTheSettingThenDownloadsAvailableProductsAndPublishes) {
    Rig rig;
    rig.ids = {"zilk.launcher"};
    Release launcher = rig.serve_release("zilk.launcher", "1.5.0");
    const Release agent{"1.5.0", "https://cdn.test/agent.exe"};
    std::atomic<int> published = 0; // the worker publishes too, on its own thread
    rig.updater->add_update_listener([&] { ++published; });
    rig.updater->set_update_state("zilk.launcher", Available{launcher});
    rig.updater->set_update_state("zilk.agent", Ready{agent});
    std::vector<std::string> told;
    auto tell = [&told](const Result<void>& saved) {
        told.push_back(saved ? "saved" : saved.error());
    };

    published = 0;
    rig.updater->set_auto_update(false, tell);
    EXPECT_EQ(rig.general["autoUpdate"], false);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(rig.state("zilk.launcher"), "available");

    // Nothing starts and nothing is published until the setting is on disk.
    rig.hold_saves = true;
    published = 0;
    rig.updater->set_auto_update(true, tell);
    EXPECT_EQ(published, 0);
    EXPECT_EQ(rig.state("zilk.launcher"), "available");
    rig.hold_saves = false;
    for (auto& save : std::exchange(rig.held_saves, {})) {
        save();
    }
    rig.drain();
    EXPECT_EQ(rig.general["autoUpdate"], true);
    EXPECT_EQ(rig.state("zilk.launcher"), "ready");
    EXPECT_EQ(rig.state("zilk.agent"), "ready");
    EXPECT_EQ(rig.client.requests(agent.url), 0);

    rig.save_fails = true;
    published = 0;
    rig.updater->set_auto_update(false, tell);
    EXPECT_EQ(told, (std::vector<std::string>{"saved", "saved", "Access is denied."}));
    EXPECT_EQ(published, 0);
}

} // namespace
} // namespace zilk::update
