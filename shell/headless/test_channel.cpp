#include "shell/headless/test_channel.hpp"

#include "platform/environment.hpp"
#include "platform/stand_in.hpp"
#include "shell/headless/records.hpp"

#include <utility> // before Asio, for GCC 12

#include <boost/asio.hpp>
#include <charconv>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace zilk::shell::headless {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---- the stand-in desktop's operations (`desktop-…`, see the README)

platform::Window window_of(const Json& m) {
    auto handle = m.find("handle");
    if (handle == m.end() || !handle->is_number_unsigned()) {
        return platform::Window{};
    }
    return platform::Window{reinterpret_cast<void*>(handle->get<std::uintptr_t>())};
}

Json handle_json(platform::Window window) {
    return reinterpret_cast<std::uintptr_t>(window.handle);
}

Json desktop_windows() {
    Json all = Json::array();
    platform::Window front = platform::foreground_window();
    for (platform::Window window : platform::top_level_windows()) {
        auto record = platform::stand_in::window_record(window);
        if (!record) {
            continue;
        }
        auto image = platform::process_image_path(record->process_id);
        all.push_back({{"handle", handle_json(window)},
                       {"title", record->title},
                       {"processId", record->process_id},
                       {"image", image ? Json(*image) : Json(nullptr)},
                       {"visible", record->visible},
                       {"enabled", record->enabled},
                       {"hasMenu", record->has_menu},
                       {"front", window == front},
                       {"minimised", record->minimised},
                       {"bounds",
                        {{"x", record->bounds.x},
                         {"y", record->bounds.y},
                         {"width", record->bounds.width},
                         {"height", record->bounds.height}}}});
    }
    return all;
}

Json injected_keys() {
    Json batches = Json::array();
    for (const auto& batch : platform::stand_in::injected_batches()) {
        Json keys = Json::array();
        for (const auto& key : batch) {
            keys.push_back({{"vk", key.virtual_key},
                            {"up", (key.flags & platform::KeyInput::key_up) != 0},
                            {"flags", key.flags},
                            {"extra", key.extra_info}});
        }
        batches.push_back(std::move(keys));
    }
    return batches;
}

// Answers none for an op that is not the desktop's.
std::optional<Result<Json>> desktop_op(const std::string& op, const Json& m) {
    if (op == "desktop-add") {
        std::string host = json_string_or(m, "host", "");
        auto window = platform::stand_in::add_host_window(host);
        if (!window) {
            return fail("unknown host \"" + host + "\"");
        }
        if (json_bool_or(m, "front", false)) {
            platform::stand_in::set_foreground(*window);
        }
        return handle_json(*window);
    }
    if (op == "desktop-windows") {
        return desktop_windows();
    }
    if (op == "desktop-place") {
        // Moves the window to `bounds` and minimises or restores it (`minimised`), each when
        // given.
        platform::Window window = window_of(m);
        if (!platform::window_exists(window)) {
            return fail("no such window");
        }
        if (auto bounds = m.find("bounds"); bounds != m.end()) {
            if (!bounds->is_object()) {
                return fail("bounds must be an object of x, y, width and height");
            }
            auto at = [&](std::string_view key) {
                return static_cast<int>(json_int_or(*bounds, key, 0));
            };
            platform::stand_in::set_window_bounds(window,
                                                  {at("x"), at("y"), at("width"), at("height")});
        }
        if (auto minimised = m.find("minimised"); minimised != m.end()) {
            platform::stand_in::set_minimised(window,
                                              minimised->is_boolean() && minimised->get<bool>());
        }
        return Json(nullptr);
    }
    if (op == "desktop-injected") {
        return injected_keys();
    }
    if (op == "desktop-key") {
        // One key event through the keyboard hook, with the modifiers in `held` down meanwhile.
        std::vector<std::uint32_t> held;
        if (auto list = m.find("held"); list != m.end() && list->is_array()) {
            for (const auto& vk : *list) {
                if (vk.is_number_unsigned()) {
                    held.push_back(vk.get<std::uint32_t>());
                }
            }
        }
        for (auto vk : held) {
            platform::stand_in::set_key_held(vk, true);
        }
        platform::KeyEvent event;
        event.virtual_key = static_cast<std::uint32_t>(json_int_or(m, "vk", 0));
        event.release = json_bool_or(m, "up", false);
        event.alt_down = json_bool_or(m, "alt", false);
        auto verdict = platform::stand_in::deliver_key_event(event);
        for (auto vk : held) {
            platform::stand_in::set_key_held(vk, false);
        }
        return Json(verdict == platform::KeyVerdict::swallow ? "swallow" : "pass");
    }
    if (op != "desktop-close" && op != "desktop-front" && op != "desktop-posted" &&
        op != "desktop-sent" && op != "desktop-hold-sends") {
        return std::nullopt;
    }
    platform::Window window = window_of(m);
    if (!platform::window_exists(window)) {
        return fail("no such window");
    }
    if (op == "desktop-close") {
        platform::stand_in::close_window(window);
        return Json(nullptr);
    }
    if (op == "desktop-front") {
        platform::stand_in::set_foreground(window);
        return Json(nullptr);
    }
    if (op == "desktop-hold-sends") {
        platform::stand_in::hold_sends(window, json_bool_or(m, "held", true));
        return Json(nullptr);
    }
    if (op == "desktop-sent") {
        Json sent = Json::array();
        for (const auto& command : platform::stand_in::sent_menu_commands(window)) {
            sent.push_back({{"id", command.id},
                            {"timeout", command.timeout.count()},
                            {"pending", command.pending}});
        }
        return sent;
    }
    Json posted = Json::array();
    for (auto command : platform::stand_in::posted_menu_commands(window)) {
        posted.push_back(command);
    }
    return posted;
}

