#include "agent/core/settings_store.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"
#include "platform/held_disk_for_tests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using namespace zilk;
using namespace zilk::core;
namespace fs = std::filesystem;

namespace {
struct Fixture {
    test::TempDir dir;
    fs::path file = dir.path() / "settings.json";
    std::vector<std::string> log;
    SettingsStore store{[this] { return file; },
                        [this](std::string_view line) { log.emplace_back(line); }};
};

Json parse(std::string_view text) {
    return parse_json(text).value();
}

// Runs `body` on a thread of its own and waits for it within the held disk's limit: a body that
// deadlocks fails its test by name instead of hanging the run. What it holds must be its own
// (shared), since a body that never ends is left behind with it.
template <class Body> bool finishes(Body body) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([body = std::move(body), done]() mutable {
        body();
        done->set_value();
    }).detach();
    return finished.wait_for(test::HeldDisk::longest_hold) == std::future_status::ready;
}
} // namespace

TEST(SettingsStore, FileBytesAfterSavesOfSeveralSections) {
    Fixture f;
    ASSERT_TRUE(f.store.save("watcher", parse(R"({"syncKey": "Ctrl+Alt+W", "pathMappings": []})")));
    Json launcher = parse(R"({"hotkeys": [{"key": "F2", "item": {"name": "Blur"}}],
                              "barKey": "Alt+Space", "Zoom": {}, "toast": {"position": "top"}})");
    launcher["barSize"] = {{"width", 560.0}, {"height", 48}};
    launcher["name"] = "caf\xC3\xA9 \"x\"";
    ASSERT_TRUE(f.store.save("launcher", launcher));
    ASSERT_TRUE(f.store.save("general", parse(R"({"aiApps": true})")));
    EXPECT_EQ(read_file(f.file).value(), R"({
  "general": {
    "aiApps": true
  },
  "launcher": {
    "Zoom": {},
    "barKey": "Alt+Space",
    "barSize": {
      "height": 48,
      "width": 560.0
    },
    "hotkeys": [
      {
        "item": {
          "name": "Blur"
        },
        "key": "F2"
      }
    ],
    "name": "café \"x\"",
    "toast": {
      "position": "top"
    }
  },
  "watcher": {
    "pathMappings": [],
    "syncKey": "Ctrl+Alt+W"
  }
})");
    EXPECT_FALSE(fs::exists(f.dir.path() / "settings.json.tmp"));
    EXPECT_TRUE(f.log.empty());

    // A later process reads the numbers back with their kinds.
    SettingsStore again([&] { return f.file; });
    Json size = again.load_section("launcher")["barSize"];
    EXPECT_TRUE(size["width"].is_number_float());
    EXPECT_TRUE(size["height"].is_number_integer());
}

TEST(SettingsStore, ReadingTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> content; // nullopt: no file
        Json launcher;                      // what load_section("launcher") answers
    };
    const Case cases[] = {
        {"no file", std::nullopt, Json::object()},
        {"white space around", " \t\r\n{\"launcher\": {\"a\": 1}}\n ", parse(R"({"a": 1})")},
        {"section named twice", R"({"launcher": {"a": 1}, "launcher": {"b": 2}})",
         parse(R"({"b": 2})")},
        {"section not an object", R"({"launcher": [1, 2]})", Json::object()},
        {"byte-order mark", "\xEF\xBB\xBF{\"launcher\": {\"a\": 1}}", Json::object()},
        {"an array", R"([{"launcher": {"a": 1}}])", Json::object()},
        {"text after the object", R"({"launcher": {"a": 1}} x)", Json::object()},
        {"malformed", R"({"launcher": {"a": 1})", Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.content) {
            ASSERT_TRUE(write_file(f.file, *c.content));
        }
        EXPECT_EQ(f.store.load_section("launcher"), c.launcher);
        EXPECT_EQ(f.store.load_section("general"), Json::object());
        // A reader without a copy sees what a copy holds.
        std::optional<Json> read;
        f.store.read_section("launcher", [&](const Json& section) { read = section; });
        EXPECT_EQ(read, c.launcher);
        // Reading never writes.
        EXPECT_EQ(fs::exists(f.file), c.content.has_value());
        if (c.content) {
            EXPECT_EQ(read_file(f.file).value(), *c.content);
        }
    }
}

