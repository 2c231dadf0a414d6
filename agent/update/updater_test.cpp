#include "agent/update/update_test_support.hpp"
#include "agent/update/updater.hpp"
#include "platform/file_save.hpp"
#include "platform/held_disk_for_tests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace zilk::update {
namespace {

using test::TestData;

struct Registry {
    std::vector<std::string> ids{"zilk.launcher"};
    std::map<std::string, std::string> versions{{"zilk.launcher", "1.2.0"}};
    Json general = Json::object();

    UpdaterSetup setup(const TestData& data) {
        UpdaterSetup s;
        s.data_folder = data.folder();
        s.download_folder = data.downloads();
        s.product_ids = [this] { return ids; };
        s.installed_version = [this](std::string_view id) -> std::optional<std::string> {
            auto it = versions.find(std::string(id));
            return it == versions.end() ? std::nullopt : std::optional(it->second);
        };
        s.load_settings_section = [this](std::string_view) { return general; };
        return s;
    }
};

const Release release{"1.5.0", "https://h/ZILK-Launcher-1.5.0.exe", "ab", 120000};

TEST(UpdateStatus, ReportsEachUpdatableProduct) {
    TestData data;
    Registry reg;
    reg.ids = {"zilk.watcher", "zilk.launcher", "zilk.other"};
    Updater updater(reg.setup(data));
    updater.store_app_handle({"1.4.6", nullptr});
    updater.set_update_state("zilk.launcher", Failed{"The update list is incomplete.", {}});
    EXPECT_EQ(to_compact_json(updater.update_status_json()),
              R"({"auto":true,"checked":null,"products":[)"
              R"({"name":"ZILK Agent","product":"zilk.agent","update":{"state":"idle"},)"
              R"("version":"1.4.6"},)"
              R"({"name":"ZILK Launcher","product":"zilk.launcher","update":{"error":)"
              R"("The update list is incomplete.","release":null,"state":"failed"},)"
              R"("version":"1.2.0"}],"supported":true})");

    // Before the application handle the agent has no version; without the Launcher in the
    // registry only the agent is listed.
    Updater early(reg.setup(data));
    reg.ids = {"zilk.watcher"};
    Json status = early.update_status_json();
    ASSERT_EQ(status["products"].size(), 1u);
    EXPECT_TRUE(status["products"][0]["version"].is_null());
}

TEST(UpdateStatus, AutoIsFalseOnlyForAJsonFalse) {
    TestData data;
    Registry reg;
    Updater updater(reg.setup(data));
    struct Case {
        Json general;
        bool want;
    };
    const Case cases[] = {
        {Json::object(), true},
        {Json{{"autoUpdate", false}}, false},
        {Json{{"autoUpdate", "false"}}, true},
        {Json{{"autoUpdate", nullptr}}, true},
        {Json{{"autoUpdate", 0}}, true},
    };
    for (const auto& c : cases) {
        reg.general = c.general;
        EXPECT_EQ(updater.update_status_json()["auto"], c.want) << c.general.dump();
    }
}

TEST(UpdateStatus, CheckedIsCopiedFromUpdateJson) {
    TestData data;
    Registry reg;
    Updater updater(reg.setup(data));
    updater.save_update_file(Json{{"checked", "yesterday"}});
    EXPECT_EQ(updater.update_status_json()["checked"], "yesterday");
    ASSERT_TRUE(write_file(data.folder() / "update.json", "[]"));
    EXPECT_TRUE(updater.update_status_json()["checked"].is_null());
}

TEST(UpdateState, StatesCarryTheirFields) {
    EXPECT_EQ(to_compact_json(update_state_json(Downloading{release, 10, 200})),
              R"({"done":10,"release":{"kid":"","notes":"","sha256":"ab","sig":"","size":120000,)"
              R"("url":"https://h/ZILK-Launcher-1.5.0.exe","version":"1.5.0"},)"
              R"("state":"downloading","total":200})");
    EXPECT_EQ(update_state_json(Failed{"x", release})["release"]["version"], "1.5.0");
    EXPECT_EQ(update_state_json(UpToDate{}), Json({{"state", "upToDate"}}));
    EXPECT_EQ(update_state_json(Ready{release})["state"], "ready");
    EXPECT_EQ(update_state_json(Installing{release})["state"], "installing");
    EXPECT_EQ(update_state_json(Available{release})["state"], "available");
    EXPECT_EQ(update_state_json(Checking{}), Json({{"state", "checking"}}));
}

TEST(UpdateState, ChangesReachThePagesThenTheListeners) {
    TestData data;
    Registry reg;
    Updater updater(reg.setup(data));
    std::vector<std::string> seen;
    updater.add_update_listener([&] { seen.push_back("listener"); });

    updater.set_update_state("zilk.agent", Checking{});
    EXPECT_EQ(seen, std::vector<std::string>{"listener"}) << "no event before the handle";

    updater.store_app_handle({"1.4.6", [&](const Json& status) {
                                  seen.push_back(status["products"][0]["update"]["state"]);
                              }});
    updater.store_app_handle({"9.9.9", nullptr}); // the first handle stays
    seen.clear();
    updater.set_update_state("zilk.agent", UpToDate{});
    EXPECT_EQ(seen, (std::vector<std::string>{"upToDate", "listener"}));
    EXPECT_TRUE(std::holds_alternative<UpToDate>(updater.get_update_state("zilk.agent")));
    EXPECT_TRUE(std::holds_alternative<Idle>(updater.get_update_state("zilk.launcher")));
}

// Two threads change a state side by side (the worker's download, the save that turned automatic
// updates on): whichever is told first, the pages are told the newest state last. The first
// telling is held on its way to the pages while the other thread changes the state; each round
// lets go once the change is made.
TEST(UpdateState, ThePagesAreToldTheNewestStateLastWhenTwoThreadsChangeIt) {
    TestData data;
    Registry reg;
    Updater updater(reg.setup(data));
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> told;
    bool holding = false;
    bool let_go = false;
    updater.store_app_handle({"1.4.6", [&](const Json& status) {
                                  std::unique_lock guard(lock);
                                  if (holding) {
                                      holding = false;
                                      changed.notify_all();
                                      changed.wait(guard, [&] { return let_go; });
                                  }
                                  told.push_back(status["products"][0]["update"]["state"]);
                              }});
    const auto state_now = [&] {
        return std::string(updater.update_status_json()["products"][0]["update"]["state"]);
    };
    for (int round = 0; round < 50; ++round) {
        {
            std::lock_guard guard(lock);
            told.clear();
            holding = true;
            let_go = false;
        }
        std::thread first([&] { updater.set_update_state("zilk.agent", Checking{}); });
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return !holding; });
        }
        std::thread second([&] { updater.set_update_state("zilk.agent", UpToDate{}); });
        while (state_now() != "upToDate") {
            std::this_thread::yield();
        }
        {
            std::lock_guard guard(lock);
            let_go = true;
        }
        changed.notify_all();
        first.join();
        second.join();
        EXPECT_EQ(told, (std::vector<std::string>{"checking", "upToDate"})) << "round " << round;
    }
}

