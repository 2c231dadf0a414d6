#include "agent/launcher/mcp_batch.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::launcher;

namespace {

const McpBatchBounds bounds{2, std::chrono::seconds(60)};

// What each step comes to: "-" for nothing, the answer's text, or "call {name}".
std::vector<std::string> works(const McpPlan& plan) {
    std::vector<std::string> found;
    for (const auto& step : plan.steps) {
        if (auto* text = std::get_if<std::string>(&step.work)) {
            found.push_back(*text);
        } else if (auto* call = std::get_if<McpToolCall>(&step.work)) {
            found.push_back("call " + call->name);
        } else {
            found.push_back("-");
        }
    }
    return found;
}

std::string joined(std::vector<std::string> pieces) {
    std::string all;
    for (const auto& piece : pieces) {
        all += piece;
    }
    return all;
}

} // namespace

TEST(McpBatch, ABodyThatIsNotJsonFails) {
    for (auto body : {"", "[1,", "{\"id\":1} x"}) {
        auto plan = plan_mcp_body(body, bounds);
        ASSERT_FALSE(plan) << body;
        EXPECT_EQ(plan.error(), "not JSON");
    }
}

TEST(McpBatch, ASingleRequestIsOneStepWhateverItIs) {
    auto ping = plan_mcp_body(R"({"jsonrpc":"2.0","id":7,"method":"ping"})", bounds);
    ASSERT_TRUE(ping);
    EXPECT_FALSE(ping->batch);
    EXPECT_EQ(works(*ping), std::vector<std::string>{R"({"id":7,"jsonrpc":"2.0","result":{}})"});
    EXPECT_EQ(
        ping->steps[0].refusal,
        R"({"error":{"code":-32600,"message":"not run: the batch's calls took their 60 s"},"id":7,"jsonrpc":"2.0"})");

    auto call = plan_mcp_body(R"({"id":1,"method":"tools/call","params":{"name":"x"}})", bounds);
    ASSERT_TRUE(call);
    EXPECT_EQ(works(*call), std::vector<std::string>{"call x"});

    auto note = plan_mcp_body(R"({"method":"notifications/initialized"})", bounds);
    ASSERT_TRUE(note);
    EXPECT_EQ(works(*note), std::vector<std::string>{"-"});
    EXPECT_EQ(note->steps[0].refusal, "");
    EXPECT_EQ(joined(mcp_answer_pieces(false, {}, {})), "");
    EXPECT_EQ(joined(mcp_answer_pieces(false, {"{}"}, {})), "{}");
}

TEST(McpBatch, RequestsPastTheBoundAreRefusedUpFrontAndTheAnswersKeepTheirOrder) {
    auto plan = plan_mcp_body(R"([
        {"jsonrpc":"2.0","method":"notifications/initialized"},
        {"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}},
        {"jsonrpc":"2.0","id":3,"method":"ping"},
        7,
        {"jsonrpc":"2.0","id":"fo\"ur","method":"tools/list"},
        {"jsonrpc":"2.0","id":{"five":[5]},"method":"x"}])",
                              bounds);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->batch);
    EXPECT_EQ(plan->requests, 6u);
    // The bound counts notifications too; past it, only what would have an answer is refused.
    EXPECT_EQ(works(*plan), (std::vector<std::string>{"-", "call x"}));
    const std::string too_many = "not run: a batch may hold at most 2 requests";
    std::string refused;
    for (const auto& id : {Json(3), Json("fo\"ur"), Json::parse(R"({"five":[5]})")}) {
        if (!refused.empty()) {
            refused += ',';
        }
        refused += to_compact_json(make_rpc_error(id, -32600, too_many));
    }
    EXPECT_EQ(plan->refused, refused);

    // Written as one array, the run ones first; no answer at all is no body.
    EXPECT_EQ(joined(mcp_answer_pieces(true, {"1", "2"}, "3,4")), "[1,2,3,4]");
    EXPECT_EQ(joined(mcp_answer_pieces(true, {}, "3")), "[3]");
    EXPECT_EQ(joined(mcp_answer_pieces(true, {"1"}, "")), "[1]");
    EXPECT_TRUE(mcp_answer_pieces(true, {}, "").empty());
}
