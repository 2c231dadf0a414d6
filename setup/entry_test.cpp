#include "setup/entry.hpp"

#include <gtest/gtest.h>

namespace zilk::setup {
namespace {

// What became of one run: the exit code, the log, what the user was shown, what ran.
struct Seen {
    int code = -1;
    std::vector<std::string> log;
    std::vector<std::string> told;
    bool installer_ran = false;
    bool temp_removed = false;
};

Seen run(Result<WindowRun> window, Result<std::uint32_t> installer) {
    Seen seen;
    WindowPath path;
    path.run_window = [&] { return window; };
    path.run_installer = [&] {
        seen.installer_ran = true;
        return installer;
    };
    path.remove_temp_folder = [&] { seen.temp_removed = true; };
    path.log = [&](const std::string& line) { seen.log.push_back(line); };
    path.tell_user = [&](const std::string& text) { seen.told.push_back(text); };
    seen.code = window_or_wizard(path);
    return seen;
}

TEST(SetupEntry, AWindowThatCannotShowItsPageLeavesTheInstallToTheInstallersWizard) {
    struct Case {
        const char* name;
        Result<WindowRun> window;
        const char* reason;
    };
    const Case cases[] = {
        {"cannot start", fail("cannot show the page: the web view runtime cannot be started"),
         "cannot show the page: the web view runtime cannot be started"},
        {"fails later", WindowRun{"cannot show the page: cannot make the web view: E_FAIL"},
         "cannot show the page: cannot make the web view: E_FAIL"},
        {"never ready", WindowRun{"the page did not show the window within 20 s"},
         "the page did not show the window within 20 s"},
    };
    for (const auto& c : cases) {
        auto seen = run(c.window, std::uint32_t{2});
        EXPECT_TRUE(seen.installer_ran) << c.name;
        EXPECT_EQ(seen.code, 2) << c.name; // the wizard's own exit code
        EXPECT_EQ(seen.log,
                  std::vector<std::string>{std::string("error while starting ZILK Setup: ") +
                                           c.reason +
                                           "; the installer runs with its own wizard "
                                           "instead"})
            << c.name;
        EXPECT_TRUE(seen.told.empty()) << c.name;
    }
}

TEST(SetupEntry, OnlyWhenTheInstallerCannotRunEitherDoesTheUserSeeTheError) {
    auto seen = run(fail("cannot show the page: no runtime"),
                    fail("cannot write it out: No space left on device"));
    EXPECT_EQ(seen.code, 1);
    ASSERT_EQ(seen.told.size(), 1u);
    EXPECT_EQ(seen.told[0], "error while starting ZILK Setup: cannot show the page: no runtime\n\n"
                            "The installer it carries cannot run either: cannot write it out: No "
                            "space left on device");
    EXPECT_EQ(seen.log.back(), "error while starting ZILK Setup: cannot show the page: no "
                               "runtime; the installer cannot run either: cannot write it out: "
                               "No space left on device");
}

TEST(SetupEntry, APageThatFailsAfterStartingAnInstallKeepsTheWizardAway) {
    for (bool succeeded : {true, false}) {
        auto seen =
            run(WindowRun{"cannot show the page: the web view's browser process ended", succeeded},
                std::uint32_t{0});
        EXPECT_FALSE(seen.installer_ran) << succeeded;
        EXPECT_EQ(seen.code, succeeded ? 0 : 1);
        EXPECT_TRUE(seen.temp_removed);
        EXPECT_EQ(seen.log, std::vector<std::string>{
                                "error while starting ZILK Setup: cannot show the page: the web "
                                "view's browser process ended; its page had started the "
                                "installer, so the installer's own wizard does not run"});
        EXPECT_TRUE(seen.told.empty());
    }
}

TEST(SetupEntry, AWindowClosedByItsPageEndsWithZeroAndNoInstaller) {
    auto seen = run(WindowRun{}, std::uint32_t{0});
    EXPECT_EQ(seen.code, 0);
    EXPECT_FALSE(seen.installer_ran);
    EXPECT_TRUE(seen.temp_removed);
    EXPECT_TRUE(seen.log.empty());
}

} // namespace
} // namespace zilk::setup
