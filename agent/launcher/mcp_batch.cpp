#include "agent/launcher/mcp_batch.hpp"

#include <fmt/format.h>

namespace zilk::launcher {

namespace {

// The error for a request that is not run, when the request would have had an answer.
std::string refusal_text(const Json& request, std::string_view why) {
    if (!expects_mcp_answer(request)) {
        return {};
    }
    return to_compact_json(make_rpc_error(request["id"], -32600, why));
}

McpStep make_step(const Json& request, std::string_view too_long) {
    McpStep step;
    step.refusal = refusal_text(request, too_long);
    auto prepared = prepare_mcp_request(request);
    if (auto* answer = std::get_if<Json>(&prepared)) {
        step.work = to_compact_json(*answer);
    } else if (auto* call = std::get_if<McpToolCall>(&prepared)) {
        step.work = std::move(*call);
    }
    return step;
}

} // namespace

Result<McpPlan> plan_mcp_body(std::string_view body, const McpBatchBounds& bounds) {
    auto parsed = parse_json(body);
    if (!parsed) {
        return fail(std::string("not JSON"));
    }
    const std::string too_long = fmt::format("not run: the batch's calls took their {:g} s",
                                             static_cast<double>(bounds.time.count()) / 1000);
    McpPlan plan;
    if (!parsed->is_array()) {
        plan.requests = 1;
        plan.steps.push_back(make_step(*parsed, too_long));
        return plan;
    }
    const std::string too_many =
        fmt::format("not run: a batch may hold at most {} requests", bounds.requests);
    plan.batch = true;
    plan.requests = parsed->size();
    for (auto& request : *parsed) {
        if (plan.steps.size() < bounds.requests) {
            plan.steps.push_back(make_step(request, too_long));
            continue;
        }
        std::string refusal = refusal_text(request, too_many);
        if (refusal.empty()) {
            continue;
        }
        if (!plan.refused.empty()) {
            plan.refused += ',';
        }
        plan.refused += refusal;
    }
    return plan;
}

std::vector<std::string> mcp_answer_pieces(bool batch, std::vector<std::string> answers,
                                           std::string refused) {
    std::vector<std::string> pieces;
    if (!batch) {
        if (!answers.empty()) {
            pieces.push_back(std::move(answers.front()));
        }
        return pieces;
    }
    if (!refused.empty()) {
        answers.push_back(std::move(refused));
    }
    if (answers.empty()) {
        return pieces;
    }
    pieces.reserve(answers.size() * 2 + 1);
    for (auto& answer : answers) {
        pieces.emplace_back(pieces.empty() ? "[" : ",");
        pieces.push_back(std::move(answer));
    }
    pieces.emplace_back("]");
    return pieces;
}

} // namespace zilk::launcher
