#pragma once
// Taking a page command's arguments out of its JSON object. The first argument that is absent
// or of the wrong type decides the rejection, with the texts pages rely on:
//   "invalid args `{key}` for command `{command}`: command {command} missing required key {key}"
//   "invalid args `{key}` for command `{command}`: {reason}"
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zilk::shell {

class CommandArgs {
public:
    CommandArgs(std::string command, const Json& args)
        : command_(std::move(command)), args_(args) {}

    Result<std::string> text(const std::string& key) const;
    Result<bool> boolean(const std::string& key) const;
    Result<double> number(const std::string& key) const; // any JSON number
    Result<std::uint64_t> unsigned_integer(const std::string& key) const;
    Result<Json> any(const std::string& key) const; // null included
    Result<Json> array(const std::string& key) const;
    Result<Json> object(const std::string& key) const;
    // Absent or null gives none; anything else must be an unsigned integer.
    Result<std::optional<std::uint64_t>> optional_unsigned(const std::string& key) const;

    // The rejection for a missing argument that does not come from the JSON object (the
    // Launcher's registered state).
    std::string state_missing(const std::string& key, const std::string& what) const;

private:
    Result<const Json*> present(const std::string& key) const;
    std::string wrong_type(const std::string& key, const Json& found,
                           const std::string& expected) const;

    std::string command_;
    const Json& args_;
};

} // namespace zilk::shell
