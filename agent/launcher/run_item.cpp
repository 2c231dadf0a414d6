#include "agent/launcher/run_item.hpp"

#include "agent/hostinput/chord.hpp"
#include "agent/hostinput/host_windows.hpp"
#include "base/files.hpp"
#include "base/utf.hpp"
#include "platform/log.hpp"

#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <system_error>

namespace zilk::launcher {

namespace {

std::string text_or(const Json& item, std::string_view key, std::string_view fallback) {
    return json_string_or(item, key, fallback);
}

template <class Number> std::optional<Number> read_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    Number value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string menu_log_id(std::string_view match_name) {
    std::string out;
    for (char c : match_name) {
        if (c == '\x1f') {
            out += " \xE2\x80\xBA ";
        } else {
            out += c;
        }
    }
    return out;
}

// A plug-in may only ask for a plain folder: an absolute path without "." or ".." parts.
Result<void> make_needed_folder(const std::string& folder) {
    auto path = path_from_utf8(folder);
    if (!is_plain_absolute_path(path)) {
        platform::write_log_line(fmt::format("needsFolder {} refused: not an absolute folder",
                                             platform::log_text(folder)));
        return fail(fmt::format("cannot make {}: not an absolute folder", folder));
    }
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path, error)) {
        return fail(fmt::format("cannot make {}: {}", folder,
                                error ? error.message() : "a file of that name is in the way"));
    }
    return {};
}

// The folder that the plug-in asks to be made before the action is sent again, if any.
std::optional<std::string> needed_folder(const Result<Json>& answer) {
    if (!answer || !answer->is_object()) {
        return std::nullopt;
    }
    auto folder = answer->find("needsFolder");
    if (folder == answer->end() || !folder->is_string()) {
        return std::nullopt;
    }
    return folder->get<std::string>();
}

void send_exec(const RunContext& context, HostApp app, std::shared_ptr<Json> action, bool resend,
               RunDone done) {
    auto bridge = context.core->bridge();
    const Json& sent = *action;
    bridge->exec_on_plugin(app, sent, exec_timeout,
                           [context, app, action = std::move(action), resend,
                            done = std::move(done)](Result<Json> answer) mutable {
                               auto folder = resend ? std::nullopt : needed_folder(answer);
                               if (!folder) {
                                   done(std::move(answer));
                                   return;
                               }
                               const std::string& path = *folder;
                               if (auto made = make_needed_folder(path); !made) {
                                   done(fail(made.error()));
                                   return;
                               }
                               Json& item = (*action)["item"];
                               if (!item.contains("options") || !item["options"].is_object()) {
                                   item["options"] = Json::object();
                               }
                               item["options"]["folderReady"] = path;
                               send_exec(context, app, std::move(action), true, std::move(done));
                           });
}

// The action of a run, made from the item and the modifiers without copying them: it is on the
// way of every run, and kept as it is for a second send.
std::shared_ptr<Json> apply_action(Json item, Json mods) {
    auto action = std::make_shared<Json>(Json::object());
    (*action)["item"] = std::move(item);
    (*action)["kind"] = "apply";
    (*action)["mods"] = std::move(mods);
    return action;
}

void run_on_plugin(const RunContext& context, Json item, Json mods, RunDone done) {
    std::string kind = text_or(item, "kind", "");
    if (kind == "preset") {
        auto match = item.find("matchName");
        std::optional<Json> record;
        if (match != item.end() && match->is_string()) {
            // Every caller's run finds the presets, also one that brings no look-up of its own.
            const std::string& key = match->get_ref<const std::string&>();
            record = context.lookup_preset ? context.lookup_preset(key)
                                           : context.core->lookup_preset(key);
        }
        if (!record) {
            done(fail("preset not found"));
            return;
        }
        item["preset"] = std::move(*record);
    }
    HostApp app = context.target.app;
    std::string name = item_log_name(item);
    platform::Window window = context.target.window;
    send_exec(
        context, app, apply_action(std::move(item), std::move(mods)), false,
        [name, app, window, done = std::move(done)](Result<Json> outcome) {
            if (outcome) {
                platform::write_log_line(
                    fmt::format("exec {}: {}", platform::log_text(name),
                                platform::log_text(to_compact_json(*outcome))));
            } else {
                platform::write_log_line(fmt::format("exec {} failed: {}", platform::log_text(name),
                                                     platform::log_text(outcome.error())));
                if (outcome.error() == "plugin did not answer") {
                    platform::write_log_line(fmt::format(
                        "exec {}: {} was {}", platform::log_text(name), core::host_app_name(app),
                        hostinput::describe_host_window_state(window)));
                }
            }
            done(std::move(outcome));
        });
}

