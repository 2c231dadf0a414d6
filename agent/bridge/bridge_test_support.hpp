#pragma once
// For the bridge's tests: a product handler that records what it is told, and the plug-in's end
// of a connection's queue.
#include "agent/plugins/bridge_state.hpp"
#include "agent/plugins/recording_sink.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace zilk::test {

class RecordingHandler : public plugins::PluginHandler {
public:
    explicit RecordingHandler(bool handles_messages = true) : handles_(handles_messages) {}

    void hello(uint64_t id, const Json& message) override {
        std::lock_guard guard(lock);
        calls.push_back("hello " + std::to_string(id) + " " + to_compact_json(message));
    }
    bool message(uint64_t id, const Json& message) override {
        std::lock_guard guard(lock);
        calls.push_back("message " + std::to_string(id) + " " + to_compact_json(message));
        return handles_;
    }
    void disconnected(uint64_t id) override {
        std::lock_guard guard(lock);
        calls.push_back("disconnected " + std::to_string(id));
    }

    std::vector<std::string> recorded() {
        std::lock_guard guard(lock);
        return calls;
    }

    std::mutex lock;
    std::vector<std::string> calls;

private:
    bool handles_;
};

} // namespace zilk::test
