#include "agent/bridge/bridge_session.hpp"

#include "agent/bridge/bridge_test_support.hpp"
#include "base/time.hpp"
#include "platform/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using namespace zilk;
using namespace zilk::bridge;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

class SessionTest : public testing::Test {
protected:
    SessionTest() {
        state->register_plugin_handler("zilk.launcher", launcher);
        state->set_connections_changed_callback([this] {
            changes.push_back(state->connected_host_versions(core::HostApp::Premiere).size() +
                              state->connected_host_versions(core::HostApp::AfterEffects).size());
        });
    }

    test::LogCapture log;
    platform::Runtime runtime{2};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<plugins::BridgeState> state =
        std::make_shared<plugins::BridgeState>(runtime, clock);
    std::shared_ptr<test::RecordingHandler> launcher =
        std::make_shared<test::RecordingHandler>(false);
    std::vector<std::size_t> changes; // registered connections seen by each callback
    std::shared_ptr<test::RecordingSink> plugin = std::make_shared<test::RecordingSink>();
    std::shared_ptr<plugins::OutgoingQueue> queue = test::recording_queue(plugin);
    BridgeSession session{state, 4, queue};
};

constexpr const char* uxp_hello =
    R"({"type":"hello","product":"zilk.launcher","protocol":2,"app":"ppro","host":"uxp",)"
    R"("hostVersion":"25.6.1","pluginVersion":"1.4.6","probes":false})";

TEST_F(SessionTest, HelloRegistersAndTheEndForgets) {
    session.handle_text(uxp_hello);
    EXPECT_EQ(state->find_plugin_connection("zilk.launcher", core::HostApp::Premiere), 4u);
    session.handle_text(R"({"type":"ping"})");
    session.handle_text(R"({"type":"log","msg":"index built"})");
    session.handle_text(R"({"type":"log"})");
    session.end();
    EXPECT_EQ(state->find_plugin_connection("zilk.launcher", core::HostApp::Premiere),
              std::nullopt);
    EXPECT_THAT(
        log.lines(),
        ElementsAre("bridge: uxp plugin for zilk.launcher connected (conn 4, protocol 2, "
                    "Premiere 25.6.1, plugin 1.4.6)",
                    "plugin[4]: index built", "plugin[4]: ",
                    "bridge: uxp plugin for zilk.launcher disconnected (conn 4, protocol 2, "
                    "Premiere 25.6.1)"));
    EXPECT_THAT(
        launcher->recorded(),
        ElementsAre("hello 4 " + to_compact_json(*parse_json(uxp_hello)), "disconnected 4"));
    EXPECT_THAT(changes, ElementsAre(1u, 0u));
    EXPECT_TRUE(queue->closed());
}

// The runtime waits for its pool's work as it stops: a message parsed on the pool meanwhile is
// given up, whatever its size, and not handled.
TEST_F(SessionTest, AMessageParsedAsTheRuntimeStopsIsGivenUpAndNotHandled) {
    session.handle_text(uxp_hello);
    std::string zeros = "[";
    for (std::size_t i = 0; i < (std::size_t{8} << 20); ++i) {
        zeros += "0,";
    }
    zeros.back() = ']';
    runtime.stop();
    session.handle_text(R"({"type":"index","items":[]})");
    session.handle_text(zeros);
    EXPECT_THAT(launcher->recorded(), ElementsAre(testing::StartsWith("hello 4 ")));
    EXPECT_THAT(log.lines(),
                ElementsAre(testing::StartsWith("bridge: uxp plugin for zilk.launcher connected"),
                            "bridge: message from conn 4 not handled: the agent is ending",
                            "bridge: parsing a message of 16.0 MiB from conn 4",
                            "bridge: message from conn 4 not handled: the agent is ending"));
    session.end();
}

