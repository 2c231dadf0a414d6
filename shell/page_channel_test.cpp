#include "shell/page_channel.hpp"

#include "shell/permissions.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::shell;

namespace {

// Answers page calls as the shell does: a page of another origin may invoke nothing, the
// shell's own commands go through the permission table, and "app_info" stands for every
// command of the program.
struct Host final : BackendHost {
    PermissionTable table = default_permission_table({"settings"});
    std::vector<std::pair<std::string, bool>> seen; // label, own origin

    void on_window_event(const std::string&, const WindowEvent&) override {}
    void on_tray_menu(const std::string&, const std::string&) override {}
    void on_page_invoke(const std::string& label, const std::string& command, Json args,
                        bool own_origin, Reply reply) override {
        seen.emplace_back(label, own_origin);
        auto allowed = check_page_command(table, command, label,
                                          own_origin ? PageOrigin::own : PageOrigin::other);
        if (!allowed) {
            reply.reject(allowed.error());
        } else if (is_shell_command(command)) {
            reply.resolve(nullptr);
        } else {
            reply.resolve(Json{{"command", command}, {"args", args}});
        }
    }
    PageResponse serve_page(const PageRequest&) override { return {}; }
    void on_page_failed(const std::string&, const std::string&) override {}
    void on_page_loaded(const std::string&) override {}
};

std::vector<Json> dispatch(Host& host, std::string_view message, std::string_view url,
                           const std::string& label = "settings") {
    std::vector<Json> sent;
    dispatch_page_message(host, label, message, url,
                          [&](std::string text) { sent.push_back(*parse_json(text)); });
    return sent;
}

} // namespace

TEST(PageChannel, APageOfTheOwnOriginInvokesCommandsAndIsRefusedOtherShellCommands) {
    Host host;
    const std::string url = page_url("settings/index.html");
    EXPECT_EQ(url, "https://zilk.localhost/settings/index.html");
    struct Case {
        std::string message;
        Json answer;
    };
    const Case cases[] = {
        {R"({"id":1,"command":"app_info","args":{"a":[1]}})",
         {{"id", 1}, {"ok", true}, {"value", {{"command", "app_info"}, {"args", {{"a", {1}}}}}}}},
        {R"({"id":"x","command":"app_info"})",
         {{"id", "x"},
          {"ok", true},
          {"value", {{"command", "app_info"}, {"args", Json::object()}}}}},
        {R"({"id":2,"command":"shell:events.listen","args":{"event":"ping"}})",
         {{"id", 2}, {"ok", true}, {"value", nullptr}}},
        {R"({"id":3,"command":"shell:window.set_title","args":{"title":"x"}})",
         {{"id", 3},
          {"ok", false},
          {"error", "Command shell:window.set_title not allowed by ACL"}}},
    };
    for (const auto& c : cases) {
        auto sent = dispatch(host, c.message, url);
        ASSERT_EQ(sent.size(), 1u) << c.message;
        EXPECT_EQ(sent[0], c.answer) << c.message;
    }
    // A window the table does not name may still invoke the program's commands.
    auto other = dispatch(host, R"({"id":4,"command":"shell:events.listen"})", url, "other");
    EXPECT_EQ(other.at(0)["error"], "Command shell:events.listen not allowed by ACL");
    EXPECT_EQ(host.seen.back(), std::make_pair(std::string("other"), true));
}

TEST(PageChannel, ADocumentOfAnyOtherOriginMayInvokeNothing) {
    Host host;
    for (std::string_view url :
         {"https://example.com/settings/index.html", "http://zilk.localhost/settings/index.html",
          "https://zilk.localhost:8443/settings/index.html",
          "https://zilk.localhost.example.com/settings/index.html",
          "https://zilk.localhost@example.com/", "https://localhost/settings/index.html", "null",
          "about:blank", "data:text/html,x", "", "file:///C:/zilk.localhost/index.html"}) {
        auto sent = dispatch(host, R"({"id":7,"command":"app_info","args":{}})", url);
        ASSERT_EQ(sent.size(), 1u) << url;
        EXPECT_EQ(
            sent[0],
            (Json{{"id", 7}, {"ok", false}, {"error", "Command app_info not allowed by ACL"}}))
            << url;
        EXPECT_FALSE(host.seen.back().second) << url;
    }
    for (std::string_view url : {"https://zilk.localhost", "https://zilk.localhost/",
                                 "https://zilk.localhost/launcher/index.html?x#y"}) {
        EXPECT_TRUE(is_own_origin(url)) << url;
    }
}

TEST(PageChannel, AMessageThatIsNoCallGetsNoAnswer) {
    Host host;
    const std::string url = page_url("settings/index.html");
    const std::string opened(100000, '[');
    const std::string deep_array = "[" + opened + std::string(100000, ']') + "]";
    for (const std::string& message :
         {std::string(R"({"id":2,"command":"app_info","args":{}})") + '\0' + " garbage",
          std::string("not json"), std::string("[1,2]"), std::string(R"({"id":3})"),
          std::string(R"({"id":4,"command":5})"), deep_array,
          // Too deep, and broken or without what an answer needs.
          R"({"id":5,"command":"app_info","args":)" + opened + "}",
          R"({"command":"app_info","args":)" + deep_array + "}",
          R"({"id":6,"command":)" + deep_array + "}"}) {
        EXPECT_TRUE(dispatch(host, message, url).empty()) << message.substr(0, 40);
    }
    EXPECT_TRUE(host.seen.empty());
}

TEST(PageChannel, ACallTooDeepToReadIsRefusedAsMalformed) {
    Host host;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string error = "invalid args for command `app_info`: the JSON text nests deeper "
                              "than 512 levels";
    auto refusal = [&](Json id) {
        return std::vector<Json>{Json{{"id", id}, {"ok", false}, {"error", error}}};
    };
    EXPECT_EQ(dispatch(host, R"({"id":1,"command":"app_info","args":{"a":)" + deep + "}}",
                       page_url("settings/index.html")),
              refusal(1));
    // Whatever the order of the members, and from a document of any origin.
    EXPECT_EQ(dispatch(host, R"({"args":)" + deep + R"(,"command":"app_info","id":"x"})",
                       "https://example.com/"),
              refusal("x"));
    EXPECT_TRUE(host.seen.empty()) << "nothing of it reaches a command";
}

TEST(PageChannel, EventsAndRepliesAreOneJsonObjectEach) {
    EXPECT_EQ(event_message("settings-tab", "general"),
              R"({"event":"settings-tab","payload":"general"})");
    EXPECT_EQ(reply_message(nullptr, false, "no"), R"({"error":"no","id":null,"ok":false})");
    EXPECT_EQ(window_message(false, 1765887000123),
              R"({"window":{"at":1765887000123,"visible":false}})");
    EXPECT_EQ(page_request_filter(), "https://zilk.localhost/*");
}
