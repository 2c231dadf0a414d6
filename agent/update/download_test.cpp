#include "agent/update/crypto.hpp"
#include "agent/update/update_test_support.hpp"
#include "agent/update/updater.hpp"
#include "platform/file_save.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace zilk::update {
namespace {

using test::FakeAnswer;
using test::FakeClient;
using test::installer_bytes;
using test::TestData;
using test::TestSite;

const std::string url = "https://cdn.test/launcher/ZILK-Launcher-1.5.0.exe";

Release release_for(const std::string& bytes, std::string address = url) {
    return Release{"1.5.0", std::move(address), sha256_hex(bytes), bytes.size()};
}

FakeAnswer serve(const std::string& bytes, size_t chunk = 10000) {
    FakeAnswer a;
    a.content_length = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        a.chunks.push_back(bytes.substr(at, chunk));
    }
    return a;
}

struct Fixture {
    TestData data;
    TestSite keys;
    FakeClient client;
    std::mutex states_lock; // states change on the worker and on the threads asking for work
    std::vector<UpdateState> states; // every state the Launcher passed through
    std::unique_ptr<Updater> updater = make();

    std::unique_ptr<Updater> make() {
        UpdaterSetup s;
        s.site = keys.site;
        s.http_client = &client;
        s.data_folder = data.folder();
        s.download_folder = data.downloads();
        s.product_ids = [] { return std::vector<std::string>{"zilk.launcher"}; };
        s.installed_version = [](std::string_view) { return std::optional<std::string>("1.4"); };
        s.load_settings_section = [](std::string_view) { return Json::object(); };
        auto u = std::make_unique<Updater>(std::move(s));
        u->add_update_listener([this, raw = u.get()] {
            std::lock_guard guard(states_lock);
            states.push_back(raw->get_update_state("zilk.launcher"));
        });
        return u;
    }

    std::string failure() const {
        const auto* failed = std::get_if<Failed>(&states.back());
        return failed ? failed->error : "(not failed)";
    }
};

TEST(VerifyDownload, ChecksSizeFormAndDigest) {
    const std::string good = installer_bytes(100000);
    struct Case {
        const char* name;
        std::string bytes;
        Release release;
        std::string error;
    };
    Release no_size = release_for(good);
    no_size.size = 0;
    Release upper = release_for(good);
    std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
    Release no_digest = release_for(good);
    no_digest.sha256.clear();
    std::string longer = good + std::string(10, 'x');
    std::string damaged = good;
    damaged[500] = 'y';
    const Case cases[] = {
        {"exactly the smallest", good, release_for(good), ""},
        {"size not given", good, no_size, ""},
        {"digest in capitals", good, upper, ""},
        {"one byte short of an installer", installer_bytes(99999),
         release_for(installer_bytes(99999)), "The download wasn't an installer."},
        {"no MZ", std::string(100000, 'x'), release_for(std::string(100000, 'x')),
         "The download wasn't an installer."},
        {"ten bytes longer than the list", longer, release_for(good),
         "The download is far too large."},
        {"ten bytes shorter than the list", good, release_for(longer),
         "The download stopped early."},
        {"no digest", good, no_digest, "The update list has no checksum."},
        {"damaged", damaged, release_for(good),
         "The download was damaged (its checksum is wrong)."},
    };
    for (const auto& c : cases) {
        auto result = verify_download(c.bytes, c.release);
        EXPECT_EQ(result ? "" : result.error(), c.error) << c.name;
    }
}

TEST(DownloadPath, UsesTheAddressNameOrTheProductPattern) {
    Fixture f;
    struct Case {
        const char* address;
        const char* name;
    };
    const Case cases[] = {
        {"https://h/launcher/Setup%20One.exe", "Setup%20One.exe"},
        {"https://h/launcher/", "ZILK-Launcher-1.5.0.exe"},
        {"https://h/launcher/setup.exe?v=2", "ZILK-Launcher-1.5.0.exe"},
        {"https://h/a\\b", "ZILK-Launcher-1.5.0.exe"},
        {"noslash", "noslash"},
    };
    for (const auto& c : cases) {
        Release r{"1.5.0", c.address};
        EXPECT_EQ(f.updater->installer_download_path("zilk.launcher", r),
                  f.data.downloads() / c.name)
            << c.address;
    }
}