TEST_F(SessionTest, PingIsAnsweredWithExactlyPong) {
    session.handle_text(R"({"type":"ping","id":3})");
    EXPECT_THAT(plugin->take_all(), ElementsAre(R"({"type":"pong"})"));
    session.end();
    session.handle_text(R"({"type":"ping"})"); // a closed queue drops it quietly
    EXPECT_THAT(plugin->take_all(), IsEmpty());
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(SessionTest, HelloDefaultsAndRefusals) {
    session.handle_text(R"({"type":"hello","app":"PPRO","host":"cep"})");
    session.handle_text(R"({"type":"hello","app":"fcpx"})");
    session.handle_text(R"({"type":"hello","product":"zilk.watcher","host":"uxp"})");
    session.handle_text(R"({"type":"index","items":[]})");
    session.handle_text(R"({"type":"ping"})");
    EXPECT_THAT(plugin->take_all(), ElementsAre(R"({"type":"pong"})"));
    EXPECT_THAT(changes, IsEmpty());
    session.end(); // nothing registered: nothing to say

    // Absent or mistyped keys take their defaults; the empty text stays empty.
    BridgeSession other(state, 5, test::recording_queue());
    other.handle_text(R"({"type":"hello","product":7,"app":3,"protocol":-1,"hostVersion":""})");
    EXPECT_EQ(state->connection_app(5), core::HostApp::Premiere);
    EXPECT_EQ(state->connection_host_kind(5), "?");
    other.handle_text(R"({"type":"hello","app":"aeft","host":"cep","protocol":2})");
    EXPECT_EQ(state->connection_app(5), core::HostApp::AfterEffects);
    other.end();

    EXPECT_THAT(
        log.lines(),
        ElementsAre(R"(bridge: cep plugin for zilk.launcher refused: unknown app "PPRO" (conn 4))",
                    R"(bridge: ? plugin for zilk.launcher refused: unknown app "fcpx" (conn 4))",
                    "bridge: uxp plugin for zilk.watcher refused: product not turned on (conn 4)",
                    R"(bridge: unknown message type "index" from 4)",
                    "bridge: ? plugin for zilk.launcher connected (conn 5, protocol 1, "
                    "Premiere , plugin ?)",
                    "bridge: cep plugin for zilk.launcher connected (conn 5, protocol 2, "
                    "After Effects ?, plugin ?)",
                    "bridge: cep plugin for zilk.launcher disconnected (conn 5, protocol 2, "
                    "After Effects ?)"));
    // One entry per connection: the second hello replaced the first.
    EXPECT_THAT(changes, ElementsAre(1u, 1u, 0u));
}

TEST_F(SessionTest, HellosShowThePlugInsIdentityOrThatTheyWereRefused) {
    struct Case {
        std::vector<const char*> hellos;
        std::optional<std::string> identity;
        bool refused;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, false},
        {{uxp_hello}, "ppro/uxp/zilk.launcher", false},
        {{R"({"type":"hello"})"}, "ppro//zilk.launcher", false},
        {{R"({"type":"hello","app":"aeft","host":"cep"})"}, "aeft/cep/zilk.launcher", false},
        {{R"({"type":"hello","host":"CEP"})"}, "ppro//zilk.launcher", false},
        {{R"({"type":"hello","product":"zilk.other"})"}, std::nullopt, true},
        {{R"({"type":"hello","app":"fcpx","host":"uxp"})"}, std::nullopt, true},
        {{R"({"type":"hello","product":"zilk.other"})", uxp_hello}, "ppro/uxp/zilk.launcher", true},
        // A refused hello leaves the accepted one as it was; a later accepted one replaces it.
        {{uxp_hello, R"({"type":"hello","app":"fcpx"})"}, "ppro/uxp/zilk.launcher", true},
        {{uxp_hello, R"({"type":"hello","app":"aeft","host":"uxp"})"},
         "aeft/uxp/zilk.launcher",
         false},
    };
    uint64_t id = 10;
    for (const auto& c : cases) {
        BridgeSession one(state, ++id, test::recording_queue());
        for (const char* hello : c.hellos) {
            one.handle_text(hello);
        }
        SCOPED_TRACE(id);
        EXPECT_EQ(one.identity(), c.identity);
        EXPECT_EQ(one.hello_refused(), c.refused);
        one.end();
    }
}

TEST(PluginIdentity, KindsOtherThanOursCountAsOne) {
    using core::HostApp;
    EXPECT_EQ(plugin_identity("zilk.watcher", HostApp::Premiere, "uxp"), "ppro/uxp/zilk.watcher");
    EXPECT_EQ(plugin_identity("zilk.launcher", HostApp::AfterEffects, "cep"),
              "aeft/cep/zilk.launcher");
    for (const char* other : {"?", "", "Uxp", "cep ", "uxp/x"}) {
        EXPECT_EQ(plugin_identity("zilk.launcher", HostApp::Premiere, other),
                  "ppro//zilk.launcher");
    }
}

