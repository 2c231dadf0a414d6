#include "agent/launcher/launcher_hotkeys.hpp"

#include "agent/hostinput/hotkeys.hpp"
#include "agent/launcher/bar_execute.hpp"
#include "agent/launcher/bar_window.hpp"
#include "agent/launcher/toast.hpp"
#include "platform/log.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace zilk::launcher {

namespace {

constexpr std::uint32_t vk_f1 = 0x70;
constexpr std::uint32_t vk_f24 = 0x87;

std::optional<hostinput::Chord> launcher_chord(const Json& text) {
    if (!text.is_string()) {
        return std::nullopt;
    }
    auto chord = hostinput::parse_chord(text.get_ref<const std::string&>());
    if (!chord || !acceptable_launcher_chord(*chord)) {
        return std::nullopt;
    }
    return chord;
}

bool same_host(const std::optional<HostApp>& a, const std::optional<HostApp>& b) {
    return !a || !b || *a == *b;
}

// "item:" then an optional "+" and decimal digits.
std::optional<size_t> item_number(std::string_view id) {
    constexpr std::string_view prefix = "item:";
    if (!id.starts_with(prefix)) {
        return std::nullopt;
    }
    id.remove_prefix(prefix.size());
    if (id.starts_with('+')) {
        id.remove_prefix(1);
    }
    if (id.empty() || id.front() < '0' || id.front() > '9') {
        return std::nullopt;
    }
    size_t n = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (error != std::errc() || end != id.data() + id.size()) {
        return std::nullopt;
    }
    return n;
}

void on_item_hotkey(const shell::AppHandle& app, const std::shared_ptr<const Launcher>& launcher,
                    const std::string& id, const hostinput::WindowTarget& target) {
    if (target.kind != hostinput::WindowTarget::Kind::host) {
        return;
    }
    auto n = item_number(id);
    if (!n) {
        return;
    }
    auto entries = launcher->target->item_hotkeys();
    if (*n >= entries.size()) {
        return; // re-bound while the press waited
    }
    auto [chord, item] = std::move(entries[*n]);
    launcher->target->set_target(target.app, target.window);
    bool counted = false;
    if (auto item_id = item.is_object() ? item.find("id") : item.end();
        item.is_object() && item_id != item.end() && item_id->is_string()) {
        launcher->usage->count_usage(item_id->get<std::string>());
        counted = true;
    }
    // Once the target is set and the use counted: whoever reads the line finds both.
    platform::write_log_line(fmt::format("hotkey {} in {}: {}", chord,
                                         core::host_app_name(target.app),
                                         platform::log_text(json_string_or(item, "name", "?"))));
    app.spawn([app, launcher, item = std::move(item), run = RunTarget{target.app, target.window}] {
        run_hotkey_item_task(app, *launcher, item, run);
    });
    // The use counts at once; its file is written by the agent's saver, so neither the run nor
    // the main thread waits for the disk to take it.
    if (counted) {
        launcher->usage->save_usage();
    }
}

} // namespace

bool acceptable_launcher_chord(const hostinput::Chord& chord) {
    return chord.ctrl || chord.alt || (chord.key >= vk_f1 && chord.key <= vk_f24);
}

LauncherBindings launcher_bindings(const Json& launcher_section) {
    const Json none;
    auto value = [&](const char* key) -> const Json& {
        if (!launcher_section.is_object()) {
            return none;
        }
        auto found = launcher_section.find(key);
        return found == launcher_section.end() ? none : *found;
    };
    LauncherBindings out;
    auto bar = launcher_chord(value("barKey"));
    if (!bar) {
        bar = hostinput::parse_chord(default_bar_key);
        if (!bar) {
            std::fprintf(stderr, "default bar key\n");
            std::abort();
        }
    }
    out.bar_key_text = hostinput::format_chord(*bar);
    out.bindings.push_back({"bar", "Open the bar", *bar, true, std::nullopt});

    const Json& hotkeys = value("hotkeys");
    if (!hotkeys.is_array()) {
        return out;
    }
    for (const auto& entry : hotkeys) {
        if (!entry.is_object()) {
            continue;
        }
        auto chord = launcher_chord(entry.contains("key") ? entry["key"] : Json());
        if (!chord) {
            continue;
        }
        Json item = entry.contains("item") ? entry["item"] : Json(nullptr);
        auto app = item_host_app(item);
        bool taken = std::any_of(out.bindings.begin(), out.bindings.end(), [&](const auto& b) {
            return b.chord == *chord && same_host(b.app, app);
        });
        if (taken) {
            continue;
        }
        out.bindings.push_back({fmt::format("item:{}", out.item_hotkeys.size()),
                                json_string_or(item, "name", "?"), *chord, false, app});
        out.item_hotkeys.emplace_back(hostinput::format_chord(*chord), std::move(item));
    }
    return out;
}

void bind_launcher_hotkeys(const shell::AppHandle& app,
                           const std::shared_ptr<const Launcher>& launcher,
                           hostinput::HotkeyService& hotkeys, const Json& launcher_section) {
    auto bound = launcher_bindings(launcher_section);
    launcher->target->set_bindings(std::move(bound.item_hotkeys), std::move(bound.bar_key_text));
    // Runs on the hotkey job thread: window work belongs to the main thread. Weak handles, since
    // the hotkey table outlives nothing the shell owns.
    hotkeys.bind("launcher", std::move(bound.bindings),
                 [weak = std::weak_ptr<shell::AppCore>(app.core()),
                  weak_launcher = std::weak_ptr<const Launcher>(launcher)](
                     const std::string& id, const hostinput::WindowTarget& target) {
                     auto core = weak.lock();
                     auto launcher = weak_launcher.lock();
                     if (core && launcher) {
                         shell::AppHandle handle(core);
                         (void)handle.run_on_main([handle, launcher, id, target] {
                             on_launcher_hotkey(handle, launcher, id, target);
                         });
                     }
                 });
    launcher->core->bump_index_version();
}

void on_launcher_hotkey(const shell::AppHandle& app,
                        const std::shared_ptr<const Launcher>& launcher, const std::string& id,
                        const hostinput::WindowTarget& target) {
    if (id == "bar") {
        // Opening over Premiere looks for new effect presets; an unchanged file costs a listing.
        if (toggle_bar(app, *launcher, target) && target.app == core::HostApp::Premiere) {
            (void)launcher->core->spawn_preset_indexing();
        }
    } else if (id.starts_with("item:")) {
        on_item_hotkey(app, launcher, id, target);
    }
}

void run_hotkey_item_task(const shell::AppHandle& app, const Launcher& launcher, Json item,
                          const RunTarget& target) {
    RunContext context = run_context(launcher);
    context.target = target;
    run_bar_item(context, item, Json::object(),
                 [app, launcher, target, item](Result<Json> outcome) {
                     show_result_toast(app, launcher, target, item, outcome);
                 });
}

} // namespace zilk::launcher