TEST(UpdateFile, AnnouncesUpdatedProductsAndRecordsTheirVersions) {
    struct Case {
        const char* name;
        const char* file_before; // nullptr: no file
        std::optional<std::string> notice;
        const char* file_after;
    };
    const Case cases[] = {
        {"first run", nullptr, std::nullopt,
         "{\n  \"seen\": {\n    \"zilk.agent\": \"1.4.6\",\n    \"zilk.launcher\": \"1.2.0\"\n"
         "  }\n}"},
        {"agent updated", R"({"seen":{"zilk.agent":"1.4.5","zilk.launcher":"1.2.0"},"x":[1]})",
         "ZILK Agent updated to 1.4.6",
         "{\n  \"seen\": {\n    \"zilk.agent\": \"1.4.6\",\n    \"zilk.launcher\": \"1.2.0\"\n"
         "  },\n  \"x\": [\n    1\n  ]\n}"},
        {"both updated", R"({"seen":{"zilk.agent":"v1.4","zilk.launcher":"1.1.9"}})",
         "ZILK Agent updated to 1.4.6 \u00B7 ZILK Launcher updated to 1.2.0", nullptr},
        {"downgrade and equal", R"({"seen":{"zilk.agent":"1.5.0","zilk.launcher":"1.2.0"}})",
         std::nullopt, nullptr},
        {"seen not an object", R"({"seen":["zilk.agent"],"checked":5})", std::nullopt,
         "{\n  \"checked\": 5,\n  \"seen\": {\n    \"zilk.agent\": \"1.4.6\",\n"
         "    \"zilk.launcher\": \"1.2.0\"\n  }\n}"},
        {"version not a text", R"({"seen":{"zilk.agent":145}})", std::nullopt, nullptr},
        {"not an object", "[]", std::nullopt, nullptr},
        {"not JSON", "{seen", std::nullopt,
         "{\n  \"seen\": {\n    \"zilk.agent\": \"1.4.6\",\n    \"zilk.launcher\": \"1.2.0\"\n"
         "  }\n}"},
    };
    for (const auto& c : cases) {
        TestData data;
        Registry reg;
        if (c.file_before) {
            ASSERT_TRUE(create_folders(data.folder()));
            ASSERT_TRUE(write_file(data.folder() / "update.json", c.file_before));
        }
        Updater updater(reg.setup(data));
        updater.store_app_handle({"1.4.6", nullptr});
        updater.announce_updated_products();
        EXPECT_EQ(updater.take_pending_update_notice(), c.notice) << c.name;
        EXPECT_EQ(updater.take_pending_update_notice(), std::nullopt) << c.name;
        Json after = updater.load_update_file();
        EXPECT_EQ(after["seen"]["zilk.agent"], "1.4.6") << c.name;
        EXPECT_EQ(after["seen"]["zilk.launcher"], "1.2.0") << c.name;
        if (c.file_after) {
            EXPECT_EQ(data.update_file(), c.file_after) << c.name;
        }
        bool logged = data.log().find("update: will say \"" + c.notice.value_or("") +
                                      "\" when a plugin connects") != std::string::npos;
        EXPECT_EQ(logged, c.notice.has_value()) << c.name;
    }
}