TEST_F(SessionTest, OtherMessagesGoToTheConnectionsProduct) {
    auto watcher = std::make_shared<test::RecordingHandler>(true);
    state->register_plugin_handler("zilk.watcher", watcher);
    session.handle_text(R"({"type":"scan","x":1})"); // before hello: nobody's
    session.handle_text(R"({"type":"hello","product":"zilk.watcher","host":"uxp"})");
    session.handle_text(R"({"type":"scan","product":"zilk.launcher"})");
    session.handle_text(R"({"type":"hello","host":"cep"})");
    session.handle_text(R"({"type":"index"})"); // the launcher's handler declines it
    session.handle_text(R"({"msg":"no type"})");
    session.handle_text(R"([1,2])");
    session.handle_text(R"({"type":"a\"b\\c\u0001"})");
    session.end();

    EXPECT_THAT(watcher->recorded(),
                ElementsAre(testing::StartsWith("hello 4 "),
                            R"(message 4 {"product":"zilk.launcher","type":"scan"})"));
    auto lines = log.lines();
    EXPECT_EQ(lines.front(), R"(bridge: unknown message type "scan" from 4)");
    EXPECT_THAT(std::vector(lines.end() - 5, lines.end()),
                ElementsAre(R"(bridge: unknown message type "index" from 4)",
                            R"(bridge: unknown message type "" from 4)",
                            R"(bridge: unknown message type "" from 4)",
                            R"(bridge: unknown message type "a\"b\\c\u0001" from 4)",
                            "bridge: cep plugin for zilk.launcher disconnected (conn 4, protocol "
                            "1, Premiere ?)"));
    // The earlier product is not told that the connection left it.
    EXPECT_THAT(watcher->recorded().size(), 2u);
}

TEST_F(SessionTest, FramesThatAreNotMessages) {
    session.handle_frame(FrameKind::Ping, "");
    session.handle_frame(FrameKind::Text, "");
    session.handle_frame(FrameKind::Binary, "\xff\xfe{}");
    session.handle_frame(FrameKind::Ping, "hello?");
    session.handle_frame(FrameKind::Text, "{\"type\":");
    session.handle_frame(FrameKind::Binary, R"({"type":"ping"})");
    session.handle_frame(FrameKind::Close, R"({"type":"log","msg":"bye"})");
    EXPECT_THAT(log.lines(), ElementsAre("bridge: bad json from 4", "bridge: bad json from 4",
                                         "plugin[4]: bye"));
    EXPECT_THAT(plugin->take_all(), ElementsAre(R"({"type":"pong"})"));
}

