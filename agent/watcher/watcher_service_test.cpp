#include "agent/watcher/watcher_service.hpp"

#include "agent/core/settings_store.hpp"
#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/project_watch.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/test_tree.hpp"
#include "agent/watcher/watcher_messages.hpp"
#include "agent/watcher/watcher_tick.hpp"
#include "platform/file_save.hpp"
#include "platform/held_disk_for_tests.hpp"
#include "platform/log_capture.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zilk::watcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::movie_bytes;
using test::put_file;

class FakeEvents final : public platform::FolderEvents {
public:
    explicit FakeEvents(std::shared_ptr<std::optional<std::string>> lost,
                        std::optional<platform::FolderIdentity> watched = std::nullopt)
        : lost_(std::move(lost)) {
        set_watched(watched);
    }
    std::optional<std::string> lost() const override { return *lost_; }

private:
    std::shared_ptr<std::optional<std::string>> lost_;
};

struct Sent {
    uint64_t connection;
    Json message;
};

class Service : public ::testing::Test {
protected:
    Service() : service(make_context(), std::make_shared<WatcherChannel>()) {
        fs::create_directories(dir.path() / "Jobs" / "A");
        footage = dir.path() / "Jobs" / "Footage";
        fs::create_directories(footage);
    }

    WatcherContext make_context() {
        WatcherContext c;
        c.clock = clock;
        c.wall_seconds = [this] { return wall; };
        c.send = [this](uint64_t connection, const Json& m) { sent.push_back({connection, m}); };
        c.set_status = [this](std::optional<std::string> line) { statuses.push_back(line); };
        c.settings = std::make_shared<core::SettingsStore>(
            [this] { return dir.path() / "settings.json"; }, [](std::string_view) {});
        c.environment = [](std::string_view) { return std::nullopt; };
        c.is_folder = existing_folder_probe();
        c.start_live =
            [this](const fs::path& folder, bool recursive,
                   std::function<void()> on) -> Result<std::unique_ptr<platform::FolderEvents>> {
            live_starts.push_back({folder, recursive});
            on_event = std::move(on);
            if (live_fails) {
                return fail("no events here");
            }
            // The folder that real events would follow.
            auto watched = platform::folder_identity(folder);
            if (on_live_start) {
                on_live_start(folder);
            }
            return std::make_unique<FakeEvents>(live_lost,
                                                watched ? std::optional(*watched) : std::nullopt);
        };
        c.snapshot_folder = dir.path() / "snapshots";
        c.style = native_path_style();
        return c;
    }

    Json folder_json(const std::string& id, const fs::path& path, Json extra = Json::object()) {
        Json f = {{"id", id}, {"path", path_to_utf8(path)}, {"settleSeconds", 0}};
        f.update(extra);
        return f;
    }
    Json watch_message(Json folders, const std::string& guid = "g1",
                       const std::string& name = "Film") {
        return {{"type", "watchProject"},
                {"project",
                 {{"guid", guid},
                  {"name", name},
                  {"path", path_to_utf8(dir.path() / "Jobs" / "A" / "Film.prproj")}}},
                {"folders", std::move(folders)}};
    }
    void tick(std::chrono::milliseconds after = 0ms) {
        clock->advance(after);
        tick_watched_folders(service, clock->now());
    }
    // How often each file was offered to a connection, catch-ups included unless `live_only`.
    // A catch-up offers every file the folder recorded, for the plug-in to import what the
    // project lacks; a live offer is of a file the folder had not recorded.
    std::map<std::string, int> offered_to(uint64_t connection, bool live_only = false) {
        std::map<std::string, int> counts;
        for (const Sent& s : sent) {
            if (s.connection == connection && s.message["type"] == "import" &&
                !(live_only && s.message.value("catchUp", false))) {
                for (const Json& file : s.message["files"]) {
                    ++counts[file["rel"].get<std::string>()];
                }
            }
        }
        return counts;
    }
    std::vector<Json> of_type(const std::string& type) {
        std::vector<Json> out;
        for (const Sent& s : sent) {
            if (s.message["type"] == type) {
                out.push_back(s.message);
            }
        }
        return out;
    }

    zilk::test::TempDir dir;
    zilk::test::LogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    uint64_t wall = 1'700'000'000;
    std::vector<Sent> sent;
    std::vector<std::optional<std::string>> statuses;
    std::vector<std::pair<fs::path, bool>> live_starts;
    std::function<void()> on_event;
    std::function<void(const fs::path&)> on_live_start; // runs as events begin
    bool live_fails = false;
    std::shared_ptr<std::optional<std::string>> live_lost =
        std::make_shared<std::optional<std::string>>();
    fs::path footage;
    std::mutex sent_lock_; // for tests whose messages go out from the saver's writers
    WatcherService service;
};

TEST_F(Service, JoinSendsOneCatchUpThenOnlyWhatChanges) {
    watch_project(service, 7, watch_message(Json::array({folder_json("f1", footage)})));
    tick();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].connection, 7u);
    EXPECT_EQ(sent[0].message, Json({{"type", "import"},
                                     {"project", "g1"},
                                     {"folderId", "f1"},
                                     {"files", Json::array()},
                                     {"catchUp", true}}));
    EXPECT_EQ(sent[1].message["state"], "watching");
    EXPECT_EQ(sent[1].message["live"], true);
    EXPECT_EQ(sent[1].message["resolvedBy"], "saved");
    EXPECT_EQ(statuses, (std::vector<std::optional<std::string>>{"Watcher: watching 1 folder"}));

    // The same message again: no new folder, no new catch-up, and quiet ticks send nothing.
    watch_project(service, 7, watch_message(Json::array({folder_json("f1", footage)})));
    tick(31s);
    tick(31s);
    EXPECT_EQ(service.folders.size(), 1u);
    EXPECT_EQ(sent.size(), 2u);

    put_file(footage / "a.mov", movie_bytes());
    put_file(footage / "sub" / "b.mov", movie_bytes(100));
    handle_watcher_command(service, FolderChanged{service.folders[0].key});
    tick();
    auto imports = of_type("import");
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[1]["catchUp"], false);
    EXPECT_EQ(imports[1]["files"].size(), 2u);
    EXPECT_EQ(of_type("folderDirs").back()["dirs"], Json::array({"sub"}));
    EXPECT_TRUE(fs::exists(service.folders[0].snapshot_file));

    // The only subscription goes: the folder and the status line go with it.
    handle_watcher_command(service, UnwatchProject{7, std::nullopt});
    tick();
    EXPECT_TRUE(service.folders.empty());
    EXPECT_EQ(statuses.back(), std::nullopt);
}

TEST_F(Service, FoldersAreSharedByIdentityAndBySnapshotName) {
    watch_project(service, 1, watch_message(Json::array({folder_json("f1", footage)})));
    watch_project(service, 2, watch_message(Json::array({folder_json("f1", footage)}), "g2"));
    EXPECT_EQ(service.folders.size(), 1u);
    EXPECT_EQ(service.folders[0].subscriptions.size(), 2u);

    // Another settle time is another folder with its own snapshot.
    watch_project(
        service, 3,
        watch_message(Json::array({folder_json("f1", footage, {{"settleSeconds", 2}})}), "g3"));
    ASSERT_EQ(service.folders.size(), 2u);
    EXPECT_NE(service.folders[0].snapshot_file, service.folders[1].snapshot_file);

    // Settle times that differ below a millisecond share a snapshot name: one folder.
    watch_project(
        service, 4,
        watch_message(Json::array({folder_json("f1", footage, {{"settleSeconds", 2.0000001}})}),
                      "g4"));
    EXPECT_EQ(service.folders.size(), 2u);

    WatchedFolder upper;
    upper.settings.path = "/Media/Shoot";
    FolderConfig lower = upper.settings;
    lower.path = "/media/shoot/";
    EXPECT_TRUE(same_folder_identity(upper, lower, std::nullopt, PathStyle::posix));
    lower.subfolders = false;
    EXPECT_FALSE(same_folder_identity(upper, lower, std::nullopt, PathStyle::posix));

    // Where both folders' identities are known, they decide.
    WatchedFolder linked;
    linked.settings.path = "/media/a";
    linked.identity = platform::FolderIdentity{1, 0, 7};
    FolderConfig other = linked.settings;
    other.path = "/media/b";
    EXPECT_TRUE(
        same_folder_identity(linked, other, platform::FolderIdentity{1, 0, 7}, PathStyle::posix));
    other.path = "/media/x/../a";
    EXPECT_FALSE(
        same_folder_identity(linked, other, platform::FolderIdentity{1, 0, 8}, PathStyle::posix));
}

TEST_F(Service, RefusesFoldersBeyondTheLimits) {
    service.context.limits.folders_per_connection = 2;
    service.context.limits.folders_in_all = 3;
    Json folders = Json::array();
    for (int i = 0; i < 4; ++i) {
        fs::create_directories(footage / std::to_string(i));
        folders.push_back(folder_json(fmt::format("f{}", i), footage / std::to_string(i)));
    }
    watch_project(service, 1, watch_message(folders));
    EXPECT_EQ(service.folders.size(), 2u);
    std::reverse(folders.begin(), folders.end());
    watch_project(service, 2, watch_message(folders, "g2"));
    EXPECT_EQ(service.folders.size(), 3u); // two shared, one more allowed in all
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "watcher: refused 2 folder(s) of project Film: at most 2 per connection "
                        "and 3 in all"),
              lines.end());
}

// Projects are kept whole until they go, and handled again on every reload: a program that
// says it is the plug-in cannot make them grow without end.
TEST_F(Service, ProjectsBeyondTheLimitsAreRefusedAndNotKept) {
    service.context.limits.projects_per_connection = 2;
    service.context.limits.projects_in_all = 3;
    auto project = [&](uint64_t connection, const std::string& guid) {
        watch_project(service, connection,
                      watch_message(Json::array({folder_json("f1", footage)}), guid, "P" + guid));
    };
    using Keys = std::vector<std::pair<uint64_t, std::string>>;
    auto kept = [&] {
        Keys keys;
        for (const auto& [key, message] : service.stored_messages) {
            keys.push_back(key);
        }
        return keys;
    };
    project(1, "a");
    project(1, "b");
    project(1, "c"); // the connection's third
    project(1, "a"); // a project already kept may always send its message again
    project(2, "d");
    project(2, "e"); // the fourth in all
    EXPECT_EQ(kept(), (Keys{{1, "a"}, {1, "b"}, {2, "d"}}));
    ASSERT_EQ(service.folders.size(), 1u);
    EXPECT_EQ(service.folders[0].subscriptions.size(), 3u);
    auto lines = log.lines();
    for (const char* refused : {"Pc", "Pe"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             fmt::format("watcher: refused project {}: at most 2 projects per "
                                         "connection and 3 in all",
                                         refused)),
                  1)
            << refused;
    }

    // A project that goes makes room; a reload handles only the projects kept.
    handle_watcher_command(service, UnwatchProject{1, std::string("a")});
    project(2, "e");
    EXPECT_EQ(kept(), (Keys{{1, "b"}, {2, "d"}, {2, "e"}}));
    handle_watcher_command(service, ReloadPathContext{});
    EXPECT_EQ(service.folders[0].subscriptions.size(), 3u);
    EXPECT_EQ(of_type("machine").size(), 2u);
}

