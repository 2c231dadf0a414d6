#pragma once
// zilk:// links: acting on a link. Links that
// arrive before the agent is ready wait in a queue that the set-up step empties; a quit link
// that arrives then ends the process at once.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::core {

// What acting on a link needs of the running application.
struct LinkAppHandle {
    // Asks the event loop to end with the code; false when the loop has already gone.
    std::function<bool(int code)> request_exit;
    // Starts installing a product's downloaded update; returns at once.
    std::function<void(const std::string& product_id)> start_update_install;
};

// A link without its scheme prefixes, split into the path (trailing slashes removed) and the
// query after the first "?".
struct LinkTarget {
    std::string path;
    std::string query;
};
LinkTarget parse_link(std::string_view link);

// The product id that an update link's query names with "pid=", or the Launcher's.
std::string update_product_id(std::string_view query);

class Links {
public:
    // `end_process` ends the process with exit code 0 and does not return.
    explicit Links(std::function<void()> end_process);

    // The first call makes the links ready; later calls change nothing.
    void store_app_handle(LinkAppHandle handle);
    void handle(std::string_view link);
    // Handles the launch link, then the links that queued before the agent was ready.
    void flush_pending(const std::optional<std::string>& launch_link);

private:
    const LinkAppHandle* ready_handle() const;

    std::function<void()> end_process_;
    std::once_flag stored_;
    std::unique_ptr<LinkAppHandle> handle_storage_;
    std::atomic<const LinkAppHandle*> handle_{nullptr};
    std::mutex pending_lock_;
    std::vector<std::string> pending_links_;
};

} // namespace zilk::core
