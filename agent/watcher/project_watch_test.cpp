#include "agent/watcher/project_watch.hpp"

#include "agent/core/settings_store.hpp"
#include "agent/watcher/snapshot.hpp"
#include "base/test_support.hpp"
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

} // namespace
} // namespace zilk::watcher