TEST(UpdateFile, ProductWithoutVersionKeepsItsSeenEntry) {
    TestData data;
    Registry reg;
    reg.versions.clear(); // the Launcher is listed without a version
    ASSERT_TRUE(create_folders(data.folder()));
    ASSERT_TRUE(write_file(data.folder() / "update.json", R"({"seen":{"zilk.launcher":"1.0"}})"));
    Updater updater(reg.setup(data)); // and no application handle: no agent version either
    updater.announce_updated_products();
    EXPECT_EQ(updater.load_update_file(), Json::parse(R"({"seen":{"zilk.launcher":"1.0"}})"));
    EXPECT_EQ(updater.take_pending_update_notice(), std::nullopt);
}

// update.json is written off the thread that changes it, and only when its content changes: a
// start with nothing new writes nothing. A change made while the last is still being written
// builds on it.
TEST(UpdateFile, IsWrittenThroughTheSaverOnlyWhenItChanges) {
    TestData data;
    Registry reg;
    std::atomic<int> writes = 0;
    auto counting = std::make_shared<platform::FileSaver>(
        [&writes](const std::filesystem::path& path, std::string_view bytes) {
            ++writes;
            return platform::save_file_atomic(path, bytes);
        });
    auto start = [&] {
        UpdaterSetup setup = reg.setup(data);
        setup.saver = counting;
        Updater updater(std::move(setup));
        updater.store_app_handle({"1.4.6", nullptr});
        updater.announce_updated_products();
        counting->wait_idle();
        return updater.take_pending_update_notice();
    };
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_EQ(writes, 1) << "a start with nothing new wrote update.json";
    reg.versions["zilk.launcher"] = "1.3.0";
    EXPECT_EQ(start(), "ZILK Launcher updated to 1.3.0");
    EXPECT_EQ(writes, 2);

    zilk::test::HeldDisk disk;
    auto held = std::make_shared<platform::FileSaver>(disk.save());
    UpdaterSetup setup = reg.setup(data);
    setup.saver = held;
    Updater updater(std::move(setup));
    disk.hold();
    updater.store_pending_release("zilk.launcher", release);
    ASSERT_TRUE(disk.wait_begun(1)) << "update.json was never written";
    updater.store_pending_release("zilk.agent", release);
    EXPECT_EQ(updater.load_update_file()["pending"].size(), 2u);
    disk.let_go();
    held->wait_idle();
    Json written = Json::parse(disk.file(data.folder() / "update.json").value_or("{}"));
    EXPECT_EQ(written["pending"]["zilk.launcher"], serialize_release(release));
    EXPECT_EQ(written["pending"]["zilk.agent"], serialize_release(release));
    EXPECT_EQ(written["seen"]["zilk.launcher"], "1.3.0");
}

