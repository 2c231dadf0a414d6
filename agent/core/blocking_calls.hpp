#pragma once
// Calls that wait on another program for as long as it takes (a menu command sent to a host
// that shows a modal dialog waits until the dialog closes, up to ten minutes; a chord typed into
// a host waits for it to come forward). They run on threads of their own, never on the
// runtime's: however many hang, page commands, the MCP tools and other runs go on.
//
// Each call names the window it waits on. A window's thread answers one call at a time, so the
// calls to one window wait in one line, served in order by one thread; calls to other windows
// go on beside it. Lines and their lengths are bounded: a call that finds its line full, or
// that would need a line beyond the last, or whose thread cannot be made, is not run and is
// answered at once with why. So however many runs pile up on a host that does not answer, the
// agent keeps a few threads and a few waiting calls, never more.
//
// Each call also says who asked for it. AI apps (through the MCP endpoint) may take only part
// of the lines and places of their own in a line, so that however many runs they queue, the
// user's own runs (the bar, hotkeys) keep the room they always had in a line, and at least
// `lines - ai_lines` windows. An AI app's call in progress still holds its window: the user's
// calls wait behind it, as behind any other.
//
// The agent builds one and stops it at its end. A call cannot be interrupted, so stopping does
// not wait for the calls still running: their answers are dropped, and their threads end with
// the call (or with the process).
#include "base/result.hpp"
#include "platform/desktop.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace zilk::core {

// Who asked for a run, and so for the calls it makes.
enum class Asker { user, ai_app };

class BlockingCalls {
public:
    struct Limits {
        // Windows waited on at once, each with a thread of its own.
        std::size_t lines = 4;
        // The user's calls that wait in one window's line behind the one in progress.
        std::size_t waiting = 16;
        // The lines that AI apps' calls may be in at once (in progress or waiting), of `lines`.
        std::size_t ai_lines = 2;
        // AI apps' calls that wait in one window's line behind the one in progress, beside the
        // user's `waiting`. Few: a user's call that comes after them waits for each (a send may
        // wait ten minutes).
        std::size_t ai_waiting = 4;
    };
    // Makes a thread that runs `body`, or answers the system's reason why it cannot.
    using ThreadMaker = std::function<Result<std::thread>(std::function<void()> body)>;

    BlockingCalls();
    explicit BlockingCalls(Limits limits, ThreadMaker make_thread = make_system_thread);
    ~BlockingCalls(); // stops
    BlockingCalls(const BlockingCalls&) = delete;
    BlockingCalls& operator=(const BlockingCalls&) = delete;

    // Runs `call` in `window`'s line, then `then` with its answer on the same thread. A call
    // that cannot be queued is not run: `then` gets the reason at once, on the calling thread.
    // `then` must be short: hand longer work on. Once stopped, nothing more runs: `then` is
    // dropped.
    void run(platform::Window window, Asker asker, std::function<bool()> call,
             std::function<void(Result<bool>)> then);

    // Starts nothing more and drops the answers of the calls still running and the calls still
    // waiting; waits only for an answer that is being handed over at this moment. Calling it
    // twice is harmless.
    void stop();

    // The calls not answered yet: in progress or waiting in a line.
    std::size_t running() const;

    // A thread of the system; fails with the system's text where none can be had.
    static Result<std::thread> make_system_thread(std::function<void()> body);

private:
    struct Shared;
    struct Line;
    struct Queued;
    Result<void> queue_locked(platform::Window window, Queued& queued);
    Result<void> room_locked(const Line* line, Asker asker) const;
    static void serve(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Line>& line);

    // Shared with the lines' threads, which may outlive this object (see above).
    std::shared_ptr<Shared> shared_;
};

} // namespace zilk::core
