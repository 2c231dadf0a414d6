#include "agent/launcher/mcp_protocol.hpp"
#include "base/files.hpp"
#include "base/version.hpp"
#include "platform/test_data_folder.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using launcher::handle_mcp_request;

namespace {
Json call(const Json& request, const launcher::ToolRunner& runner = {}) {
    return handle_mcp_request(request, runner).value_or(Json("<no answer>"));
}

Json tool_call(const Json& params) {
    return Json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", params}};
}
} // namespace

TEST(McpProtocol, OnlyRequestsWithAnIdAndATextMethodAreAnswered) {
    for (auto text : {R"({"jsonrpc":"2.0","method":"ping"})", R"({"id":1})",
                      R"({"id":1,"method":7})", R"([{"id":1,"method":"ping"}])", "null"}) {
        EXPECT_EQ(handle_mcp_request(Json::parse(text), {}), std::nullopt) << text;
    }
    EXPECT_EQ(call(Json::parse(R"({"id":null,"method":"ping"})")),
              Json::parse(R"({"jsonrpc":"2.0","id":null,"result":{}})"));
    EXPECT_EQ(call(Json::parse(R"({"id":[1],"method":"resources/list"})")),
              Json::parse(R"({"jsonrpc":"2.0","id":[1],"error":{"code":-32601,
                             "message":"unknown method resources/list"}})"));
}

// An unknown method is named in its error by its first 40 characters at most.
TEST(McpProtocol, AnUnknownMethodIsNamedByItsHead) {
    auto repeated = [](std::string_view text, size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            out += text;
        }
        return out;
    };
    const std::pair<std::string, std::string> cases[] = {
        {repeated("\u00e9", 40), repeated("\u00e9", 40)},
        {repeated("\u00e9", 41), repeated("\u00e9", 39) + "\u2026"},
        // Characters of 4 bytes: 41 of them fill all the bytes a head is read from.
        {repeated("\U0001F3AC", 40), repeated("\U0001F3AC", 40)},
        {repeated("\U0001F3AC", 41), repeated("\U0001F3AC", 39) + "\u2026"},
        {repeated("m", 1 << 20), repeated("m", 39) + "\u2026"},
    };
    for (const auto& [method, named] : cases) {
        EXPECT_EQ(call({{"id", 1}, {"method", method}})["error"],
                  (Json{{"code", -32601}, {"message", "unknown method " + named}}))
            << method.size() << " bytes";
    }
}

TEST(McpProtocol, InitializeEchoesATextProtocolVersion) {
    struct Case {
        const char* params;
        const char* version;
    } cases[] = {{R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                 {R"({"protocolVersion":""})", ""},
                 {R"({"protocolVersion":3})", "2025-06-18"},
                 {"null", "2025-06-18"},
                 {"[]", "2025-06-18"}};
    for (const auto& c : cases) {
        Json answer =
            call({{"id", 1}, {"method", "initialize"}, {"params", Json::parse(c.params)}});
        const Json& result = answer["result"];
        EXPECT_EQ(result["protocolVersion"], c.version) << c.params;
        EXPECT_EQ(result["capabilities"], Json::parse(R"({"tools":{}})"));
        EXPECT_EQ(result["serverInfo"],
                  (Json{{"name", "zilk"}, {"title", "ZILK"}, {"version", product_version}}));
        EXPECT_EQ(result["instructions"].get<std::string>().size(), 557u);
    }
}

TEST(McpProtocol, ToolsListHasTheFourToolsInOrder) {
    Json tools = call({{"id", 2}, {"method", "tools/list"}})["result"]["tools"];
    ASSERT_EQ(tools.size(), 4u);
    std::vector<std::string> names;
    for (const auto& t : tools) {
        names.push_back(t["name"]);
        EXPECT_EQ(t["inputSchema"]["type"], "object");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"get_status", "search_actions", "run_action",
                                               "save_custom_command"}));
    EXPECT_EQ(tools[0]["annotations"], Json::parse(R"({"readOnlyHint":true})"));
    EXPECT_EQ(tools[2]["annotations"], Json::parse(R"({"destructiveHint":true})"));
    EXPECT_EQ(tools[2]["inputSchema"]["required"], Json::parse(R"(["id"])"));
    EXPECT_FALSE(tools[3].contains("annotations"));
    EXPECT_FALSE(tools[3]["inputSchema"]["properties"]["steps"].contains("description"));
    EXPECT_EQ(tools[3]["inputSchema"]["properties"]["steps"]["items"]["required"],
              Json::parse(R"(["id"])"));
    EXPECT_EQ(tools[1]["inputSchema"]["properties"]["query"]["description"],
              "Words to find, e.g. \"gaussian blur\", \"dissolve\", \"export\".");
}

TEST(McpProtocol, ToolCallsWithoutAnAgentFollowTheAiAppsSetting) {
    struct Case {
        const char* settings; // nullptr: no file
        std::string_view text;
    } cases[] = {
        {R"({"general": {"aiApps": true}})", launcher::agent_not_running_text},
        {R"({"general": {"aiApps": false}})", launcher::ai_apps_off_text},
        {R"({"general": {"aiApps": "true"}})", launcher::ai_apps_off_text},
        {R"({"general": true})", launcher::ai_apps_off_text},
        {"\xEF\xBB\xBF{\"general\": {\"aiApps\": true}}", launcher::ai_apps_off_text},
        {nullptr, launcher::ai_apps_off_text},
    };
    for (const auto& c : cases) {
        test::DataFolderScope scope;
        if (c.settings) {
            ASSERT_TRUE(create_folders(scope.data_folder()));
            ASSERT_TRUE(write_file(scope.data_folder() / "settings.json", c.settings));
        }
        Json answer = call(tool_call({{"name", "get_status"}}));
        EXPECT_EQ(answer["id"], 5);
        EXPECT_EQ(answer["result"],
                  (Json{{"content", {{{"type", "text"}, {"text", c.text}}}}, {"isError", true}}))
            << (c.settings ? c.settings : "no file");
    }
    EXPECT_EQ(launcher::ai_apps_off_text,
              "AI apps are turned off in ZILK. Turn on \"Let AI apps use ZILK\" in ZILK's "
              "Settings (General \xE2\x80\xBA AI apps), then try again.");
}

TEST(McpProtocol, ToolOutcomesBecomeTextResults) {
    std::string seen;
    launcher::ToolRunner runner = [&](const std::string& name, const Json& args) -> Result<Json> {
        seen = name + " " + args.dump();
        if (name == "text") {
            return Json("done");
        }
        if (name == "object") {
            return Json{{"b", 1}, {"a", Json::array()}};
        }
        return fail("no tool " + name);
    };
    struct Case {
        Json params;
        const char* seen;
        const char* text;
        bool error;
    } cases[] = {
        {{{"name", "text"}, {"arguments", {{"q", 1}}}}, "text {\"q\":1}", "done", false},
        {{{"name", "object"}}, "object null", "{\n  \"a\": [],\n  \"b\": 1\n}", false},
        {{{"name", "Get_Status"}}, "Get_Status null", "no tool Get_Status", true},
        {nullptr, " null", "no tool ", true},
    };
    for (const auto& c : cases) {
        Json result = call(tool_call(c.params), runner)["result"];
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(result["content"][0]["text"], c.text) << c.seen;
        EXPECT_EQ(result["isError"], c.error) << c.seen;
    }
}