TEST(SettingsStore, SavesKeepWhatOtherSectionsHold) {
    Fixture f;
    ASSERT_TRUE(write_file(f.file, R"({"launcher": {"a": 1}, "launcher": [7], "x": 2})"));
    ASSERT_TRUE(f.store.save("general", Json::object()));
    EXPECT_EQ(parse(read_file(f.file).value()),
              parse(R"({"general": {}, "launcher": [7], "x": 2})"));
    EXPECT_EQ(f.store.load_section("launcher"), Json::object());

    // The file is read once: a change made by hand is not seen and is overwritten.
    ASSERT_TRUE(write_file(f.file, R"({"general": {"aiApps": true}})"));
    EXPECT_EQ(f.store.load_section("general"), Json::object());
    ASSERT_TRUE(f.store.save("custom", parse(R"({"k": "v"})")));
    EXPECT_EQ(parse(read_file(f.file).value()),
              parse(R"({"custom": {"k": "v"}, "general": {}, "launcher": [7], "x": 2})"));
    EXPECT_EQ(f.store.load_section("custom"), parse(R"({"k": "v"})"));
}

TEST(SettingsStore, UnreadableFileIsKeptBesideBeforeTheFirstSave) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{\"launcher\": {\"barKey\": \"F1\"}}"},
        {"not an object", "[1, 2]"},
        {"malformed", "{\"launcher\": "},
        {"text after a NUL byte", std::string("{\"launcher\": {}}\0 x", 19)},
        {"a section nested too deeply",
         "{\"launcher\": " + std::string(5000, '[') + std::string(5000, ']') + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(write_file(f.file, c.content));
        EXPECT_EQ(f.store.load_section("launcher"), Json::object());
        ASSERT_TRUE(f.store.save("general", parse(R"({"aiApps": true})")));
        EXPECT_EQ(read_file(f.dir.path() / "settings.unreadable.json").value(), c.content);
        EXPECT_EQ(parse(read_file(f.file).value()), parse(R"({"general": {"aiApps": true}})"));
        EXPECT_EQ(f.log, std::vector<std::string>{"settings: kept the unreadable settings file as "
                                                  "settings.unreadable.json"});
        // Only the first save moves anything.
        ASSERT_TRUE(f.store.save("general", Json::object()));
        EXPECT_EQ(f.log.size(), 1u);
        EXPECT_EQ(read_file(f.dir.path() / "settings.unreadable.json").value(), c.content);
    }
}

TEST(SettingsStore, UnreadableFileNeverOverwritesAnEarlierKeptFile) {
    Fixture f;
    ASSERT_TRUE(write_file(f.dir.path() / "settings.unreadable.json", "older"));
    // A folder in the file's place cannot be read as a file on either system.
    fs::create_directories(f.file / "inside");
    EXPECT_EQ(f.store.load_section("watcher"), Json::object());
    ASSERT_TRUE(f.store.save("watcher", parse(R"({"syncKey": ""})")));
    EXPECT_EQ(read_file(f.dir.path() / "settings.unreadable.json").value(), "older");
    EXPECT_TRUE(fs::is_directory(f.dir.path() / "settings.unreadable-2.json" / "inside"));
    EXPECT_EQ(f.log, std::vector<std::string>{"settings: kept the unreadable settings file as "
                                              "settings.unreadable-2.json"});
    EXPECT_EQ(parse(read_file(f.file).value()), parse(R"({"watcher": {"syncKey": ""}})"));
}

