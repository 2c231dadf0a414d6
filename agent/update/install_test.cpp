#include "agent/update/update_test_support.hpp"

#include <gtest/gtest.h>

#include <future>

namespace zilk::update {
namespace {

using namespace std::chrono_literals;
using test::Rig;

const std::vector<std::string> quiet{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"};

std::vector<std::string> with_restart() {
    auto args = quiet;
    args.emplace_back("/ZILKRESTART");
    return args;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(StartInstall, StatesWithoutAnInstallableReleaseStartNothing) {
    Rig rig;
    Release r = rig.serve_release("zilk.launcher", "1.5.0");
    const UpdateState states[] = {
        Idle{},       Checking{}, UpToDate{}, Failed{"x", std::nullopt}, Downloading{r, 0, 0},
        Installing{r}};
    for (const auto& state : states) {
        rig.updater->set_update_state("zilk.launcher", state);
        rig.updater->start_update_install("zilk.launcher");
        rig.drain();
        EXPECT_EQ(update_state_json(rig.updater->get_update_state("zilk.launcher")),
                  update_state_json(state));
    }
    EXPECT_EQ(rig.client.requests(r.url), 0);
    EXPECT_TRUE(rig.started.empty());
}

TEST(StartInstall, DownloadsWhatIsOnlyAvailableStartsItAndEndsTheAgent600msLater) {
    Rig rig;
    rig.general = Json{{"autoUpdate", false}};
    std::vector<std::string> seen;
    rig.updater->add_update_listener([&] { seen.push_back(rig.state("zilk.launcher")); });
    Release r = rig.serve_release("zilk.launcher", "1.5.0");
    rig.updater->set_update_state("zilk.launcher", Available{r});
    rig.updater->start_update_install("zilk.launcher");
    rig.drain();

    ASSERT_EQ(rig.started.size(), 1u);
    EXPECT_EQ(rig.started[0].first, path_to_utf8(rig.data.downloads() / "ZILK-Launcher-1.5.0.exe"));
    EXPECT_EQ(rig.started[0].second, with_restart());
    EXPECT_EQ(seen.front(), "available");
    EXPECT_EQ(seen[1], "downloading");
    EXPECT_EQ(seen.back(), "installing");
    EXPECT_TRUE(has(rig.data.log(), "update: installing zilk.launcher 1.5.0 now, quitting"));

    rig.clock->advance(599ms);
    EXPECT_TRUE(rig.exits.empty());
    rig.clock->advance(1ms);
    EXPECT_EQ(rig.exits, std::vector<int>{0});
}

TEST(StartInstall, ASecondRequestQueuedBehindTheFirstStartsNothing) {
    Rig rig;
    Release r = rig.serve_release("zilk.launcher", "1.5.0");
    rig.updater->check_product_update("zilk.launcher");
    ASSERT_EQ(rig.state("zilk.launcher"), "ready");
    std::promise<void> go;
    rig.updater->worker().post([gate = go.get_future().share()] { gate.wait(); });
    rig.updater->start_update_install("zilk.launcher");
    rig.updater->start_update_install("zilk.launcher");
    go.set_value();
    rig.drain();
    EXPECT_EQ(rig.started.size(), 1u);
}

TEST(StartInstall, RefusedPublishersDeleteTheFileAndFailWithTheRelease) {
    for (auto verdict : {platform::Publisher::unsigned_file, platform::Publisher::other}) {
        Rig rig;
        rig.verdict = verdict;
        Release r = rig.serve_release("zilk.launcher", "1.5.0");
        rig.updater->check_product_update("zilk.launcher");
        rig.updater->start_update_install("zilk.launcher");
        rig.drain();

        auto path = rig.data.downloads() / "ZILK-Launcher-1.5.0.exe";
        std::string name(platform::publisher_name(verdict));
        EXPECT_TRUE(has(rig.data.log(),
                        "update: refused " + path_to_utf8(path) + " (" + name + " signature)"))
            << name;
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(rig.started.empty());
        EXPECT_EQ(update_state_json(rig.updater->get_update_state("zilk.launcher")),
                  update_state_json(
                      Failed{"The update isn't signed by ZILK, so it wasn't installed.", r}));
        EXPECT_TRUE(rig.exits.empty());
    }
}

// The file is changed on disk while its signature is being checked: the digest taken again
// right before the start catches it, and nothing is started.
TEST(StartInstall, AnInstallerChangedAfterItsCheckIsNotStarted) {
    Rig rig;
    rig.serve_release("zilk.launcher", "1.5.0");
    rig.updater->check_product_update("zilk.launcher");
    ASSERT_EQ(rig.state("zilk.launcher"), "ready");
    auto path = rig.data.downloads() / "ZILK-Launcher-1.5.0.exe";
    const std::string swapped = test::installer_bytes(120000, 'q');
    bool swap_written = false;
    rig.on_check_publisher = [&] { swap_written = write_file(path, swapped).has_value(); };
    rig.updater->start_update_install("zilk.launcher");
    rig.drain();
#ifdef _WIN32
    // The held file keeps writers out: the swap fails, and the installer checked is started.
    EXPECT_FALSE(swap_written);
    EXPECT_EQ(rig.started.size(), 1u);
#else
    // The stand-in cannot keep writers out; the digest taken again catches the change.
    ASSERT_TRUE(swap_written);
    EXPECT_TRUE(rig.started.empty());
    EXPECT_EQ(update_state_json(rig.updater->get_update_state("zilk.launcher"))["error"],
              "The download was damaged (its checksum is wrong).");
#endif
}

TEST(HostsClosedInstall, StartsOneReadyInstallerLauncherFirstWithoutRestart) {
    Rig rig;
    Release launcher = rig.serve_release("zilk.launcher", "1.5.0");
    Release agent = rig.serve_release("zilk.agent", "1.5.0");
    rig.updater->check_all_and_wait();
    ASSERT_EQ(rig.state("zilk.agent"), "ready");
    ASSERT_EQ(rig.state("zilk.launcher"), "ready");

    EXPECT_TRUE(rig.updater->install_pending_updates());
    ASSERT_EQ(rig.started.size(), 1u);
    EXPECT_EQ(rig.started[0].first, path_to_utf8(rig.data.downloads() / "ZILK-Launcher-1.5.0.exe"));
    EXPECT_EQ(rig.started[0].second, quiet);
    EXPECT_TRUE(has(rig.data.log(), "update: host apps closed, installing zilk.launcher 1.5.0"));
    EXPECT_EQ(rig.state("zilk.launcher"), "ready"); // this road changes no state
}

TEST(HostsClosedInstall, SkipsWhatCannotBeInstalledAndDownloadsNothing) {
    struct Case {
        const char* name;
        std::function<void(Rig&, const Release&)> arrange;
    };
    const Case cases[] = {
        {"automatic updates off",
         [](Rig& rig, const Release& r) {
             rig.general = Json{{"autoUpdate", false}};
             rig.updater->check_product_update("zilk.launcher");
             (void)r;
         }},
        {"installing",
         [](Rig& rig, const Release& r) {
             rig.updater->check_product_update("zilk.launcher");
             rig.updater->set_update_state("zilk.launcher", Installing{r});
         }},
        {"no verified installer",
         [](Rig& rig, const Release& r) {
             rig.updater->set_update_state("zilk.launcher", Available{r});
         }},
    };
    for (const auto& c : cases) {
        Rig rig;
        Release r = rig.serve_release("zilk.launcher", "1.5.0");
        c.arrange(rig, r);
        int downloads = rig.client.requests(r.url);
        EXPECT_FALSE(rig.updater->install_pending_updates()) << c.name;
        EXPECT_TRUE(rig.started.empty()) << c.name;
        EXPECT_EQ(rig.client.requests(r.url), downloads) << c.name;
    }
}

TEST(HostsClosedInstall, ARefusalIsLoggedAndLeavesTheState) {
    Rig rig;
    rig.verdict = platform::Publisher::other;
    rig.serve_release("zilk.launcher", "1.5.0");
    rig.updater->check_product_update("zilk.launcher");
    EXPECT_FALSE(rig.updater->install_pending_updates());
    EXPECT_TRUE(
        has(rig.data.log(), "update: The update isn't signed by ZILK, so it wasn't installed."));
    EXPECT_EQ(rig.state("zilk.launcher"), "ready");
}

// The system's own check: no file here is signed by the publisher.
TEST(RealPublisherCheck, RefusesAnUnsignedInstaller) {
    Rig rig;
    rig.use_system_publisher_check();
    Release r = rig.serve_release("zilk.launcher", "1.5.0");
    rig.updater->check_product_update("zilk.launcher");
    rig.updater->start_update_install("zilk.launcher");
    rig.drain();
    auto path = rig.data.downloads() / "ZILK-Launcher-1.5.0.exe";
    EXPECT_TRUE(
        has(rig.data.log(), "update: refused " + path_to_utf8(path) + " (Unsigned signature)"));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(rig.started.empty());
    (void)r;
}

} // namespace
} // namespace zilk::update
