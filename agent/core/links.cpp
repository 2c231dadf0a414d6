#include "agent/core/links.hpp"

#include "platform/log.hpp"

namespace zilk::core {

namespace {
constexpr std::string_view scheme = "zilk://";
} // namespace

LinkTarget parse_link(std::string_view link) {
    while (link.starts_with(scheme)) {
        link.remove_prefix(scheme.size());
    }
    LinkTarget target;
    auto mark = link.find('?');
    std::string_view path = link.substr(0, mark);
    if (mark != std::string_view::npos) {
        target.query = std::string(link.substr(mark + 1));
    }
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    target.path = std::string(path);
    return target;
}

std::string update_product_id(std::string_view query) {
    for (;;) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (piece.starts_with("pid=")) {
            return std::string(piece.substr(4));
        }
        if (amp == std::string_view::npos) {
            return "zilk.launcher";
        }
        query.remove_prefix(amp + 1);
    }
}

Links::Links(std::function<void()> end_process) : end_process_(std::move(end_process)) {}

void Links::store_app_handle(LinkAppHandle handle) {
    std::call_once(stored_, [&] {
        handle_storage_ = std::make_unique<LinkAppHandle>(std::move(handle));
        // Taking the queue's lock orders this against a link that is being queued right now:
        // it either lands in the queue before the flush takes it, or sees the handle.
        std::lock_guard guard(pending_lock_);
        handle_.store(handle_storage_.get(), std::memory_order_release);
    });
}

const LinkAppHandle* Links::ready_handle() const {
    return handle_.load(std::memory_order_acquire);
}

void Links::handle(std::string_view link) {
    const LinkAppHandle* app = ready_handle();
    if (!app) {
        if (link.starts_with("zilk://quit")) {
            platform::write_log_line("links: quit before starting");
            end_process_();
            return;
        }
        std::lock_guard guard(pending_lock_);
        app = ready_handle();
        if (!app) {
            pending_links_.emplace_back(link);
            return;
        }
    }
    LinkTarget target = parse_link(link);
    platform::write_log_line("links: " + platform::log_text(target.path));
    if (target.path == "quit") {
        if (!app->request_exit || !app->request_exit(0)) {
            end_process_();
        }
    } else if (target.path == "update") {
        if (app->start_update_install) {
            app->start_update_install(update_product_id(target.query));
        }
    }
}

void Links::flush_pending(const std::optional<std::string>& launch_link) {
    std::vector<std::string> taken;
    {
        std::lock_guard guard(pending_lock_);
        taken.swap(pending_links_);
    }
    if (launch_link) {
        handle(*launch_link);
    }
    for (const auto& link : taken) {
        handle(link);
    }
}

} // namespace zilk::core