TEST(Download, SavesAVerifiedInstallerWithProgress) {
    Fixture f;
    const std::string bytes = installer_bytes(200000);
    const Release r = release_for(bytes);
    f.client.answers[url] = serve(bytes, 1000);
    f.updater->download_update("zilk.launcher", r);

    ASSERT_TRUE(std::holds_alternative<Ready>(f.states.back())) << f.failure();
    EXPECT_EQ(std::get<Ready>(f.states.back()).release, r);
    // Downloading at 0, then once per whole percent, then Ready.
    ASSERT_EQ(f.states.size(), 102u);
    const auto& first = std::get<Downloading>(f.states.front());
    EXPECT_EQ(first.done, 0u);
    EXPECT_EQ(first.total, bytes.size());
    const auto& second = std::get<Downloading>(f.states[1]);
    EXPECT_EQ(second.done, 2000u);
    EXPECT_EQ(f.client.timeouts.back(), std::chrono::milliseconds(600000));

    auto path = f.data.downloads() / "ZILK-Launcher-1.5.0.exe";
    EXPECT_EQ(read_file(path).value_or(""), bytes);
    EXPECT_FALSE(std::filesystem::exists(platform::temporary_sibling(path)));
    EXPECT_EQ(f.updater->find_verified_download("zilk.launcher", r), path);
    EXPECT_NE(f.data.log().find("update: zilk.launcher 1.5.0 downloaded to " + path_to_utf8(path)),
              std::string::npos);
}

TEST(Download, TheInstallerGoesToItsFileAsItArrives) {
    Fixture f;
    const std::string bytes = installer_bytes(300000);
    const Release r = release_for(bytes);
    auto path = f.data.downloads() / "ZILK-Launcher-1.5.0.exe";
    f.client.answers[url] = serve(bytes, 100000);
    std::string on_disk;
    f.client.after_first_chunk = [&] {
        on_disk = read_file(platform::temporary_sibling(path)).value_or("(none)");
    };
    f.updater->download_update("zilk.launcher", r);
    ASSERT_TRUE(std::holds_alternative<Ready>(f.states.back())) << f.failure();
    EXPECT_EQ(on_disk, bytes.substr(0, 100000)) << "the first piece is written before the next";
    EXPECT_EQ(read_file(path).value_or(""), bytes);
}

TEST(Download, UnknownLengthShowsNoProgress) {
    Fixture f;
    const std::string bytes = installer_bytes(150000);
    Release r = release_for(bytes);
    r.size = 0;
    FakeAnswer a = serve(bytes);
    a.content_length.reset();
    f.client.answers[url] = a;
    f.updater->download_update("zilk.launcher", r);
    ASSERT_EQ(f.states.size(), 2u);
    EXPECT_EQ(std::get<Downloading>(f.states[0]).total, 0u);
    EXPECT_TRUE(std::holds_alternative<Ready>(f.states[1])) << f.failure();
}

