#pragma once
// The stand-in back end keeps windows and tray icons as records that tests read, and lets tests
// act as the user and the pages would: invoke a page command as a window, click a tray menu
// item, close a window, move the focus, press Alt or Alt+Space in a window.
#include "shell/types.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zilk::shell::headless {

struct WindowRecord {
    WindowOptions options; // as the window was made
    bool visible = false;
    bool focused = false;
    // Whether its page is told that the window shows, as the system web view tells its page:
    // from the start, and from each show on; not from a hide on.
    bool page_visible = true;
    // When its page was last told that it shows or is hidden, in milliseconds since 1970: the
    // page compares a hide's time with its keys' times.
    int64_t page_changed_at = 0;
    bool minimised = false;
    bool square_corners = false;
    bool subclassed = false;
    bool browser_shortcuts = true; // the browser's own shortcut keys in its page
    int drags = 0;                 // moves started from its title strip
    Point position;
    Size size;                                        // outer size
    std::vector<std::pair<std::string, Json>> events; // events sent to its page, in order
};

struct TrayRecord {
    std::string id;
    std::string tooltip;
    Menu menu;
    bool has_icon = false;
};

Json to_json(const WindowRecord& record);
Json to_json(const TrayRecord& record);

// Snapshots of the running shell's records (empty when no shell runs).
std::vector<WindowRecord> window_records();
std::optional<WindowRecord> window_record(const std::string& label);
std::vector<TrayRecord> tray_records();

// Listens to every event sent to any window: (window label, event, payload). Answers an id for
// remove_event_sink. Sinks are called on the emitting thread.
using EventSink =
    std::function<void(const std::string& label, const std::string& event, const Json& payload)>;
int add_event_sink(EventSink sink);
void remove_event_sink(int id);

// Listens to what each window's page is told of its window, after every change: (window label,
// whether it shows to the page, whether it has the focus, when it last began to show or was
// hidden: `page_changed_at`). Sinks are called on the main thread, in the order of the changes.
using WindowStateSink =
    std::function<void(const std::string& label, bool visible, bool focused, int64_t at)>;
int add_window_state_sink(WindowStateSink sink);
void remove_window_state_sink(int id);

// Only on the main thread: hands the command to the shell at once, as a window's page does.
void invoke(const std::string& label, const std::string& command, Json args, Reply reply);
// Test actions. Each is carried out on the main thread; the call returns at once.
void click_tray_item(const std::string& tray_id, const std::string& item_id);
void close_window(const std::string& label);
void set_focus(const std::string& label, bool focused);
// A key-menu request in the window; `answer` receives whether it was swallowed (false for a
// window without a key-menu handler).
void key_menu(const std::string& label, bool space, std::function<void(bool swallowed)> answer);

// Runs a function on the main thread of the running shell; false when none runs.
bool post_to_main(std::function<void()> work);

} // namespace zilk::shell::headless
