#include "agent/plugins/bridge_state.hpp"

#include "agent/bridge/bridge_session.hpp"
#include "agent/bridge/bridge_test_support.hpp"
#include "platform/log_capture.hpp"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::bridge;
using namespace std::chrono_literals;
using testing::ElementsAre;

class BridgeStateTest : public testing::Test {
protected:
    // Registers a connection directly, as an accepted hello would.
    // The plug-in's end of the connection: what the agent sends it.
    std::shared_ptr<test::RecordingSink> connect(uint64_t id, std::string product, std::string host,
                                                 core::HostApp app, std::string version = "25.6") {
        auto plugin = std::make_shared<test::RecordingSink>();
        state->insert_connection(id,
                                 {product, host, version, test::recording_queue(plugin), 2, app});
        return plugin;
    }

    test::LogCapture log;
    platform::Runtime runtime{2};
    std::shared_ptr<plugins::BridgeState> state = std::make_shared<plugins::BridgeState>(runtime);
};

TEST_F(BridgeStateTest, FindPrefersTheNewestUxpThenTheNewestCep) {
    const auto P = core::HostApp::Premiere, A = core::HostApp::AfterEffects;
    connect(3, "zilk.launcher", "cep", P);
    connect(5, "zilk.launcher", "cep", P);
    EXPECT_EQ(state->find_plugin_connection("zilk.launcher", P), 5u);
    connect(4, "zilk.launcher", "uxp", P);
    connect(2, "zilk.launcher", "uxp", P);
    EXPECT_EQ(state->find_plugin_connection("zilk.launcher", P), 4u);

    connect(9, "zilk.launcher", "dev", A);
    connect(10, "zilk.launcher", "?", A);
    connect(11, "zilk.watcher", "uxp", A);
    EXPECT_EQ(state->find_plugin_connection("zilk.launcher", A), std::nullopt);
    EXPECT_EQ(state->find_plugin_connection("zilk.watcher", A), 11u);
    EXPECT_THAT(state->launcher_plugin_apps(), ElementsAre(P));

    connect(12, "zilk.launcher", "cep", A);
    EXPECT_THAT(state->launcher_plugin_apps(), ElementsAre(P, A));
    EXPECT_EQ(state->connection_app(12), A);
    EXPECT_EQ(state->connection_host_kind(10), "?");
    EXPECT_EQ(state->connection_app(99), std::nullopt);
    EXPECT_EQ(state->connection_host_kind(99), std::nullopt);
}

TEST_F(BridgeStateTest, HostVersionsSortAsTextWithoutDevPlugins) {
    connect(1, "zilk.launcher", "uxp", core::HostApp::Premiere, "25.6");
    connect(2, "zilk.launcher", "cep", core::HostApp::Premiere, "25.6");
    connect(3, "zilk.watcher", "cep", core::HostApp::Premiere, "24.0");
    connect(4, "zilk.launcher", "cep", core::HostApp::Premiere, "9.1");
    connect(5, "zilk.launcher", "dev", core::HostApp::Premiere, "1.0");
    connect(6, "zilk.launcher", "cep", core::HostApp::AfterEffects, "25.0");
    EXPECT_THAT(state->connected_host_versions(core::HostApp::Premiere),
                ElementsAre("24.0", "25.6", "9.1"));
    EXPECT_TRUE(state->launcher_plugin_apps().size() == 2);
    state->remove_connection(6);
    EXPECT_TRUE(state->connected_host_versions(core::HostApp::AfterEffects).empty());
}

TEST_F(BridgeStateTest, LauncherAppsEmptyWithOnlyTheWatcher) {
    connect(1, "zilk.watcher", "uxp", core::HostApp::Premiere);
    EXPECT_TRUE(state->launcher_plugin_apps().empty());
}

TEST_F(BridgeStateTest, SendWritesCompactSortedJsonToRegisteredConnections) {
    auto plugin = connect(7, "zilk.launcher", "uxp", core::HostApp::Premiere);
    EXPECT_TRUE(state->send_to_connection(7, Json{{"type", "getIndex"}, {"id", 8}, {"b", {1, 2}}}));
    EXPECT_THAT(plugin->take_all(), ElementsAre(R"({"b":[1,2],"id":8,"type":"getIndex"})"));
    EXPECT_FALSE(state->send_to_connection(8, Json::object()));
    plugin->stop(); // as the connection's writer does when its connection breaks
    EXPECT_FALSE(state->send_to_connection(7, Json::object()));
}

TEST_F(BridgeStateTest, HandlersAreReplacedAndTheCallbackRunsOutsideTheLock) {
    auto first = std::make_shared<test::RecordingHandler>();
    auto second = std::make_shared<test::RecordingHandler>();
    register_plugin_handler(*state, "zilk.launcher", first);
    register_plugin_handler(*state, "zilk.launcher", second);
    EXPECT_EQ(state->plugin_handler_for("zilk.launcher"), second);
    EXPECT_EQ(state->plugin_handler_for("zilk.watcher"), nullptr);

    state->notify_connections_changed(); // no callback yet: nothing happens
    int calls = 0;
    state->set_connections_changed_callback([&] {
        // The callback may use the state freely.
        state->connected_host_versions(core::HostApp::Premiere);
        state->set_connections_changed_callback([&] { calls += 100; });
        ++calls;
    });
    state->notify_connections_changed();
    state->notify_connections_changed();
    EXPECT_EQ(calls, 101);
}