TEST(SettingsStore, ListenersHearEachSuccessfulSaveOutsideTheLock) {
    auto f = std::make_shared<Fixture>();
    auto heard = std::make_shared<std::vector<std::string>>();
    Fixture* store = f.get(); // not shared by its own listeners
    f->store.add_listener("launcher", [store, heard](const Json& v) {
        heard->push_back("first " + v.dump());
        // Both would deadlock if the store lock were still held.
        heard->push_back("reads " + store->store.load_section("launcher").dump());
        ASSERT_TRUE(store->store.save("other", Json::object()));
    });
    f->store.add_listener("launcher",
                          [heard](const Json& v) { heard->push_back("second " + v.dump()); });
    f->store.add_listener("general", [heard](const Json&) { heard->push_back("general"); });
    f->store.add_listener("Launcher", [heard](const Json&) { heard->push_back("wrong case"); });

    ASSERT_TRUE(finishes([f] {
        ASSERT_TRUE(f->store.save("launcher", parse(R"({"barKey": "F2"})")));
        ASSERT_TRUE(f->store.save("launcher", parse(R"({"barKey": "F2"})")));
        ASSERT_TRUE(f->store.save("launcher", nullptr));
    })) << "a listener that reads and saves deadlocked on the store's lock";
    EXPECT_EQ(*heard,
              (std::vector<std::string>{R"(first {"barKey":"F2"})", R"(reads {"barKey":"F2"})",
                                        R"(second {"barKey":"F2"})", R"(first {"barKey":"F2"})",
                                        R"(reads {"barKey":"F2"})", R"(second {"barKey":"F2"})",
                                        "first null", "reads {}", "second null"}));
    EXPECT_EQ(parse(read_file(f->file).value()), parse(R"({"launcher": null, "other": {}})"));
}