// Sync now passes, at the next tick, every folder of the project it names (of every project of
// its connection when it names none), and no folder that only others watch.
TEST_F(Service, SyncNowPassesEveryFolderOfItsProjectsAndNoOther) {
    struct Case {
        const char* name;
        std::optional<std::string> project;
        std::set<std::string> passed; // "project folderId"
    };
    const Case cases[] = {
        {"one project", "g1", {"g1 f0", "g1 f1", "g1 f2"}},
        {"every project of the connection", std::nullopt, {"g1 f0", "g1 f1", "g1 f2", "g2 f0"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = footage / std::to_string(round++);
        auto folders = [&](const std::string& guid, int count) {
            Json list = Json::array();
            for (int i = 0; i < count; ++i) {
                fs::create_directories(root / guid / std::to_string(i));
                list.push_back(folder_json(fmt::format("f{}", i), root / guid / std::to_string(i)));
            }
            return list;
        };
        watch_project(service, 1, watch_message(folders("g1", 3)));
        watch_project(service, 1, watch_message(folders("g2", 1), "g2"));
        watch_project(service, 2, watch_message(folders("g3", 1), "g3"));
        tick(); // the catch-ups; the next timed passes are 30 s away
        ASSERT_EQ(service.folders.size(), 5u);
        for (const WatchedFolder& folder : service.folders) {
            put_file(path_from_utf8(folder.settings.path) / "a.mov", movie_bytes());
        }
        sent.clear();
        handle_watcher_command(service, SyncNow{1, c.project});
        tick();
        std::set<std::string> passed;
        for (const Json& import : of_type("import")) {
            EXPECT_EQ(import["files"].size(), 1u) << import;
            passed.insert(fmt::format("{} {}", import["project"].get<std::string>(),
                                      import["folderId"].get<std::string>()));
        }
        EXPECT_EQ(passed, c.passed);
        handle_watcher_command(service, UnwatchProject{1, std::nullopt});
        handle_watcher_command(service, UnwatchProject{2, std::nullopt});
        ASSERT_TRUE(service.folders.empty());
    }
}

// A connection's folder limit counts the folders its projects hold now: its projects share it,
// a project sent again counts its own folders once, and one unwatched gives its folders back, so
// a host that opens and closes projects in turn is never refused their folders early.
TEST_F(Service, AConnectionsFolderLimitCountsWhatItsProjectsHoldNow) {
    using Held = std::map<std::string, size_t>; // folders watched, by project
    struct Case {
        const char* name;
        std::vector<std::string> steps; // "+g" watches project g, "-g" unwatches it
        Held held;
    };
    const Case cases[] = {
        {"two projects share the limit", {"+a", "+b"}, {{"a", 3}, {"b", 1}}},
        {"a project sent again", {"+a", "+a"}, {{"a", 3}}},
        {"projects opened and closed in turn", {"+a", "-a", "+b", "-b", "+c"}, {{"c", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
        service.context.limits.folders_per_connection = 4;
        for (const std::string& step : c.steps) {
            const std::string guid = step.substr(1);
            if (step[0] == '-') {
                handle_watcher_command(service, UnwatchProject{1, guid});
                continue;
            }
            Json folders = Json::array(); // three folders of its own
            for (int i = 0; i < 3; ++i) {
                fs::create_directories(footage / guid / std::to_string(i));
                folders.push_back(
                    folder_json(fmt::format("f{}", i), footage / guid / std::to_string(i)));
            }
            watch_project(service, 1, watch_message(folders, guid));
        }
        Held held;
        for (const WatchedFolder& folder : service.folders) {
            for (const FolderSubscription& sub : folder.subscriptions) {
                ++held[sub.project];
            }
        }
        EXPECT_EQ(held, c.held);
    }
}

// A quit that comes amid a reload of many stored projects ends the reload at the project under
// way: the agent's end does not wait for the projects left, which stay as they were.
TEST_F(Service, AReloadStopsAtAQuitAmidIt) {
    constexpr int projects = 30;
    for (int i = 0; i < projects; ++i) {
        watch_project(service, 1,
                      watch_message(Json::array({folder_json("f1", footage)}),
                                    fmt::format("g{:02}", i), fmt::format("P{:02}", i)));
    }
    ASSERT_EQ(service.folders.size(), 1u);
    ASSERT_EQ(service.folders[0].subscriptions.size(), size_t{projects});
    const size_t before = log.lines().size();
    int looked_up = 0;
    service.context.folder_identity =
        [&, system = service.context.folder_identity](const fs::path& path) {
            if (++looked_up == 1) {
                service.sender->close(); // the agent quits amid the reload's first project
            }
            return system(path);
        };
    handle_watcher_command(service, ReloadPathContext{});

    auto lines = log.lines();
    const auto handled = std::count_if(lines.begin() + before, lines.end(), [](const auto& line) {
        return line.starts_with("watcher: project ");
    });
    EXPECT_EQ(handled, 1) << fmt::format("{}",
                                         fmt::join(lines.begin() + before, lines.end(), "\n"));
    EXPECT_EQ(looked_up, 1);
    ASSERT_EQ(service.folders.size(), 1u);
    EXPECT_EQ(service.folders[0].subscriptions.size(), size_t{projects});
}

// On Windows a folder saved on a Mac, or as a bare name, has no root here: it keeps its saved
// path, is attached like any other and reported offline, prompting a path mapping. It is never
// looked at, since the system would take it from the agent's working folder.
TEST_F(Service, AFolderWithoutARootHereIsOfflineUnderWindowsRules) {
    service.context.style = PathStyle::windows;
    std::vector<std::string> asked;
    service.context.is_folder = [&](std::string_view path) {
        asked.emplace_back(path);
        return path == "D:\\Media\\Shoot";
    };
    const std::vector<std::string> saved = {"/Volumes/Media/Shoot", "Shoot", "Z:\\Gone"};
    Json folders = Json::array();
    for (const std::string& path : saved) {
        folders.push_back({{"id", path}, {"path", path}});
    }
    watch_project(service, 1, watch_message(folders));
    ASSERT_EQ(service.folders.size(), 3u);
    EXPECT_EQ(asked, std::vector<std::string>{"Z:\\Gone"});
    ASSERT_EQ(live_starts.size(), 1u); // only the folder with a root is watched for changes
    tick();
    auto states = of_type("folderState");
    ASSERT_EQ(states.size(), 3u);
    for (size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(states[i]["folderId"], saved[i]);
        EXPECT_EQ(states[i]["state"], "offline") << saved[i];
        EXPECT_EQ(states[i]["resolvedBy"], "none") << saved[i];
        EXPECT_EQ(states[i]["path"], saved[i]);
    }
    EXPECT_TRUE(of_type("import").empty());
    EXPECT_EQ(statuses.back(), "Watcher: watching 3 folders, 3 not found");
    tick(5s); // polled, and nothing to write while nothing is found
    EXPECT_FALSE(fs::exists(dir.path() / "snapshots"));

    // The mapping the user then adds finds it.
    ASSERT_TRUE(service.context.settings->update("watcher", [](Json& section) {
        section["pathMappings"] = Json::array({{{"from", "/Volumes/Media"}, {"to", "D:\\Media"}}});
    }));
    handle_watcher_command(service, ReloadPathContext{});
    ASSERT_EQ(service.folders.size(), 3u);
    EXPECT_EQ(service.folders.back().settings.path, "D:\\Media\\Shoot");
    EXPECT_EQ(service.folders.back().subscriptions[0].resolved_by, "mapping");
}

// The same folder written as "Footage", "Footage/", "Footage/./", "sub/../Footage" (or reached
// through a link) is one watched folder, scanned once with one snapshot; each of its
// subscribers still gets its own messages.
TEST_F(Service, OneFolderUnderSeveralSpellingsIsWatchedOnce) {
    fs::create_directories(dir.path() / "Jobs" / "sub");
    put_file(footage / "a.mov", movie_bytes());
    const std::string jobs = path_to_utf8(dir.path() / "Jobs");
    std::vector<std::string> spellings = {jobs + "/Footage", jobs + "/Footage/",
                                          jobs + "/Footage/./", jobs + "/sub/../Footage"};
#ifndef _WIN32
    fs::create_directory_symlink(footage, dir.path() / "Jobs" / "link");
    spellings.push_back(jobs + "/link");
#endif
    Json folders = Json::array();
    for (size_t i = 0; i < spellings.size(); ++i) {
        folders.push_back(folder_json(fmt::format("f{}", i), path_from_utf8(spellings[i])));
    }
    watch_project(service, 1, watch_message(folders));
    ASSERT_EQ(service.folders.size(), 1u);
    EXPECT_EQ(service.folders[0].subscriptions.size(), spellings.size());
    EXPECT_EQ(service.folders[0].settings.path,
              normal_folder_text(spellings[0], service.context.style));
    EXPECT_EQ(live_starts.size(), 1u);
    tick();
    std::set<std::string> caught_up;
    for (const Json& message : of_type("import")) {
        EXPECT_EQ(message["files"].size(), 1u);
        caught_up.insert(message["folderId"].get<std::string>());
    }
    EXPECT_EQ(caught_up.size(), spellings.size());
    EXPECT_EQ(std::count_if(fs::directory_iterator(dir.path() / "snapshots"),
                            fs::directory_iterator(),
                            [](const fs::directory_entry& e) { return e.is_regular_file(); }),
              1);
}

TEST_F(Service, UnderWindowsRulesEverySpellingOfAFolderIsOne) {
    service.context.style = PathStyle::windows;
    service.context.is_folder = [](std::string_view path) {
        return path.starts_with("D:") || path.starts_with("d:");
    };
    service.context.folder_identity = [](const fs::path&) -> Result<platform::FolderIdentity> {
        return fail("no identity here");
    };
    Json folders = Json::array();
    int id = 0;
    for (const char* spelling :
         {"D:\\Media\\Footage", "d:/media/FOOTAGE/", "D:\\Media\\Footage\\.\\",
          "D:\\Media\\sub\\..\\Footage", "D:\\Media\\\\Footage"}) {
        folders.push_back({{"id", fmt::format("f{}", id++)}, {"path", spelling}});
    }
    folders.push_back({{"id", "other"}, {"path", "D:\\Media\\sub"}});
    watch_project(service, 1, watch_message(folders));
    ASSERT_EQ(service.folders.size(), 2u);
    EXPECT_EQ(service.folders[0].settings.path, "D:\\Media\\Footage");
    EXPECT_EQ(service.folders[0].subscriptions.size(), 5u);
}

// A folder whose filter cannot be built is never scanned; every subscriber is told why, a
// paused one too, and told once.
TEST_F(Service, AFilterThatCannotBeBuiltIsAnErrorForEverySubscriber) {
    put_file(footage / "a.mov", movie_bytes());
    const Json bad = {{"ignoreFiles", Json::array({"fine", "/a{2,1}/"})}};
    Json paused = bad;
    paused["paused"] = true;
    watch_project(service, 1, watch_message(Json::array({folder_json("f1", footage, bad)})));
    watch_project(service, 2,
                  watch_message(Json::array({folder_json("f2", footage, paused)}), "g2"));
    ASSERT_EQ(service.folders.size(), 1u);
    EXPECT_FALSE(service.folders[0].scanner);
    EXPECT_TRUE(live_starts.empty());
    tick();
    auto states = of_type("folderState");
    ASSERT_EQ(states.size(), 2u);
    for (const Json& state : states) {
        EXPECT_EQ(state["state"], "error");
        EXPECT_TRUE(state["error"].get<std::string>().starts_with("Bad pattern: /a{2,1}/: "))
            << state["error"];
        EXPECT_EQ(state["resolvedBy"], "saved");
        EXPECT_EQ(state["settling"], 0);
        EXPECT_EQ(state["importedBy"], nullptr);
    }
    EXPECT_EQ(states[1]["folderId"], "f2");
    EXPECT_EQ(sent.size(), 2u); // no catch-up, no files
    handle_watcher_command(service, TogglePauseAll{});
    tick(31s);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_FALSE(fs::exists(dir.path() / "snapshots"));
}

TEST_F(Service, ElectionWithinAProductionPicksTheSmallestFolderId) {
    put_file(dir.path() / "Jobs" / "Show.prodset", "");
    watch_project(service, 1,
                  watch_message(Json::array({folder_json("f2", footage)}), "g1", "Later"));
    watch_project(service, 2,
                  watch_message(Json::array({folder_json("f1", footage, {{"paused", true}})}), "g2",
                                "Winner"));
    tick();
    auto states = of_type("folderState");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]["state"], "elsewhere");
    EXPECT_EQ(states[0]["importedBy"], "Winner");
    EXPECT_EQ(states[1]["state"], "paused");
    EXPECT_TRUE(of_type("import").empty()); // nobody imports: no pass
}

TEST(ProductionRoot, FoundWithinEightFolders) {
    zilk::test::TempDir dir;
    fs::path deep = dir.path();
    for (const char* name : {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"}) {
        deep /= name;
    }
    fs::create_directories(deep);
    std::string project = path_to_utf8(deep / "p.prproj");
    EXPECT_EQ(find_production_root(project), std::nullopt);
    // The eighth ancestor (d0's parent) is one too far; the seventh (d0) is found.
    put_file(dir.path() / "x.PRODSET", "");
    EXPECT_EQ(find_production_root(project), std::nullopt);
    fs::create_directories(dir.path() / "d0" / "Show.prodset");
    EXPECT_EQ(find_production_root(project), path_to_utf8(dir.path() / "d0"));
    put_file(deep / ".prodset", ""); // an extension without a stem is none
    EXPECT_EQ(find_production_root(project), path_to_utf8(dir.path() / "d0"));
    EXPECT_EQ(find_production_root("p.prproj"), std::nullopt);
}

TEST_F(Service, QuarantineMarksOnlyKnownFilesAndResendsTheState) {
    put_file(footage / "a.mov", movie_bytes());
    watch_project(service, 1, watch_message(Json::array({folder_json("f1", footage)})));
    tick();
    ASSERT_EQ(of_type("import")[0]["files"].size(), 1u);
    size_t before = sent.size();
    handle_watcher_command(service, ImportFailed{1, "g1", "f1", {"nothere.mov"}});
    tick();
    EXPECT_EQ(sent.size(), before);

    handle_watcher_command(service, ImportFailed{1, "g1", "f1", {"a.mov", "nothere.mov"}});
    tick();
    auto states = of_type("folderState");
    EXPECT_EQ(states.back()["quarantined"], 1);
    EXPECT_TRUE(read_snapshot(service.folders[0].snapshot_file).files.at("a.mov").bad);
    auto lines = log.lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.starts_with("watcher: quarantined 1 file(s) Premiere");
                           }),
              lines.end());

    // A bad file stays out of the next catch-up.
    handle_watcher_command(service, TogglePauseAll{});
    tick();
    EXPECT_EQ(statuses.back(), "Watcher: paused");
    EXPECT_EQ(of_type("folderState").back()["state"], "paused");
    handle_watcher_command(service, TogglePauseAll{});
    tick();
    auto imports = of_type("import");
    EXPECT_EQ(imports.back()["catchUp"], true);
    EXPECT_EQ(imports.back()["files"], Json::array());
}

TEST_F(Service, LiveEventsMakeAFolderDueAndTheirLossFallsBackToPolling) {
    watch_project(service, 1, watch_message(Json::array({folder_json("f1", footage)})));
    ASSERT_EQ(live_starts.size(), 1u);
    EXPECT_EQ(live_starts[0], std::make_pair(footage, true));
    tick();
    size_t before = sent.size();

    // An event queues FolderChanged on the service's own channel.
    put_file(footage / "a.mov", movie_bytes());
    on_event();
    auto command = service.sender->try_receive();
    ASSERT_TRUE(command);
    handle_watcher_command(service, std::move(*command));
    tick();
    EXPECT_EQ(of_type("import").size(), 2u);

    // Lost events: logged, a pass at once, then polled every 5 s with a new start after each.
    *live_lost = "the system's limit of folder watches is reached";
    live_fails = true;
    tick();
    EXPECT_EQ(of_type("folderState").back()["live"], false);
    EXPECT_EQ(live_starts.size(), 2u);
    before = sent.size();
    tick(4s);
    EXPECT_EQ(live_starts.size(), 2u); // not due yet
    tick(1s);
    EXPECT_EQ(live_starts.size(), 3u);
    auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                                return l.starts_with("watcher: no live events for " +
                                                     path_to_utf8(footage));
                            }),
              3);
    EXPECT_EQ(sent.size(), before);
}

