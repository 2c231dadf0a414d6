#include "shell/app.hpp"

#include <chrono>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace zilk;
using namespace zilk::shell;

namespace {

// Records what the shell asks of a platform; the test plays the platform's part through host.
struct FakeBackend final : Backend {
    BackendHost* host = nullptr;
    std::map<void*, std::string> windows;
    std::vector<std::tuple<std::string, std::string, Json>> delivered;
    std::map<std::string, Menu> trays;
    std::vector<std::string> drags; // labels of the windows moved by their title strips
    std::thread::id created_on;
    std::uintptr_t next = 1;

    void start(BackendHost& h, EventLoop&) override { host = &h; }
    void stop() override {}
    Result<NativeWindow> create_window(const WindowOptions& options) override {
        created_on = std::this_thread::get_id();
        NativeWindow w{reinterpret_cast<void*>(next++)};
        windows[w.value] = options.label;
        return w;
    }
    void close_window(NativeWindow w) override {
        auto label = windows[w.value];
        windows.erase(w.value);
        host->on_window_event(label, WindowEvent{WindowEventKind::Destroyed});
    }
    void show(NativeWindow) override {}
    void hide(NativeWindow) override {}
    void focus(NativeWindow) override {}
    void unminimize(NativeWindow) override {}
    bool is_visible(NativeWindow) override { return true; }
    bool is_minimized(NativeWindow) override { return false; }
    Result<Point> outer_position(NativeWindow) override { return Point{}; }
    Result<Size> outer_size(NativeWindow) override { return Size{}; }
    Result<double> scale_factor(NativeWindow) override { return 1.0; }
    Result<void> set_outer_bounds(NativeWindow, Point, Size) override { return {}; }
    Result<void> set_square_corners(NativeWindow) override { return {}; }
    Result<void> start_drag(NativeWindow w) override {
        drags.push_back(windows[w.value]);
        return {};
    }
    void deliver_event(NativeWindow, const std::string& label, const std::string& event,
                       const Json& payload) override {
        delivered.emplace_back(label, event, payload);
    }
    Result<void> create_tray(const TrayOptions& options) override {
        trays[options.id] = options.menu;
        return {};
    }
    Result<void> set_tray_menu(const std::string& id, const Menu& menu) override {
        trays[id] = menu;
        return {};
    }
};

WindowOptions labelled(std::string label) {
    WindowOptions options;
    options.label = std::move(label);
    return options;
}

struct Answer {
    bool ok = false;
    Json value;
    bool answered = false;
};

Reply capture(Answer& answer) {
    return Reply([&answer](bool ok, Json value) { answer = Answer{ok, std::move(value), true}; });
}

struct Fixture {
    FakeBackend* backend;
    App app;

    explicit Fixture(ShellConfig config = {})
        : backend(new FakeBackend), app(std::move(config), std::unique_ptr<Backend>(backend)) {}

    // Runs the loop with `body` as the set-up hook, ending it with code 0 afterwards.
    void run(std::function<void(const AppHandle&)> body) {
        auto code = app.run(
            [&](const AppHandle& h) -> Result<void> {
                body(h);
                h.request_exit(0);
                return {};
            },
            [](std::optional<int> code) { return code.has_value(); });
        ASSERT_TRUE(code.has_value());
    }

    Answer invoke(const std::string& label, const std::string& command, Json args = {},
                  bool own_origin = true) {
        Answer answer;
        backend->host->on_page_invoke(label, command, std::move(args), own_origin, capture(answer));
        return answer;
    }
};

} // namespace

