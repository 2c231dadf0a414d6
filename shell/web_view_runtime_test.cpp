#include "shell/web_view_runtime.hpp"

#include "base/test_support.hpp"
#include "platform/environment.hpp"
#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <map>

using namespace zilk;
using namespace zilk::shell;

namespace {
const std::string machine_key(web_view_runtime_places[0].key);
const std::string user_key(web_view_runtime_places[1].key);

// Values by (root, key, name); every read is recorded.
struct Registry {
    std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string> values;
    std::vector<RegistryRoot> read_roots;

    RegistryReader reader() {
        return [this](RegistryRoot root, std::string_view key, std::string_view name) {
            read_roots.push_back(root);
            auto it = values.find({root, std::string(key), std::string(name)});
            return it == values.end() ? std::nullopt : std::optional(it->second);
        };
    }
};
} // namespace

TEST(WebViewRuntime, TheFirstPlaceWithARealVersionCounts) {
    using R = RegistryRoot;
    struct Case {
        std::optional<std::string> machine, user;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"120.0.2210.91", "119.0.1.1", "120.0.2210.91"},
        {"0.0.0.0", "120.0.2210.91", "120.0.2210.91"},
        {"", "120.0.2210.91", "120.0.2210.91"},
        {std::nullopt, "120.0.2210.91", "120.0.2210.91"},
        {"", "", std::nullopt},
        {"0.0.0.0", "0.0.0.0", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Registry registry;
        if (c.machine) {
            registry.values[{R::local_machine, machine_key, "pv"}] = *c.machine;
        }
        if (c.user) {
            registry.values[{R::current_user, user_key, "pv"}] = *c.user;
        }
        auto runtime = find_web_view_runtime(registry.reader());
        EXPECT_EQ(runtime ? std::optional(runtime->version) : std::nullopt, c.found)
            << c.machine.value_or("-") << " " << c.user.value_or("-");
    }

    // A machine-wide runtime is found without the user's key being read.
    Registry registry;
    registry.values[{R::local_machine, machine_key, "pv"}] = "120.0.2210.91";
    registry.values[{R::local_machine, machine_key, "location"}] =
        "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application";
    auto runtime = find_web_view_runtime(registry.reader());
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->root, R::local_machine);
    EXPECT_EQ(web_view_library_path(*runtime).value(),
              "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\"
              "EBWebView\\x64\\EmbeddedBrowserWebView.dll");
    EXPECT_EQ(registry.read_roots, std::vector<R>(2, R::local_machine));
}

TEST(WebViewRuntime, ALibraryPathNeedsAFolderAndAPlainVersion) {
    EXPECT_EQ(web_view_library_path({"120.0.1.2", ""}).error(),
              "the web view runtime 120.0.1.2 names no install folder");
    for (std::string version : {"..", "..\\..\\x", "1/2", "C:x"}) {
        EXPECT_FALSE(web_view_library_path({version, "C:\\R\\"}).has_value()) << version;
    }
    EXPECT_EQ(web_view_library_path({"1.2", "C:\\R\\"}).value(),
              "C:\\R\\1.2\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

#ifndef _WIN32
TEST(WebViewRuntime, IsFoundInTheStandInRegistry) {
    test::TempDir dir;
    auto old = platform::environment_variable("APPDATA");
    platform::set_environment_variable("APPDATA", dir.path().string());
    EXPECT_FALSE(installed_web_view_runtime());
    ASSERT_TRUE(
        platform::set_registry_string("HKEY_LOCAL_MACHINE\\" + machine_key, "pv", "0.0.0.0"));
    ASSERT_TRUE(platform::set_registry_string(user_key, "pv", "121.0.1.0"));
    ASSERT_TRUE(platform::set_registry_string(user_key, "location", "C:\\Users\\u\\EdgeWebView"));
    auto runtime = installed_web_view_runtime();
    platform::set_environment_variable("APPDATA", old);
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->version, "121.0.1.0");
    EXPECT_EQ(runtime->location, "C:\\Users\\u\\EdgeWebView");
    EXPECT_EQ(runtime->root, RegistryRoot::current_user);
}
#endif