// Held by the attempt under way: the clock's retry holds it between two attempts.
struct RenameJob {
    Clock* clock;
    std::filesystem::path plain;
    std::filesystem::path doubled;
    std::optional<std::string> error;
    int attempts = 0;
    std::function<void()> done;
};

void finish_rename(const std::shared_ptr<RenameJob>& job) {
    if (job->error) {
        platform::write_log_line(fmt::format("rename {} failed: {}",
                                             platform::log_text(path_to_utf8(job->doubled)),
                                             platform::log_text(*job->error)));
    }
    job->done();
}

void attempt_rename(const std::shared_ptr<RenameJob>& job) {
    std::error_code error;
    auto doubled = std::filesystem::symlink_status(job->doubled, error);
    if (doubled.type() == std::filesystem::file_type::not_found) {
        if (std::filesystem::exists(job->plain, error)) {
            finish_rename(job);
            return;
        }
    } else if (doubled.type() != std::filesystem::file_type::regular ||
               std::filesystem::is_directory(job->plain, error)) {
        // Only a plain file is renamed, and only over a file.
        platform::write_log_line(fmt::format("rename {} refused: not a file",
                                             platform::log_text(path_to_utf8(job->doubled))));
        job->error.reset();
        finish_rename(job);
        return;
    } else {
        std::filesystem::rename(job->doubled, job->plain, error);
        if (!error) {
            job->error.reset();
            finish_rename(job);
            return;
        }
        job->error = error.message();
    }
    if (++job->attempts >= 50) {
        finish_rename(job);
        return;
    }
    job->clock->call_after(std::chrono::milliseconds(100), [job] { attempt_rename(job); });
}

void rename_each(Clock& clock, std::shared_ptr<std::vector<std::string>> paths, size_t next,
                 std::function<void()> done) {
    for (; next < paths->size(); ++next) {
        const std::string& text = (*paths)[next];
        auto plain = path_from_utf8(text);
        // The plug-in names a file it wrote; only its doubled extension is dropped.
        if (!is_plain_absolute_path(plain)) {
            platform::write_log_line(
                fmt::format("rename {} refused: not an absolute file", platform::log_text(text)));
            continue;
        }
        auto extension = doubled_extension(plain);
        if (!extension) {
            continue;
        }
        auto job = std::make_shared<RenameJob>();
        job->clock = &clock;
        job->plain = plain;
        job->doubled = path_from_utf8(text + "." + *extension);
        job->done = [&clock, paths, next, done = std::move(done)]() mutable {
            rename_each(clock, paths, next + 1, std::move(done));
        };
        attempt_rename(job);
        return;
    }
    done();
}

// Hands the answer of a call that waited on the host to the run, on the runtime: "{what}: sent"
// or "failed" with its outcome, or, for a call that could not wait its turn (too many wait
// already, or no thread could be had), the run error.
std::function<void(Result<bool>)> hand_on(platform::Runtime& runtime, HostApp app, std::string what,
                                          RunDone done) {
    return [&runtime, app, what = std::move(what),
            done = std::move(done)](Result<bool> delivered) mutable {
        runtime.post([app, what, delivered, done = std::move(done)] {
            if (!delivered) {
                std::string error = fmt::format("cannot wait for {}: {}", core::host_app_name(app),
                                                delivered.error());
                platform::write_log_line(
                    fmt::format("{} failed: {}", what, platform::log_text(error)));
                done(fail(std::move(error)));
                return;
            }
            platform::write_log_line(fmt::format("{}: {}", what, *delivered ? "sent" : "failed"));
            done(exec_result(*delivered, *delivered ? 1 : 0));
        });
    };
}

} // namespace

Json exec_result(bool ok, uint64_t applied, std::optional<std::string> error) {
    Json out = {{"ok", ok}, {"applied", applied}};
    if (error) {
        out["error"] = std::move(*error);
    }
    return out;
}

uint64_t read_wait_ms(const Json& item) {
    return read_decimal<uint64_t>(text_or(item, "matchName", "")).value_or(0);
}

std::optional<uint32_t> read_menu_id(std::string_view text) {
    auto id = read_decimal<uint32_t>(text);
    if (!id || *id == 0) {
        return std::nullopt;
    }
    return id;
}

