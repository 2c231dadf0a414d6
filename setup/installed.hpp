#pragma once
// What the registry says is installed: the product's earlier install and the host applications'
// copies, for `setup_info`.
#include "base/json.hpp"
#include "setup/setup_config.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::setup {

// Dotted numbers; a part that is empty, not a number (one leading "+" allowed) or too large
// reads as 0.
std::vector<std::uint64_t> parse_version(std::string_view text);
// Part by part; a list that runs out first is the lower one (23 < 23.0).
int compare_versions(std::string_view a, std::string_view b);

struct UninstallEntry {
    std::string key; // the sub-key's name
    std::string display_name;
    std::string display_version;
};

// The registry as setup_info reads it, so the rules are tested without one.
struct RegistryView {
    // (machine root?, key, value name) -> the string value
    std::function<std::optional<std::string>(bool, std::string_view, std::string_view)> read;
    // (key under the machine root) -> its sub-keys' names, none when it cannot be opened
    std::function<std::optional<std::vector<std::string>>(std::string_view)> subkeys;
};

// The registry of this machine.
RegistryView system_registry();

// A value of the product's uninstall key, the current user's first.
std::optional<std::string> read_uninstall_value(const RegistryView& registry, const Config& config,
                                                std::string_view name);

// The machine's uninstall entries of Adobe applications, each name once (the first key wins).
std::vector<UninstallEntry> collect_uninstall_entries(const RegistryView& registry);

// The copies of one app among the entries, in entry order, as `FoundApp` objects.
Json match_app_key(const std::vector<UninstallEntry>& entries, const AppSpec& app);

// The description with `installed`, `found`, `selected`, `customDir` and `start` set.
Json setup_info(const RegistryView& registry, const Config& config, std::string_view description,
                const std::vector<std::string>& args);

} // namespace zilk::setup
