#include "agent/app/agent_parts.hpp"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zilk;
using namespace zilk::app;
using testing::ElementsAre;

namespace {

// Writes its name down when it goes.
struct Mark {
    std::vector<std::string>& gone;
    std::string name;
    ~Mark() { gone.push_back(name); }
};

// Shell state that posts into the runtime as it goes, as a clock timer of the bridge state may
// fire while the Launcher goes.
struct PostsAsItGoes {
    platform::Runtime& runtime;
    std::vector<std::string>& gone;
    ~PostsAsItGoes() {
        gone.push_back("shell state");
        runtime.post([&gone = gone] { gone.push_back("posted work ran"); });
    }
};

} // namespace

// The agent's end: the runtime stops first, then the shell's state goes (posting into a stopped
// runtime, which drops the work), and the runtime goes last.
TEST(AgentParts, TheShellsStateGoesBeforeTheRuntimeItPostsInto) {
    std::vector<std::string> gone;
    {
        AgentParts parts({}, shell::ShellConfig{});
        parts.app.handle().manage(std::make_shared<PostsAsItGoes>(parts.runtime, gone));
        // A timer's work that never ran goes with the runtime: it tells when the runtime went.
        (void)parts.runtime.run_after(std::chrono::hours(1),
                                      [mark = std::make_shared<Mark>(gone, "runtime")] {});
        parts.runtime.stop();
    }
    EXPECT_THAT(gone, ElementsAre("shell state", "runtime"));
}