std::optional<std::string> doubled_extension(const std::filesystem::path& path) {
    std::string last = path_to_utf8(path.filename());
    auto dot = last.rfind('.');
    if (last.empty() || last == ".." || dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    std::string extension = last.substr(dot + 1);
    if (extension.empty() || !is_valid_utf8(extension)) {
        return std::nullopt;
    }
    return extension;
}

std::optional<HostApp> item_host_app(const Json& item) {
    std::string kind = text_or(item, "kind", "");
    if (kind == "removeEffect") {
        kind = text_or(item, "effectKind", "");
    }
    if (kind == "menu") {
        return text_or(item, "id", "").starts_with("menu:aeft:") ? HostApp::AfterEffects
                                                                 : HostApp::Premiere;
    }
    for (std::string_view premiere : {"clip", "mogrt", "reset", "preset", "sequence", "videoEffect",
                                      "audioEffect", "videoTransition", "allowPresets"}) {
        if (kind == premiere) {
            return HostApp::Premiere;
        }
    }
    for (std::string_view after_effects : {"effect", "animationPreset", "comp", "footage"}) {
        if (kind == after_effects) {
            return HostApp::AfterEffects;
        }
    }
    if (kind == "param" || kind == "command") {
        std::string match = text_or(item, "matchName", "");
        for (std::string_view premiere :
             {"lift", "tracks", "volume", "playhead", "resetAll", "exportFrame", "rippleDelete"}) {
            if (match == premiere) {
                return HostApp::Premiere;
            }
        }
    }
    return std::nullopt;
}

std::string item_log_name(const Json& item) {
    return text_or(item, "name", "?");
}

void execute_item(const RunContext& context, Json item, Json mods, bool wait, RunDone done) {
    auto bridge = context.core->bridge();
    std::string kind = text_or(item, "kind", "");
    platform::Window window = context.target.window;
    if (kind == "menu") {
        std::string match = text_or(item, "matchName", "");
        auto id = read_menu_id(match);
        auto finish = hand_on(bridge->runtime(), context.target.app,
                              fmt::format("menu {} ({})", platform::log_text(item_log_name(item)),
                                          platform::log_text(menu_log_id(match))),
                              std::move(done));
        if (!id || !wait) {
            // Posting returns at once.
            finish(id && platform::post_menu_command(window, *id));
            return;
        }
        // A sent command returns only when the host has handled it: a modal dialog it opens
        // holds the call until the user closes it.
        context.core->blocking().run(
            window, context.asker,
            [window, id = *id] {
                return platform::send_menu_command(
                    window, id,
                    std::chrono::duration_cast<std::chrono::milliseconds>(menu_send_timeout));
            },
            std::move(finish));
        return;
    }
    if (kind == "allowPresets") {
        done(exec_result(false, 0, "only the user can turn on presets, in the bar"));
        return;
    }
    if (kind == "wait") {
        // Capped before it becomes a duration: 2^63 ms and more would not fit one.
        auto pause = std::chrono::milliseconds(
            std::min<uint64_t>(read_wait_ms(item), static_cast<uint64_t>(longest_wait.count())));
        auto& runtime = bridge->runtime();
        bridge->clock().call_after(pause, [&runtime, done = std::move(done)]() mutable {
            // The clock's thread only hands over: the caller's continuation may block.
            runtime.post([done = std::move(done)] { done(exec_result(true, 1)); });
        });
        return;
    }
    if (kind == "keys") {
        auto chord = hostinput::parse_chord(text_or(item, "matchName", ""));
        if (!item.contains("matchName") || !item["matchName"].is_string() || !chord) {
            done(fail("not a key press"));
            return;
        }
        // Typing waits for the host to come forward and take the keys.
        context.core->blocking().run(
            window, context.asker,
            [clock = bridge->shared_clock(), window, chord = *chord] {
                return hostinput::press_chord_in_host(*clock, window, chord);
            },
            hand_on(bridge->runtime(), context.target.app,
                    fmt::format("press {}", hostinput::format_chord(*chord)), std::move(done)));
        return;
    }
    run_on_plugin(context, std::move(item), std::move(mods), std::move(done));
}

namespace {

// Held by the step under way, whose answer may come on any thread.
struct CommandRun {
    RunContext context;
    std::string name;
    Json steps;
    Json mods;
    uint64_t worked = 0;
    RunDone done;
};

// A step worked when `ok` is not false and `applied` is an integer above 0.
std::optional<std::string> step_failure(const Result<Json>& outcome) {
    if (!outcome) {
        return outcome.error();
    }
    const Json& answer = *outcome;
    if (answer.is_object()) {
        auto ok = answer.find("ok");
        auto applied = answer.find("applied");
        bool refused = ok != answer.end() && ok->is_boolean() && !ok->get<bool>();
        bool counted = applied != answer.end() &&
                       ((applied->is_number_unsigned() && applied->get<uint64_t>() > 0) ||
                        (applied->is_number_integer() && applied->get<int64_t>() > 0));
        if (!refused && counted) {
            return std::nullopt;
        }
        auto error = answer.find("error");
        if (error != answer.end() && error->is_string()) {
            return error->get<std::string>();
        }
    }
    return "nothing to act on";
}

void run_step(const std::shared_ptr<CommandRun>& run, size_t index) {
    for (; index < run->steps.size(); ++index) {
        const Json& step = run->steps[index];
        if (!step.is_object() || !step.contains("item") || !step["item"].is_object() ||
            json_string_or(step["item"], "kind", "") == "userCommand") {
            continue;
        }
        execute_item(
            run->context, step["item"], run->mods, true, [run, index](Result<Json> outcome) {
                const Json& step = run->steps[index];
                auto failure = step_failure(outcome);
                if (!failure) {
                    ++run->worked;
                    run_step(run, index + 1);
                    return;
                }
                auto carry_on = step.find("continueOnFail");
                if (carry_on != step.end() && carry_on->is_boolean() && carry_on->get<bool>()) {
                    platform::write_log_line(fmt::format(
                        "command {}: step {} failed ({}), carrying on",
                        platform::log_text(run->name), index + 1, platform::log_text(*failure)));
                    run_step(run, index + 1);
                    return;
                }
                platform::write_log_line(fmt::format("command {}: step {} failed ({}), stopping",
                                                     platform::log_text(run->name), index + 1,
                                                     platform::log_text(*failure)));
                run->done(exec_result(false, run->worked,
                                      fmt::format("step {} failed: {}", index + 1, *failure)));
            });
        return;
    }
    run->done(exec_result(true, run->worked));
}

} // namespace

void run_custom_command(const RunContext& context, const Json& item, Json mods, RunDone done) {
    std::string id = text_or(item, "matchName", "");
    Json section = context.launcher_section ? context.launcher_section() : Json::object();
    const Json* found = nullptr;
    if (section.is_object() && section.contains("commands") && section["commands"].is_array()) {
        for (const auto& command : section["commands"]) {
            if (command.is_object() && command.contains("id") && command["id"].is_string() &&
                command["id"].get<std::string>() == id) {
                found = &command;
                break;
            }
        }
    }
    if (!found) {
        done(fail(fmt::format("no custom command {}", id)));
        return;
    }
    auto run = std::make_shared<CommandRun>();
    run->context = context;
    run->name = text_or(*found, "name", "?");
    auto steps = found->find("steps");
    run->steps = steps != found->end() && steps->is_array() ? *steps : Json::array();
    run->mods = std::move(mods);
    run->done = std::move(done);
    platform::write_log_line(
        fmt::format("command {}: {} steps", platform::log_text(run->name), run->steps.size()));
    run_step(run, 0);
}

void run_bar_item(const RunContext& context, Json item, Json mods, RunDone done) {
    if (text_or(item, "kind", "") == "userCommand") {
        run_custom_command(context, item, std::move(mods), std::move(done));
        return;
    }
    execute_item(context, std::move(item), std::move(mods), false, std::move(done));
}

void apply_result_follow_ups(Clock& clock, const Json& answer, std::function<void()> done) {
    auto paths = std::make_shared<std::vector<std::string>>();
    if (answer.is_object()) {
        auto follow_ups = answer.find("followUps");
        if (follow_ups != answer.end() && follow_ups->is_array()) {
            for (const auto& entry : *follow_ups) {
                if (!entry.is_object()) {
                    continue;
                }
                auto path = entry.find("renameDoubleExtension");
                if (path != entry.end() && path->is_string()) {
                    paths->push_back(path->get<std::string>());
                }
            }
        }
    }
    rename_each(clock, std::move(paths), 0, std::move(done));
}

void bar_reset_targets(const std::shared_ptr<LauncherCore>& core, HostApp target, RunDone done) {
    if (target == HostApp::AfterEffects) {
        done(Json::array());
        return;
    }
    Json action = {{"kind", "apply"},
                   {"item", {{"kind", "resetTargets"}, {"name", ""}, {"matchName", ""}}},
                   {"mods", Json::object()}};
    core->bridge()->exec_on_plugin(
        HostApp::Premiere, std::move(action), reset_targets_timeout,
        [done = std::move(done)](Result<Json> answer) {
            if (!answer) {
                done(std::move(answer));
                return;
            }
            auto targets = answer->is_object() ? answer->find("targets") : answer->end();
            done(answer->is_object() && targets != answer->end() && targets->is_array()
                     ? *targets
                     : Json::array());
        });
}

} // namespace zilk::launcher
