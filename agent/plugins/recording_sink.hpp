#pragma once
// For tests and benchmarks: the far end of a plug-in connection's queue, which keeps the frames
// put on it where the bridge's writer would send them to the plug-in.
#include "agent/plugins/outgoing_queue.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zilk::test {

class RecordingSink final : public plugins::FrameSink {
public:
    // `on_frame` runs on the putting thread after each frame is kept, outside the lock.
    explicit RecordingSink(std::function<void()> on_frame = nullptr)
        : on_frame_(std::move(on_frame)) {}

    bool send(std::string_view frame) override {
        {
            std::lock_guard guard(lock_);
            if (stopped_) {
                return false;
            }
            frames_.emplace_back(frame);
        }
        if (on_frame_) {
            on_frame_();
        }
        return true;
    }
    void stop() override {
        std::lock_guard guard(lock_);
        stopped_ = true;
    }
    bool stopped() const override {
        std::lock_guard guard(lock_);
        return stopped_;
    }

    // The frames kept since the last call, oldest first.
    std::vector<std::string> take_all() {
        std::lock_guard guard(lock_);
        return std::exchange(frames_, {});
    }

private:
    mutable std::mutex lock_;
    bool stopped_ = false;
    std::vector<std::string> frames_;
    std::function<void()> on_frame_;
};

// A queue whose frames `sink` keeps (by default a sink of its own that nobody reads).
inline std::shared_ptr<plugins::OutgoingQueue>
recording_queue(std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>()) {
    return std::make_shared<plugins::OutgoingQueue>(std::move(sink));
}

} // namespace zilk::test
