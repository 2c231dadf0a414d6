#pragma once
// The outgoing queue of one plug-in connection: first in first out, one text frame per put.
// Any thread may put. The frames go to the connection's sink at once, on the putting thread;
// the sink writes them in order, holds what the peer has not taken yet up to its bound, and
// stops when the connection breaks. Once closed (or stopped by its sink), puts fail.
#include <memory>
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
    // Whether it has stopped, on `stop` or on its own.
    virtual bool stopped() const = 0;
};

class OutgoingQueue {
public:
    explicit OutgoingQueue(std::shared_ptr<FrameSink> sink) : sink_(std::move(sink)) {}

    // False when the queue is closed; the frame is then dropped.
    bool put(std::string_view frame) { return sink_->send(frame); }

    // Frames still queued at the end are not sent.
    void close() { sink_->stop(); }

    bool closed() const { return sink_->stopped(); }

private:
    std::shared_ptr<FrameSink> sink_;
};

} // namespace zilk::plugins