// Far above any request a test sends; a longer line is answered with an error and the
// connection is closed.
constexpr size_t largest_line = 1024 * 1024;

// One client's connection. Its handlers run on the main thread; replies and events may reach
// it from any thread, also after the channel has ended, so `send` checks that the networking
// is still there.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, asio::io_context& io)
        : socket_(std::move(socket)), input_(largest_line), io_(&io) {}

    ~Session() { remove_sink(); }

    void start() { read(); }

    // On the main thread: closes the connection; what is still to be sent is dropped.
    void stop() {
        boost::system::error_code ignored;
        socket_->close(ignored);
        remove_sink();
    }

    // On the main thread, once the loop has ended: lets go of the networking before the
    // channel goes; later replies and events go nowhere.
    void detach() {
        std::lock_guard guard(io_lock_);
        io_ = nullptr;
        socket_.reset();
        remove_sink();
    }

private:
    void remove_sink() {
        if (auto sink = std::exchange(sink_, std::nullopt)) {
            remove_event_sink(*sink);
        }
    }

    void read() {
        asio::async_read_until(
            *socket_, input_, '\n',
            [self = shared_from_this()](boost::system::error_code ec, size_t) {
                if (ec == asio::error::not_found) {
                    self->closing_ = true;
                    self->send(Json{{"id", nullptr},
                                    {"ok", false},
                                    {"error", "the line is longer than " +
                                                  std::to_string(largest_line) + " bytes"}});
                    return;
                }
                if (ec) {
                    self->stop();
                    return;
                }
                std::istream in(&self->input_);
                std::string line;
                std::getline(in, line);
                self->handle(line);
                self->read();
            });
    }

    // Thread-safe: queues one line for the client.
    void send(Json message) {
        std::string line = to_compact_json(message) + "\n";
        std::lock_guard guard(io_lock_);
        if (!io_) {
            return;
        }
        asio::post(*io_, [self = shared_from_this(), line = std::move(line)]() mutable {
            self->outbox_.push_back(std::move(line));
            if (self->outbox_.size() == 1) {
                self->write();
            }
        });
    }

    void write() {
        asio::async_write(*socket_, asio::buffer(outbox_.front()),
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              if (ec) {
                                  self->stop();
                                  return;
                              }
                              self->outbox_.pop_front();
                              if (!self->outbox_.empty()) {
                                  self->write();
                              } else if (self->closing_) {
                                  self->stop();
                              }
                          });
    }

    void answer(const Json& id, bool ok, Json value) {
        Json message{{"id", id}, {"ok", ok}};
        message[ok ? "value" : "error"] = std::move(value);
        send(std::move(message));
    }

    // Answers once the main thread has run everything queued before this call.
    void answer_after_main(const Json& id) {
        auto self = shared_from_this();
        if (!post_to_main([self, id] { self->answer(id, true, nullptr); })) {
            answer(id, false, "the window shell is not running");
        }
    }

    void handle(const std::string& line) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            return;
        }
        auto parsed = parse_json(line);
        if (!parsed || !parsed->is_object()) {
            send(Json{{"id", nullptr}, {"ok", false}, {"error", "not a JSON object"}});
            return;
        }
        const Json& m = *parsed;
        Json id = m.contains("id") ? m["id"] : Json(nullptr);
        std::string op = json_string_or(m, "op", "");
        std::string window = json_string_or(m, "window", "");
        auto self = shared_from_this();

        if (op == "invoke") {
            Json args = m.contains("args") ? m["args"] : Json::object();
            Reply reply(
                [self, id](bool ok, Json value) { self->answer(id, ok, std::move(value)); });
            headless::invoke(window, json_string_or(m, "command", ""), std::move(args), reply);
        } else if (op == "windows") {
            Json all = Json::array();
            for (const auto& record : window_records()) {
                all.push_back(to_json(record));
            }
            answer(id, true, std::move(all));
        } else if (op == "window") {
            auto record = window_record(window);
            answer(id, true, record ? to_json(*record) : Json(nullptr));
        } else if (op == "trays") {
            Json all = Json::array();
            for (const auto& record : tray_records()) {
                all.push_back(to_json(record));
            }
            answer(id, true, std::move(all));
        } else if (op == "subscribe") {
            if (!sink_) {
                std::weak_ptr<Session> weak = self;
                sink_ = add_event_sink([weak](const std::string& label, const std::string& event,
                                              const Json& payload) {
                    if (auto session = weak.lock()) {
                        session->send(
                            Json{{"window", label}, {"event", event}, {"payload", payload}});
                    }
                });
            }
            answer(id, true, nullptr);
        } else if (op == "click") {
            click_tray_item(json_string_or(m, "tray", ""), json_string_or(m, "item", ""));
            answer_after_main(id);
        } else if (op == "close") {
            close_window(window);
            answer_after_main(id);
        } else if (op == "focus") {
            set_focus(window, json_bool_or(m, "focused", true));
            answer_after_main(id);
        } else if (op == "key-menu") {
            key_menu(window, json_bool_or(m, "space", false),
                     [self, id](bool swallowed) { self->answer(id, true, swallowed); });
        } else if (auto value = desktop_op(op, m)) {
            if (*value) {
                answer(id, true, std::move(**value));
            } else {
                answer(id, false, std::move(value->error()));
            }
        } else {
            answer(id, false, "unknown op \"" + op + "\"");
        }
    }

    std::optional<tcp::socket> socket_;
    asio::streambuf input_;
    std::deque<std::string> outbox_;
    bool closing_ = false; // the connection closes once the outbox is written
    std::optional<int> sink_;
    std::mutex io_lock_;
    asio::io_context* io_; // none once detached
};

