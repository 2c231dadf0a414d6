#include "agent/launcher/mcp_tools.hpp"

#include "agent/hostinput/chord.hpp"
#include "agent/hostinput/host_windows.hpp"
#include "agent/launcher/bar_execute.hpp"
#include "agent/launcher/catalog_item.hpp"
#include "agent/launcher/host_menus.hpp"
#include "agent/launcher/mcp_catalog.hpp"
#include "agent/launcher/run_item.hpp"
#include "base/unicode_case.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"

#include <charconv>
#include <fmt/format.h>
#include <random>

namespace zilk::launcher {

namespace {

using Done = std::function<void(Result<Json>)>;

const Json& argument(const Json& arguments, const char* key) {
    static const Json absent;
    if (!arguments.is_object()) {
        return absent;
    }
    auto it = arguments.find(key);
    return it == arguments.end() ? absent : *it;
}

const std::string* string_of(const Json& value) {
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// A JSON number written as a non-negative integer.
std::optional<uint64_t> non_negative_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        return static_cast<uint64_t>(value.get<int64_t>());
    }
    return std::nullopt;
}

std::string display_name(HostApp app) {
    return std::string(core::host_app_name(app));
}

// An action's id within its bound, or the error that names its beginning.
Result<void> check_action_id(std::string_view id, const McpToolBounds& bounds) {
    if (!longer_than_characters(id, bounds.id_characters)) {
        return {};
    }
    return fail(fmt::format("id is too long: at most {} characters: \u201C{}\u201D",
                            bounds.id_characters, mcp_quoted_head(id)));
}

bool has_gone(const McpClientGone& gone) {
    return gone && gone->load();
}

// Runs the call's work in the tools' line, or at once without one; a call that finds the line
// full is answered with the busy error, and work whose client has gone by its turn is not done.
void in_line(const McpToolContext& context, Done done, McpClientGone gone,
             std::function<void(Done)> work) {
    auto job = [gone, work = std::move(work)](Done done) {
        if (has_gone(gone)) {
            done(fail("the client has gone"));
            return;
        }
        work(std::move(done));
    };
    if (!context.line) {
        job(std::move(done));
        return;
    }
    auto held = std::make_shared<Done>(std::move(done));
    if (!context.line->offer([held, job = std::move(job)] { job(std::move(*held)); })) {
        (*held)(fail(std::string(mcp_busy_text)));
    }
}

// The custom commands as the catalogue lists them, read in place: the section also holds every
// command's steps.
std::vector<CatalogItem> stored_commands(core::SettingsStore& settings) {
    std::vector<CatalogItem> commands;
    settings.read_section("launcher",
                          [&](const Json& section) { commands = read_custom_commands(section); });
    return commands;
}

PreparedMcpCatalog catalog_now(const McpToolContext& context, HostApp host) {
    return context.catalogs->get(*context.launcher.core,
                                 stored_commands(*context.launcher.settings), host);
}

// ---- get_status

Json get_status(const McpToolContext& context) {
    auto& bridge = *context.launcher.core->bridge();
    auto apps = bridge.launcher_plugin_apps();
    Json listed = Json::array();
    for (HostApp app : apps) {
        Json plugin = nullptr;
        if (auto id = bridge.find_plugin_connection(std::string(launcher_product), app)) {
            if (auto kind = bridge.connection_host_kind(*id)) {
                plugin = *kind;
            }
        }
        listed.push_back(Json{{"app", mcp_app_name(app)},
                              {"name", display_name(app)},
                              {"versions", bridge.connected_host_versions(app)},
                              {"plugin", plugin}});
    }
    // So that a search that follows sees the open project's items.
    for (HostApp app : apps) {
        context.launcher.core->request_project_index(app);
    }
    auto default_app = resolve_mcp_app(bridge, *context.launcher.target, nullptr);
    return Json{{"apps", std::move(listed)},
                {"defaultApp", default_app ? Json(mcp_app_name(*default_app)) : Json(nullptr)}};
}

} // namespace

// ---- search_actions