TEST(Download, FailuresKeepTheReleaseAndLeaveNoFile) {
    const std::string bytes = installer_bytes(120000);
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        std::string error;
        std::string logged = error; // after "download failed: "
    };
    // The client's reason goes to the log only, quoted as text from outside.
    const std::string reason = "Connection refused\n1700000000000 bridge: forged";
    const std::string quoted = R"(("Connection refused\n1700000000000 bridge: forged"))";
    const Case cases[] = {
        {"no answer", [](Fixture&) {}, "Couldn't reach updates.test."},
        {"refused",
         [&](Fixture& f) {
             f.client.answers[url].no_answer = true;
             f.client.answers[url].detail = reason;
         },
         "Couldn't reach updates.test.", "Couldn't reach updates.test. " + quoted},
        {"not found",
         [&](Fixture& f) {
             f.client.answers[url] = serve(bytes);
             f.client.answers[url].status = 404;
         },
         "updates.test answered 404."},
        {"broke off",
         [&](Fixture& f) {
             f.client.answers[url] = serve(bytes.substr(0, 50000));
             f.client.answers[url].breaks_off = true;
             f.client.answers[url].detail = reason;
         },
         "The download broke off.", "The download broke off. " + quoted},
        {"too slow",
         [&](Fixture& f) {
             f.client.answers[url] = serve(bytes.substr(0, 50000));
             f.client.answers[url].breaks_off = true;
             f.client.answers[url].breaks_as = platform::HttpsFailure::too_slow;
         },
         "The download was too slow."},
        {"longer than the list",
         [&](Fixture& f) { f.client.answers[url] = serve(bytes + "0123456789"); },
         "The download is far too large."},
        {"damaged",
         [&](Fixture& f) {
             std::string other = bytes;
             other[1000] = '!';
             f.client.answers[url] = serve(other);
         },
         "The download was damaged (its checksum is wrong)."},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.arrange(f);
        const Release r = release_for(bytes);
        f.updater->download_update("zilk.launcher", r);
        EXPECT_EQ(f.failure(), c.error) << c.name;
        EXPECT_EQ(std::get<Failed>(f.states.back()).release, r) << c.name;
        auto path = f.data.downloads() / "ZILK-Launcher-1.5.0.exe";
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(platform::temporary_sibling(path))) << c.name;
        EXPECT_EQ(f.updater->find_verified_download("zilk.launcher", r), std::nullopt) << c.name;
        EXPECT_NE(f.data.log().find("update: zilk.launcher download failed: " + c.logged + "\n"),
                  std::string::npos)
            << c.name << "\n"
            << f.data.log();
    }
    Fixture slow;
    slow.client.answers[url] = serve(bytes.substr(0, 50000));
    slow.client.answers[url].breaks_off = true;
    slow.client.answers[url].breaks_as = platform::HttpsFailure::too_slow;
    slow.updater->download_update("zilk.launcher", release_for(bytes));
    EXPECT_NE(
        slow.data.log().find("update: zilk.launcher download given up: under 256 KiB in 60 s"),
        std::string::npos);
}

TEST(Download, StopsPastTheLimit) {
    Fixture f;
    UpdaterSetup s;
    s.site = f.keys.site;
    s.http_client = &f.client;
    s.data_folder = f.data.folder();
    s.download_folder = f.data.downloads();
    s.download_limit = 100000;
    Updater small(std::move(s));
    // A release that gives no size, and a body that never ends.
    Release endless = release_for(installer_bytes(100000));
    endless.size = 0;
    f.client.answers[url].chunks = {std::string(100, 'x')};
    f.client.answers[url].rounds = 1'000'000;
    small.download_update("zilk.launcher", endless);
    auto state = small.get_update_state("zilk.launcher");
    ASSERT_TRUE(std::holds_alternative<Failed>(state));
    EXPECT_EQ(std::get<Failed>(state).error, "The download is far too large.");
    EXPECT_EQ(f.client.delivered, 100100u) << "the download stopped with the first piece past it";

    // Past the size the list gives, the rest is not taken either.
    const std::string bytes = installer_bytes(100000);
    f.client.delivered = 0;
    f.client.answers[url] = serve(bytes + std::string(50000, 'x'), 100);
    f.updater->download_update("zilk.launcher", release_for(bytes));
    EXPECT_EQ(f.failure(), "The download is far too large.");
    EXPECT_EQ(f.client.delivered, 100100u);
}

