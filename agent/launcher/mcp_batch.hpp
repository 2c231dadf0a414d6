#pragma once
// A request's body made ready before anything of it runs: parsed, each request prepared, and
// every answer that needs no tool written out as text. This is the heavy part of a request (a
// body of 4 MiB may hold a hundred thousand requests), so the endpoint does it where it cannot
// hold the I/O thread; what is left for that thread is running the tool calls and putting the
// texts together.
#include "agent/launcher/mcp_protocol.hpp"
#include "base/result.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zilk::launcher {

// One request that may run.
struct McpStep {
    // Nothing to answer, the answer's compact text, or the tool call to run.
    std::variant<std::monostate, std::string, McpToolCall> work;
    // The answer's text should the batch's time run out before this request: empty when the
    // request has no answer either way.
    std::string refusal;
};

struct McpPlan {
    bool batch = false;
    // The requests that may run, in order: the first `batch_requests` of a batch, or the one
    // request of a body that is not a batch.
    std::vector<McpStep> steps;
    // The answers to the requests of a batch past that bound, which never run: their compact
    // texts joined with commas.
    std::string refused;
    // How many requests the body holds.
    std::size_t requests = 0;
};

struct McpBatchBounds {
    std::size_t requests = 100;
    std::chrono::milliseconds time{60000};
};

// Parses the body and prepares its requests; fails with "not JSON".
Result<McpPlan> plan_mcp_body(std::string_view body, const McpBatchBounds& bounds);

// The answer's body from the answers' texts and, for a batch, the refused ones, as pieces to
// write one after another (the texts are moved, never copied together): none when there is
// nothing to answer.
std::vector<std::string> mcp_answer_pieces(bool batch, std::vector<std::string> answers,
                                           std::string refused);

} // namespace zilk::launcher
