#include "shell/types.hpp"

#include <mutex>

namespace zilk::shell {

struct Reply::State {
    std::mutex lock;
    bool answered = false;
    Sink sink;
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Reply::resolve(Json value) const {
    settle(true, std::move(value));
}

void Reply::reject(std::string error) const {
    settle(false, Json(std::move(error)));
}

void Reply::settle(bool ok, Json value) const {
    Sink sink;
    {
        std::lock_guard guard(state_->lock);
        if (state_->answered) {
            return;
        }
        state_->answered = true;
        sink = std::move(state_->sink);
    }
    if (sink) {
        sink(ok, std::move(value));
    }
}

bool Reply::answered() const {
    std::lock_guard guard(state_->lock);
    return state_->answered;
}

} // namespace zilk::shell