TEST_F(SessionTest, DeeplyNestedMessagesAreRefusedUnread) {
    auto nested = [](int depth) {
        return R"({"type":"result","id":99,"x":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    session.handle_text(nested(100000));
    session.handle_text(nested(511));
    session.handle_text(R"({"type":"log","msg":"[[[[\"\\[[[[","x":[[[]]]})");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "bridge: bad json from 4");
    EXPECT_TRUE(lines[1].starts_with("bridge: late answer to exec 99: "));
    EXPECT_EQ(lines[2], R"(plugin[4]: [[[["\[[[[)");
}

TEST_F(SessionTest, OutsideTextCannotForgeOrFloodLogLines) {
    session.handle_text(R"({"type":"log","msg":"ok\n1797180000000 bridge: FORGED LINE"})");
    session.handle_text(R"({"type":"unknown\u007f\u0085\r"})");
    session.handle_text(R"({"type":"hello","host":"uxp\nx","hostVersion":"25\u2028"})");
    std::string huge = R"({"type":"log","msg":")" + std::string(1 << 20, 'x') + R"("})";
    session.handle_text(huge);
    session.handle_text(R"({"type":"result","id":77,"note":"a\u009bb"})");
    session.end();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], R"(plugin[4]: ok\n1797180000000 bridge: FORGED LINE)");
    EXPECT_EQ(lines[1], R"(bridge: unknown message type "unknown\u007F\u0085\r" from 4)");
    EXPECT_EQ(lines[2], "bridge: uxp\\nx plugin for zilk.launcher connected (conn 4, protocol "
                        "1, Premiere 25\\u2028, plugin ?)");
    EXPECT_EQ(lines[3], "plugin[4]: " + std::string(platform::outside_text_limit, 'x') +
                            std::string(platform::cut_mark));
    EXPECT_EQ(lines[4],
              R"(bridge: late answer to exec 77: {"id":77,"note":"a\u009Bb","type":"result"})");
    EXPECT_TRUE(lines[5].starts_with(R"(bridge: uxp\nx plugin for zilk.launcher disconnected)"));
}

TEST_F(SessionTest, ALongPingIsAnsweredUnparsedButBrokenOnesAreNot) {
    std::string pad(1 << 20, 'p');
    session.handle_text(R"({"type":"ping","pad":")" + pad + R"("})");
    session.handle_text(R"({"type":"ping","pad":")" + pad + R"(")"); // unfinished
    session.handle_text(R"({"pad":")" + pad + R"(","type":"ping"})");
    EXPECT_THAT(plugin->take_all(), ElementsAre(R"({"type":"pong"})", R"({"type":"pong"})"));
    EXPECT_THAT(log.lines(), ElementsAre("bridge: bad json from 4"));
}

TEST_F(SessionTest, ResultsWithoutAUsableIdAreIgnored) {
    session.handle_text(R"({"type":"result","id":"3"})");
    session.handle_text(R"({"type":"result","id":-3})");
    session.handle_text(R"({"type":"result","id":1.5})");
    session.handle_text(R"({"type":"result"})");
    EXPECT_THAT(log.lines(), IsEmpty());
    session.handle_text(R"({"type":"result","id":12,"ok":false,"error":"x"})");
    EXPECT_THAT(
        log.lines(),
        ElementsAre(
            R"(bridge: late answer to exec 12: {"error":"x","id":12,"ok":false,"type":"result"})"));
}

TEST_F(SessionTest, ProbesAreSentEveryIntervalUntilTheQueueCloses) {
    session.handle_text(R"({"type":"hello","host":"uxp","probes":true})");
    clock->advance(30s - 1ms);
    EXPECT_THAT(plugin->take_all(), IsEmpty());
    clock->advance(1ms);
    auto frames = plugin->take_all();
    ASSERT_EQ(frames.size(), 1u);
    auto probe = parse_json(frames[0]);
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->at("type"), "probe");
    EXPECT_TRUE(frames[0].starts_with(R"({"sent":)"));
    EXPECT_NEAR(static_cast<double>(probe->at("sent").get<int64_t>()),
                static_cast<double>(unix_time_ms()), 5000.0);
    clock->advance(60s);
    EXPECT_EQ(plugin->take_all().size(), 2u);

    // The first probe after the end finds the queue closed and sets no further timer.
    session.end();
    clock->advance(30s);
    EXPECT_THAT(plugin->take_all(), IsEmpty());
    EXPECT_EQ(clock->timers(), 0u);

    // "probes" must be exactly true.
    auto quiet = std::make_shared<test::RecordingSink>();
    BridgeSession other(state, 9, test::recording_queue(quiet));
    other.handle_text(R"({"type":"hello","host":"uxp","probes":1})");
    EXPECT_EQ(clock->timers(), 0u);
    clock->advance(30s);
    EXPECT_THAT(quiet->take_all(), IsEmpty());
    other.end();
}

TEST(ProbeLine, LogsOnlySlowProbes) {
    const int64_t now = 1'700'000'010'000;
    struct Case {
        Json message;
        core::HostApp app;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {{{"sent", now - 2000}, {"got", now - 1000}, {"done", now}},
         core::HostApp::Premiere,
         std::nullopt},
        {{{"sent", now - 2001}, {"got", now - 1500}, {"done", now - 200}},
         core::HostApp::Premiere,
         "bridge: probe to conn 4 took 2.0 s (reached the plugin after 0.5 s, Premiere answered "
         "in 1.3 s)"},
        {{{"sent", now - 12300}, {"got", now - 12400}},
         core::HostApp::AfterEffects,
         "bridge: probe to conn 4 took 12.3 s (reached the plugin after 0.0 s, After Effects "
         "answered in 0.0 s)"},
        {{{"sent", now + 5000}}, core::HostApp::Premiere, std::nullopt},
        {{{"got", 5}},
         core::HostApp::Premiere,
         "bridge: probe to conn 4 took 1700000010.0 s (reached the plugin after 0.0 s, Premiere "
         "answered in 0.0 s)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe_line(4, c.app, c.message, now), c.line) << c.message.dump();
    }
    EXPECT_EQ(probe_line(4, core::HostApp::Premiere, Json{{"sent", 0}}, -1), std::nullopt);
}

TEST(HandshakeOrigin, OnlyOurPluginsRuntimesPass) {
    EXPECT_TRUE(handshake_origin_allowed(std::nullopt));
    EXPECT_TRUE(handshake_origin_allowed("file://"));
    EXPECT_TRUE(handshake_origin_allowed("FILE://"));
    for (const char* origin : {"null", "http://localhost", "HTTPS://example.com", "https://a",
                               "file:///C:/x", "chrome-extension://abc", "", "file://evil"}) {
        EXPECT_FALSE(handshake_origin_allowed(origin)) << origin;
    }
}