TEST(Shell, RoutesPageCommandsThroughPermissionsAndTheInvokeHandler) {
    std::vector<std::pair<std::string, std::string>> asked;
    ShellConfig config;
    config.allow_shell_command = [&](const std::string& command, const std::string& label) {
        asked.emplace_back(command, label);
        return command == "shell:events.listen" && label == "settings";
    };
    Fixture f(config);
    std::string seen_label;
    f.app.set_invoke_handler([&](InvokeRequest& request) {
        if (request.command != "app_info") {
            return false;
        }
        seen_label = request.window_label;
        request.reply.resolve(Json{{"version", "1.4.6"}});
        return true;
    });
    f.run([&](const AppHandle&) {
        struct Case {
            std::string label, command;
            bool own_origin;
            bool ok;
            Json value;
        };
        const Case cases[] = {
            {"bar", "app_info", true, true, Json{{"version", "1.4.6"}}},
            {"bar", "App_info", true, false, "Command App_info not found"},
            {"bar", " app_info", true, false, "Command  app_info not found"},
            {"bar", "app_info", false, false, "Command app_info not allowed by ACL"},
            {"settings", "shell:events.listen", true, true, nullptr},
            {"other", "shell:events.listen", true, false,
             "Command shell:events.listen not allowed by ACL"},
            {"settings", "shell:window.set_title", true, false,
             "Command shell:window.set_title not allowed by ACL"},
        };
        for (const auto& c : cases) {
            auto answer = f.invoke(c.label, c.command, Json{{"event", "x"}}, c.own_origin);
            EXPECT_TRUE(answer.answered) << c.command;
            EXPECT_EQ(answer.ok, c.ok) << c.label << " " << c.command;
            EXPECT_EQ(answer.value, c.value) << c.label << " " << c.command;
        }
    });
    EXPECT_EQ(seen_label, "bar");
    // Only the shell's own commands are looked up, and only for pages of its own origin.
    EXPECT_EQ(asked.size(), 3u);
}

TEST(Shell, WithoutAPermissionTableOnlyEventCommandsPass) {
    Fixture f;
    f.run([&](const AppHandle& app) {
        ASSERT_TRUE(app.build_window(labelled("a")).has_value());
        EXPECT_TRUE(f.invoke("a", "shell:events.emit", Json{{"event", "ping"}, {"payload", 1}}).ok);
        EXPECT_FALSE(f.invoke("a", "shell:window.close").ok);
        EXPECT_FALSE(f.invoke("a", "shell:events.listen", Json::object()).ok); // no event name
    });
    ASSERT_EQ(f.backend->delivered.size(), 1u);
    EXPECT_EQ(f.backend->delivered[0],
              std::make_tuple(std::string("a"), std::string("ping"), Json(1)));
}

TEST(Shell, SendsEventsToOneWindowOrToAll) {
    Fixture f;
    f.run([&](const AppHandle& app) {
        ASSERT_TRUE(app.build_window(labelled("bar")).has_value());
        ASSERT_TRUE(app.build_window(labelled("toast")).has_value());
        auto again = app.build_window(labelled("bar"));
        ASSERT_FALSE(again.has_value());
        EXPECT_NE(again.error().find("bar"), std::string::npos);

        app.emit("index:updated", 3);
        EXPECT_TRUE(app.emit_to("toast", "toast:hidden", nullptr).has_value());
        EXPECT_FALSE(app.emit_to("settings", "settings-tab", "general").has_value());
    });
    using Row = std::tuple<std::string, std::string, Json>;
    EXPECT_EQ(f.backend->delivered, (std::vector<Row>{{"bar", "index:updated", 3},
                                                      {"toast", "index:updated", 3},
                                                      {"toast", "toast:hidden", nullptr}}));
}

TEST(Shell, ClosingTheLastWindowAsksToExitWithoutACode) {
    Fixture f;
    std::vector<std::optional<int>> requests;
    auto code = f.app.run(
        [&](const AppHandle& app) -> Result<void> {
            auto window = app.build_window(labelled("settings"));
            EXPECT_TRUE(window.has_value());
            window->close();
            EXPECT_FALSE(app.window("settings").has_value());
            app.run_on_main([app] { app.request_exit(0); });
            return {};
        },
        [&](std::optional<int> code) {
            requests.push_back(code);
            return code.has_value();
        });
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(requests, (std::vector<std::optional<int>>{std::nullopt, 0}));
}

TEST(Shell, MakesWindowsAskedForFromOtherThreadsOnTheMainThread) {
    Fixture f;
    std::thread::id main_thread = std::this_thread::get_id();
    std::thread worker;
    Result<Window> made = fail("not made");
    auto code = f.app.run(
        [&](const AppHandle& app) -> Result<void> {
            worker = std::thread([&, app] {
                made = app.build_window(labelled("settings"));
                app.request_exit(5);
            });
            return {};
        },
        nullptr);
    worker.join();
    EXPECT_EQ(code.value_or(-1), 5);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->label(), "settings");
    EXPECT_EQ(f.backend->created_on, main_thread);
}