TEST(UpdateFile, PendingReleasesAreStoredAndRemoved) {
    TestData data;
    Registry reg;
    Updater updater(reg.setup(data));
    updater.save_update_file(Json{{"pending", "junk"}, {"checked", 1}});
    updater.store_pending_release("zilk.launcher", release);
    Json file = updater.load_update_file();
    EXPECT_EQ(file["pending"]["zilk.launcher"], serialize_release(release));
    EXPECT_EQ(file["checked"], 1);
    updater.store_pending_release("zilk.launcher", std::nullopt);
    EXPECT_EQ(updater.load_update_file()["pending"], Json::object());
}

std::string writer_key(int w) {
    std::string key = "writer";
    key += static_cast<char>('0' + w);
    return key;
}

TEST(UpdateFile, ConcurrentWritersKeepEachOthersChanges) {
    TestData data;
    Registry reg;
    Updater updater(reg.setup(data));
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 25; ++i) {
                updater.change_update_file(
                    [&](Json& file) { file[writer_key(w)][std::to_string(i)] = i; });
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    Json file = updater.load_update_file();
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(file[writer_key(w)].size(), 25u) << w;
    }
}

TEST(UpdateFile, AFailedSaveIsLoggedAndKeepsTheOldFile) {
    TestData data;
    Registry reg;
    Updater updater(reg.setup(data));
    updater.save_update_file(Json{{"checked", 1}});
    // A folder where the temporary file would go makes the save fail.
    ASSERT_TRUE(create_folders(data.folder() / "update.json.tmp"));
    updater.save_update_file(Json{{"checked", 2}});
    EXPECT_EQ(updater.load_update_file()["checked"], 1);
    EXPECT_NE(data.log().find("update: can't save update.json: "), std::string::npos);
}

TEST(UpdateWorker, RunsJobsOneAfterAnotherInOrder) {
    UpdateWorker worker;
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 20; ++i) {
        worker.post([&, i] {
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    worker.run_and_wait([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 20u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_THROW(worker.run_and_wait([] { throw std::runtime_error("broken"); }),
                 std::runtime_error);
    int after = 0;
    EXPECT_TRUE(worker.run_and_wait([&] { after = 1; }));
    EXPECT_EQ(after, 1);
}

TEST(UpdateWorker, GoingAwayReleasesWhoeverWaitsForAJobNotYetStarted) {
    auto owner = std::make_unique<UpdateWorker>();
    UpdateWorker* worker = owner.get();
    std::promise<void> started;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    ASSERT_TRUE(worker->post([&started, opened] {
        started.set_value();
        opened.wait();
    }));
    started.get_future().wait();

    // One thread waits for a job queued behind the one under way while another ends the
    // worker; whichever comes first, the waiter hears that its job did not run.
    auto answer = std::make_shared<std::promise<bool>>();
    auto answered = answer->get_future();
    auto queued_ran = std::make_shared<std::atomic<bool>>(false);
    std::thread waiter([answer, worker, queued_ran] {
        answer->set_value(worker->run_and_wait([queued_ran] { *queued_ran = true; }));
    });
    std::thread ender([&owner] { owner.reset(); });
    bool released = answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    gate.set_value();
    ender.join();
    if (!released) {
        waiter.detach(); // blocked for good: the fault this test is about
        FAIL() << "run_and_wait still waits for a job that will never run";
    }
    waiter.join();
    EXPECT_FALSE(answered.get());
    EXPECT_FALSE(*queued_ran);
}

} // namespace
} // namespace zilk::update