// Served by the main loop's context: a request is read and handed to the shell on the main
// thread, without a hop from a thread of its own.
class Channel final : public TestChannel {
public:
    // Throws when it cannot listen.
    Channel(asio::io_context& io, int port)
        : io_(io), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(),
                                                static_cast<unsigned short>(port))) {
        port_ = acceptor_.local_endpoint().port();
        accept();
    }

    // On the main thread once its loop has ended, so no handler of the channel runs any more.
    ~Channel() override {
        // Sessions still held elsewhere (a reply on its way from a task, say) must be done with
        // the networking before it goes.
        for (auto& weak : sessions_) {
            if (auto session = weak.lock()) {
                session->detach();
            }
        }
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }

    int port() const override { return port_; }

private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (ec) {
                // One failed connection is no reason to stop taking the next; a run of
                // failures is reported once.
                if (!accept_failing_) {
                    std::fprintf(stderr, "test-control: accept failed: %s\n", ec.message().c_str());
                }
                accept_failing_ = true;
                accept();
                return;
            }
            accept_failing_ = false;
            std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
            // Answers and events are small lines written one after the other: without this
            // the second waits for the client's delayed acknowledgement of the first.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<Session>(std::move(socket), io_);
            sessions_.push_back(session);
            session->start();
            accept();
        });
    }

    asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::vector<std::weak_ptr<Session>> sessions_;
    bool accept_failing_ = false;
    int port_ = 0;
};

} // namespace

std::unique_ptr<TestChannel> start_test_channel(asio::io_context& io, int port) {
    try {
        return std::make_unique<Channel>(io, port);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<TestChannel> start_test_channel_from_environment(asio::io_context& io) {
    auto value = platform::environment_variable("ZILK_TEST_CONTROL");
    if (!value || value->empty()) {
        return nullptr;
    }
    int port = 0;
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), port);
    if (error != std::errc() || end != value->data() + value->size() || port < 0 || port > 65535) {
        std::fprintf(stderr, "test-control: bad port \"%s\"\n", value->c_str());
        return nullptr;
    }
    auto channel = start_test_channel(io, port);
    if (!channel) {
        std::fprintf(stderr, "test-control: cannot listen on port %d\n", port);
    } else if (port == 0) {
        std::fprintf(stderr, "test-control: port %d\n", channel->port());
    }
    return channel;
}

} // namespace zilk::shell::headless
