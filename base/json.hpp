#pragma once
// The JSON forms the system writes. Objects keep their keys sorted by UTF-8 bytes at every
// depth (std::map over std::string compares bytes as unsigned), integers and floating-point
// numbers stay apart (560.0 is written as 560.0), and strings that are not valid UTF-8 are
// written with replacement characters instead of failing.
#include "base/result.hpp"

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zilk {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects that a document may have. No document of the
// system comes near it, and it keeps every recursive walk over a parsed value (copying,
// comparing, writing it out) far from the end of the stack.
inline constexpr std::size_t json_nesting_limit = 512;

// One step from a value to a member of it: an object's key or an array's index.
using JsonStep = std::variant<std::string, std::size_t>;

// Says whether a key that occurs twice in the object at this place (the steps from the root
// to it) makes the document invalid. Where it says no, or there is no rule, the later
// occurrence wins.
using DuplicateKeyRule = std::function<bool(std::span<const JsonStep> place)>;

// Asked at the first value of a parse and every few thousand after it: true gives the parse up,
// which then fails with `json_parse_stopped`. So a parse of a large text that nobody waits for
// any more (the program is ending) takes milliseconds more, not seconds.
using ParseStop = std::function<bool()>;
inline constexpr std::string_view json_parse_stopped = "the parse was given up";

// Parses one JSON document. White space may stand around the value and nothing else may: a
// byte-order mark, text after the value (a NUL byte included), a value nested deeper than
// json_nesting_limit or invalid JSON fail, with the reason. The reader keeps its own stack,
// so hostile nesting costs memory in proportion to the text, never the call stack.
Result<Json> parse_json(std::string_view text, const DuplicateKeyRule& refuse_duplicates = {},
                        const ParseStop& stop = {});

// Two-space indented form: "[]" and "{}" when empty, no line feed after the last bracket.
std::string to_pretty_json(const Json& value);

// Compact form without any white space.
std::string to_compact_json(const Json& value);

// A part of a document that is written from a typed record and keeps the record's key order
// (objects built here keep theirs sorted): `compact_text` is one value in compact form, which
// both writers put in place as it stands, the indented one indenting it to its depth. The value
// is only for writing: it reads as binary data, never as what the text holds.
Json json_verbatim(std::string compact_text);

// Appends the text as a JSON string, exactly as the writers write it.
void append_json_string(std::string& out, std::string_view text);

// Small readers that apply the caller's default when a key is absent or of another type.
std::string json_string_or(const Json& object, std::string_view key, std::string_view fallback);
bool json_bool_or(const Json& object, std::string_view key, bool fallback);
long long json_int_or(const Json& object, std::string_view key, long long fallback);

} // namespace zilk
