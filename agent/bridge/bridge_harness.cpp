// A test program for the end-to-end bridge suite: the real bridge server and state, with
// product handlers that report what they are told as JSON lines on standard output, and
// standard input lines that ask for exec requests and sends, as the agent's products would.
//
//   bridge_harness [--product ID]... [--handshake-ms N] [--hello-ms N] [--message-ms N]
//                  [--connections N] [--hello-grace-ms N] [--unfinished-bytes N]
//                  [--unread-bytes N]
//
// Input lines:  {"tag":1,"exec":{"app":"ppro","timeout":500,"action":{...}}}
//               {"tag":2,"send":{"conn":3,"message":{...}}}
//               {"release":true}
// Output lines: {"event":"hello"|"message"|"disconnected"|"changed"|"exec"|"send"|"holding",
//               ...}
//
// A message of the type "hold" stands for a product's heavy work: its handler says "holding"
// and then holds on until the input says "release" (once for good), answers {"type":"held"} on
// its connection and returns. It is not echoed: it may be large.
#include "agent/bridge/bridge_server.hpp"
#include "platform/command_line.hpp"
#include "platform/log.hpp"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

using namespace zilk;
using namespace zilk::bridge;

namespace {

std::mutex output_lock;

void emit(const Json& event) {
    std::lock_guard guard(output_lock);
    std::cout << to_compact_json(event) << std::endl;
}

// Holds the calls of "hold" messages until it is opened, then lets every one through.
class Gate {
public:
    void pass() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Handles the message types "index", "status" and "hold"; declines the rest.
class ReportingHandler : public plugins::PluginHandler {
public:
    ReportingHandler(std::string product, plugins::BridgeState& state, Gate& gate)
        : product_(std::move(product)), state_(state), gate_(gate) {}
    void hello(uint64_t id, const Json& message) override {
        emit({{"event", "hello"}, {"product", product_}, {"conn", id}, {"message", message}});
    }
    bool message(uint64_t id, const Json& message) override {
        std::string type = json_string_or(message, "type", "");
        if (type == "hold") {
            emit({{"event", "holding"}, {"conn", id}});
            gate_.pass();
            state_.send_to_connection(id, {{"type", "held"}});
            return true;
        }
        bool handled = type == "index" || type == "status";
        emit({{"event", "message"},
              {"product", product_},
              {"conn", id},
              {"message", message},
              {"handled", handled}});
        return handled;
    }
    void disconnected(uint64_t id) override {
        emit({{"event", "disconnected"}, {"product", product_}, {"conn", id}});
    }

private:
    std::string product_;
    plugins::BridgeState& state_;
    Gate& gate_;
};

Json versions(const plugins::BridgeState& state, core::HostApp app) {
    return state.connected_host_versions(app);
}

void run_command(const std::shared_ptr<plugins::BridgeState>& state, Gate& gate,
                 const Json& command) {
    Json tag = command.value("tag", Json());
    if (command.contains("release")) {
        gate.open();
    } else if (command.contains("exec")) {
        const Json& exec = command["exec"];
        core::HostApp app = exec.value("app", "ppro") == "aeft" ? core::HostApp::AfterEffects
                                                                : core::HostApp::Premiere;
        state->exec_on_plugin(
            app, exec.value("action", Json::object()),
            std::chrono::milliseconds(exec.value("timeout", 1000)), [tag](Result<Json> answer) {
                if (answer) {
                    emit({{"event", "exec"}, {"tag", tag}, {"answer", *answer}});
                } else {
                    emit({{"event", "exec"}, {"tag", tag}, {"error", answer.error()}});
                }
            });
    } else if (command.contains("send")) {
        const Json& send = command["send"];
        bool queued = state->send_to_connection(send.value("conn", uint64_t{0}), send["message"]);
        emit({{"event", "send"}, {"tag", tag}, {"queued", queued}});
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::remember_command_line(argc, argv);
    platform::open_agent_log({});
    platform::Runtime runtime;
    auto state = std::make_shared<plugins::BridgeState>(runtime);
    state->set_connections_changed_callback([&state = *state] {
        Json apps = Json::array();
        for (core::HostApp app : state.launcher_plugin_apps()) {
            apps.push_back(core::host_app_code(app));
        }
        emit({{"event", "changed"},
              {"launcherApps", apps},
              {"premiere", versions(state, core::HostApp::Premiere)},
              {"aftereffects", versions(state, core::HostApp::AfterEffects)}});
    });
    auto args = platform::command_line_arguments();
    Gate gate;
    BridgeLimits limits;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        const std::string& value = args[i + 1];
        if (args[i] == "--product") {
            register_plugin_handler(*state, value,
                                    std::make_shared<ReportingHandler>(value, *state, gate));
        } else if (args[i] == "--handshake-ms") {
            limits.handshake_time = std::chrono::milliseconds(std::stoll(value));
        } else if (args[i] == "--hello-ms") {
            limits.hello_time = std::chrono::milliseconds(std::stoll(value));
        } else if (args[i] == "--message-ms") {
            limits.message_time = std::chrono::milliseconds(std::stoll(value));
        } else if (args[i] == "--connections") {
            limits.connections = std::stoull(value);
        } else if (args[i] == "--hello-grace-ms") {
            limits.hello_grace = std::chrono::milliseconds(std::stoll(value));
        } else if (args[i] == "--unfinished-bytes") {
            limits.unfinished_bytes = std::stoull(value);
        } else if (args[i] == "--unread-bytes") {
            limits.unread_bytes = std::stoull(value);
        }
    }
    serve_bridge(state, limits);
    for (std::string line; std::getline(std::cin, line);) {
        if (auto command = parse_json(line); command && command->is_object()) {
            run_command(state, gate, *command);
        }
    }
    gate.open(); // a call still held must not keep the pool from stopping
    runtime.stop();
    return 0;
}