Result<McpSearchRequest> read_search_request(const Json& arguments, const McpToolBounds& bounds) {
    const Json& query_arg = argument(arguments, "query");
    std::string text =
        trim_white_space(query_arg.is_string() ? query_arg.get_ref<const std::string&>() : "");
    if (longer_than_characters(text, bounds.query_characters)) {
        return fail(
            fmt::format("query is too long: at most {} characters", bounds.query_characters));
    }
    std::vector<std::string> kinds;
    if (const Json& k = argument(arguments, "kinds"); k.is_array()) {
        if (k.size() > bounds.kinds) {
            return fail(fmt::format("too many kinds: at most {}", bounds.kinds));
        }
        for (const auto& element : k) {
            if (element.is_string()) {
                kinds.push_back(element.get<std::string>());
            }
        }
    }
    McpSearchRequest request;
    request.query = make_mcp_query(text, std::move(kinds));
    if (request.query.words.size() > bounds.query_words) {
        return fail(fmt::format("query has too many words: at most {}", bounds.query_words));
    }
    uint64_t limit = non_negative_integer(argument(arguments, "limit")).value_or(25);
    request.limit = static_cast<std::size_t>(std::clamp<uint64_t>(limit, 1, 200));
    return request;
}

Json search_actions_answer(const McpToolContext& context, const McpSearchRequest& request,
                           HostApp host, const std::function<bool()>& given_up) {
    auto catalog = catalog_now(context, host);
    auto found = search_mcp_catalog(*catalog, request.query, request.limit, given_up);
    return Json{
        {"app", mcp_app_name(host)}, {"total", found.total}, {"results", std::move(found.results)}};
}

