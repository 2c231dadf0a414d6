#pragma once
// What the plug-ins hear from a Watcher that a benchmark runs: the folders that told their state
// and the clips offered, by folder id.
#include "base/json.hpp"
#include "bench/child_run.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace zilk::bench {

class Heard {
public:
    void take(const Json& message) {
        std::lock_guard held(lock_);
        const std::string type = message.value("type", "");
        const std::string folder = message.value("folderId", "");
        if (type == "folderState") {
            stated_.insert(folder);
        } else if (type == "import") {
            for (const Json& file : message.value("files", Json::array())) {
                offered_.emplace(folder, file.value("rel", ""));
            }
        }
        changed_.notify_all();
    }
    // Waits for the state of the folder, or of any folder when none is named.
    void wait_state(const std::string& folder = {}) {
        wait([&] { return folder.empty() ? !stated_.empty() : stated_.contains(folder); },
             "state of " + (folder.empty() ? std::string("a folder") : folder));
    }
    // Waits for the offer of a clip by the folder, or by any folder when none is named.
    void wait_offer(const std::string& rel, const std::string& folder = {}) {
        wait(
            [&] {
                if (!folder.empty()) {
                    return offered_.contains({folder, rel});
                }
                for (const auto& [by, offered] : offered_) {
                    if (offered == rel) {
                        return true;
                    }
                }
                return false;
            },
            "offer of " + rel);
    }

private:
    void wait(const std::function<bool()>& done, const std::string& what) {
        std::unique_lock held(lock_);
        if (!changed_.wait_for(held, std::chrono::minutes(30), done)) {
            give_up("no " + what + " came");
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::set<std::string> stated_;
    std::set<std::pair<std::string, std::string>> offered_;
};

} // namespace zilk::bench