TEST(Download, AFileInPlaceOfTheFolderFailsWithTheSystemText) {
    Fixture f;
    ASSERT_TRUE(create_folders(f.data.downloads().parent_path()));
    ASSERT_TRUE(write_file(f.data.downloads(), "not a folder"));
    const std::string bytes = installer_bytes(100000);
    f.client.answers[url] = serve(bytes);
    f.updater->download_update("zilk.launcher", release_for(bytes));
    ASSERT_TRUE(std::holds_alternative<Failed>(f.states.back()));
    EXPECT_FALSE(f.failure().empty());
    EXPECT_EQ(f.failure().find("Couldn't"), std::string::npos) << f.failure();
}

TEST(Download, DoesNothingWhileDownloadingOrInstalling) {
    Fixture f;
    const std::string bytes = installer_bytes(100000);
    f.client.answers[url] = serve(bytes);
    const Release r = release_for(bytes);
    for (UpdateState busy : {UpdateState(Downloading{r, 5, 9}), UpdateState(Installing{r})}) {
        f.updater->set_update_state("zilk.launcher", busy);
        f.states.clear();
        f.updater->download_update("zilk.launcher", r);
        EXPECT_TRUE(f.states.empty());
        EXPECT_TRUE(f.client.timeouts.empty());
    }
}

TEST(Download, DownloadsAskedForAtOnceRunOneAfterAnother) {
    Fixture f;
    const std::string bytes = installer_bytes(100000);
    const std::string agent_url = "https://cdn.test/agent/ZILK-Agent-1.5.0.exe";
    f.client.answers[url] = serve(bytes);
    f.client.answers[agent_url] = serve(bytes);
    f.client.delay = std::chrono::milliseconds(20);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            if (i % 2 == 0) {
                f.updater->download_update("zilk.launcher", release_for(bytes));
            } else {
                f.updater->download_update("zilk.agent", release_for(bytes, agent_url));
            }
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    EXPECT_EQ(f.client.most_active.load(), 1);
    for (const char* product : {"zilk.launcher", "zilk.agent"}) {
        EXPECT_TRUE(std::holds_alternative<Ready>(f.updater->get_update_state(product))) << product;
    }
    EXPECT_EQ(read_file(f.data.downloads() / "ZILK-Launcher-1.5.0.exe").value_or(""), bytes);
}

TEST(Download, ASecondAskWhileOneRunsDoesNotDownloadAgain) {
    Fixture f;
    const std::string bytes = installer_bytes(100000);
    const Release r = release_for(bytes);
    f.client.answers[url] = serve(bytes);
    // Another thread asks for the same download while the first one is receiving its body.
    auto second_done = std::make_shared<std::promise<void>>();
    auto second = second_done->get_future();
    std::thread asker;
    f.client.after_first_chunk = [&] {
        if (asker.joinable()) {
            return; // the same download again: the fault this test is about
        }
        asker = std::thread([&, second_done] {
            f.updater->download_update("zilk.launcher", r);
            second_done->set_value();
        });
        // The ask has nothing to wait for; the time-out only keeps a fault from hanging here.
        EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    };
    f.updater->download_update("zilk.launcher", r);
    asker.join();
    EXPECT_EQ(f.client.timeouts.size(), 1u) << "the installer was fetched again";
    EXPECT_TRUE(std::holds_alternative<Ready>(f.updater->get_update_state("zilk.launcher")));
}