namespace {

void search_actions(const McpToolContext& context, const Json& arguments, McpClientGone gone,
                    Done done) {
    const auto& core = context.launcher.core;
    auto host =
        resolve_mcp_app(*core->bridge(), *context.launcher.target, argument(arguments, "app"));
    if (!host) {
        done(fail(host.error()));
        return;
    }
    auto request = read_search_request(arguments, context.bounds);
    if (!request) {
        done(fail(request.error()));
        return;
    }
    if (auto window = hostinput::find_host_window(*host)) {
        core->set_menu_items(*host, read_host_menus(*host, *window));
    }
    core->request_project_index(*host);
    // A project index that the plug-in answers at once is in the catalogue after this wait.
    auto& bridge = *core->bridge();
    auto search = [context, request = std::move(*request), app = *host, gone](Done done) {
        Json answer =
            search_actions_answer(context, request, app, [&gone] { return has_gone(gone); });
        if (has_gone(gone)) {
            done(fail("the client has gone"));
            return;
        }
        // The results are written in an item's key order.
        for (auto& result : answer["results"]) {
            result = catalog_order_part(result);
        }
        done(std::move(answer));
    };
    bridge.clock().call_after(project_index_wait, [&runtime = bridge.runtime(), context, gone,
                                                   search = std::move(search),
                                                   done = std::move(done)]() mutable {
        runtime.post([context, gone, search = std::move(search), done = std::move(done)]() mutable {
            in_line(context, std::move(done), gone, std::move(search));
        });
    });
}

// ---- run_action

Result<Json> run_outcome(const Result<Json>& outcome, const std::string& label, HostApp host) {
    if (!outcome) {
        return fail(outcome.error());
    }
    const Json& answer = *outcome;
    if (answer.is_object()) {
        if (auto ok = answer.find("ok");
            ok != answer.end() && ok->is_boolean() && !ok->get<bool>()) {
            auto error = answer.find("error");
            return fail(error != answer.end() && error->is_string() ? error->get<std::string>()
                                                                    : std::string("it failed"));
        }
    }
    uint64_t applied = 0;
    if (answer.is_object()) {
        if (auto it = answer.find("applied"); it != answer.end()) {
            applied = non_negative_integer(*it).value_or(0);
        }
    }
    if (applied > 0) {
        return Json(
            fmt::format("{}: done in {} ({} changed).", label, display_name(host), applied));
    }
    return Json(fmt::format("{}: nothing to act on in {}. Select clips (or layers), or put the "
                            "playhead over one, and try again.",
                            label, display_name(host)));
}

// What run_action takes from its arguments, kept for its turn in the tools' line.
struct RunRequest {
    std::string id;
    Json value;
    Json options;
    Json mods;
};

// Runs the resolved action in the host; answers once the run has its outcome.
void run_resolved(const McpToolContext& context, HostApp host, const RunRequest& request,
                  Done done) {
    const auto& launcher = context.launcher;
    auto item = resolve_mcp_action(*catalog_now(context, host), host, request.id, request.value,
                                   request.options);
    if (!item) {
        done(fail(item.error()));
        return;
    }
    const std::string* name = string_of((*item)["name"]);
    std::string label = name ? *name : request.id;

    auto window = hostinput::find_host_window(host);
    if (!window) {
        done(fail(fmt::format("{} has no window open", display_name(host))));
        return;
    }
    launcher.target->set_target(host, *window);
    std::string kind = json_string_or(*item, "kind", "");
    if (kind == "menu" || kind == "userCommand") {
        // The keyboard hook's swallowed key is forgotten before the host comes to the front.
        if (launcher.reset_hook_keys) {
            launcher.reset_hook_keys();
        }
        (void)hostinput::bring_to_front(*window);
    }
    platform::write_log_line(fmt::format(
        "mcp: run {} in {}", name ? platform::log_text(*name) : "?", display_name(host)));
    RunContext run = run_context(launcher);
    run.target = {host, *window};
    run.asker = core::Asker::ai_app;
    run_bar_item(run, std::move(*item), request.mods,
                 [label, host, done = std::move(done)](Result<Json> outcome) {
                     done(run_outcome(outcome, label, host));
                 });
}

void run_action(const McpToolContext& context, const Json& arguments, McpClientGone gone,
                Done done) {
    const auto& launcher = context.launcher;
    auto host =
        resolve_mcp_app(*launcher.core->bridge(), *launcher.target, argument(arguments, "app"));
    if (!host) {
        done(fail(host.error()));
        return;
    }
    const std::string* id = string_of(argument(arguments, "id"));
    if (!id) {
        done(fail("id is required"));
        return;
    }
    if (auto within = check_action_id(*id, context.bounds); !within) {
        done(fail(within.error()));
        return;
    }
    const std::string* target_arg = string_of(argument(arguments, "target"));
    std::string target = target_arg ? *target_arg : "selection";
    const Json& overwrite = argument(arguments, "overwrite");
    RunRequest request{
        *id, argument(arguments, "value"), argument(arguments, "options"),
        Json{{"shift", target == "adjustment" || (overwrite.is_boolean() && overwrite.get<bool>())},
             {"alt", target == "playhead"},
             {"ctrl", false}}};
    // The action is looked up in the host's catalogue in the tools' line; its run, which waits
    // for the host, is not.
    in_line(context, std::move(done), std::move(gone),
            [context, app = *host, request = std::move(request)](Done done) {
                run_resolved(context, app, request, std::move(done));
            });
}

// ---- save_custom_command

// What save_custom_command takes from its arguments, checked for what needs no catalogue and
// kept for its turn in the tools' line.
struct SaveRequest {
    std::string name;
    HostApp host;
    Json steps;
};

Result<SaveRequest> read_save_request(const McpToolContext& context, const Json& arguments) {
    const auto& launcher = context.launcher;
    const std::string* name_arg = string_of(argument(arguments, "name"));
    std::string name = name_arg ? trim_white_space(*name_arg) : std::string();
    if (name.empty()) {
        return fail("name is required");
    }
    if (longer_than_characters(name, custom_command_name_characters)) {
        return fail(
            fmt::format("name is too long: at most {} characters", custom_command_name_characters));
    }
    auto host =
        resolve_mcp_app(*launcher.core->bridge(), *launcher.target, argument(arguments, "app"));
    if (!host) {
        return fail(host.error());
    }
    const Json& steps = argument(arguments, "steps");
    if (steps.is_array() && steps.size() > context.bounds.steps) {
        return fail(fmt::format("too many steps: at most {}", context.bounds.steps));
    }
    return SaveRequest{std::move(name), *host, steps.is_array() ? steps : Json::array()};
}

// The steps of the command, resolved as the bar would run them, or what is wrong with them.
Result<Json> resolve_steps(const McpToolContext& context, const SaveRequest& request) {
    // One catalogue for every step: each lookup of its own would build it again.
    auto catalog = catalog_now(context, request.host);
    Json steps = Json::array();
    size_t number = 0;
    for (const auto& element : request.steps) {
        ++number;
        const std::string* id = element.is_object() ? string_of(argument(element, "id")) : nullptr;
        if (!id) {
            return fail(fmt::format("step {} has no id", number));
        }
        if (auto within = check_action_id(*id, context.bounds); !within) {
            return fail(fmt::format("step {}: {}", number, within.error()));
        }
        if (id->starts_with("userCommand:")) {
            return fail(fmt::format("step {}: commands can't contain commands", number));
        }
        auto item = resolve_mcp_action(*catalog, request.host, *id, argument(element, "value"),
                                       argument(element, "options"));
        if (!item) {
            return fail(fmt::format("step {}: {}", number, item.error()));
        }
        Json step{{"item", std::move(*item)}};
        if (const Json& go_on = argument(element, "continueOnFail");
            go_on.is_boolean() && go_on.get<bool>()) {
            step["continueOnFail"] = true;
        }
        steps.push_back(std::move(step));
    }
    if (steps.empty()) {
        return fail("steps is empty");
    }
    return steps;
}

// Why the section has no room for the record, if it has none: the custom commands would be
// more than their bound, or take more than theirs as JSON. A section with no list (or with
// something else there, which the save replaces) has room as an empty list has, no more.
std::optional<std::string> no_room(const McpToolBounds& bounds, const Json& section,
                                   const Json& record) {
    static const Json none = Json::array();
    auto found = section.find("commands");
    const Json& commands = found != section.end() && found->is_array() ? *found : none;
    if (commands.size() >= bounds.commands) {
        return fmt::format("there are {} custom commands already, the most there may be; the "
                           "user can remove some in Settings \u203A Launcher",
                           commands.size());
    }
    // The list as saved: the record's text in brackets, or after the list's and a comma.
    const size_t record_bytes = to_compact_json(record).size();
    if (record_bytes + 2 > bounds.commands_bytes) {
        return fmt::format("this command is too large: custom commands may take at most {} "
                           "bytes as JSON in all, and this one alone would take {}",
                           bounds.commands_bytes, record_bytes + 2);
    }
    const size_t list_bytes = commands.empty() ? 1 : to_compact_json(commands).size();
    if (list_bytes + 1 + record_bytes > bounds.commands_bytes) {
        return fmt::format("no room for this command: custom commands may take at most {} "
                           "bytes as JSON in all; the user can remove some in Settings \u203A "
                           "Launcher",
                           bounds.commands_bytes);
    }
    return std::nullopt;
}

// Answers once the command is saved: the agent's settings file is written off the thread that
// asked.
void save_command(const McpToolContext& context, const SaveRequest& request, Done done) {
    auto steps = resolve_steps(context, request);
    if (!steps) {
        done(fail(steps.error()));
        return;
    }
    const auto& launcher = context.launcher;
    // A random suffix, as the settings page gives its ids: two saves in the same millisecond
    // must not share an id, or the second command would run the first one's steps.
    std::string id = mcp_command_id(context.now_ms(), context.id_suffix());
    size_t count = steps->size();
    Json record{{"id", id}, {"name", request.name}, {"steps", std::move(*steps)}};
    // Looked at first without a save, so that a flood of refused calls writes nothing.
    std::optional<std::string> refused;
    launcher.settings->read_section("launcher", [&](const Json& section) {
        refused = no_room(context.bounds, section, record);
    });
    if (refused) {
        done(fail(*refused));
        return;
    }
    std::string message = fmt::format("Saved \u201C{}\u201D ({} steps). It's in the ZILK bar "
                                      "now; Settings \u203A Launcher can give it a hotkey.",
                                      request.name, count);
    // One read-change-save under the store's lock: a save of the section made meanwhile (by the
    // settings page or another call) is kept, and the room is looked at again.
    auto refused_meanwhile = std::make_shared<std::optional<std::string>>();
    launcher.settings->update_async(
        "launcher",
        [&](Json& section) {
            *refused_meanwhile = no_room(context.bounds, section, record);
            if (*refused_meanwhile) {
                return;
            }
            auto commands = section.find("commands");
            if (commands == section.end() || !commands->is_array()) {
                section["commands"] = Json::array();
            }
            section["commands"].push_back(std::move(record));
        },
        [core = launcher.core, id, message = std::move(message), refused_meanwhile,
         done = std::move(done)](const Result<void>& saved) {
            if (*refused_meanwhile) {
                done(fail(**refused_meanwhile));
                return;
            }
            if (!saved) {
                done(fail(saved.error()));
                return;
            }
            core->bump_index_version();
            done(Json{{"id", "userCommand:" + id}, {"message", message}});
        });
}

void save_custom_command(const McpToolContext& context, const Json& arguments, McpClientGone gone,
                         Done done) {
    auto request = read_save_request(context, arguments);
    if (!request) {
        done(fail(request.error()));
        return;
    }
    in_line(context, std::move(done), std::move(gone),
            [context, request = std::move(*request)](Done done) {
                save_command(context, request, std::move(done));
            });
}

// ---- resolving

std::string_view trim_ascii_and_unicode(std::string_view text, std::string& holder) {
    holder = trim_white_space(text);
    return holder;
}

Result<Json> pause_item(std::string_view id) {
    std::string holder;
    std::string_view rest = trim_ascii_and_unicode(id.substr(5), holder);
    std::string_view digits = rest;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    uint64_t ms = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        return fail(fmt::format("{}: wait takes milliseconds", mcp_quoted_head(id)));
    }
    return Json{{"id", fmt::format("wait:{}", ms)},
                {"kind", "wait"},
                {"name", fmt::format("Wait {} s", shortest_fixed(static_cast<double>(ms) / 1000))},
                {"matchName", std::to_string(ms)}};
}

