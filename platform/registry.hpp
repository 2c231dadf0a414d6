#pragma once
// String values under HKEY_CURRENT_USER. The stand-in keeps them in a JSON file in the data
// folder (`registry.json`: subkey -> value name -> text) so tests can read them.
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::platform {

// Creates the key when missing and sets one string value ("" names the default value).
Result<void> set_registry_string(std::string_view subkey, std::string_view name,
                                 std::string_view value);
// Answers whether a value was there and is now gone; a missing key or value answers false.
Result<bool> delete_registry_value(std::string_view subkey, std::string_view name);
std::optional<std::string> read_registry_string(std::string_view subkey, std::string_view name);

// Reading other roots, as the setup program does. The stand-in keeps HKEY_LOCAL_MACHINE's keys
// in the same file, each named `HKEY_LOCAL_MACHINE\` followed by the key.
enum class RegistryRoot { current_user, local_machine };
// A string value (REG_SZ only) of at most 259 UTF-16 units; anything else reads as none.
std::optional<std::string> read_registry_string(RegistryRoot root, std::string_view subkey,
                                                std::string_view name);
// The names of a key's sub-keys in the registry's order; none when the key cannot be opened.
std::optional<std::vector<std::string>> registry_subkeys(RegistryRoot root,
                                                         std::string_view subkey);

} // namespace zilk::platform