TEST(SettingsStore, FailedSaveIsLoggedAndKeptInMemory) {
    struct Case {
        const char* name;
        // Makes the next save fail; answers what the file holds meanwhile.
        std::function<std::optional<std::string>(Fixture&)> refuse;
        std::function<void(Fixture&)> allow;
    };
    const std::vector<Case> cases = {
        {"the data folder does not exist",
         [](Fixture& f) {
             f.file = f.dir.path() / "Zilk" / "settings.json";
             return std::nullopt;
         },
         [](Fixture& f) { fs::create_directories(f.file.parent_path()); }},
        {"the disk refuses to flush the file",
         [](Fixture& f) {
             EXPECT_TRUE(f.store.save("general", Json::object()));
             platform::fail_flushes_for_tests(5);
             return read_file(f.file).value();
         },
         [](Fixture&) { platform::fail_flushes_for_tests(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        int launcher_heard = 0;
        int watcher_heard = 0;
        f.store.add_listener("launcher", [&](const Json&) { ++launcher_heard; });
        f.store.add_listener("watcher", [&](const Json&) { ++watcher_heard; });
        const std::optional<std::string> before = c.refuse(f);

        auto failed = f.store.save("launcher", parse(R"({"barKey": "F3"})"));
        c.allow(f);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().ends_with(")") &&
                    failed.error().find(" (os error ") != std::string::npos)
            << failed.error();
        EXPECT_EQ(f.log, std::vector<std::string>{"settings: save failed: " + failed.error()});
        EXPECT_EQ(f.store.load_section("launcher"), parse(R"({"barKey": "F3"})"));
        EXPECT_EQ(launcher_heard, 0);
        if (before) {
            EXPECT_EQ(read_file(f.file).value(), *before);
        }

        ASSERT_TRUE(f.store.save("watcher", Json::object()));
        EXPECT_EQ(parse(read_file(f.file).value())["launcher"], parse(R"({"barKey": "F3"})"));
        EXPECT_EQ(launcher_heard, 0);
        EXPECT_EQ(watcher_heard, 1);
    }
}

TEST(SettingsStore, ConcurrentSavesOfDifferentSectionsBothLand) {
    Fixture f;
    auto saver = [&](std::string section) {
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(f.store.save(section, {{"n", i}}));
        }
    };
    std::thread a(saver, "launcher");
    std::thread b(saver, "watcher");
    a.join();
    b.join();
    EXPECT_EQ(parse(read_file(f.file).value()),
              parse(R"({"launcher": {"n": 49}, "watcher": {"n": 49}})"));
}

TEST(SettingsStore, PathFollowsAppData) {
    auto old = platform::environment_variable("APPDATA");
    platform::set_environment_variable("APPDATA", "roaming");
    EXPECT_EQ(settings_path(), fs::path("roaming") / "Zilk" / "settings.json");
    platform::set_environment_variable("APPDATA", "");
    EXPECT_EQ(settings_path(), fs::path("Zilk") / "settings.json");
    platform::set_environment_variable("APPDATA", old);
}

TEST(SettingsStore, UpdatesOfOneSectionByTwoWritersKeepBothChanges) {
    Fixture f;
    ASSERT_TRUE(f.store.save("launcher", parse(R"({"barKey": "F2"})")));
    constexpr int rounds = 200;
    auto writer = [&](std::string key) {
        for (int i = 0; i < rounds; ++i) {
            ASSERT_TRUE(f.store.update("launcher", [&](Json& section) {
                section[key] = json_int_or(section, key, 0) + 1;
            }));
        }
    };
    std::thread a(writer, "favourites");
    std::thread b(writer, "barSize");
    a.join();
    b.join();
    EXPECT_EQ(parse(read_file(f.file).value()),
              parse(R"({"launcher": {"barKey": "F2", "favourites": 200, "barSize": 200}})"));
}

TEST(SettingsStore, UpdateStartsFromAnObjectAndTellsTheListeners) {
    Fixture f;
    std::vector<Json> heard;
    f.store.add_listener("launcher", [&](const Json& v) { heard.push_back(v); });
    ASSERT_TRUE(f.store.save("launcher", Json(5)));
    ASSERT_TRUE(f.store.update("launcher", [](Json& section) {
        EXPECT_EQ(section, Json::object());
        section["favourites"] = Json::array();
    }));
    EXPECT_EQ(heard, (std::vector<Json>{Json(5), parse(R"({"favourites": []})")}));
    EXPECT_EQ(read_file(f.file).value(), "{\n  \"launcher\": {\n    \"favourites\": []\n  }\n}");
}

namespace {
// A store whose file is written by a saver over a disk the test holds.
struct SaverFixture {
    test::HeldDisk disk;
    std::shared_ptr<platform::FileSaver> saver = std::make_shared<platform::FileSaver>(disk.save());
    fs::path file = "settings.json";
    std::vector<std::string> log;
    SettingsStore store{[this] { return file; },
                        [this](std::string_view line) { log.emplace_back(line); }, saver};

    // Notes, on whichever thread, what a listener heard or a caller was told.
    SettingsCallback listener(std::string name) {
        return [this, name](const Json& v) { disk.note(name + " heard " + v.dump()); };
    }
    SettingsStore::Saved told(std::string name) {
        return [this, name](const Result<void>& saved) {
            disk.note(name + (saved ? " saved" : " failed: " + saved.error()));
        };
    }
};
} // namespace

// A save asked for while the disk takes its time is in memory at once and returns; once it is
// written its listeners hear it, then its caller. Saves of one file asked for while it is being
// written are written once more, together, and still heard and told one by one, in order.
TEST(SettingsStore, SavesThroughTheSaverReturnAtOnceAndAreHeardInOrderOnceWritten) {
    SaverFixture f;
    f.store.add_listener("launcher", f.listener("launcher"));
    f.store.add_listener("general", f.listener("general"));
    f.disk.hold();
    f.store.save_async("launcher", parse(R"({"v": 1})"), f.told("v1"));
    ASSERT_TRUE(f.disk.wait_begun(1)) << "the first save was never written";
    EXPECT_EQ(f.store.load_section("launcher"), parse(R"({"v": 1})"));
    f.store.save_async("launcher", parse(R"({"v": 2})"), f.told("v2"));
    f.store.update_async(
        "general", [](Json& general) { general["aiApps"] = true; }, f.told("general"));
    f.store.save_async("launcher", parse(R"({"v": 3})"), f.told("v3"));
    f.disk.note("asked");
    f.disk.let_go();
    f.saver->wait_idle();

    EXPECT_EQ(f.disk.seen(), (std::vector<std::string>{
                                 "write settings.json", "asked", "wrote settings.json",
                                 R"(launcher heard {"v":1})", "v1 saved", "write settings.json",
                                 "wrote settings.json", R"(launcher heard {"v":2})", "v2 saved",
                                 R"(general heard {"aiApps":true})", "general saved",
                                 R"(launcher heard {"v":3})", "v3 saved"}));
    EXPECT_EQ(parse(f.disk.file(f.file).value()),
              parse(R"({"general": {"aiApps": true}, "launcher": {"v": 3}})"));

    // The waiting form returns once the file is written and the listeners have heard it.
    ASSERT_TRUE(f.store.save("launcher", parse(R"({"v": 4})")));
    EXPECT_EQ(f.disk.seen().back(), R"(launcher heard {"v":4})");
    EXPECT_TRUE(f.log.empty());
}

// A refused write is logged and told to its caller, and no listener hears it; the value stays in
// memory and the next save, of any section, writes it.
TEST(SettingsStore, ASaveTheDiskRefusesIsToldAndTheNextSaveWritesItsValue) {
    SaverFixture f;
    f.store.add_listener("launcher", f.listener("launcher"));
    f.store.add_listener("watcher", f.listener("watcher"));
    f.disk.refuse_next("Access is denied. (os error 5)");
    f.store.save_async("launcher", parse(R"({"barKey": "F3"})"), f.told("launcher"));
    f.saver->wait_idle();
    EXPECT_EQ(f.store.load_section("launcher"), parse(R"({"barKey": "F3"})"));
    EXPECT_EQ(f.log,
              std::vector<std::string>{"settings: save failed: Access is denied. (os error 5)"});
    EXPECT_FALSE(f.disk.file(f.file));

    ASSERT_TRUE(f.store.save("watcher", Json::object()));
    EXPECT_EQ(parse(f.disk.file(f.file).value()),
              parse(R"({"launcher": {"barKey": "F3"}, "watcher": {}})"));
    EXPECT_EQ(f.disk.seen(),
              (std::vector<std::string>{"write settings.json", "refused settings.json",
                                        "launcher failed: Access is denied. (os error 5)",
                                        "write settings.json", "wrote settings.json",
                                        "watcher heard {}"}));
}

// The saver's own thread runs the listeners: one that saves and waits is not left waiting for a
// turn that would come only after it, and the file ends with its save.
TEST(SettingsStore, AListenerThatSavesAndWaitsOnTheSaversThreadIsWrittenAtOnce) {
    auto f = std::make_shared<SaverFixture>();
    SaverFixture* store = f.get(); // not shared by its own listener
    const Json both = parse(R"({"launcher": {}, "other": {"n": 1}})");
    auto on_disk = std::make_shared<std::optional<Json>>();
    f->store.add_listener("launcher", [store, on_disk](const Json&) {
        ASSERT_TRUE(store->store.update("other", [](Json& other) { other["n"] = 1; }));
        *on_disk = parse_json(store->disk.file(store->file).value_or("")).value_or(nullptr);
    });
    ASSERT_TRUE(finishes([f] {
        f->store.save_async("launcher", Json::object());
        f->saver->wait_idle();
    })) << "a listener's save that waits waited for its own turn on the saver's thread";
    EXPECT_EQ(*on_disk, both) << "the listener's save was not on disk when it returned";
    EXPECT_EQ(parse(f->disk.file(f->file).value()), both);

    // Once stopped, listeners hear nothing more; callers are still told.
    f->store.stop_listeners();
    EXPECT_TRUE(f->store.save("launcher", Json::object()));
    EXPECT_EQ(f->disk.seen().back(), "wrote settings.json");
}