Result<Json> chord_item(std::string_view id) {
    auto chord = hostinput::parse_chord(id.substr(5));
    if (!chord) {
        return fail(fmt::format("{}: not a key", mcp_quoted_head(id)));
    }
    std::string text = hostinput::format_chord(*chord);
    return Json{
        {"id", "keys:" + text}, {"kind", "keys"}, {"name", "Press " + text}, {"matchName", text}};
}

} // namespace

std::string_view mcp_app_name(HostApp app) {
    return app == HostApp::Premiere ? "premiere" : "aftereffects";
}

McpToolContext mcp_tool_context(Launcher launcher) {
    McpToolContext context;
    context.launcher = std::move(launcher);
    context.now_ms = [] { return platform::precise_unix_time_ms(); };
    context.id_suffix = [] {
        thread_local std::mt19937_64 random{std::random_device{}()};
        static constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string suffix;
        for (int i = 0; i < 4; ++i) {
            suffix += digits[random() % digits.size()];
        }
        return suffix;
    };
    return context;
}

void call_mcp_tool(const McpToolContext& context, const std::string& name, const Json& arguments,
                   std::function<void(Result<Json>)> done, McpClientGone gone) {
    if (name == "get_status") {
        done(get_status(context));
    } else if (name == "search_actions") {
        search_actions(context, arguments, std::move(gone), std::move(done));
    } else if (name == "run_action") {
        run_action(context, arguments, std::move(gone), std::move(done));
    } else if (name == "save_custom_command") {
        save_custom_command(context, arguments, std::move(gone), std::move(done));
    } else {
        done(fail("no tool " + mcp_quoted_head(name)));
    }
}

