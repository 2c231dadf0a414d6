#include "agent/launcher/mcp_batch.hpp"

#include <fmt/format.h>

namespace zilk::launcher {

namespace {

// The error for a request that is not run, for any number of requests: the compact text of
// `make_rpc_error` is written once, and each request's id is put in its place. A batch may hold
// a hundred thousand requests past its bound.
class Refusal {
public:
    explicit Refusal(std::string_view why) {
        const std::string whole = to_compact_json(make_rpc_error(nullptr, -32600, why));
        // Keys are written sorted (error, id, jsonrpc), so the id is the last member but one; a
        // quote in the message is escaped, so nothing in the message looks like this.
        const std::string_view id = R"(,"id":null)";
        const auto at = whole.rfind(id);
        before_ = whole.substr(0, at + id.size() - 4);
        after_ = whole.substr(at + id.size());
    }

    // Appends the text for the request with this id to `out`.
    void append(std::string& out, const Json& id) const {
        out += before_;
        out += to_compact_json(id);
        out += after_;
    }

private:
    std::string before_;
    std::string after_;
};

McpStep make_step(const Json& request, const Refusal& too_long) {
    McpStep step;
    if (expects_mcp_answer(request)) {
        too_long.append(step.refusal, request["id"]);
    }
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
    const Refusal too_long(fmt::format("not run: the batch's calls took their {:g} s",
                                       static_cast<double>(bounds.time.count()) / 1000));
    McpPlan plan;
    if (!parsed->is_array()) {
        plan.requests = 1;
        plan.steps.push_back(make_step(*parsed, too_long));
        return plan;
    }
    const Refusal too_many(
        fmt::format("not run: a batch may hold at most {} requests", bounds.requests));
    plan.batch = true;
    plan.requests = parsed->size();
    for (auto& request : *parsed) {
        if (plan.steps.size() < bounds.requests) {
            plan.steps.push_back(make_step(request, too_long));
            continue;
        }
        if (!expects_mcp_answer(request)) {
            continue; // no answer either way
        }
        if (!plan.refused.empty()) {
            plan.refused += ',';
        }
        too_many.append(plan.refused, request["id"]);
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