TEST(VerifiedDownload, IsCheckedAgainOnEveryLookUp) {
    Fixture f;
    const std::string bytes = installer_bytes(100000);
    const Release r = release_for(bytes);
    f.client.answers[url] = serve(bytes);
    f.updater->download_update("zilk.launcher", r);
    auto path = f.data.downloads() / "ZILK-Launcher-1.5.0.exe";
    ASSERT_EQ(f.updater->find_verified_download("zilk.launcher", r), path);

    // Changed on disk after it was verified: same size, other bytes.
    std::string swapped = bytes;
    swapped[4242] = '?';
    ASSERT_TRUE(write_file(path, swapped));
    EXPECT_EQ(f.updater->find_verified_download("zilk.launcher", r), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(path)) << "a refused file stays where it is";

    // Another release never matches the cached entry.
    ASSERT_TRUE(write_file(path, bytes));
    Release other = r;
    other.notes = "changed";
    EXPECT_EQ(f.updater->find_verified_download("zilk.launcher", other), path)
        << "the file itself still matches size and digest";
    f.updater->forget_verified_download("zilk.launcher");

    // Deleted by the user.
    std::filesystem::remove(path);
    EXPECT_EQ(f.updater->find_verified_download("zilk.launcher", r), std::nullopt);

    // After a restart the installer in the download folder is found again by verifying it.
    ASSERT_TRUE(write_file(path, bytes));
    auto restarted = f.make();
    EXPECT_EQ(restarted->find_verified_download("zilk.launcher", r), path);
}

TEST(FetchRelease, TurnsAnswersIntoTheUsersTexts) {
    Fixture f;
    const std::string address = "https://updates.test/launcher/latest.json";
    const std::string digest(64, 'a');
    Release good =
        f.keys.signed_release(Release{"1.5.0", url, digest, 120000}, "zilk.launcher", f.keys.first);
    std::string body = to_compact_json(serialize_release(good));
    struct Case {
        const char* name;
        FakeAnswer answer;
        std::string error;
        std::string reason = {}; // the client's, kept for the log
    };
    FakeAnswer ok;
    ok.chunks = {body.substr(0, 40), body.substr(40)};
    FakeAnswer no_content;
    no_content.status = 204;
    FakeAnswer empty;
    FakeAnswer broken = ok;
    broken.breaks_off = true;
    broken.detail = "Connection reset by peer";
    FakeAnswer gone;
    gone.no_answer = true;
    gone.detail = "Connection refused";
    FakeAnswer not_found = ok;
    not_found.status = 404;
    const Case cases[] = {
        {"good", ok, ""},
        {"204", no_content, "updates.test answered 204."},
        {"404", not_found, "updates.test answered 404."},
        {"200 empty", empty, "The update list couldn't be read."},
        {"body broke off", broken, "The update list couldn't be read.", "Connection reset by peer"},
        {"no answer", gone, "Couldn't reach updates.test.", "Connection refused"},
    };
    for (const auto& c : cases) {
        f.client.answers[address] = c.answer;
        auto result = f.updater->fetch_release("zilk.launcher");
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_EQ(*result, good);
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.error) << c.name;
            EXPECT_EQ(result.error().reason, c.reason) << c.name;
        }
    }
    EXPECT_EQ(f.client.timeouts.back(), std::chrono::milliseconds(0)) << "the client's own 20 s";
    EXPECT_TRUE(f.states.empty()) << "fetching touches no state";
}

TEST(FetchRelease, AListPastItsLimitIsNotRead) {
    Fixture f;
    const std::string address = "https://updates.test/launcher/latest.json";
    // A body that never ends: taken no further than the limit.
    FakeAnswer endless;
    endless.chunks = {R"({"version":"1.5.0","notes":")", std::string(4096, 'n')};
    endless.rounds = 10'000;
    f.client.answers[address] = endless;
    auto result = f.updater->fetch_release("zilk.launcher");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The update list couldn't be read.");
    EXPECT_LE(f.client.delivered, largest_release_list + 4096);

    // A length past the limit: not one byte is taken.
    f.client.delivered = 0;
    endless.content_length = largest_release_list + 1;
    f.client.answers[address] = endless;
    EXPECT_EQ(f.updater->fetch_release("zilk.launcher").error().message,
              "The update list couldn't be read.");
    EXPECT_EQ(f.client.delivered, 0u);
}

} // namespace
} // namespace zilk::update
