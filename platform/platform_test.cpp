#include "base/files.hpp"
#include "base/test_support.hpp"
#include "base/time.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"
#include "platform/registry.hpp"
#include "platform/single_instance.hpp"

#include <atomic>
#include <fmt/format.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

using namespace zilk;
using namespace zilk::platform;

namespace {
// Sets an environment variable for one test and puts the old value back.
class VariableScope {
public:
    VariableScope(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), old_(environment_variable(name_)) {
        set_environment_variable(name_, value);
    }
    ~VariableScope() { set_environment_variable(name_, old_); }
    VariableScope(const VariableScope&) = delete;
    VariableScope& operator=(const VariableScope&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points APPDATA at a private folder for one test and puts the old value back.
class AppDataScope : public VariableScope {
public:
    explicit AppDataScope(std::optional<std::string> value)
        : VariableScope("APPDATA", std::move(value)) {}
};

unsigned long process_id() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}
} // namespace

TEST(Platform, DataFolderFollowsAppData) {
    {
        AppDataScope scope(std::string("/x/Roaming"));
        EXPECT_EQ(data_folder(), std::filesystem::path("/x/Roaming") / "Zilk");
    }
    for (auto v : {std::optional<std::string>(""), std::optional<std::string>()}) {
        AppDataScope scope(v);
        EXPECT_EQ(data_folder(), std::filesystem::path("Zilk"));
    }
}

TEST(Platform, RegistryStringsSetReadAndDelete) {
    test::TempDir dir;
    AppDataScope scope(dir.path().string());
    std::string key = "Software\\ZilkTest\\" + std::to_string(unix_time_ms());
    EXPECT_FALSE(read_registry_string(key, "v"));
    ASSERT_TRUE(set_registry_string(key, "v", "caf\xC3\xA9"));
    ASSERT_TRUE(set_registry_string(key, "", "default"));
    EXPECT_EQ(read_registry_string(key, "v").value_or(""), "caf\xC3\xA9");
    EXPECT_EQ(read_registry_string(key, "").value_or(""), "default");
    EXPECT_EQ(delete_registry_value(key, "v").value(), true);
    EXPECT_EQ(delete_registry_value(key, "v").value(), false);
    EXPECT_EQ(delete_registry_value(key + "\\missing", "v").value(), false);
    EXPECT_FALSE(read_registry_string(key, "v"));
}

#ifndef _WIN32
// The stand-in writes its file only when a value changes: the agent registers its link scheme at
// every start, and a start with nothing new writes nothing. A disk that refuses every flush shows
// a write.
TEST(Platform, TheStandInRegistryIsWrittenOnlyWhenAValueChanges) {
    test::TempDir dir;
    AppDataScope scope(dir.path().string());
    const std::string key = "Software\\Classes\\zilk";
    ASSERT_TRUE(set_registry_string(key, "", "URL:Zilk"));
    ASSERT_TRUE(set_registry_string(key, "URL Protocol", ""));
    const auto file = platform::data_folder() / "registry.json";
    const auto before = read_file(file).value();
    struct Refused {
        Refused() { fail_flushes_for_tests(5); }
        ~Refused() { fail_flushes_for_tests(0); }
    } refused;
    EXPECT_TRUE(set_registry_string(key, "", "URL:Zilk"));
    EXPECT_TRUE(set_registry_string(key, "URL Protocol", ""));
    EXPECT_EQ(delete_registry_value(key, "missing").value_or(true), false);
    EXPECT_FALSE(set_registry_string(key, "", "URL:Other")) << "a change was not written";
    EXPECT_EQ(read_file(file).value(), before);
}
#endif

// The marker has one holder at a time: a second claim loses and takes nothing from the first,
// and once the first lets go the name can be claimed again. The name is this process's and this
// run's own, so runs repeated in one process or side by side never meet; the stand-in's lock
// file goes to a temporary folder of the test's own, which goes with it.
TEST(Platform, SingleInstanceHasOneWinner) {
    static std::atomic<int> runs{0};
    test::TempDir dir;
    VariableScope temp("TMPDIR", dir.path().string());
    const std::string name = fmt::format("Local\\ZilkTest-{}-{}", process_id(), runs.fetch_add(1));
    EXPECT_FALSE(single_instance_exists(name));
    auto first = claim_single_instance(name);
    ASSERT_TRUE(first);
    EXPECT_TRUE(single_instance_exists(name));
    EXPECT_FALSE(claim_single_instance(name));
    EXPECT_TRUE(single_instance_exists(name));

    first->release();
    EXPECT_FALSE(single_instance_exists(name));
    auto again = claim_single_instance(name);
    ASSERT_TRUE(again);
    EXPECT_TRUE(single_instance_exists(name));
    again->release();
}
