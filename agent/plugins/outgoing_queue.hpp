#pragma once
// The outgoing queue of one plug-in connection: unbounded, first in first out, one text frame
// per entry. Any thread may put; the connection's writer is the one consumer. Once closed,
// puts fail and the writer stops.
//
// A connection that writes its frames itself hands the queue a sink instead: every put goes
// to the sink at once, on the putting thread, and the sink keeps the order.
#include "base/closeable_queue.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zilk::plugins {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Sends or queues `frame`, after everything handed over before it; never waits. False
    // once stopped (or broken): the frame is then dropped.
    virtual bool send(std::string_view frame) = 0;
    // Nothing more is sent; what is still queued is dropped.
    virtual void stop() = 0;
};

class OutgoingQueue {
public:
    // `wake` tells the writer that something may be waiting; it is called outside the lock
    // after every put and after close, and must not block.
    explicit OutgoingQueue(std::function<void()> wake = nullptr) : frames_(std::move(wake)) {}
    explicit OutgoingQueue(std::shared_ptr<FrameSink> sink) : sink_(std::move(sink)) {}

    // False when the queue is closed; the frame is then dropped.
    bool put(std::string frame) {
        if (sink_) {
            return sink_->send(frame);
        }
        return frames_.push(std::move(frame));
    }

    // Frames still queued at the end are not sent.
    void close() {
        (void)frames_.close_and_take();
        if (sink_) {
            sink_->stop();
        }
    }

    bool closed() const { return frames_.closed(); }

    // For the writer: everything queued so far, in order.
    std::deque<std::string> take_all() {
        std::deque<std::string> taken;
        take_into(taken);
        return taken;
    }
    // The same into an empty deque of the writer's, which the queue keeps in exchange so that
    // a busy connection does not allocate a new one for every frame.
    void take_into(std::deque<std::string>& empty) { frames_.take_into(empty); }

private:
    CloseableQueue<std::string> frames_;
    std::shared_ptr<FrameSink> sink_;
};

} // namespace zilk::plugins
