#include "agent/launcher/mcp_protocol.hpp"

#include "agent/launcher/catalog_item.hpp"
#include "base/files.hpp"
#include "base/version.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

namespace zilk::launcher {

namespace {
constexpr std::string_view default_protocol_version = "2025-06-18";

constexpr std::string_view instructions =
    "ZILK runs actions in Adobe Premiere Pro and After Effects: effects, transitions, presets, "
    "menu commands, built-in commands and the user's own custom commands. Find actions with "
    "search_actions, then run them by id with run_action. Effects and most commands act on the "
    "selected clips (Premiere) or layers (After Effects); with nothing selected they act on the "
    "top clip under the playhead. Each run is its own undo step in the app. To give the user "
    "something reusable, save the steps with save_custom_command: it shows up in their ZILK bar "
    "and runs without AI.";

constexpr std::string_view tool_descriptions = R"json(
[
  {
    "name": "get_status",
    "title": "ZILK status",
    "description": "Which apps (Premiere Pro, After Effects) are open with the ZILK plugin connected, and which one actions go to by default.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    },
    "annotations": {
      "readOnlyHint": true
    }
  },
  {
    "name": "search_actions",
    "title": "Search actions",
    "description": "Searches what ZILK can run in an app, like its command bar: effects, transitions, effect presets, motion graphics templates, menu commands, built-in commands, typed values (scale, opacity, rotation, volume), the open project's sequences/clips/comps/footage, and the user's custom commands. Every word of the query must appear in the name or details. An empty query lists everything (use kinds to narrow it). Kinds — Premiere: videoEffect, audioEffect, videoTransition, preset, mogrt, sequence, clip, menu, command, param, userCommand. After Effects: effect, animationPreset, comp, footage, menu, command, param, userCommand.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "query": {
          "type": "string",
          "description": "Words to find, e.g. \"gaussian blur\", \"dissolve\", \"export\"."
        },
        "app": {
          "type": "string",
          "enum": [
            "premiere",
            "aftereffects"
          ],
          "description": "Which app. Optional when only one is open; otherwise the one the user last used ZILK in."
        },
        "kinds": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "description": "Only these kinds."
        },
        "limit": {
          "type": "integer",
          "minimum": 1,
          "maximum": 200,
          "description": "Most results to return (default 25)."
        }
      }
    },
    "annotations": {
      "readOnlyHint": true
    }
  },
  {
    "name": "run_action",
    "title": "Run an action",
    "description": "Runs one action by its id from search_actions, as if the user picked it in the ZILK bar. Effects, transitions, presets, params and most commands act on the selected clips/layers, or with nothing selected on the top clip under the playhead. A clip or sequence id inserts the clip at the playhead or opens the sequence. Menu commands bring the app to the front and may open its dialogs. Returns how many things changed; 0 means there was nothing to act on.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "description": "The action's id, e.g. \"videoEffect:AE.ADBE Gaussian Blur 2\", \"param:scale\", \"command:marker\"."
        },
        "app": {
          "type": "string",
          "enum": [
            "premiere",
            "aftereffects"
          ],
          "description": "Which app. Optional when only one is open; otherwise the one the user last used ZILK in."
        },
        "value": {
          "type": "string",
          "description": "For param ids: the number (scale 110 = 110%, opacity in %, rotation in degrees, volume in dB). For command:marker: the marker's name."
        },
        "options": {
          "type": "object",
          "description": "For built-in commands that take options; their search result's detail lists them."
        },
        "target": {
          "type": "string",
          "enum": [
            "selection",
            "playhead",
            "adjustment"
          ],
          "description": "Premiere: what effects go on. selection (default): the selected clips, else the top clip under the playhead. playhead: every clip under the playhead. adjustment: the adjustment layer above the selection or playhead."
        },
        "overwrite": {
          "type": "boolean",
          "description": "For clip ids: overwrite at the playhead instead of inserting."
        }
      },
      "required": [
        "id"
      ]
    },
    "annotations": {
      "destructiveHint": true
    }
  },
  {
    "name": "save_custom_command",
    "title": "Save a custom command",
    "description": "Saves steps as one of the user's ZILK custom commands. It appears in their bar (and Settings › Launcher, where they can give it a hotkey) and runs the steps in order with no AI. Steps are ids from search_actions, plus \"wait:<ms>\" (pause, up to 60000) and \"keys:<chord>\" (press a key in the app, e.g. \"keys:Ctrl+K\"). A step that fails or has nothing to act on stops the command unless it has continueOnFail. Returns the new command's id, which run_action can run.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string",
          "description": "What the user will search for, e.g. \"Soft Glow Look\"."
        },
        "app": {
          "type": "string",
          "enum": [
            "premiere",
            "aftereffects"
          ],
          "description": "Which app. Optional when only one is open; otherwise the one the user last used ZILK in."
        },
        "steps": {
          "type": "array",
          "minItems": 1,
          "items": {
            "type": "object",
            "properties": {
              "id": {
                "type": "string"
              },
              "value": {
                "type": "string"
              },
              "options": {
                "type": "object"
              },
              "continueOnFail": {
                "type": "boolean"
              }
            },
            "required": [
              "id"
            ]
          }
        }
      },
      "required": [
        "name",
        "steps"
      ]
    }
  }
]
)json";