#ifndef _WIN32
// A link that leads nowhere is a scan error at every pass: the log has it once.
TEST_F(Service, AScanErrorThatEveryPassMeetsIsLoggedOnce) {
    fs::create_symlink(footage / "nowhere.mov", footage / "dangling.mov");
    watch_project(service, 7, watch_message(Json::array({folder_json("f1", footage)})));
    tick();
    for (int pass = 0; pass < 3; ++pass) {
        tick(31s);
    }
    put_file(footage / "a.mov", movie_bytes());
    tick(31s);
    ASSERT_EQ(of_type("import").size(), 2u); // the catch-up, then a.mov: the passes ran
    const std::string line =
        fmt::format("watcher: {}: dangling.mov: No such file or directory", path_to_utf8(footage));
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1)
        << fmt::format("{}", fmt::join(lines, "\n"));
}
#endif

// The system's own events, whose one thread the system refuses at first: every folder of the
// project is polled with the line that says why, and has events after the pass once a thread
// can be had.
TEST_F(Service, FoldersWhoseEventsThreadIsRefusedArePolledUntilItCanBeMade) {
    std::atomic<bool> refuse = true;
    auto events = std::make_shared<platform::FolderEventThread>(
        [&](std::function<void()> body) -> Result<std::thread> {
            if (refuse) {
                return fail("Resource temporarily unavailable");
            }
            return platform::FolderEventThread::make_system_thread(std::move(body));
        });
    service.context.start_live = [events](const fs::path& folder, bool recursive,
                                          std::function<void()> on) {
        return events->watch(folder, recursive, std::move(on));
    };
    Json folders = Json::array();
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(footage / std::to_string(i));
        folders.push_back(folder_json(fmt::format("f{}", i), footage / std::to_string(i)));
    }
    watch_project(service, 1, watch_message(folders));
    tick();
    auto lines = log.lines();
    for (int i = 0; i < 3; ++i) {
        std::string line = fmt::format("watcher: no live events for {} (cannot start the thread "
                                       "of change events: Resource temporarily unavailable); "
                                       "polling",
                                       path_to_utf8(footage / std::to_string(i)));
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    auto states = of_type("folderState");
    ASSERT_EQ(states.size(), 3u);
    for (const Json& state : states) {
        EXPECT_EQ(state["live"], false);
    }

    refuse = false;
    sent.clear();
    tick(5s);
    states = of_type("folderState");
    ASSERT_EQ(states.size(), 3u);
    for (const Json& state : states) {
        EXPECT_EQ(state["live"], true);
    }
}

// Events that end with their folder, or that follow a folder moved away from its path (on
// Windows nothing tells of that), give way to events of the folder now at the path, begun before
// the pass: a clip that arrives as they begin, which no event tells, is found by that pass. A
// folder not there yet when its loss is told, or when an event's pass looks, is looked for again
// on the next tick.
TEST_F(Service, EventsOfAFolderNoLongerAtItsPathAreMadeAgainBeforeItsPass) {
    enum class Told { loss, change, nothing };
    struct Case {
        const char* name;
        Told told;
        bool made_late; // just after the pass that the deletion makes
    };
    const Case cases[] = {
        {"deleted and made again, the loss told", Told::loss, false},
        {"deleted, the loss told, and made again after its pass", Told::loss, true},
        {"deleted, a change in it told, and made again after its pass", Told::change, true},
        {"swapped, nothing told", Told::nothing, false}};
    int project = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string guid = fmt::format("g{}", ++project);
        fs::path folder = footage / guid;
        fs::create_directories(folder);
        watch_project(service, 1, watch_message(Json::array({folder_json("f1", folder)}), guid));
        tick();
        ASSERT_EQ(live_starts.size(), 1u);
        if (c.told != Told::nothing) {
            fs::remove_all(folder);
            if (!c.made_late) {
                fs::create_directory(folder);
            }
        }
        if (c.told == Told::loss) {
            *live_lost = "the folder was deleted";
            live_lost = std::make_shared<std::optional<std::string>>(); // for the new events
        } else if (c.told == Told::change) {
            handle_watcher_command(service, FolderChanged{service.folders.back().key});
        } else {
            fs::rename(folder, footage / (guid + " moved away"));
            fs::create_directory(folder);
        }
        on_live_start = [](const fs::path& at) { put_file(at / "clip.mov", movie_bytes()); };
        sent.clear();
        // What is told makes its pass at once; otherwise the folder's next timed pass comes.
        tick(c.told != Told::nothing ? 0s : 31s);
        if (c.made_late) {
            EXPECT_EQ(of_type("folderState").back()["state"], "offline");
            fs::create_directory(folder);
            tick(500ms);
        }
        on_live_start = nullptr;
        ASSERT_EQ(live_starts.size(), 2u);
        EXPECT_EQ(live_starts[1].first, folder);
        auto imports = of_type("import");
        ASSERT_EQ(imports.size(), 1u);
        EXPECT_EQ(imports[0]["files"][0]["rel"], "clip.mov");
        EXPECT_EQ(imports[0]["catchUp"], false);
        auto lines = log.lines();
        std::vector<std::string> expected = {"watcher: live events for " + path_to_utf8(folder) +
                                             " again"};
        if (c.told != Told::change) {
            expected.push_back("watcher: no live events for " + path_to_utf8(folder) +
                               (c.told == Told::loss
                                    ? " (the folder was deleted); polling"
                                    : " (another folder is at its path); watching it again"));
        }
        for (const std::string& line : expected) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        }
        // Watched at its path now: the next passes keep the events.
        tick(31s);
        EXPECT_EQ(live_starts.size(), 2u);
        handle_watcher_command(service, UnwatchProject{1, guid});
        live_starts.clear();
    }
}

TEST_F(Service, AFolderThatGoesAwayIsOfflineAndComesBackQuietly) {
    put_file(footage / "a.mov", movie_bytes());
    watch_project(service, 1, watch_message(Json::array({folder_json("f1", footage)})));
    tick();
    fs::rename(footage, dir.path() / "away");
    handle_watcher_command(service, FolderChanged{service.folders[0].key});
    tick();
    auto state = of_type("folderState").back();
    EXPECT_EQ(state["state"], "offline");
    EXPECT_EQ(state["live"], false);
    EXPECT_EQ(statuses.back(), "Watcher: watching 1 folder, 1 not found");
    size_t before = sent.size();
    fs::rename(dir.path() / "away", footage);
    tick(5s);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().message["state"], "watching");
    EXPECT_EQ(sent.back().message["live"], true);
}

TEST_F(Service, OnlyNewSinceLeavesTheFilesOfTheFirstMeetingOut) {
    put_file(footage / "old.mov", movie_bytes());
    watch_project(
        service, 1,
        watch_message(Json::array({folder_json("f1", footage, {{"onlyNewSince", wall}})})));
    tick();
    EXPECT_EQ(of_type("import")[0]["files"], Json::array());
    put_file(footage / "new.mov", movie_bytes(90));
    handle_watcher_command(service, FolderChanged{service.folders[0].key});
    tick();
    EXPECT_EQ(of_type("import")[1]["files"][0]["rel"], "new.mov");
}

// What the plug-in or the agent does while clips that arrived after a project with
// `onlyNewSince` first met their empty folder are still settling.
class ClipsAfterTheFirstMeeting;
struct Meanwhile {
    const char* name;
    void (*act)(ClipsAfterTheFirstMeeting&);
    bool second_project = false;
    // The act comes once the whole clip was offered, while the other is still being copied.
    bool after_the_first_offer = false;
};

void PrintTo(const Meanwhile& meanwhile, std::ostream* out) {
    *out << meanwhile.name;
}

class ClipsAfterTheFirstMeeting : public Service, public ::testing::WithParamInterface<Meanwhile> {
public:
    using Service::dir;
    using Service::folder_json;
    using Service::make_context;
    using Service::service;
    using Service::tick;
    using Service::watch_message;

    Json drop_folder(Json extra = Json::object()) {
        Json f = folder_json("f1", footage, {{"onlyNewSince", wall}, {"settleSeconds", 3}});
        f.update(extra);
        return f;
    }
    Json first_message() { return watch_message(Json::array({drop_folder()})); }
    Json message_with(Json extra) { return watch_message(Json::array({drop_folder(extra)})); }
    void start_again(const Json& message) {
        service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
        watch_project(service, 1, message);
    }
    void start_again() { start_again(first_message()); }
    // The drop folder reached through a link beside it.
    fs::path link() {
        fs::path link = dir.path() / "Link";
        if (!fs::exists(link)) {
            fs::create_directory_symlink(footage, link);
        }
        return link;
    }
};

TEST_P(ClipsAfterTheFirstMeeting, AreOfferedOnceAndTheFirstMeetingsFilesNever) {
    put_file(footage / "there.mov", movie_bytes());
    watch_project(service, 1, first_message());
    tick();
    fs::remove(footage / "there.mov"); // a drop folder emptied after its ingest
    tick(31s);
    put_file(footage / "whole.mov", movie_bytes(80));
    put_file(footage / "copied.mov", movie_bytes(100));
    handle_watcher_command(service, FolderChanged{service.folders[0].key});
    tick(1s); // both seen, settling

    if (GetParam().after_the_first_offer) {
        for (size_t grown = 110; offered_to(1).empty(); grown += 10) {
            ASSERT_LT(grown, 200u) << "the whole clip was not offered";
            put_file(footage / "copied.mov", movie_bytes(grown));
            tick(1s);
        }
        ASSERT_EQ(offered_to(1), (std::map<std::string, int>{{"whole.mov", 1}}));
    }

    GetParam().act(*this);
    put_file(footage / "copied.mov", movie_bytes(200)); // the copy goes on
    for (int i = 0; i < 8; ++i) {
        tick(1s);
    }
    tick(31s);

    const std::map<std::string, int> once = {{"copied.mov", 1}, {"whole.mov", 1}};
    EXPECT_EQ(offered_to(1), once) << GetParam().name;
    if (GetParam().second_project) {
        EXPECT_EQ(offered_to(2), once) << GetParam().name;
    }
}

std::string meanwhile_name(const ::testing::TestParamInfo<Meanwhile>& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Service, ClipsAfterTheFirstMeeting,
    ::testing::Values(
        Meanwhile{"nothing", [](ClipsAfterTheFirstMeeting&) {}},
        Meanwhile{
            "the same message again",
            [](ClipsAfterTheFirstMeeting& t) { watch_project(t.service, 1, t.first_message()); }},
        Meanwhile{"a message that adds a folder",
                  [](ClipsAfterTheFirstMeeting& t) {
                      fs::create_directories(t.dir.path() / "More");
                      watch_project(
                          t.service, 1,
                          t.watch_message(Json::array(
                              {t.drop_folder(), t.folder_json("f2", t.dir.path() / "More")})));
                  }},
        Meanwhile{"a second project naming the folder",
                  [](ClipsAfterTheFirstMeeting& t) {
                      watch_project(t.service, 2,
                                    t.watch_message(Json::array({t.drop_folder()}), "g2"));
                  },
                  true},
        Meanwhile{"the path context reloaded",
                  [](ClipsAfterTheFirstMeeting& t) {
                      handle_watcher_command(t.service, ReloadPathContext{});
                  }},
        Meanwhile{"the agent started again", [](ClipsAfterTheFirstMeeting& t) { t.start_again(); }},
        Meanwhile{"another settle time",
                  [](ClipsAfterTheFirstMeeting& t) {
                      watch_project(t.service, 1, t.message_with({{"settleSeconds", 2}}));
                  }},
        Meanwhile{"fewer extensions",
                  [](ClipsAfterTheFirstMeeting& t) {
                      watch_project(t.service, 1,
                                    t.message_with({{"extensions", Json::array({"mov", "mxf"})}}));
                  }},
        Meanwhile{"another settle time once the first clip was offered",
                  [](ClipsAfterTheFirstMeeting& t) {
                      watch_project(t.service, 1, t.message_with({{"settleSeconds", 2}}));
                  },
                  false, true},
        Meanwhile{"fewer extensions once the first clip was offered",
                  [](ClipsAfterTheFirstMeeting& t) {
                      watch_project(t.service, 1,
                                    t.message_with({{"extensions", Json::array({"mov", "mxf"})}}));
                  },
                  false, true},
        Meanwhile{"another settle time and back once the first clip was offered",
                  [](ClipsAfterTheFirstMeeting& t) {
                      watch_project(t.service, 1, t.message_with({{"settleSeconds", 2}}));
                      t.tick(1s);
                      watch_project(t.service, 1, t.first_message());
                  },
                  false, true},
        Meanwhile{"a second project with another settle time joined by the first",
                  [](ClipsAfterTheFirstMeeting& t) {
                      watch_project(
                          t.service, 2,
                          t.watch_message(Json::array({t.drop_folder({{"settleSeconds", 5}})}),
                                          "g2"));
                      t.tick(1s);
                      watch_project(t.service, 1, t.message_with({{"settleSeconds", 5}}));
                  },
                  true, true},
        Meanwhile{"the agent started again with another settle time",
                  [](ClipsAfterTheFirstMeeting& t) {
                      t.start_again(t.message_with({{"settleSeconds", 2}}));
                  }}),
    meanwhile_name);