Result<HostApp> resolve_mcp_app(const plugins::BridgeState& bridge, const LauncherTarget& target,
                                const Json& app) {
    auto apps = bridge.launcher_plugin_apps();
    const std::string* text = string_of(app);
    if (!text) {
        if (apps.empty()) {
            return fail("Neither Premiere Pro nor After Effects is open with the ZILK plugin "
                        "loaded.");
        }
        return apps.size() == 1 ? apps.front() : target.target_app();
    }
    std::string normal;
    for (char c : ascii_lower(*text)) {
        if (c != ' ' && c != '-' && c != '_') {
            normal += c;
        }
    }
    HostApp host;
    if (normal == "premiere" || normal == "premierepro" || normal == "ppro") {
        host = HostApp::Premiere;
    } else if (normal == "aftereffects" || normal == "aeft" || normal == "ae") {
        host = HostApp::AfterEffects;
    } else {
        return fail(
            fmt::format("unknown app {}: use premiere or aftereffects", mcp_quoted_head(*text)));
    }
    if (std::find(apps.begin(), apps.end(), host) == apps.end()) {
        return fail(
            fmt::format("{} isn't open, or its ZILK plugin isn't loaded", display_name(host)));
    }
    return host;
}

namespace {

using FindEntry = std::function<const Json*(std::string_view id)>;

// The item of an id: a pause, a chord, or the catalogue's entry that `find` finds.
Result<Json> resolve_with(const FindEntry& find, HostApp host, std::string_view id,
                          const Json& value, const Json& options) {
    Result<Json> found = fail("");
    if (id.size() > 4 && id.starts_with("wait:")) {
        found = pause_item(id);
    } else if (id.size() > 4 && id.starts_with("keys:")) {
        found = chord_item(id);
    } else if (const Json* entry = find(id)) {
        Json copy = *entry;
        copy.erase("detail");
        copy.erase("shortcut");
        found = std::move(copy);
    } else {
        found = fail(fmt::format("no action {} in {}; search_actions lists what there is",
                                 mcp_quoted_head(id), display_name(host)));
    }
    if (!found) {
        return found;
    }
    Json item = std::move(*found);
    if (auto owner = item_host_app(item); owner && *owner != host) {
        return fail(fmt::format("{} is a {} action", mcp_quoted_head(id), display_name(*owner)));
    }

    std::optional<std::string> text;
    if (value.is_number()) {
        text = to_compact_json(value);
    } else if (value.is_string()) {
        std::string trimmed = trim_white_space(value.get_ref<const std::string&>());
        if (!trimmed.empty()) {
            text = std::move(trimmed);
        }
    }
    std::string kind = json_string_or(item, "kind", "");
    if (kind == "param") {
        if (!text) {
            return fail(fmt::format("{} needs a value", mcp_quoted_head(id)));
        }
        if (!reads_as_float(*text)) {
            return fail(
                fmt::format("{}: {} isn't a number", mcp_quoted_head(id), mcp_quoted_head(*text)));
        }
        auto [label, unit] = param_label_and_unit(json_string_or(item, "matchName", ""));
        item["name"] = fmt::format("Set {} to {}{}", label, *text, unit);
        item["value"] = *text;
    } else if (text) {
        item["value"] = *text;
        if (kind == "command" && json_string_or(item, "matchName", "") == "marker") {
            item["name"] = fmt::format("Add Marker \u201C{}\u201D", *text);
        }
    }
    if (options.is_object()) {
        item["options"] = options;
    }
    return item;
}

bool has_id(const Json& entry, std::string_view id) {
    auto it = entry.find("id");
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

} // namespace

Result<Json> resolve_mcp_action(const LauncherCore& core, const Json& launcher_section,
                                HostApp host, std::string_view id, const Json& value,
                                const Json& options) {
    auto catalog = build_mcp_catalog(core, launcher_section, host);
    return resolve_with(
        [&catalog](std::string_view wanted) -> const Json* {
            auto it = std::find_if(catalog.begin(), catalog.end(),
                                   [wanted](const Json& entry) { return has_id(entry, wanted); });
            return it == catalog.end() ? nullptr : &*it;
        },
        host, id, value, options);
}

Result<Json> resolve_mcp_action(const std::vector<PreparedMcpEntry>& catalog, HostApp host,
                                std::string_view id, const Json& value, const Json& options) {
    return resolve_with(
        [&catalog](std::string_view wanted) -> const Json* {
            auto it = std::find_if(catalog.begin(), catalog.end(),
                                   [wanted](const PreparedMcpEntry& prepared) {
                                       return has_id(prepared.entry, wanted);
                                   });
            return it == catalog.end() ? nullptr : &it->entry;
        },
        host, id, value, options);
}

std::string mcp_command_id(int64_t ms, std::string_view suffix) {
    static constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t rest = ms < 0 ? 0 : static_cast<uint64_t>(ms);
    std::string reversed;
    do {
        reversed += digits[rest % 36];
        rest /= 36;
    } while (rest > 0);
    std::string id(1, 'c');
    id.append(reversed.rbegin(), reversed.rend());
    id.append(suffix);
    return id;
}

bool reads_as_float(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    std::string lower = ascii_lower(text);
    if (lower == "inf" || lower == "infinity" || lower == "nan") {
        return true;
    }
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    size_t whole = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        ++whole;
    }
    size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++fraction;
        }
    }
    if (whole + fraction == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        size_t exponent = 0;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++exponent;
        }
        if (exponent == 0) {
            return false;
        }
    }
    return i == text.size();
}

std::string shortest_fixed(double value) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

} // namespace zilk::launcher