// A window asked for from another thread (a page command on the runtime's pool) behind a quit
// in the loop's line: the loop ends without making it, and the shell's stop tells the asker so,
// instead of leaving it waiting for ever, and the program's end that waits for that thread.
TEST(Shell, AWindowAskedForBehindAQuitIsRefusedOnceTheShellStops) {
    Fixture f;
    auto made = std::make_shared<std::promise<Result<Window>>>();
    auto outcome = made->get_future();
    auto asking = std::make_shared<std::promise<void>>();
    std::thread asker;
    auto code = f.app.run(
        [&](const AppHandle& app) -> Result<void> {
            app.request_exit(0);
            asker = std::thread([app, made, asking] {
                asking->set_value();
                made->set_value(app.build_window(labelled("settings")));
            });
            // It asks now, behind the quit, while the loop has not begun.
            asking->get_future().wait();
            return {};
        },
        [](std::optional<int>) { return true; });
    ASSERT_TRUE(code.has_value()) << code.error();
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        asker.detach(); // it waits for ever, holding only what it shares
        FAIL() << "the thread that asked for a window still waits once the shell has stopped";
    }
    asker.join();
    auto window = outcome.get();
    ASSERT_FALSE(window) << "made " << window->label();
    EXPECT_EQ(window.error(), "the window shell has stopped");
    EXPECT_TRUE(f.backend->windows.empty());
}

TEST(Shell, KeepsTheFirstManagedStateOfEachTypeAndHandsTrayClicksOn) {
    struct Launcher {
        int id;
    };
    Fixture f;
    std::vector<std::string> clicks;
    f.run([&](const AppHandle& app) {
        EXPECT_EQ(app.state<Launcher>(), nullptr);
        EXPECT_TRUE(app.manage(std::make_shared<Launcher>(Launcher{1})));
        EXPECT_FALSE(app.manage(std::make_shared<Launcher>(Launcher{2})));
        EXPECT_EQ(app.state<Launcher>()->id, 1);

        TrayOptions tray;
        tray.id = "zilk";
        tray.menu = {MenuItem::line("quit", "Quit")};
        tray.on_menu = [&](const AppHandle& handle, const std::string& id) {
            EXPECT_EQ(handle.state<Launcher>()->id, 1);
            clicks.push_back(id);
        };
        ASSERT_TRUE(app.create_tray(tray).has_value());
        EXPECT_FALSE(app.create_tray(tray).has_value());
        EXPECT_TRUE(app.set_tray_menu("zilk", {MenuItem::line("settings", "Settings…")}));
        EXPECT_FALSE(app.set_tray_menu("other", {}).has_value());
        f.backend->host->on_tray_menu("zilk", "settings");
        f.backend->host->on_tray_menu("missing", "quit");
    });
    EXPECT_EQ(clicks, std::vector<std::string>{"settings"});
    EXPECT_EQ(f.backend->trays["zilk"], (Menu{MenuItem::line("settings", "Settings…")}));
}

TEST(Shell, HandsALatePageFailureToTheProgramWhileItsWindowStands) {
    Fixture f;
    std::vector<std::pair<std::string, std::string>> failures;
    f.app.set_page_failure_handler(
        [&](const AppHandle& app, const std::string& label, const std::string& error) {
            failures.emplace_back(label, error);
            app.window(label)->close();
        });
    f.run([&](const AppHandle& app) {
        ASSERT_TRUE(app.build_window(labelled("setup")).has_value());
        f.backend->host->on_page_failed("setup", "cannot show the page: no runtime");
        EXPECT_FALSE(app.window("setup").has_value());
        // A window that is gone already has nothing left to report.
        f.backend->host->on_page_failed("setup", "cannot show the page: again");
    });
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{
                            {"setup", "cannot show the page: no runtime"}}));
}

