#include "platform/port_override.hpp"

#include "platform/environment.hpp"

#include <gtest/gtest.h>

namespace zilk::platform {
namespace {

constexpr std::string_view variable = "ZILK_PORT_OVERRIDE_TEST";

TEST(PortOverride, TakesOnlyAWholePortNumber) {
    const std::pair<std::optional<std::string_view>, std::optional<uint16_t>> cases[] = {
        {std::nullopt, std::nullopt},
        {"47200", 47200},
        {"1", 1},
        {"65535", 65535},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"4294967297", std::nullopt},
        {"12ab", std::nullopt},
        {"+80", std::nullopt},
        {" 80", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        set_environment_variable(variable, value);
#ifdef _WIN32
        // The Windows build keeps its fixed ports whatever the environment says.
        EXPECT_EQ(port_override(variable), std::nullopt) << value.value_or("(unset)");
#else
        EXPECT_EQ(port_override(variable), expected) << value.value_or("(unset)");
#endif
    }
    set_environment_variable(variable, std::nullopt);
}

} // namespace
} // namespace zilk::platform