TEST(SlowExecLine, OnlyAfterTwoSeconds) {
    struct Case {
        std::chrono::milliseconds elapsed;
        Json answer;
        std::optional<std::string> line;
    };
    const int64_t sent = 1'700'000'000'000;
    const Case cases[] = {
        {2500ms,
         {{"got", sent + 400}},
         "bridge: exec 7 took 2.5 s; it reached the plugin after 0.4 s"},
        {2500ms, {{"ok", true}}, "bridge: exec 7 took 2.5 s"},
        {2500ms, {{"got", "soon"}}, "bridge: exec 7 took 2.5 s"},
        {3000ms,
         {{"got", sent - 900}},
         "bridge: exec 7 took 3.0 s; it reached the plugin after 0.0 s"},
        {2001ms, Json::object(), "bridge: exec 7 took 2.0 s"},
        {2000ms, {{"got", sent}}, std::nullopt},
        {1900ms, {{"got", sent}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plugins::slow_exec_line(7, c.elapsed, sent, c.answer), c.line) << c.answer.dump();
    }
}

class ExecTest : public BridgeStateTest {
protected:
    std::future<Result<Json>> exec(core::HostApp app, std::chrono::milliseconds timeout) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        state->exec_on_plugin(app, Json{{"kind", "apply"}}, timeout,
                              [promise](Result<Json> r) { promise->set_value(std::move(r)); });
        return promise->get_future();
    }
    static Result<Json> wait(std::future<Result<Json>>& f) {
        if (f.wait_for(10s) != std::future_status::ready) {
            return fail("no answer in time");
        }
        return f.get();
    }
};

TEST_F(ExecTest, FailsAtOnceWithoutALauncherPluginOrAnOpenQueue) {
    connect(1, "zilk.watcher", "uxp", core::HostApp::AfterEffects);
    auto none = exec(core::HostApp::AfterEffects, 1s);
    EXPECT_EQ(wait(none).error(), "no After Effects plugin connected");
    auto none_premiere = exec(core::HostApp::Premiere, 1s);
    EXPECT_EQ(wait(none_premiere).error(), "no Premiere plugin connected");

    connect(2, "zilk.launcher", "cep", core::HostApp::AfterEffects)->stop();
    auto closed = exec(core::HostApp::AfterEffects, 1s);
    EXPECT_EQ(wait(closed).error(), "plugin connection closed");
}

// A handler whose after-answer hook finishes later, from another thread.
class SlowHookHandler : public test::RecordingHandler {
public:
    void exec_answered(const Json& answer, std::function<void()> done) override {
        {
            std::lock_guard guard(lock);
            calls.push_back("answered " + to_compact_json(answer));
        }
        std::thread([done] {
            std::this_thread::sleep_for(20ms);
            done();
        }).detach();
    }
};

TEST_F(ExecTest, OnlyTheConnectionAskedMayAnswerAndTheHookRunsFirst) {
    auto handler = std::make_shared<SlowHookHandler>();
    state->register_plugin_handler("zilk.launcher", handler);
    auto plugin = connect(1, "zilk.launcher", "uxp", core::HostApp::Premiere);
    connect(2, "zilk.launcher", "cep", core::HostApp::Premiere);
    uint64_t id = state->take_id() + 1; // the exec takes the next number

    auto answer = exec(core::HostApp::Premiere, 5s);
    auto frames = plugin->take_all();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0],
              R"({"action":{"kind":"apply"},"id":)" + std::to_string(id) + R"(,"type":"exec"})");

    Json result = {{"type", "result"}, {"id", id}, {"ok", true}, {"applied", 3}};
    EXPECT_FALSE(state->deliver_answer(2, id, result)); // another plug-in cannot answer for it
    EXPECT_TRUE(state->deliver_answer(1, id, result));
    EXPECT_FALSE(state->deliver_answer(1, id, result)); // and only once
    auto got = wait(answer);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, result);
    EXPECT_THAT(handler->recorded(), ElementsAre("answered " + to_compact_json(result)));
}

TEST_F(ExecTest, TimesOutAndTheLateAnswerIsLogged) {
    auto plugin = connect(1, "zilk.launcher", "uxp", core::HostApp::Premiere);
    BridgeSession session(state, 1, test::recording_queue(plugin));
    auto answer = exec(core::HostApp::Premiere, 100ms);
    auto frames = plugin->take_all();
    ASSERT_EQ(frames.size(), 1u);
    auto id = parse_json(frames[0])->at("id").get<uint64_t>();
    EXPECT_EQ(wait(answer).error(), "plugin did not answer");

    session.handle_text(R"({"type":"result","id":)" + std::to_string(id) + R"(,"ok":true})");
    EXPECT_THAT(log.lines(),
                ElementsAre("bridge: late answer to exec " + std::to_string(id) + R"(: {"id":)" +
                            std::to_string(id) + R"(,"ok":true,"type":"result"})"));
}

TEST_F(ExecTest, AWaitingRequestOutlivesItsConnection) {
    auto plugin = connect(1, "zilk.launcher", "uxp", core::HostApp::Premiere);
    BridgeSession session(state, 1, test::recording_queue(plugin));
    // Its time is far longer than the few steps up to the end take, busy machine or not; the
    // end tells what it tells before it returns.
    auto answer = exec(core::HostApp::Premiere, 2s);
    session.end();
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(wait(answer).error(), "plugin did not answer");
}
