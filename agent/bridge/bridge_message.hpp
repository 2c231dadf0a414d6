#pragma once
// Reading a plug-in's message: one quick pass that finds its type, and the whole parse.
// Most messages need the whole parse; a `ping` does not, and for a large one the parse would
// cost many times what the rest of its way through the bridge does.
#include "base/json.hpp"
#include "base/result.hpp"

#include <optional>
#include <string_view>

namespace zilk::bridge {

// No plug-in message comes near this; a document nested deeper is refused before it is
// read, because writing it out again (a late answer's log line, a product's diagnostic copy)
// would recurse once per level and overflow the stack.
inline constexpr int deepest_nesting = 512;

struct MessageHead {
    // The text is JSON nested no deeper than `deepest_nesting`. False also for JSON that the
    // pass leaves to the parse (a byte-order mark, a number that may not fit a double), so
    // only a true here settles anything.
    bool json = false;
    // The top-level `type` when the text is a JSON object with exactly one `type` key whose
    // value is a text without escapes; it points into the message.
    std::optional<std::string_view> type;
    // `stop` gave the pass up: nothing is known of the text.
    bool given_up = false;
};

// One pass over the text, without building anything; `stop` gives it up (see `ParseStop`).
MessageHead read_message_head(std::string_view text, const ParseStop& stop = {});

// The whole parse of a message; refuses one nested deeper than `deepest_nesting`. `head` is
// the text's own, and spares a second walk for the nesting when the pass measured it. `stop`
// gives the walk and the parse up (`json_parse_stopped`).
Result<Json> parse_message(std::string_view text, const MessageHead& head,
                           const ParseStop& stop = {});

} // namespace zilk::bridge