// The same folder reached by another path: a link, which Wine does not make.
#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(
    ServiceWithLinks, ClipsAfterTheFirstMeeting,
    ::testing::Values(
        Meanwhile{"the agent started again with the folder reached through a link",
                  [](ClipsAfterTheFirstMeeting& t) {
                      t.start_again(t.message_with({{"path", path_to_utf8(t.link())}}));
                  }},
        Meanwhile{"a link named by a second project then both again after a start",
                  [](ClipsAfterTheFirstMeeting& t) {
                      auto second = [&] {
                          return t.watch_message(
                              Json::array({t.drop_folder({{"path", path_to_utf8(t.link())}})}),
                              "g2");
                      };
                      watch_project(t.service, 2, second());
                      t.service =
                          WatcherService(t.make_context(), std::make_shared<WatcherChannel>());
                      watch_project(t.service, 2, second());
                      watch_project(t.service, 1, t.first_message());
                  },
                  true}),
    meanwhile_name);
#endif

// Without `onlyNewSince` every clip is offered once, through changes of the folder's settings
// and back: the history of the folder, not of its settings, tells what was offered. A file that
// only the new settings take is offered: nothing tells whether it was there before.
TEST_F(Service, EveryClipIsOfferedOnceThroughChangesOfSettings) {
    put_file(footage / "old.mov", movie_bytes());
    put_file(footage / "old.mp4", movie_bytes());
    auto join = [&](Json extra) {
        Json f = folder_json("f1", footage, {{"extensions", Json::array({"mov"})}});
        f.update(extra);
        watch_project(service, 1, watch_message(Json::array({f})));
        tick();
        tick(1s);
    };
    join(Json::object());
    put_file(footage / "new.mov", movie_bytes(90));
    handle_watcher_command(service, FolderChanged{service.folders[0].key});
    tick();
    ASSERT_EQ(offered_to(1), (std::map<std::string, int>{{"new.mov", 1}, {"old.mov", 1}}));

    join({{"settleSeconds", 1}});
    join({{"extensions", Json::array({"mov", "mp4"})}});
    join(Json::object());
    join({{"subfolders", false}});
    EXPECT_EQ(offered_to(1),
              (std::map<std::string, int>{{"new.mov", 1}, {"old.mov", 1}, {"old.mp4", 1}}));
    EXPECT_EQ(service.folders.size(), 1u);
}

// Of two records of one folder, the one saved later tells what happened later, whatever the wall
// clock said when each was saved: still within one second, or put back between them. A clip
// offered under other settings is not offered again when the project, started again, goes back
// to the first settings; a clip that arrived while the agent was down is offered once.
struct ClockCase {
    const char* name;
    int64_t shift; // seconds the wall clock moves between the two records
    bool only_new;
};

void PrintTo(const ClockCase& clock, std::ostream* out) {
    *out << clock.name;
}

class RecordOrder : public Service, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(RecordOrder, GoingBackToEarlierSettingsAfterARestartOffersEveryClipOnce) {
    auto message = [&](int settle) {
        Json extra = {{"settleSeconds", settle}};
        if (GetParam().only_new) {
            extra["onlyNewSince"] = 1'600'000'000;
        }
        return watch_message(Json::array({folder_json("f1", footage, extra)}));
    };
    auto offer_after_change = [&](const char* clip, int size) {
        put_file(footage / clip, movie_bytes(size));
        handle_watcher_command(service, FolderChanged{service.folders[0].key});
        for (int i = 0; i < 8 && !offered_to(1).contains(clip); ++i) {
            tick(1s);
        }
        ASSERT_TRUE(offered_to(1).contains(clip)) << clip << " was never offered";
    };
    watch_project(service, 1, message(1));
    tick();
    offer_after_change("a.mov", 80);
    wall += GetParam().shift;
    watch_project(service, 1, message(2));
    tick();
    offer_after_change("b.mov", 90);

