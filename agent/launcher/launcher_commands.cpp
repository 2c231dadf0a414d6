#include "agent/launcher/launcher_commands.hpp"

#include "agent/launcher/host_menus.hpp"
#include "agent/launcher/presets.hpp"

namespace zilk::launcher {

namespace {

// Items go to the pages in their record's key order.
Json items_json(const std::vector<CatalogItem>& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        out.push_back(catalog_item_part(item));
    }
    return out;
}

Json items_json(const LauncherCore::MergedView& view, bool with_allow_presets = true) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(view.size());
    view.for_each([&](const CatalogItem& item) {
        if (with_allow_presets || item.kind != "allowPresets") {
            out.push_back(catalog_item_part(item));
        }
    });
    return out;
}

using Body = std::function<Result<Json>(const Launcher&, const shell::CommandArgs&)>;

// Runs the body with the registered Launcher, or refuses as the shell does for missing state.
shell::CommandBody with_launcher(Body body) {
    return [body = std::move(body)](const shell::AppHandle& app,
                                    const shell::CommandArgs& args) -> Result<Json> {
        auto launcher = app.state<Launcher>();
        if (!launcher) {
            return fail(args.state_missing("launcher", "zilk::launcher::Launcher"));
        }
        return body(*launcher, args);
    };
}

using LaterBody =
    std::function<void(const Launcher&, const shell::CommandArgs&, shell::CommandAnswer)>;

// The same for a body that answers later: the commands that answer once a file is written.
shell::DeferredBody with_launcher_later(LaterBody body) {
    return [body = std::move(body)](const shell::AppHandle& app, const shell::CommandArgs& args,
                                    shell::CommandAnswer answer) {
        auto launcher = app.state<Launcher>();
        if (!launcher) {
            answer(fail(args.state_missing("launcher", "zilk::launcher::Launcher")));
            return;
        }
        body(*launcher, args, std::move(answer));
    };
}

} // namespace

Json get_index(const Launcher& launcher) {
    HostApp app = launcher.target->target_app();
    auto view = launcher.core->index_items_for_app(app);
    Json items = items_json(view);
    Json favourites = Json::array();
    Json recents = nullptr;
    // Read in place: the section holds every custom command's steps, which the bar does not
    // need, and this runs on the main thread at every show of the bar.
    launcher.settings->read_section("launcher", [&](const Json& section) {
        for (const auto& item : read_custom_commands(section)) {
            items.push_back(catalog_item_part(item));
        }
        if (auto it = section.find("favourites"); it != section.end() && it->is_array()) {
            favourites = *it;
        }
        if (auto it = section.find("recents"); it != section.end()) {
            recents = *it;
        }
    });
    Json answer = Json::object();
    answer["version"] = view.version;
    answer["app"] = core::host_app_code(app);
    answer["items"] = std::move(items);
    answer["hotkeys"] = hotkey_map_for_index(launcher.target->item_hotkeys());
    answer["barKey"] = launcher.target->bar_key_text();
    answer["favourites"] = std::move(favourites);
    answer["recents"] = std::move(recents);
    return answer;
}

Json launcher_catalog(const Launcher& launcher) {
    Json apps = Json::object();
    apps["ppro"] = items_json(launcher.core->index_items_for_app(HostApp::Premiere), false);
    apps["aeft"] = items_json(launcher.core->index_items_for_app(HostApp::AfterEffects), false);
    std::vector<CatalogItem> commands;
    launcher.settings->read_section(
        "launcher", [&](const Json& section) { commands = read_custom_commands(section); });
    return Json{{"apps", std::move(apps)}, {"commands", items_json(commands)}};
}

Json launcher_prepare_settings(const Launcher& launcher) {
    for (HostApp app : {HostApp::Premiere, HostApp::AfterEffects}) {
        if (auto window = hostinput::find_host_window(app)) {
            launcher.core->set_menu_items(app, read_host_menus(app, *window));
        }
    }
    return Json{{"defaultBarKey", "Alt+Space"}};
}

void bar_set_favourites(const Launcher& launcher, Json items, shell::CommandAnswer answer) {
    launcher.settings->update_async(
        "launcher", [&items](Json& section) { section["favourites"] = std::move(items); },
        shell::answer_once_saved(std::move(answer)));
}

std::vector<shell::Command> launcher_commands() {
    using shell::CommandMode;
    return {
        {"get_index", CommandMode::main_thread,
         with_launcher([](const Launcher& l, const shell::CommandArgs&) -> Result<Json> {
             return get_index(l);
         })},
        {"launcher_catalog", CommandMode::main_thread,
         with_launcher([](const Launcher& l, const shell::CommandArgs&) -> Result<Json> {
             return launcher_catalog(l);
         })},
        {"launcher_prepare_settings", CommandMode::main_thread,
         with_launcher([](const Launcher& l, const shell::CommandArgs&) -> Result<Json> {
             return launcher_prepare_settings(l);
         })},
        {"get_usage", CommandMode::main_thread,
         with_launcher([](const Launcher& l, const shell::CommandArgs&) -> Result<Json> {
             return l.usage->table_json();
         })},
        // Quick, as the commands that save settings: the file is written off the main thread,
        // and the page hears once it is on disk.
        {"bar_forget_recent", CommandMode::quick,
         with_launcher_later(
             [](const Launcher& l, const shell::CommandArgs& args, shell::CommandAnswer answer) {
                 auto id = args.text("id");
                 if (!id) {
                     answer(fail(id.error()));
                     return;
                 }
                 // A failed write is not the page's to hear: the table keeps the change.
                 l.usage->forget(*id, [answer](const Result<void>&) { answer(Json(nullptr)); });
             })},
        {"launcher_presets_state", CommandMode::main_thread,
         with_launcher([](const Launcher& l, const shell::CommandArgs&) -> Result<Json> {
             return Json(l.core->presets_denied() ? "denied" : "on");
         })},
        // On the pool: the system's page for Documents may be opened.
        {"launcher_presets_allow", CommandMode::deferred,
         with_launcher_later(
             [](const Launcher& l, const shell::CommandArgs&, shell::CommandAnswer answer) {
                 allow_presets(l, [answer] { answer(Json(nullptr)); });
             })},
        {"bar_set_favourites", CommandMode::quick,
         with_launcher_later(
             [](const Launcher& l, const shell::CommandArgs& args, shell::CommandAnswer answer) {
                 auto items = args.array("items");
                 if (!items) {
                     answer(fail(items.error()));
                     return;
                 }
                 bar_set_favourites(l, std::move(*items), std::move(answer));
             })},
    };
}

} // namespace zilk::launcher
