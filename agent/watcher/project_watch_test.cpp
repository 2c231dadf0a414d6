#include "agent/watcher/project_watch.hpp"

#include "agent/core/settings_store.hpp"
#include "agent/watcher/snapshot.hpp"
#include "base/test_support.hpp"
#include "platform/held_disk_for_tests.hpp"
#include "platform/log_capture.hpp"

#include <condition_variable>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace zilk::watcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class NoEvents final : public platform::FolderEvents {
public:
    std::optional<std::string> lost() const override { return std::nullopt; }
};

// The agent's end amid a project message of many folders: the service stops between two of
// its folders, and locates none after the channel closed.
TEST(ServiceLoop, AQuitAmidALargeProjectMessageStopsBetweenItsFolders) {
    zilk::test::TempDir dir;
    zilk::test::LogCapture log;
    std::mutex lock;
    std::condition_variable changed;
    size_t located = 0;
    bool closed = false;
    constexpr size_t stop_at = 5;

    WatcherContext c;
    c.clock = std::make_shared<ManualClock>();
    c.wall_seconds = [] { return uint64_t{1'700'000'000}; };
    c.send = [](uint64_t, const Json&) {};
    c.set_status = [](std::optional<std::string>) {};
    c.settings = std::make_shared<core::SettingsStore>([&] { return dir.path() / "s.json"; },
                                                       [](std::string_view) {});
    c.environment = [](std::string_view) { return std::nullopt; };
    // Each folder of the message is looked for once; the fifth waits until the agent ends.
    c.is_folder = [&](std::string_view path) {
        if (!path.starts_with("/media/")) {
            return false;
        }
        std::unique_lock guard(lock);
        if (++located == stop_at) {
            changed.notify_all();
            changed.wait(guard, [&] { return closed; });
        }
        return true;
    };
    c.folder_identity = [](const fs::path&) -> Result<platform::FolderIdentity> {
        return fail("no identity here");
    };
    c.start_live = [](const fs::path&, bool,
                      std::function<void()>) -> Result<std::unique_ptr<platform::FolderEvents>> {
        return std::make_unique<NoEvents>();
    };
    c.snapshot_folder = dir.path();
    c.style = PathStyle::posix;

    Json folders = Json::array();
    for (int i = 0; i < 200; ++i) {
        folders.push_back({{"id", fmt::format("f{}", i)}, {"path", fmt::format("/media/{}", i)}});
    }
    auto channel = std::make_shared<WatcherChannel>();
    ASSERT_TRUE(channel->send(WatchProject{
        1, {{"project", {{"guid", "g"}, {"path", "/p.prproj"}}}, {"folders", folders}}}));
    std::thread service([channel, c] { run_watcher_service(channel, c); });
    {
        std::unique_lock guard(lock);
        // Not an assertion: the thread is ended and joined below either way.
        EXPECT_TRUE(changed.wait_for(guard, 30s, [&] { return located == stop_at; }))
            << "the service did not reach the message's fifth folder";
    }
    channel->close();
    {
        std::lock_guard guard(lock);
        closed = true;
    }
    changed.notify_all();
    service.join();
    EXPECT_EQ(located, stop_at);
}

// A save of a folder's record that the disk refused leaves on disk what was there: the next save
// of the same content writes it, where one that the disk already holds is not written again.
TEST(SaveRecord, ARefusedSaveMakesTheNextSaveOfTheSameContentWrite) {
    zilk::test::TempDir dir;
    zilk::test::LogCapture log;
    zilk::test::HeldDisk disk;
    WatcherContext c;
    c.clock = std::make_shared<ManualClock>();
    c.wall_seconds = [] { return uint64_t{1'700'000'000}; };
    c.send = [](uint64_t, const Json&) {};
    c.set_status = [](std::optional<std::string>) {};
    c.settings = std::make_shared<core::SettingsStore>([&] { return dir.path() / "s.json"; },
                                                       [](std::string_view) {});
    c.environment = [](std::string_view) { return std::nullopt; };
    c.is_folder = existing_folder_probe();
    c.start_live = [](const fs::path&, bool,
                      std::function<void()>) -> Result<std::unique_ptr<platform::FolderEvents>> {
        return std::make_unique<NoEvents>();
    };
    c.snapshot_folder = dir.path() / "snapshots";
    c.saver = std::make_shared<platform::FileSaver>(disk.save(), disk.remove());
    const fs::path footage = dir.path() / "Footage";
    fs::create_directories(footage);
    WatcherService service(c, std::make_shared<WatcherChannel>());
    watch_project(service, 1,
                  {{"project", {{"guid", "g"}, {"path", path_to_utf8(dir.path() / "p.prproj")}}},
                   {"folders", Json::array({{{"id", "f"}, {"path", path_to_utf8(footage)}}})}});
    WatchedFolder& folder = service.folders.at(0);
    const std::string name = path_to_utf8(folder.snapshot_file.filename());
    auto writes = [&] {
        const auto seen = disk.seen();
        return std::count(seen.begin(), seen.end(), "write " + name);
    };
    save_record(service, folder); // its lists are saved with it
    c.saver->wait_idle();
    ASSERT_EQ(writes(), 1);

    Entry clip;
    clip.size = 1;
    folder.scanner->snapshot.files["a.mov"] = clip;
    disk.refuse_next("No space left on device", name);
    save_record(service, folder);
    c.saver->wait_idle();
    ASSERT_EQ(writes(), 2);
    ASSERT_FALSE(disk.file(folder.snapshot_file)->contains("a.mov"));

    save_record(service, folder);
    c.saver->wait_idle();
    EXPECT_EQ(writes(), 3);
    EXPECT_TRUE(disk.file(folder.snapshot_file)->contains("a.mov"));
    save_record(service, folder);
    c.saver->wait_idle();
    EXPECT_EQ(writes(), 3) << "the record on disk tells it already";
}

} // namespace
} // namespace zilk::watcher
