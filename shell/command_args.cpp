#include "shell/command_args.hpp"

namespace zilk::shell {

namespace {
// How the reader describes a value it did not expect.
std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "string " + value.dump();
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "a value of another kind";
    }
}
} // namespace

Result<const Json*> CommandArgs::present(const std::string& key) const {
    if (!args_.is_object() || !args_.contains(key)) {
        return fail("invalid args `" + key + "` for command `" + command_ + "`: command " +
                    command_ + " missing required key " + key);
    }
    return &args_[key];
}

std::string CommandArgs::wrong_type(const std::string& key, const Json& found,
                                    const std::string& expected) const {
    return "invalid args `" + key + "` for command `" + command_ +
           "`: invalid type: " + describe(found) + ", expected " + expected;
}

Result<std::string> CommandArgs::text(const std::string& key) const {
    auto value = present(key);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_string()) {
        return fail(wrong_type(key, **value, "a string"));
    }
    return (*value)->get<std::string>();
}

Result<bool> CommandArgs::boolean(const std::string& key) const {
    auto value = present(key);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_boolean()) {
        return fail(wrong_type(key, **value, "a boolean"));
    }
    return (*value)->get<bool>();
}

Result<double> CommandArgs::number(const std::string& key) const {
    auto value = present(key);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_number()) {
        return fail(wrong_type(key, **value, "a number"));
    }
    return (*value)->get<double>();
}

Result<std::uint64_t> CommandArgs::unsigned_integer(const std::string& key) const {
    auto value = present(key);
    if (!value) {
        return fail(value.error());
    }
    if ((*value)->is_number_unsigned() ||
        ((*value)->is_number_integer() && (*value)->get<std::int64_t>() >= 0)) {
        return (*value)->get<std::uint64_t>();
    }
    return fail(wrong_type(key, **value, "an unsigned integer"));
}

Result<Json> CommandArgs::any(const std::string& key) const {
    auto value = present(key);
    if (!value) {
        return fail(value.error());
    }
    return **value;
}

Result<Json> CommandArgs::array(const std::string& key) const {
    auto value = present(key);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_array()) {
        return fail(wrong_type(key, **value, "a sequence"));
    }
    return **value;
}

Result<Json> CommandArgs::object(const std::string& key) const {
    auto value = present(key);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_object()) {
        return fail(wrong_type(key, **value, "a map"));
    }
    return **value;
}

Result<std::optional<std::uint64_t>> CommandArgs::optional_unsigned(const std::string& key) const {
    if (!args_.is_object() || !args_.contains(key) || args_[key].is_null()) {
        return std::optional<std::uint64_t>();
    }
    auto value = unsigned_integer(key);
    if (!value) {
        return fail(value.error());
    }
    return std::optional<std::uint64_t>(*value);
}

std::string CommandArgs::state_missing(const std::string& key, const std::string& what) const {
    return "invalid args `" + key + "` for command `" + command_ + "`: state " + what +
           " is not registered";
}

} // namespace zilk::shell