    service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
    put_file(footage / "c.mov", movie_bytes(100)); // while the agent is down
    watch_project(service, 1, message(1));
    for (int i = 0; i < 8; ++i) {
        tick(1s);
    }
    EXPECT_EQ(offered_to(1, true),
              (std::map<std::string, int>{{"a.mov", 1}, {"b.mov", 1}, {"c.mov", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Service, RecordOrder,
                         ::testing::Values(ClockCase{"clock_still", 0, false},
                                           ClockCase{"clock_still_only_new", 0, true},
                                           ClockCase{"clock_put_back", -7200, false},
                                           ClockCase{"clock_put_back_only_new", -7200, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The service's thread waits on no disk: with every write of records held, a project with
// `onlyNewSince` meets its folder, a clip is offered, the folder is given other settings, and the
// project leaves and comes back (its folder made again from the records still in line, not from
// the disk). Once the disk lets go, a start with nothing changed writes no record.
TEST_F(Service, RecordsAreSavedOffTheServicesThreadAndNotAgainWhenNothingChanged) {
    struct Disk {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool held_too_long = false;
        int writes = 0;
    };
    std::mutex sent_lock; // offers go out from the saver's thread
    auto context_on = [&](std::shared_ptr<Disk> d) {
        WatcherContext c = make_context();
        c.send = [&](uint64_t connection, const Json& m) {
            std::lock_guard held(sent_lock);
            sent.push_back({connection, m});
        };
        c.saver = std::make_shared<platform::FileSaver>(
            [d](const fs::path& path, std::string_view bytes) -> Result<void> {
                std::unique_lock held(d->lock);
                // Only so that a service that waits for the disk fails instead of hanging.
                d->held_too_long |= !d->changed.wait_for(held, 30s, [&] { return !d->held; });
                ++d->writes;
                return platform::save_file_atomic(path, bytes);
            });
        return c;
    };
    auto offered = [&] {
        std::lock_guard held(sent_lock);
        return offered_to(1, true);
    };
    auto message = [&](int settle) {
        return watch_message(Json::array(
            {folder_json("f1", footage, {{"settleSeconds", settle}, {"onlyNewSince", wall}})}));
    };
    auto disk = std::make_shared<Disk>();
    disk->held = true;
    put_file(footage / "old.mov", movie_bytes());
    service = WatcherService(context_on(disk), std::make_shared<WatcherChannel>());
    watch_project(service, 1, message(1));
    tick();
    put_file(footage / "new.mov", movie_bytes(80));
    handle_watcher_command(service, FolderChanged{service.folders[0].key});
    for (int i = 0; i < 4; ++i) {
        tick(1s);
    }
    watch_project(service, 1, message(2));
    tick(1s);
    handle_watcher_command(service, UnwatchProject{1, std::string("g1")});
    put_file(footage / "late.mov", movie_bytes(90));
    watch_project(service, 1, message(1));
    for (int i = 0; i < 4; ++i) {
        tick(1s);
    }
    // The service went on without the disk; an offer, the catch-up too, waits for the record
    // that holds it, and its folder's other messages wait behind it.
    EXPECT_TRUE(offered().empty());
    {
        std::lock_guard held(sent_lock);
        EXPECT_TRUE(of_type("import").empty());
    }
    {
        std::lock_guard held(disk->lock);
        EXPECT_EQ(disk->writes, 0);
        disk->held = false;
    }
    disk->changed.notify_all();
    service.records.saver().wait_idle();
    const std::map<std::string, int> once = {{"late.mov", 1}, {"new.mov", 1}};
    EXPECT_EQ(offered(), once);

    auto again = std::make_shared<Disk>();
    service = WatcherService(context_on(again), std::make_shared<WatcherChannel>());
    watch_project(service, 1, message(1));
    for (int i = 0; i < 4; ++i) {
        tick(1s);
    }
    service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
    EXPECT_EQ(offered(), once);
    EXPECT_EQ(again->writes, 0);
    EXPECT_FALSE(disk->held_too_long);
}

// Nothing the plug-in hears says more than the disk holds: a first meeting's catch-up, an empty
// one too, goes out once the folder's baseline is on disk, so a clip copied in after it is never
// taken for old by a start that found no baseline. And each folder's messages wait for its own
// record only: another folder whose record the disk holds up keeps none of them waiting.
TEST_F(Service, ACatchUpWaitsForItsBaselineOnDiskAndAFoldersOffersForItsOwnRecordOnly) {
    zilk::test::HeldDisk disk;
    std::mutex sent_lock; // messages go out from the saver's writers
    WatcherContext c = make_context();
    c.send = [&](uint64_t connection, const Json& m) {
        std::lock_guard held(sent_lock);
        sent.push_back({connection, m});
    };
    c.saver = std::make_shared<platform::FileSaver>(disk.save(), disk.remove(),
                                                    platform::FileSaver::Limits{.writers = 2});
    service = WatcherService(std::move(c), std::make_shared<WatcherChannel>());
    // However the test ends, the saver that writes on this disk and sends under this lock stops
    // before they go.
    struct StopsFirst {
        std::function<void()> stop;
        ~StopsFirst() { stop(); }
    } stops_first{[&] {
        disk.let_go();
        service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
    }};
    const fs::path other = dir.path() / "Jobs" / "Other";
    fs::create_directories(other);
    put_file(footage / "old.mov", movie_bytes());
    auto catch_ups_of = [&](const std::string& id) {
        std::lock_guard held(sent_lock);
        int count = 0;
        for (const Json& message : of_type("import")) {
            count += message["folderId"] == id && message.value("catchUp", false) ? 1 : 0;
        }
        return count;
    };
    auto offered_live = [&] {
        std::lock_guard held(sent_lock);
        return offered_to(1, true);
    };

    disk.hold();
    watch_project(
        service, 1,
        watch_message(Json::array({folder_json("held", footage, {{"onlyNewSince", wall}}),
                                   folder_json("free", other, {{"onlyNewSince", wall}})})));
    tick();
    EXPECT_EQ(catch_ups_of("held"), 0) << "a catch-up went out before its baseline was on disk";
    EXPECT_EQ(catch_ups_of("free"), 0) << "a catch-up went out before its baseline was on disk";

    disk.hold_only(service.folders[0].snapshot_file.filename().string());
    ASSERT_TRUE(zilk::test::eventually([&] { return catch_ups_of("free") == 1; }))
        << "a folder's catch-up waited for another folder's record";
    put_file(other / "new.mov", movie_bytes(70));
    handle_watcher_command(service, FolderChanged{service.folders[1].key});
    tick(1s);
    tick(1s);
    ASSERT_TRUE(zilk::test::eventually([&] { return offered_live().contains("new.mov"); }))
        << "a clip waited for another folder's record";
    EXPECT_EQ(catch_ups_of("held"), 0);

    disk.let_go();
    service.records.saver().wait_idle();
    EXPECT_EQ(catch_ups_of("held"), 1);
    EXPECT_EQ(offered_live(), (std::map<std::string, int>{{"new.mov", 1}}));
    std::lock_guard held(sent_lock);
    for (const Json& message : of_type("import")) {
        if (message["folderId"] == "held") {
            EXPECT_TRUE(message["files"].empty()) << "the first meeting's file was offered";
        }
    }
}

// A record the disk refuses (full) is what the folder is to hold, and its offers wait for it: it
// is written once there may be room, at a later pass or at the end, its clips are offered then,
// and a clean restart offers none of them again.
struct Refusal {
    const char* name;
    bool room_at_a_pass; // else only at the end
};
class RefusedRecord : public Service, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRecord, IsWrittenOnceThereIsRoomAndItsClipsAreNotOfferedAgain) {
    auto full = std::make_shared<std::atomic<bool>>(false);
    auto context_on = [&] {
        WatcherContext c = make_context();
        std::mutex* lock = &sent_lock_;
        c.send = [this, lock](uint64_t connection, const Json& m) {
            std::lock_guard held(*lock);
            sent.push_back({connection, m});
        };
        c.saver = std::make_shared<platform::FileSaver>(
            [full](const fs::path& path, std::string_view bytes) -> Result<void> {
                if (*full) {
                    return fail("No space left on device (os error 28)");
                }
                return platform::save_file_atomic(path, bytes);
            });
        return c;
    };
    const Json project = watch_message(Json::array({folder_json("f1", footage)}));
    service = WatcherService(context_on(), std::make_shared<WatcherChannel>());
    watch_project(service, 1, project);
    tick();
    service.records.saver().wait_idle();
    *full = true;
    for (int i = 0; i < 20; ++i) {
        put_file(footage / fmt::format("clip{:02}.mov", i), movie_bytes(100 + i));
    }
    handle_watcher_command(service, FolderChanged{service.folders[0].key});
    tick(1s);
    tick(1s);
    service.records.saver().wait_idle();
    {
        std::lock_guard held(sent_lock_);
        ASSERT_TRUE(offered_to(1, true).empty())
            << "clips were offered before the record that holds them was on disk";
    }
    EXPECT_EQ(service.records.saver().failed_count(), 1u);
    const fs::path record = service.folders[0].snapshot_file;
    EXPECT_FALSE(fs::exists(platform::temporary_sibling(record)));

    *full = false;
    if (GetParam().room_at_a_pass) {
        tick(10s);
        service.records.saver().wait_idle();
        EXPECT_EQ(service.records.saver().failed_count(), 0u);
        std::lock_guard held(sent_lock_);
        EXPECT_EQ(offered_to(1, true).size(), 20u) << "the clips waited once there was room";
    }
    // A clean end writes what waits, and tells what waited for it.
    service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
    {
        std::lock_guard held(sent_lock_);
        EXPECT_EQ(offered_to(1, true).size(), 20u);
        sent.clear();
    }
    watch_project(service, 1, project);
    tick();
    tick(1s);
    EXPECT_TRUE(offered_to(1, true).empty()) << "the refused record's clips were offered again";
}

INSTANTIATE_TEST_SUITE_P(Disk, RefusedRecord,
                         ::testing::Values(Refusal{"at_a_pass", true},
                                           Refusal{"at_the_end", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A service whose records' saver writes on a held disk and whose messages go out from the saver's
// writers; the saver stops before the test's disk and messages go, however the test ends.
class OnHeldDisk : public Service {
protected:
    OnHeldDisk() {
        WatcherContext c = make_context();
        c.send = [this](uint64_t connection, const Json& m) {
            std::lock_guard held(sent_lock_);
            sent.push_back({connection, m});
        };
        c.saver = std::make_shared<platform::FileSaver>(disk.save(), disk.remove(),
                                                        platform::FileSaver::Limits{.writers = 4});
        service = WatcherService(std::move(c), std::make_shared<WatcherChannel>());
    }
    ~OnHeldDisk() override {
        disk.let_go();
        disk.room_again();
        service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
    }
    std::map<std::string, int> offered_live() {
        std::lock_guard held(sent_lock_);
        return offered_to(1, true);
    }
    int catch_ups() {
        std::lock_guard held(sent_lock_);
        int count = 0;
        for (const Json& message : of_type("import")) {
            count += message.value("catchUp", false) ? 1 : 0;
        }
        return count;
    }
    size_t log_lines_with(std::string_view text) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    Json drop_folder(int settle) {
        return watch_message(Json::array(
            {folder_json("f1", footage, {{"onlyNewSince", wall}, {"settleSeconds", settle}})}));
    }
    // A clip copied into the drop folder, and the passes that offer it.
    void copy_clip(const std::string& name, size_t size) {
        put_file(footage / name, movie_bytes(size));
        handle_watcher_command(service, FolderChanged{service.folders.back().key});
        tick(1s);
    }

    zilk::test::HeldDisk disk{true};
    const std::string full = "No space left on device";
};

// While no record of a folder is on disk, the disk's refusal of its record holds nothing back:
// a start would take a baseline over every file there, so what waited would only be lost. The
// first meeting's catch-up goes, and so does each clip as it settles, and the gap is logged once.
// Once a record is on disk, an offer waits for the record that holds it again, and the log gives
// the disk's own error, also for a record that its refused list held back.
TEST_F(OnHeldDisk, ARefusedRecordHoldsNothingWhileNoRecordOfItsFolderIsOnDisk) {
    put_file(footage / "old.mov", movie_bytes());
    disk.fill(full);
    watch_project(service, 1, drop_folder(0));
    tick();
    ASSERT_TRUE(zilk::test::eventually([&] { return catch_ups() == 1; }))
        << "the catch-up waited for a baseline the disk refused";
    for (const std::string clip : {"a.mov", "b.mov"}) {
        copy_clip(clip, 80 + clip.size());
        ASSERT_TRUE(zilk::test::eventually([&] { return offered_live().contains(clip); }))
            << clip << " waited for a record the disk refused";
    }
    const std::string gap =
        "watcher: the disk refused the first record of " + path_to_utf8(footage) + ": " + full;
    EXPECT_EQ(log_lines_with(gap), 1u);

    service.records.saver().wait_idle(); // no try of the full disk is still being told
    disk.room_again();
    tick(500ms);
    const fs::path first = service.folders[0].snapshot_file;
    ASSERT_TRUE(zilk::test::eventually([&] { return fs::exists(first); }));

    // Another settle time: a record of its own, whose new lists the disk refuses first.
    disk.fill(full);
    watch_project(service, 1, drop_folder(2));
    tick();
    copy_clip("c.mov", 120);
    for (int i = 0; i < 3; ++i) {
        tick(1s);
    }
    service.records.saver().wait_idle();
    EXPECT_FALSE(offered_live().contains("c.mov"))
        << "a clip went while an older record without it was on disk";
    EXPECT_EQ(catch_ups(), 1);
    EXPECT_EQ(log_lines_with("wait for its record, which the disk refused: " + full), 1u);
    EXPECT_EQ(log_lines_with("was not saved"), 0u);

    disk.room_again();
    tick(500ms);
    ASSERT_TRUE(zilk::test::eventually([&] { return offered_live().contains("c.mov"); }));
    EXPECT_EQ(offered_live(),
              (std::map<std::string, int>{{"a.mov", 1}, {"b.mov", 1}, {"c.mov", 1}}));
    EXPECT_EQ(catch_ups(), 2);
    EXPECT_EQ(log_lines_with(gap), 1u);
}

// A folder met again with another settle time takes its history from its record on disk, so
// while the disk is full its offers wait for a record that holds them, as the first folder's did.
TEST_F(OnHeldDisk, AFolderWhoseHistoryIsARecordOnDiskHoldsItsOffersWhileTheDiskIsFull) {
    watch_project(service, 1, drop_folder(1));
    tick();
    service.records.saver().wait_idle();
    ASSERT_TRUE(fs::is_regular_file(service.folders[0].snapshot_file));
    handle_watcher_command(service, UnwatchProject{1, "g1"});
    ASSERT_TRUE(service.folders.empty());

    disk.fill(full);
    watch_project(service, 1, drop_folder(2));
    tick();
    copy_clip("a.mov", 90);
    tick(1s);
    tick(1s);
    service.records.saver().wait_idle();
    EXPECT_TRUE(offered_live().empty()) << "offered while the record on disk lacks it";

    disk.room_again();
    tick(500ms);
    ASSERT_TRUE(zilk::test::eventually([&] { return !offered_live().empty(); }));
    EXPECT_EQ(offered_live(), (std::map<std::string, int>{{"a.mov", 1}}));
}

// A first meeting on a full disk offers what comes at once (no record of the folder is on disk);
// once there is room, the refused record's write is under way and a clip arrives: its offer waits
// for the record that holds it, not for the write under way, which lacks it.
TEST_F(OnHeldDisk, AClipArrivingWhileARefusedRecordIsWrittenWaitsForTheRecordThatHoldsIt) {
    disk.fill(full);
    watch_project(service, 1, drop_folder(0));
    tick();
    ASSERT_TRUE(zilk::test::eventually([&] { return catch_ups() == 1; }));
    service.records.saver().wait_idle();
    disk.hold();
    const int begun = disk.begun();
    disk.room_again();
    tick(500ms);
    ASSERT_TRUE(disk.wait_begun(begun + 1)) << "the refused record was not tried again";
    copy_clip("a.mov", 90);
    EXPECT_TRUE(offered_live().empty())
        << "offered while the write under way, which lacks it, was all there was";

    disk.let_go();
    ASSERT_TRUE(zilk::test::eventually([&] { return !offered_live().empty(); }));
    service.records.saver().wait_idle();
    EXPECT_EQ(offered_live(), (std::map<std::string, int>{{"a.mov", 1}}));
    EXPECT_NE(read_file(service.folders[0].snapshot_file).value_or("").find("a.mov"),
              std::string::npos);
}

// One folder watched by two projects, the second through a link (by the same path under Wine)
// with another settle time, and only the first one's record can reach the disk: a folder stands
// where the second's goes. Once the first's record is on disk, the second's offers wait for a
// record of their own as the first's do, though the second's was never written: a start takes
// the second's history from the first's record, so a clip offered meanwhile would be offered
// again. After a start with room on the disk, each clip is offered once to each.
TEST_F(OnHeldDisk, OnceAnotherWatchsRecordOfTheFolderIsOnDiskOffersWaitForTheirOwnRecord) {
    put_file(footage / "old.mov", movie_bytes());
#ifndef _WIN32
    const fs::path path_2 = dir.path() / "Link";
    fs::create_directory_symlink(footage, path_2);
#else
    const fs::path path_2 = footage;
#endif
    auto meet = [&] {
        watch_project(service, 1, drop_folder(1));
        watch_project(
            service, 2,
            watch_message(Json::array({folder_json(
                              "f2", path_2, {{"onlyNewSince", wall}, {"settleSeconds", 2}})}),
                          "g2", "Two"));
        ASSERT_EQ(service.folders.size(), 2u);
    };
    auto offered_live_to = [&](uint64_t connection) {
        std::lock_guard held(sent_lock_);
        return offered_to(connection, true);
    };
    disk.fill(full);
    meet();
    tick();
    const fs::path first = service.folders[0].snapshot_file;
    fs::create_directories(service.folders[1].snapshot_file); // the second's never gets there
    service.records.saver().wait_idle();
    disk.room_again();
    tick(500ms);
    ASSERT_TRUE(zilk::test::eventually([&] { return fs::is_regular_file(first); }))
        << "the first's record was not written once there was room";
    service.records.saver().wait_idle();
    disk.fill(full);

    const std::vector<std::string> clips = {"a.mov", "b.mov", "c.mov"};
    for (size_t i = 0; i < clips.size(); ++i) {
        put_file(footage / clips[i], movie_bytes(100 + i));
    }
    for (int i = 0; i < 4; ++i) {
        for (const WatchedFolder& folder : service.folders) {
            handle_watcher_command(service, FolderChanged{folder.key});
        }
        tick(1s);
    }
    service.records.saver().wait_idle();
    EXPECT_TRUE(offered_live_to(1).empty());
    EXPECT_TRUE(offered_live_to(2).empty())
        << "offered while a record of the folder without them was on disk";

    // Nothing more reaches the disk, as after a kill. Then a start with room, but for the
    // second's record.
    service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
    disk.room_again();
    meet();
    for (int i = 0; i < 4; ++i) {
        tick(1s);
    }
    const std::map<std::string, int> once = {{"a.mov", 1}, {"b.mov", 1}, {"c.mov", 1}};
    EXPECT_EQ(offered_live_to(1), once);
    EXPECT_EQ(offered_live_to(2), once);
}

// While the disk refuses, one refused file is tried again every half second, not all of them;
// once one is written every one is, however long the disk was full: there being room is found
// within a second.
TEST_F(OnHeldDisk, AFullDiskIsTriedOneFileAtATimeAndEveryFileOnceThereIsRoom) {
    disk.fill(full);
    Json folders = Json::array();
    for (const char* name : {"A", "B", "C"}) {
        fs::create_directories(dir.path() / name);
        folders.push_back(folder_json(name, dir.path() / name, {{"onlyNewSince", wall}}));
    }
    watch_project(service, 1, watch_message(folders));
    tick();
    service.records.saver().wait_idle();
    ASSERT_GE(service.records.saver().failed_count(), 3u);
    auto writes = [&] {
        const auto seen = disk.seen();
        return std::count_if(seen.begin(), seen.end(),
                             [](const std::string& line) { return line.starts_with("write "); });
    };
    for (int i = 0; i < 120; ++i) { // a minute of a full disk
        const auto before = writes();
        tick(500ms);
        service.records.saver().wait_idle();
        ASSERT_LE(writes() - before, 1) << "at " << i;
    }
    disk.room_again();
    tick(500ms);
    EXPECT_TRUE(zilk::test::eventually([&] {
        return service.records.saver().failed_count() == 0 &&
               std::all_of(service.folders.begin(), service.folders.end(),
                           [](const WatchedFolder& f) { return fs::exists(f.snapshot_file); });
    })) << "the records were not written within a second of there being room";
}

// The line of messages to a connection: a folder's messages keep their order and wait for its
// record; an answer goes after every message before it, and a message after every answer before
// it, whichever records they wait for; what an answer held back goes once the answer has.
TEST_F(OnHeldDisk, MessagesKeepTheirOrderAroundAnswersWhicheverRecordsTheyWaitFor) {
    WatchedFolder slow;
    slow.snapshot_file = dir.path() / "slow.json";
    WatchedFolder quick;
    quick.snapshot_file = dir.path() / "quick.json";
    slow.gate->local->on_disk = quick.gate->local->on_disk = true;
    disk.hold_only("slow.json");
    service.records.saver().save(slow.snapshot_file, "{}");
    ASSERT_TRUE(disk.wait_begun(1));

    struct Step {
        std::string lane; // none for an answer
        const WatchedFolder* told;
    };
    const std::vector<Step> steps = {{"a", &slow},  {"", nullptr},  {"b", &quick},
                                     {"", nullptr}, {"c", nullptr}, {"b", nullptr}};
    for (size_t n = 0; n < steps.size(); ++n) {
        Json message = {{"type", "x"}, {"n", n}};
        if (!steps[n].lane.empty()) {
            message["project"] = "g1";
            message["folderId"] = steps[n].lane;
        }
        send_in_order(service, 1, std::move(message), steps[n].told);
    }
    {
        std::lock_guard lock(sent_lock_);
        EXPECT_TRUE(sent.empty()) << "a message went before one it follows";
    }
    disk.let_go();
    service.records.saver().wait_idle();
    std::lock_guard lock(sent_lock_);
    std::map<size_t, size_t> at;
    for (size_t i = 0; i < sent.size(); ++i) {
        at[sent[i].message["n"].get<size_t>()] = i;
    }
    ASSERT_EQ(at.size(), steps.size()) << "a message held back by another never went";
    for (size_t later = 0; later < steps.size(); ++later) {
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const bool ordered = steps[earlier].lane.empty() || steps[later].lane.empty() ||
                                 steps[earlier].lane == steps[later].lane;
            EXPECT_TRUE(!ordered || at[earlier] < at[later]) << earlier << " before " << later;
        }
    }
}

// However many records other folders left, a folder's are found through its two lists, reading
// only the records they name: the project gives its folder other settings in a start beside
// records of other folders and decoys, records of the same folder that no list names, each newer
// than its own and knowing no clip, so that a lookup that read one would offer the old clip
// again. The clips that arrived while the agent was down are offered once, the old one not
// again. Then the listing's mark is taken away: the next start with new settings reads every
// record, as the first start that keeps lists does, finds the decoys and offers the old clip
// again, which shows that they would have told had they been read. How long the lookup takes
// among 100,000 records is `project_watch_bench`'s to measure.
TEST_F(Service, AFoldersRecordsAreFoundThroughItsListsAloneAmongOthers) {
    put_file(footage / "old.mov", movie_bytes());
    auto message = [&](int settle) {
        return watch_message(
            Json::array({folder_json("f1", footage, {{"settleSeconds", settle}})}));
    };
    // A start that meets the folder with these settings: what it offers.
    auto meet = [&](int settle) {
        sent.clear();
        service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
        watch_project(service, 1, message(settle));
        for (int i = 0; i < 8; ++i) {
            tick(1s);
        }
        return offered_to(1, true);
    };
    watch_project(service, 1, message(1));
    tick();
    tick(2s);
    ASSERT_EQ(offered_to(1, true), (std::map<std::string, int>{{"old.mov", 1}}));
    const fs::path records = dir.path() / "snapshots";
    const fs::path mark = records / lists_folder / upgraded_mark;
    ASSERT_TRUE(fs::exists(mark)) << "the start did not mark the records listed";

    auto leave = [&](const std::string& name, const RecordFolder& folder) {
        std::ofstream(records / name, std::ios::binary) << serialize_snapshot(Snapshot{}, &folder);
    };
    for (int i = 0; i < 1'000; ++i) {
        RecordFolder other;
        other.settings.path = path_to_utf8(dir.path() / fmt::format("Other{}", i));
        other.order = 1'000'000;
        leave(fmt::format("{:016x}.json", fnv1a64(other.settings.path)), other);
    }
    RecordFolder decoy;
    decoy.settings = service.folders.at(0).settings;
    decoy.identity = service.folders.at(0).identity;
    decoy.order = 1'000'000;
    for (int i = 0; i < 16; ++i) {
        leave(fmt::format("{:016x}.json", fnv1a64(fmt::format("decoy {}", i))), decoy);
    }
    put_file(footage / "down1.mov", movie_bytes(80));
    put_file(footage / "down2.mov", movie_bytes(90));
    EXPECT_EQ(meet(3), (std::map<std::string, int>{{"down1.mov", 1}, {"down2.mov", 1}}))
        << "the lookup read records that the folder's lists do not name";

    fs::remove(mark);
    EXPECT_TRUE(meet(2).contains("old.mov"))
        << "a start that reads every record did not find the decoys: they show nothing";
}

// A record that is there and cannot be read is logged with its folder, once, however often the
// folder is made again; the folder starts without history, and its next save replaces the file.
TEST_F(Service, AnUnreadableRecordIsLoggedOnceWithItsFolder) {
    fs::path missing = dir.path() / "Missing";
    Json config = folder_json("f1", missing);
    FolderConfig located = read_folder_configs(Json::array({config})).front();
    put_file(dir.path() / "snapshots" / snapshot_file_name(located), "{\"version\":1,\"files\":[");
    for (int i = 0; i < 2; ++i) {
        watch_project(service, 1, watch_message(Json::array({config})));
        handle_watcher_command(service, UnwatchProject{1, std::string("g1")});
    }
    auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.starts_with("watcher: cannot read the record " +
                                                        snapshot_file_name(located) + " of " +
                                                        path_to_utf8(missing) + ": ");
                            }),
              1)
        << fmt::format("{}", fmt::join(lines, "\n"));
}

// A folder given settings after settings (an editor trying them, or a peer flooding them) costs
// a bounded number of record reads when it is made again: of the records that take the same
// files only the newest is read, and no more than `max_history_sources` in all. Every record is
// cut short after the folder it tells, so each one read is logged, with its name.
TEST_F(Service, AFolderMadeAgainReadsOnlyTheNewestRecordOfEachViewAndABoundedNumber) {
    std::vector<std::string> newest_first;
    auto join = [&](Json extra) {
        Json f = folder_json("f1", footage);
        f.update(extra);
        watch_project(service, 1, watch_message(Json::array({f})));
        tick();
        ++wall;
        newest_first.insert(newest_first.begin(),
                            snapshot_file_name(read_folder_configs(Json::array({f})).front()));
    };
    const int views = static_cast<int>(max_history_sources) + 4;
    for (int i = 0; i < views; ++i) {
        join({{"extensions", Json::array({"mov", fmt::format("x{}", i)})}});
    }
    for (int i = 1; i <= views; ++i) {
        join({{"extensions", Json::array({"mov"})}, {"settleSeconds", i}});
    }
    // Each record keeps the beginning that tells its folder and loses the rest.
    std::set<std::string> cut;
    for (const auto& entry : fs::directory_iterator(dir.path() / "snapshots")) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::string text = read_file(entry.path()).value();
        put_file(entry.path(), text.substr(0, text.find("\"files\"")) + "\"files\":[");
        cut.insert(entry.path().filename().string());
    }

    service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
    watch_project(service, 1,
                  watch_message(Json::array(
                      {folder_json("f1", footage, {{"extensions", Json::array({"mxf"})}})})));

    // The newest of the settle times' one view, then the newest views of their own.
    std::set<std::string> expected = {newest_first.front()};
    for (size_t i = views; expected.size() < max_history_sources; ++i) {
        expected.insert(newest_first.at(i));
    }
    for (const std::string& name : expected) {
        ASSERT_TRUE(cut.contains(name)) << name;
    }
    std::set<std::string> read;
    for (const std::string& line : log.lines()) {
        const std::string head = "watcher: cannot read the record ";
        if (line.starts_with(head)) {
            read.insert(line.substr(head.size(), line.find(' ', head.size()) - head.size()));
        }
    }
    EXPECT_EQ(read, expected);
}

// A folder first watched without `onlyNewSince` has its history from its first pass: a project
// with `onlyNewSince` that joins while a clip settles there takes no baseline over it.
TEST_F(Service, AJoinWithOnlyNewSinceAfterTheFirstPassTakesNoBaseline) {
    watch_project(service, 1,
                  watch_message(Json::array({folder_json("f1", footage, {{"settleSeconds", 3}})})));
    tick();
    put_file(footage / "a.mov", movie_bytes());
    handle_watcher_command(service, FolderChanged{service.folders[0].key});
    tick(1s);
    watch_project(
        service, 2,
        watch_message(Json::array({folder_json("f1", footage,
                                               {{"settleSeconds", 3}, {"onlyNewSince", wall}})}),
                      "g2"));
    for (int i = 0; i < 5; ++i) {
        tick(1s);
    }
    const std::map<std::string, int> once = {{"a.mov", 1}};
    EXPECT_EQ(offered_to(1), once);
    EXPECT_EQ(offered_to(2), once);
}

// A project with `onlyNewSince` that first meets a folder not there yet starts its history all
// the same: what the folder holds once it appears is new.
TEST_F(Service, AFolderNotThereAtTheFirstMeetingOffersWhatArrivesLater) {
    fs::path later = dir.path() / "Later";
    watch_project(service, 1,
                  watch_message(Json::array({folder_json("f1", later, {{"onlyNewSince", wall}})})));
    tick();
    put_file(later / "a.mov", movie_bytes());
    watch_project(service, 1,
                  watch_message(Json::array({folder_json("f1", later, {{"onlyNewSince", wall}})})));
    tick(31s);
    tick(31s);
    EXPECT_EQ(offered_to(1), (std::map<std::string, int>{{"a.mov", 1}}));
}

// A clip that keeps refusing its reads (locked by another program, refused the agent) is read
// again less and less often, up to the folder's own time between passes, however often the
// folder's events come; a clip still being copied beside it is looked at every tick all the
// same; a change of the clip starts its reads afresh; and once it lets the agent in it is
// offered, once.
TEST_F(Service, AClipThatKeepsRefusingItsReadsIsReadLessAndLessOften) {
    using std::chrono::milliseconds;
    bool refusing = true;
    const MonotonicTime start = clock->now();
    std::vector<milliseconds> reads; // of locked.mov, since the start
    service.context.open_file =
        [&](const fs::path& path) -> std::expected<platform::SharedReadFile, platform::FileError> {
        if (path.filename() == "locked.mov") {
            reads.push_back(std::chrono::duration_cast<milliseconds>(clock->now() - start));
            if (refusing) {
                return std::unexpected(platform::FileError{"Permission denied", false, false});
            }
        }
        return platform::SharedReadFile::open(path);
    };
    auto since_start = [&] {
        return std::chrono::duration_cast<milliseconds>(clock->now() - start);
    };
    // The tick's time of each offer of a clip.
    std::map<std::string, std::vector<milliseconds>> offers;
    size_t seen = 0;
    auto tick_and_count = [&](milliseconds after, bool event) {
        if (event) {
            handle_watcher_command(service, FolderChanged{service.folders[0].key});
        }
        tick(after);
        for (; seen < sent.size(); ++seen) {
            const Json& m = sent[seen].message;
            if (m["type"] == "import" && m["catchUp"] == false) {
                for (const Json& f : m["files"]) {
                    offers[f["rel"].get<std::string>()].push_back(since_start());
                }
            }
        }
    };
    auto reads_from = [&](milliseconds from) {
        return std::vector<milliseconds>(
            std::find_if(reads.begin(), reads.end(), [&](milliseconds r) { return r >= from; }),
            reads.end());
    };

    put_file(footage / "locked.mov", movie_bytes());
    watch_project(service, 1,
                  watch_message(Json::array({folder_json("f1", footage, {{"settleSeconds", 2}})})));
    tick_and_count(0ms, false);
    // No events for two minutes but one, for a clip copied in from 40 s to 43 s: the waits
    // double from half a second to the folder's 30 s, and the clip being copied is offered at
    // the first tick 2 s after its last change.
    for (int i = 1; i <= 240; ++i) {
        if (i == 80) {
            put_file(footage / "copying.mov", movie_bytes(100));
        } else if (i > 80 && i <= 86) {
            put_file(footage / "copying.mov", movie_bytes(100 + i));
        }
        tick_and_count(500ms, i == 80);
    }
    EXPECT_EQ(reads, (std::vector<milliseconds>{2000ms, 2500ms, 3500ms, 5500ms, 9500ms, 17500ms,
                                                33500ms, 63500ms, 93500ms}));
    EXPECT_EQ(offers["copying.mov"], std::vector<milliseconds>{45000ms});

    // Events at every tick for a minute: never read more often than every 15 s.
    const milliseconds busy = since_start();
    for (int i = 0; i < 120; ++i) {
        tick_and_count(500ms, true);
    }
    const auto busy_reads = reads_from(busy);
    ASSERT_GE(busy_reads.size(), 2u);
    EXPECT_LE(busy_reads.size(), 5u);
    for (size_t i = 1; i < busy_reads.size(); ++i) {
        EXPECT_GE(busy_reads[i] - busy_reads[i - 1], 15s) << busy_reads[i].count();
    }

    // Copied over: read at once when it settles, and after half a second again.
    const milliseconds changed = since_start();
    put_file(footage / "locked.mov", movie_bytes(300));
    tick_and_count(0ms, true);
    for (int i = 0; i < 8; ++i) {
        tick_and_count(500ms, false);
    }
    EXPECT_EQ(reads_from(changed),
              (std::vector<milliseconds>{changed + 2000ms, changed + 2500ms, changed + 3500ms}));

    // Let in: offered at its next read, once, and never read again.
    refusing = false;
    const milliseconds let_in = since_start();
    for (int i = 0; i < 240; ++i) {
        tick_and_count(500ms, i % 2 == 0);
    }
    const auto last_reads = reads_from(let_in);
    ASSERT_EQ(last_reads.size(), 1u);
    EXPECT_EQ(offers["locked.mov"], std::vector<milliseconds>{last_reads[0]});
    EXPECT_LE(last_reads[0] - let_in, 2000ms); // its wait had grown to 2 s
    EXPECT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers["copying.mov"].size(), 1u);
    EXPECT_TRUE(service.folders[0].scanner->settle.empty());
}

// The thread's loop: commands wake it and are handled before the tick that follows them, and
// the injected clock's deadline makes the ticks in between.
TEST(ServiceLoop, HandlesCommandsThenTicksOnTheClock) {
    zilk::test::TempDir dir;
    zilk::test::LogCapture log;
    fs::path footage = dir.path() / "footage";
    fs::create_directories(footage);
    auto clock = std::make_shared<ManualClock>();
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Json> sent;
    WatcherContext c;
    c.clock = clock;
    c.wall_seconds = [] { return uint64_t{1'700'000'000}; };
    c.send = [&](uint64_t, const Json& m) {
        std::lock_guard guard(lock);
        sent.push_back(m);
        arrived.notify_all();
    };
    c.set_status = [](std::optional<std::string>) {};
    c.settings = std::make_shared<core::SettingsStore>([&] { return dir.path() / "s.json"; },
                                                       [](std::string_view) {});
    c.environment = [](std::string_view) { return std::nullopt; };
    c.is_folder = existing_folder_probe();
    c.start_live = [](const fs::path&, bool,
                      std::function<void()>) -> Result<std::unique_ptr<platform::FolderEvents>> {
        return std::make_unique<FakeEvents>(std::make_shared<std::optional<std::string>>());
    };
    c.snapshot_folder = dir.path();
    auto channel = std::make_shared<WatcherChannel>();
    std::thread service([channel, c] { run_watcher_service(channel, c); });
    // A step that fails or throws still ends and joins the thread.
    struct Ends {
        std::shared_ptr<WatcherChannel> channel;
        std::thread& thread;
        ~Ends() {
            channel->close();
            if (thread.joinable()) {
                thread.join();
            }
        }
    } ends{channel, service};
    auto wait_for = [&](size_t count) {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, 10s, [&] { return sent.size() >= count; });
    };

    Json folder = {{"id", "f1"}, {"path", path_to_utf8(footage)}, {"settleSeconds", 0}};
    ASSERT_TRUE(channel->send(WatchProject{1,
                                           {{"project", {{"guid", "g"}, {"path", "/p.prproj"}}},
                                            {"folders", Json::array({folder})}}}));
    ASSERT_TRUE(wait_for(2)); // the catch-up and the state
    put_file(footage / "a.mov", movie_bytes());
    // No event: the file waits for the rescan 30 s on, which only the clock brings.
    ASSERT_TRUE(channel->send(GetMachine{1}));
    ASSERT_TRUE(wait_for(3));
    // Each wait sets its timer first: three timers, one per command and one after, and the loop
    // waits on the clock now. The clock moves one tick at a time, each time to the deadline of
    // the one timer pending: a wake in the middle of a longer advance could read a time short
    // of its end and set its next timer, already due, after the advance had ended.
    ASSERT_TRUE(clock->wait_for_timers(3));
    auto sent_count = [&] {
        std::lock_guard guard(lock);
        return sent.size();
    };
    for (int tick = 0; tick < 120 && sent_count() < 4; ++tick) {
        ASSERT_TRUE(clock->wait_for_timers(1));
        clock->advance(500ms);
    }
    ASSERT_TRUE(wait_for(4));
    channel->close();
    service.join();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0]["catchUp"], true);
    EXPECT_EQ(sent[2]["type"], "machine");
    EXPECT_EQ(sent[3]["type"], "import");
    EXPECT_EQ(sent[3]["files"][0]["rel"], "a.mov");
}

// Commands that keep coming, each one handled bringing the next (as a busy folder's change
// events or a chatty plug-in can), never hold the folders' passes: the loop ticks amid them.
TEST_F(Service, TheLoopTicksAmidASteadyStreamOfCommands) {
    constexpr long stream = 100;
    auto channel = std::make_shared<WatcherChannel>();
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> heard; // the type of each message sent, in order
    auto count = [&](const std::string& type) {
        return std::count(heard.begin(), heard.end(), type);
    };
    WatcherContext context = make_context();
    context.send = [&](uint64_t connection, const Json& message) {
        long machines = 0;
        {
            std::lock_guard guard(lock);
            heard.push_back(message["type"].get<std::string>());
            machines = count("machine");
        }
        arrived.notify_all();
        if (message["type"] == "machine" && machines < stream) {
            (void)channel->send(GetMachine{connection}); // the next of the stream
        }
    };
    put_file(footage / "a.mov", movie_bytes());
    ASSERT_TRUE(
        channel->send(WatchProject{1, watch_message(Json::array({folder_json("f1", footage)}))}));
    ASSERT_TRUE(channel->send(GetMachine{1}));
    std::thread loop([channel, context] { run_watcher_service(channel, context); });
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(arrived.wait_for(
            guard, 60s, [&] { return count("machine") == stream && count("import") > 0; }))
            << "not all of the stream's " << stream
            << " answers and the catch-up came: " << fmt::format("{}", fmt::join(heard, " "));
    }
    channel->close();
    loop.join();
    // The catch-up came while the stream still flowed, not once it had run dry.
    auto catch_up = std::find(heard.begin(), heard.end(), "import");
    ASSERT_NE(catch_up, heard.end());
    EXPECT_LT(std::count(heard.begin(), catch_up, "machine"), stream)
        << fmt::format("{}", fmt::join(heard, " "));
}

TEST(Tick, RolesRenamesFoldersAndStatus) {
    WatchedFolder folder;
    auto sub = [](std::string id, std::string guid, std::optional<std::string> root, bool paused) {
        FolderSubscription s;
        s.folder_id = std::move(id);
        s.project = std::move(guid);
        s.project_name = "P" + s.project;
        s.production_root = std::move(root);
        s.paused = paused;
        return s;
    };
    folder.subscriptions = {sub("b", "1", "/show", false), sub("a", "2", "/show/", true),
                            sub("a", "3", "/other", false), sub("a", "2", std::nullopt, false)};
    auto roles = elect_roles(folder, false, PathStyle::posix);
    EXPECT_EQ(roles[0].kind, RoleKind::elsewhere);
    EXPECT_EQ(roles[0].imported_by, "P2");
    EXPECT_EQ(roles[1].kind, RoleKind::paused);
    EXPECT_EQ(roles[2].kind, RoleKind::import);
    EXPECT_EQ(roles[3].kind, RoleKind::import);
    EXPECT_EQ(elect_roles(folder, true, PathStyle::posix)[3].kind, RoleKind::paused);

    Snapshot snapshot;
    snapshot.renames = {{"old", "x", 5}, {"A", "B", 10}, {"B", "C", 11}};
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(catch_up_renames(snapshot, 10), (Pairs{{"A", "C"}, {"B", "C"}}));

    snapshot.files = {{"a/b/c.mov", {}}, {"a/d.mov", {}}, {"top.mov", {}}};
    FolderConfig settings;
    settings.skip_list = {"/A/", "proxies"};
    EXPECT_EQ(folder_list(snapshot, settings), (std::vector<std::string>{"a", "a/b", "proxies"}));

    EXPECT_EQ(status_text(1, 0, 0, false), "Watcher: watching 1 folder");
    EXPECT_EQ(status_text(2, 3, 1, false), "Watcher: watching 2 folders, 3 copying, 1 not found");
    EXPECT_EQ(status_text(2, 3, 1, true), "Watcher: paused");
}

TEST(Channel, WaitsForACommandOrTheClocksDeadline) {
    auto channel = std::make_shared<WatcherChannel>();
    ManualClock clock;
    std::thread waiter([&] {
        auto first = channel->receive_until(clock, clock.now() + 500ms);
        EXPECT_EQ(first.why, WatcherChannel::Woken::command);
        auto second = channel->receive_until(clock, clock.now() + 500ms);
        EXPECT_EQ(second.why, WatcherChannel::Woken::deadline);
    });
    ASSERT_TRUE(channel->send(SyncAll{}));
    EXPECT_TRUE(clock.wait_for_timers(2));
    clock.advance(500ms);
    waiter.join();
    channel->close();
    EXPECT_FALSE(channel->send(SyncAll{}));
    EXPECT_EQ(channel->receive_until(clock, clock.now()).why, WatcherChannel::Woken::closed);
}

// A project that gives its folder the settings another project watches it with joins that
// project's watched folder, which may still be settling a clip the project was offered under its
// old settings: once it settles there, the other project is offered it and this one not again. A
// clip still settling under the old settings when the project moved, and one that arrives after,
// are offered to both, once.
TEST_F(Service, AProjectThatJoinsAnotherProjectsSettingsIsNotOfferedAgainWhatItWasOffered) {
    auto settling_for = [&](int seconds) {
        return Json::array({folder_json("f1", footage, {{"settleSeconds", seconds}})});
    };
    auto changed = [&] {
        for (const WatchedFolder& folder : service.folders) {
            handle_watcher_command(service, FolderChanged{folder.key});
        }
    };
    watch_project(service, 2, watch_message(settling_for(5), "g2", "Other"));
    watch_project(service, 1, watch_message(settling_for(1)));
    tick();
    ASSERT_EQ(service.folders.size(), 2u);

    put_file(footage / "offered.mov", movie_bytes());
    changed();
    tick();
    for (int i = 0; i < 2 && offered_to(1).empty(); ++i) {
        tick(1s);
    }
    ASSERT_EQ(offered_to(1), (std::map<std::string, int>{{"offered.mov", 1}}));
    put_file(footage / "settling.mov", movie_bytes(90));
    changed();
    tick();
    ASSERT_TRUE(offered_to(2).empty()) << "the other project's folder settled the clip already";

    watch_project(service, 1, watch_message(settling_for(5)));
    ASSERT_EQ(service.folders.size(), 1u);
    ASSERT_EQ(service.folders[0].subscriptions.size(), 2u);
    tick(1s);
    put_file(footage / "later.mov", movie_bytes(100));
    changed();
    for (int i = 0; i < 8; ++i) {
        tick(1s);
    }
    tick(31s);

    const std::map<std::string, int> once = {
        {"later.mov", 1}, {"offered.mov", 1}, {"settling.mov", 1}};
    EXPECT_EQ(offered_to(1), once);
    EXPECT_EQ(offered_to(2), once);
}

// One folder watched by two projects with other settle times, by the same path or one through a
// link, and with the same filter or another. The slower one's record is saved last and lacks the
// clips it had not settled yet: it tells only that its own watch had not handled them, not that
// they are not there. After a clean end and a start, with the projects' messages in either order,
// no clip is offered live twice to either project, and each reaches each project that takes it.
struct TwoSettleTimes {
    const char* name;
    int settle_1; // project 1's, then project 2's
    int settle_2;
    bool link; // project 2 reaches the folder through a link
    bool project_2_first;
    bool again_2_first;       // after the start
    bool movs_only_2 = false; // project 2 takes .mov files only; the clips are .mov and .mp4
};

void PrintTo(const TwoSettleTimes& c, std::ostream* out) {
    *out << c.name;
}

class OneFolderTwoSettleTimes : public Service,
                                public ::testing::WithParamInterface<TwoSettleTimes> {};

TEST_P(OneFolderTwoSettleTimes, OffersEachClipOnceToEachProjectAcrossAStart) {
    const TwoSettleTimes& c = GetParam();
    fs::path path_2 = footage;
    if (c.link) {
        path_2 = dir.path() / "Link";
        fs::create_directory_symlink(footage, path_2);
    }
    auto meet = [&](bool second_first) {
        const Json one = watch_message(
            Json::array({folder_json("f1", footage,
                                     {{"onlyNewSince", wall}, {"settleSeconds", c.settle_1}})}),
            "g1", "One");
        Json folder_2 =
            folder_json("f2", path_2, {{"onlyNewSince", wall}, {"settleSeconds", c.settle_2}});
        if (c.movs_only_2) {
            folder_2["extensions"] = Json::array({"mov"});
        }
        const Json two = watch_message(Json::array({folder_2}), "g2", "Two");
        watch_project(service, second_first ? 2 : 1, second_first ? two : one);
        watch_project(service, second_first ? 1 : 2, second_first ? one : two);
        ASSERT_EQ(service.folders.size(), 2u);
    };
    auto changed = [&] {
        for (const WatchedFolder& folder : service.folders) {
            handle_watcher_command(service, FolderChanged{folder.key});
        }
    };
    std::vector<std::string> clips;
    meet(c.project_2_first);
    tick();
    // A clip every half second for four seconds, then four more: the quicker folder has handled
    // them all, and the slower one saves its record last, without those it still settles.
    for (int i = 0; i < 16; ++i) {
        if (i < 8) {
            clips.push_back(fmt::format("clip{:02}.{}", i, i % 2 ? "mp4" : "mov"));
            put_file(footage / clips.back(), movie_bytes(100 + i));
            changed();
        }
        tick(500ms);
    }
    auto takes = [&](int project, const std::string& clip) {
        return project == 1 || !c.movs_only_2 || clip.ends_with(".mov");
    };
    auto taken_by = [&](int project) {
        return static_cast<size_t>(std::count_if(
            clips.begin(), clips.end(), [&](const auto& clip) { return takes(project, clip); }));
    };
    const int quick = c.settle_1 < c.settle_2 ? 1 : 2;
    const int slow = 3 - quick;
    ASSERT_EQ(offered_to(quick, true).size(), taken_by(quick));
    ASSERT_LT(offered_to(slow, true).size(), taken_by(slow)) << "no clip was left settling";

    service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
    meet(c.again_2_first);
    for (int i = 0; i < 8; ++i) {
        changed();
        tick(1s);
    }
    for (int project : {1, 2}) {
        const std::map<std::string, int> live = offered_to(project, true);
        const std::map<std::string, int> all = offered_to(project);
        for (const std::string& clip : clips) {
            EXPECT_LE(live.contains(clip) ? live.at(clip) : 0, 1)
                << clip << " offered live twice to project " << project;
            EXPECT_EQ(all.contains(clip), takes(project, clip))
                << clip << (takes(project, clip) ? " never reached" : " reached") << " project "
                << project;
        }
    }
    EXPECT_EQ(offered_to(quick, true).size(), taken_by(quick));
}

INSTANTIATE_TEST_SUITE_P(
    Service, OneFolderTwoSettleTimes,
    ::testing::Values(TwoSettleTimes{"quick_first", 1, 5, false, false, false},
                      TwoSettleTimes{"slow_first_then_quick_first", 5, 1, false, false, true},
                      TwoSettleTimes{"slow_of_movs_only", 1, 5, false, false, true, true},
                      TwoSettleTimes{"quick_of_movs_only_first", 5, 1, false, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32 // Wine makes no links
INSTANTIATE_TEST_SUITE_P(
    ServiceWithLinks, OneFolderTwoSettleTimes,
    ::testing::Values(TwoSettleTimes{"slow_by_a_link_first", 1, 5, true, true, false},
                      TwoSettleTimes{"quick_by_a_link_then_first", 5, 1, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// A record saved before records told their folder (its JSON begins with its files) is found by
// its own name when the agent starts again after the upgrade: the folder knows the clips it
// holds, so a clip it offered is not offered again as new, and a clip that arrived while the
// agent was down is offered once, with `onlyNewSince` or without.
TEST_F(Service, ARecordSavedBeforeRecordsToldTheirFolderIsTheFoldersHistory) {
    struct Case {
        const char* name;
        Json settings;
    };
    const Case cases[] = {
        {"only new clips", {{"onlyNewSince", wall}, {"settleSeconds", 2}}},
        {"every clip", {{"settleSeconds", 2}}},
    };
    const fs::path records = dir.path() / "snapshots";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(records);
        sent.clear();
        const fs::path folder = footage / c.name;
        fs::create_directories(folder);
        const Json message = watch_message(Json::array({folder_json("f1", folder, c.settings)}));
        auto settle = [&] {
            handle_watcher_command(service, FolderChanged{service.folders.at(0).key});
            for (int i = 0; i < 4; ++i) {
                tick(1s);
            }
            tick(31s);
        };

        // The agent before the upgrade: a clip arrives and is offered.
        service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
        watch_project(service, 1, message);
        tick();
        put_file(folder / "offered.mov", movie_bytes());
        settle();
        ASSERT_EQ(offered_to(1), (std::map<std::string, int>{{"offered.mov", 1}}));
        // The records folder as that agent left it: the folder's record alone, with its files
        // and renames and nothing that tells its folder.
        std::vector<fs::path> saved;
        for (const auto& entry : fs::directory_iterator(records)) {
            if (entry.is_regular_file() && entry.path().extension() == ".json") {
                saved.push_back(entry.path());
            } else {
                fs::remove_all(entry.path());
            }
        }
        ASSERT_EQ(saved.size(), 1u);
        const Json record = Json::parse(read_file(saved[0]).value());
        ASSERT_TRUE(record.at("files").contains("offered.mov")) << record;
        put_file(saved[0], "{\"version\":1,\"files\":" + record.at("files").dump() +
                               ",\"renames\":" + record.at("renames").dump() + "}");

        // While the agent is down a clip arrives; then the upgraded agent starts.
        put_file(folder / "arrived.mov", movie_bytes(90));
        sent.clear();
        service = WatcherService(make_context(), std::make_shared<WatcherChannel>());
        watch_project(service, 1, message);
        tick();
        settle();

        std::map<std::string, int> as_new; // offered by a pass, not told by the catch-up
        for (const Json& import : of_type("import")) {
            for (const Json& file : import["files"]) {
                as_new[file["rel"].get<std::string>()] += import["catchUp"] == false ? 1 : 0;
            }
        }
        EXPECT_EQ(offered_to(1)["arrived.mov"], 1) << "times the clip that arrived meanwhile";
        EXPECT_EQ(as_new["offered.mov"], 0) << "times the clip offered before was offered as new";
    }
}

#ifndef _WIN32
// A record file that holds the listing of the records where it stands until the test lets it go:
// a named pipe, which the listing opens and reads like any record.
class HeldRecord {
public:
    HeldRecord(fs::path path, std::chrono::seconds age) : path_(std::move(path)) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
        fs::last_write_time(path_, fs::file_time_type::clock::now() - age);
    }
    ~HeldRecord() { let_go(); }
    // Whether the listing came to it within `limit`; it is held there, its pipe open and empty.
    bool wait_read(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (writer_ < 0 && std::chrono::steady_clock::now() < deadline) {
            // Opens only while a reader has the pipe open.
            writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer_ < 0) {
                std::this_thread::yield();
            }
        }
        return writer_ >= 0;
    }
    // The listing reads it as an empty record, wherever it is: it has the pipe open or opens a
    // plain file in its place.
    void let_go() {
        if (let_go_) {
            return;
        }
        let_go_ = true;
        const int both = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        const fs::path plain = path_.string() + ".plain";
        put_file(plain, "");
        fs::rename(plain, path_);
        for (int fd : {both, writer_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

private:
    fs::path path_;
    int writer_ = -1;
    bool let_go_ = false;
};

// The first start after the upgrade, while it finds the records saved before lists were kept.
class EarlierRecordsFound : public Service {
protected:
    // A record as the version before lists saved it: with its folder and the time it was saved,
    // without a number; last written `age` ago.
    void leave_record(const fs::path& folder, int settle, std::vector<std::string> clips,
                      std::chrono::seconds age) {
        const FolderConfig located =
            read_folder_configs(
                Json::array({folder_json("x", folder, {{"settleSeconds", settle}})}))
                .front();
        Snapshot snapshot;
        for (auto& [rel, entry] : scan_folder(folder, *build_file_filter({}, {}, {}), true).files) {
            if (std::find(clips.begin(), clips.end(), rel) != clips.end()) {
                entry.seen = wall - 100;
                snapshot.files.emplace(rel, entry);
            }
        }
        RecordFolder told;
        told.settings = located;
        std::string text = serialize_snapshot(snapshot, &told);
        const size_t order = text.find(",\"order\":0,");
        ASSERT_NE(order, std::string::npos);
        text.replace(order, 10, fmt::format(",\"saved\":{}", wall - age.count()));
        const fs::path file = records / snapshot_file_name(located);
        put_file(file, text);
        fs::last_write_time(file, fs::file_time_type::clock::now() - age);
    }
    // Whether the log tells, within a while, that the folder waits for the records.
    bool waits(const fs::path& folder) {
        const std::string line = "watcher: " + path_to_utf8(folder) +
                                 " waits for the records saved before records were listed";
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto lines = log.lines();
            if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
                return true;
            }
            std::this_thread::yield();
        }
        return false;
    }
    // Met on a thread of its own, so that the test goes on while the meeting waits.
    std::future<void> meet(uint64_t connection, const Json& folder, const std::string& guid) {
        return std::async(std::launch::async, [this, connection, folder, guid] {
            watch_project(service, connection, watch_message(Json::array({folder}), guid));
        });
    }

    const fs::path records = dir.path() / "snapshots";
};

// They are found on a thread of their own, the most recently written first. A folder met meanwhile
// whose own record is among them waits only for those written after it: it is served while older
// ones are still being read, and a clip that a newer record under other settings tells of is not
// offered again. A folder with no record of its own waits for them all, and takes its history
// from one under other settings: with `onlyNewSince`, no baseline makes the clip that came while
// the agent was down old.
TEST_F(EarlierRecordsFound, FoldersMetMeanwhileOfferNothingTwiceAndMakeNothingOld) {
    const fs::path f = footage / "F";
    const fs::path g = footage / "G";
    put_file(f / "offered.mov", movie_bytes(80));
    put_file(f / "down.mov", movie_bytes(90));
    put_file(g / "old.mov", movie_bytes(100));
    put_file(g / "down.mov", movie_bytes(110));
    const Json f_now = folder_json("f1", f, {{"settleSeconds", 1}});
    const Json g_now = folder_json("g1", g, {{"settleSeconds", 1}, {"onlyNewSince", wall}});
    fs::create_directories(records);
    HeldRecord newest(records / "0000000000000001.json", 10s);
    leave_record(f, 2, {"offered.mov"}, 50s); // the settings the project had last
    leave_record(f, 1, {}, 100s);
    HeldRecord older(records / "0000000000000002.json", 500s);
    leave_record(g, 5, {"old.mov"}, 1000s);

    service.records.keep_up(); // the listing begins
    ASSERT_TRUE(newest.wait_read(30s)) << "the listing did not read the newest record first";
    auto met = meet(1, f_now, "p1");
    EXPECT_TRUE(waits(f)) << "the folder did not wait for the record newer than its own";
    newest.let_go();
    if (met.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the folder waited for records older than its own";
        older.let_go();
    }
    met.get();
    for (int i = 0; i < 4; ++i) {
        tick(1s);
    }
    EXPECT_EQ(offered_to(1, true), (std::map<std::string, int>{{"down.mov", 1}}));

    ASSERT_TRUE(older.wait_read(30s)) << "the listing did not come to the older record";
    met = meet(2, g_now, "p2");
    EXPECT_TRUE(waits(g)) << "the folder without a record did not wait for them all";
    older.let_go();
    ASSERT_EQ(met.wait_for(30s), std::future_status::ready) << "the listing did not end";
    met.get();
    for (int i = 0; i < 4; ++i) {
        tick(1s);
    }
    EXPECT_EQ(offered_to(2), (std::map<std::string, int>{{"down.mov", 1}}));
}
// The agent ends while a folder waits for them: the wait ends with it, and nothing is saved for
// the folder, whose baseline would make old what the records not found yet tell of.
TEST_F(EarlierRecordsFound, AWaitEndsWithTheAgentAndSavesNoBaseline) {
    const fs::path g = footage / "G";
    put_file(g / "down.mov", movie_bytes(110));
    const Json g_now = folder_json("g1", g, {{"settleSeconds", 1}, {"onlyNewSince", wall}});
    fs::create_directories(records);
    HeldRecord newest(records / "0000000000000001.json", 10s);
    leave_record(g, 5, {}, 1000s);

    service.records.keep_up(); // the listing begins
    ASSERT_TRUE(newest.wait_read(30s)) << "the listing did not read the newest record first";
    auto met = meet(1, g_now, "p1");
    EXPECT_TRUE(waits(g)) << "the folder did not wait for the records";
    service.sender->close();
    if (met.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the wait did not end with the agent";
        newest.let_go();
    }
    met.get();
    const FolderConfig located = read_folder_configs(Json::array({g_now})).front();
    EXPECT_FALSE(fs::exists(records / snapshot_file_name(located)));
}

// The agent ends while they are listed: what was found is kept, and the next start goes on from
// where the listing stopped, reading none of the records it had read; once every name is folded
// the mark is saved and what was kept is taken away.
TEST_F(EarlierRecordsFound, AListingTheAgentEndsGoesOnWhereItStoppedAtTheNextStart) {
    const fs::path f = footage / "F";
    const fs::path g = footage / "G";
    put_file(f / "a.mov", movie_bytes(80));
    put_file(g / "b.mov", movie_bytes(90));
    fs::create_directories(records);
    leave_record(f, 1, {"a.mov"}, 10s); // read before the listing stops
    HeldRecord held(records / "0000000000000001.json", 100s);
    leave_record(g, 1, {"b.mov"}, 1000s); // left for the next start
    auto at = [&](const fs::path& folder) {
        return read_folder_configs(Json::array({folder_json("x", folder, {{"settleSeconds", 1}})}))
            .front();
    };
    const FolderConfig f_at = at(f);
    const FolderConfig g_at = at(g);
    auto saver = std::make_shared<platform::FileSaver>();
    {
        EarlierRecords listing(records, native_path_style(), saver);
        ASSERT_TRUE(held.wait_read(30s)) << "the listing did not come to the held record";
        listing.stop(); // the agent ends
        held.let_go();
    }
    saver->wait_idle();
    const auto kept = read_file(records / "folders" / "earlier.json");
    ASSERT_TRUE(kept) << "nothing was kept of the listing";
    auto listed_in_kept = [&](const FolderConfig& config) {
        const Json doc = Json::parse(*kept);
        return std::any_of(doc.begin(), doc.end(), [&](const Json& names) {
            return names.is_array() &&
                   std::find(names.begin(), names.end(), snapshot_file_name(config)) != names.end();
        });
    };
    EXPECT_TRUE(listed_in_kept(f_at)) << *kept;
    EXPECT_FALSE(listed_in_kept(g_at)) << *kept;
    // Under the names of its own lists, as the agent names them.
    const auto f_told = read_record_folder(records / snapshot_file_name(f_at));
    ASSERT_TRUE(f_told);
    std::vector<std::string> f_lists;
    const Json kept_doc = Json::parse(*kept);
    for (const auto& [list, names] : kept_doc.items()) {
        if (names.is_array() &&
            std::find(names.begin(), names.end(), snapshot_file_name(f_at)) != names.end()) {
            f_lists.push_back(list);
        }
    }
    std::vector<std::string> own_lists = record_lists(*f_told, native_path_style());
    std::sort(own_lists.begin(), own_lists.end());
    EXPECT_EQ(f_lists, own_lists) << *kept;

    // The record read then now tells another folder: the next start, which does not read it
    // again, does not take it for that folder's.
    const fs::path h = footage / "H";
    fs::create_directories(h);
    const fs::path f_record = records / snapshot_file_name(f_at);
    const auto written = fs::last_write_time(f_record);
    leave_record(h, 1, {}, 10s);
    fs::rename(records / snapshot_file_name(at(h)), f_record);
    fs::last_write_time(f_record, written);
    RecordIndex index(records, native_path_style(), saver);
    EXPECT_EQ(index.of_folder(path_to_utf8(g), std::nullopt).size(), 1u);
    EXPECT_TRUE(index.of_folder(path_to_utf8(h), std::nullopt).empty())
        << "the next start read again a record the listing had read";
    for (int step = 0; step < 100 && !index.keep_up(); ++step) {
        saver->wait_idle();
    }
    saver->wait_idle();
    EXPECT_TRUE(fs::exists(records / "folders" / "upgraded.json"));
    EXPECT_FALSE(fs::exists(records / "folders" / "earlier.json"));
}

// A start that goes on from where an earlier one stopped keeps what that one found beside what it
// finds itself, whether the agent ends it again or its listing ends before the names are folded:
// a later start finds the records that the first start read, which no list names yet.
TEST_F(EarlierRecordsFound, AResumedListingKeepsWhatTheFirstStartFound) {
    const fs::path f = footage / "F";
    const fs::path g = footage / "G";
    const fs::path h = footage / "H";
    for (const fs::path& folder : {f, g, h}) {
        fs::create_directories(folder);
    }
    for (const bool ended_again : {true, false}) {
        SCOPED_TRACE(ended_again ? "ended again" : "its listing ends");
        fs::remove_all(records);
        fs::create_directories(records);
        leave_record(f, 1, {}, 10s); // read by the first start
        HeldRecord first(records / "0000000000000001.json", 100s);
        leave_record(g, 1, {}, 500s); // read by the second
        std::optional<HeldRecord> second;
        if (ended_again) {
            second.emplace(records / "0000000000000002.json", 800s);
        }
        leave_record(h, 1, {}, 1000s);
        auto saver = std::make_shared<platform::FileSaver>();
        {
            EarlierRecords listing(records, native_path_style(), saver);
            ASSERT_TRUE(first.wait_read(30s)) << "the first start did not come to its record";
            listing.stop();
            first.let_go();
        }
        saver->wait_idle();
        {
            EarlierRecords listing(records, native_path_style(), saver);
            if (ended_again) {
                ASSERT_TRUE(second->wait_read(30s)) << "the second start did not go on";
                listing.stop();
                second->let_go();
            } else {
                ASSERT_TRUE(listing.wait_found(std::nullopt, {}));
            }
        }
        saver->wait_idle();
        RecordIndex index(records, native_path_style(), saver);
        for (const fs::path& folder : {f, g, h}) {
            EXPECT_EQ(index.of_folder(path_to_utf8(folder), std::nullopt).size(), 1u)
                << "the record of " << folder << " was not found";
        }
    }
}
#endif

} // namespace
} // namespace zilk::watcher