TEST(Shell, APageNotLoadedInTimeFailsOnceAsAPageThatCannotBeShown) {
    using namespace std::chrono_literals;
    Fixture f;
    ManualClock clock;
    f.app.set_page_clock(clock);
    std::vector<std::pair<std::string, std::string>> failures;
    f.app.set_page_failure_handler(
        [&](const AppHandle&, const std::string& label, const std::string& error) {
            failures.emplace_back(label, error);
        });
    auto with_page = [](std::string label) {
        auto options = labelled(std::move(label));
        options.page = "index.html";
        return options;
    };
    f.run([&](const AppHandle& app) {
        for (const char* label : {"loaded", "slow", "again"}) {
            ASSERT_TRUE(app.build_window(with_page(label)).has_value());
        }
        ASSERT_TRUE(app.build_window(labelled("plain")).has_value());
        EXPECT_EQ(clock.timers(), 3u); // a window without a page is not timed
        f.backend->host->on_page_loaded("loaded");
        EXPECT_TRUE(app.window("loaded")->page_loaded());
        EXPECT_FALSE(app.window("slow")->page_loaded());
        // A window made again under the same label has a time of its own.
        app.window("again")->close();
        clock.advance(10s);
        ASSERT_TRUE(app.build_window(with_page("again")).has_value());
        clock.advance(page_load_limit - 10s - 1ms);
        EXPECT_EQ(clock.timers(), 4u);
        clock.advance(1ms);
        clock.advance(10s);
        EXPECT_EQ(clock.timers(), 0u);
        // The checks run from the loop, in order; a failure reported after them counts no more.
        app.run_on_main(
            [&] { f.backend->host->on_page_failed("slow", "cannot show the page: later"); });
    });
    const std::string late = "cannot show the page: the page did not load within 20 s";
    EXPECT_EQ(failures,
              (std::vector<std::pair<std::string, std::string>>{{"slow", late}, {"again", late}}));
}

TEST(Shell, MovesAWindowByItsTitleStripOnlyWhereThePermissionsAllow) {
    ShellConfig config;
    config.allow_shell_command = [](const std::string& command, const std::string& label) {
        return command == start_dragging_command && label == "setup";
    };
    Fixture f(config);
    f.run([&](const AppHandle& app) {
        ASSERT_TRUE(app.build_window(labelled("setup")).has_value());
        ASSERT_TRUE(app.build_window(labelled("settings")).has_value());
        EXPECT_TRUE(f.invoke("setup", std::string(start_dragging_command)).ok);
        auto refused = f.invoke("settings", std::string(start_dragging_command));
        EXPECT_EQ(refused.value, "Command shell:window.start_dragging not allowed by ACL");
        EXPECT_FALSE(f.invoke("setup", std::string(start_dragging_command), {}, false).ok);
    });
    EXPECT_EQ(f.backend->drags, std::vector<std::string>{"setup"});
}

TEST(Shell, ASetUpErrorStopsTheLoopWithThatError) {
    Fixture f;
    auto result = f.app.run([](const AppHandle&) -> Result<void> { return fail("no tray"); },
                            [](std::optional<int>) { return false; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "no tray");
}

TEST(Shell, AnswersEachReplyOnce) {
    int calls = 0;
    Reply reply([&](bool, Json) { ++calls; });
    Reply copy = reply;
    copy.resolve(1);
    reply.reject("late");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reply.answered());
}

#ifndef _WIN32
// The shell stops before the program's end runs within the end of the session (SIGTERM here),
// as after its loop: other threads hand it nothing more, and no quit is let through. A session
// that ends during the set-up is heard once the set-up has succeeded.
TEST(Shell, StopsBeforeTheProgramsEndWhenTheSessionEnds) {
    Fixture f;
    std::vector<std::string> seen;
    auto code = f.app.run(
        [&](const AppHandle&) -> Result<void> {
            std::raise(SIGTERM);
            seen.push_back("set up");
            return {};
        },
        [&](std::optional<int> code) {
            seen.push_back("exit request");
            return code.has_value();
        },
        [&] {
            seen.push_back("session end");
            AppHandle app = f.app.handle();
            EXPECT_TRUE(app.on_main_thread());
            EXPECT_FALSE(app.run_on_main([&seen] { seen.push_back("work"); }));
            EXPECT_FALSE(app.request_exit(0));
        });
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"set up", "session end"}));
}
#endif