Json tool_call_result(const Result<Json>& outcome) {
    std::string text;
    if (!outcome) {
        text = outcome.error();
    } else if (outcome->is_string()) {
        text = outcome->get<std::string>();
    } else {
        text = to_pretty_json(*outcome);
    }
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
                {"isError", !outcome.has_value()}};
}
} // namespace

const std::string_view agent_not_running_text =
    "ZILK isn't running. It starts with Premiere Pro or After Effects (with the ZILK plugin "
    "installed); open one of them and try again.";
const std::string_view ai_apps_off_text =
    "AI apps are turned off in ZILK. Turn on \"Let AI apps use ZILK\" in ZILK's Settings "
    "(General \u203A AI apps), then try again.";

std::string mcp_quoted_head(std::string_view text) {
    // A character takes at most 4 bytes: one past the head is within this many.
    return cut_to_characters(std::string(text.substr(0, 4 * (mcp_quoted_characters + 1))),
                             mcp_quoted_characters);
}

Json make_rpc_error(const Json& id, int64_t code, std::string_view message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json initialize_result(const Json& params) {
    std::string version(default_protocol_version);
    if (params.is_object()) {
        if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) {
            version = v->get<std::string>();
        }
    }
    return Json{{"protocolVersion", version},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", "zilk"}, {"title", "ZILK"}, {"version", product_version}}},
                {"instructions", instructions}};
}

const Json& list_mcp_tools() {
    static const Json tools = Json::parse(tool_descriptions);
    return tools;
}

bool ai_apps_enabled() {
    // Read directly: the relay runs in a process of its own and never saves settings.
    auto text = read_file(platform::data_folder() / "settings.json");
    if (!text) {
        return false;
    }
    auto doc = parse_json(*text);
    if (!doc || !doc->is_object()) {
        return false;
    }
    auto general = doc->find("general");
    if (general == doc->end() || !general->is_object()) {
        return false;
    }
    auto on = general->find("aiApps");
    return on != general->end() && on->is_boolean() && on->get<bool>();
}

namespace {
Json rpc_result(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}
} // namespace

bool expects_mcp_answer(const Json& request) {
    if (!request.is_object() || !request.contains("id")) {
        return false;
    }
    auto method = request.find("method");
    return method != request.end() && method->is_string();
}

std::variant<std::monostate, Json, McpToolCall> prepare_mcp_request(const Json& request) {
    if (!expects_mcp_answer(request)) {
        return std::monostate{};
    }
    const Json& id = request["id"];
    const std::string method = request["method"].get<std::string>();
    const Json params = request.value("params", Json());

    if (method == "ping") {
        return rpc_result(id, Json::object());
    }
    if (method == "initialize") {
        return rpc_result(id, initialize_result(params));
    }
    if (method == "tools/list") {
        return rpc_result(id, Json{{"tools", list_mcp_tools()}});
    }
    if (method == "tools/call") {
        McpToolCall call{id, "", Json()};
        if (params.is_object()) {
            if (auto n = params.find("name"); n != params.end() && n->is_string()) {
                call.name = n->get<std::string>();
            }
            call.arguments = params.value("arguments", Json());
        }
        return call;
    }
    return make_rpc_error(id, -32601, "unknown method " + mcp_quoted_head(method));
}

Json answer_mcp_tool_call(const McpToolCall& call, const Result<Json>& outcome) {
    platform::write_log_line(fmt::format("mcp: {} {} \u2192 {}", platform::log_text(call.name),
                                         platform::log_text(to_compact_json(call.arguments)),
                                         outcome ? "ok" : platform::log_text(outcome.error())));
    return rpc_result(call.id, tool_call_result(outcome));
}

Result<Json> tool_outcome_without_agent() {
    return fail(std::string(ai_apps_enabled() ? agent_not_running_text : ai_apps_off_text));
}

std::optional<Json> handle_mcp_request(const Json& request, const ToolRunner& run_tool) {
    auto prepared = prepare_mcp_request(request);
    if (auto* answer = std::get_if<Json>(&prepared)) {
        return std::move(*answer);
    }
    if (auto* call = std::get_if<McpToolCall>(&prepared)) {
        return answer_mcp_tool_call(*call, run_tool ? run_tool(call->name, call->arguments)
                                                    : tool_outcome_without_agent());
    }
    return std::nullopt;
}

} // namespace zilk::launcher
