#pragma once
// Calls that wait on another program for as long as it takes (a menu command sent to a host
// that shows a modal dialog waits until the dialog closes, up to ten minutes; a chord typed into
// a host waits for it to come forward). Each runs on a thread of its own, never on one of the
// runtime's: however many hang, page commands, the MCP tools and other runs go on.
//
// The agent builds one and stops it at its end. A call cannot be interrupted, so stopping does
// not wait for the calls still running: their answers are dropped, and their threads end with
// the call (or with the process).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zilk::core {

class BlockingCalls {
public:
    BlockingCalls();
    ~BlockingCalls(); // stops
    BlockingCalls(const BlockingCalls&) = delete;
    BlockingCalls& operator=(const BlockingCalls&) = delete;

    // Runs `call` on a new thread, then `then` with its answer on the same thread. `then` must
    // be short: hand longer work on. Once stopped, nothing more runs: `then` is dropped.
    void run(std::function<bool()> call, std::function<void(bool)> then);

    // Starts nothing more and drops the answers of the calls still running; waits only for an
    // answer that is being handed over at this moment. Calling it twice is harmless.
    void stop();

    // The calls running now.
    std::size_t running() const;

private:
    struct Shared;
    struct Call;
    void reap_locked();

    // Shared with the calls' threads, which may outlive this object (see above).
    std::shared_ptr<Shared> shared_;
};

} // namespace zilk::core
