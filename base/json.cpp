#include "base/json.hpp"

#include "base/utf.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zilk {

namespace {

// Arrays this long grow in steps that a stop can end (`ParseStop`).
constexpr std::size_t large_array = std::size_t{1} << 20;

// Builds the document from the parser's events, the way the library's own builder does, and
// refuses too deep a nesting and the duplicate keys that the caller's rule names.
class DocumentBuilder {
public:
    DocumentBuilder(const DuplicateKeyRule& rule, const ParseStop& stop)
        : rule_(rule), stop_(stop) {}
    // A document left unfinished (refused, given up) goes with its open containers emptied
    // from the innermost out: the library's own teardown of a value first moves every element
    // of it aside, which for an array of millions costs a second or more.
    ~DocumentBuilder() {
        for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
            if (frame->value->is_array()) {
                frame->value->get_ref<Json::array_t&>().clear();
            } else {
                frame->value->get_ref<Json::object_t&>().clear();
            }
        }
    }
    DocumentBuilder(const DocumentBuilder&) = delete;
    DocumentBuilder& operator=(const DocumentBuilder&) = delete;

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return place(Json(value)); }
    bool string(std::string& value) { return place(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return refuse("binary data in JSON text"); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (!go_on()) {
            return false;
        }
        const Frame& frame = frames_.back();
        if (frame.refuses_duplicates && frame.value->contains(name)) {
            return refuse("the key \"" + name + "\" occurs twice");
        }
        key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return refuse(e.what());
    }

    Json& document() { return root_; }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        Json* value;
        bool refuses_duplicates;
    };

    bool refuse(std::string why) {
        error_ = std::move(why);
        return false;
    }

    // Puts a value where the parser stands and answers where it went. Pointers to the open
    // containers stay valid: only the innermost one grows. None when the parse was given up.
    Json* put(Json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *frames_.back().value;
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            if (items.size() == items.capacity() && items.size() >= large_array && stop_ &&
                !grow(items)) {
                return nullptr;
            }
            items.push_back(std::move(value));
            return &items.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    // Doubles a large array's room as the vector would, but in steps that can be given up: for an
    // array of millions the move takes a second or more. Its elements are all closed values.
    bool grow(Json::array_t& items) {
        Json::array_t grown;
        grown.reserve(items.size() * 2);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i % 65536 == 0 && stop_()) {
                refuse(std::string(json_parse_stopped));
                return false;
            }
            grown.push_back(std::move(items[i]));
        }
        items.swap(grown);
        return true;
    }

    // Asks the caller whether to go on, at the first value and then every so many: often enough
    // that a parse given up ends within milliseconds, seldom enough to cost nothing.
    bool go_on() {
        if (stop_ && events_++ % 16384 == 0 && stop_()) {
            return refuse(std::string(json_parse_stopped));
        }
        return true;
    }

    bool place(Json value) {
        if (!go_on()) {
            return false;
        }
        return put(std::move(value)) != nullptr;
    }

    bool open(Json container) {
        if (!go_on()) {
            return false;
        }
        if (frames_.size() >= json_nesting_limit) {
            return refuse("the JSON text nests deeper than " + std::to_string(json_nesting_limit) +
                          " levels");
        }
        if (rule_ && !frames_.empty()) {
            const Json& parent = *frames_.back().value;
            place_.push_back(parent.is_array() ? JsonStep(parent.size()) : JsonStep(key_));
        }
        bool is_object = container.is_object();
        Json* value = put(std::move(container));
        if (!value) {
            return false;
        }
        frames_.push_back({value, is_object && rule_ && rule_(place_)});
        return true;
    }

    bool close() {
        frames_.pop_back();
        if (rule_ && !frames_.empty()) {
            place_.pop_back();
        }
        return true;
    }

    const DuplicateKeyRule& rule_;
    const ParseStop& stop_;
    std::size_t events_ = 0;
    Json root_;
    std::vector<Frame> frames_;
    std::vector<JsonStep> place_; // kept only for a rule: the steps to the innermost container
    std::string key_;
    std::string error_;
};

} // namespace

Result<Json> parse_json(std::string_view text, const DuplicateKeyRule& refuse_duplicates,
                        const ParseStop& stop) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail("the JSON text begins with a byte-order mark");
    }
    // The library takes a NUL byte for the end of the text; in JSON it is never allowed.
    if (text.find('\0') != std::string_view::npos) {
        return fail("the JSON text holds a NUL byte");
    }
    DocumentBuilder builder(refuse_duplicates, stop);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
            return fail(builder.error().empty() ? "invalid JSON text" : builder.error());
        }
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
    return std::move(builder.document());
}

namespace {

// Binary data of this subtype is a verbatim part (json_verbatim); no parsed document holds any.
constexpr std::uint8_t verbatim_subtype = 0x7a;

bool is_verbatim(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == verbatim_subtype;
}

bool holds_verbatim(const Json& value) {
    if (is_verbatim(value)) {
        return true;
    }
    if (value.is_object() || value.is_array()) {
        for (const auto& element : value) {
            if (holds_verbatim(element)) {
                return true;
            }
        }
    }
    return false;
}

std::string library_form(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void new_line(std::string& out, int indent, int depth) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
}

// Indents compact JSON text the way the library indents a document, from `depth` on.
void indent_compact(std::string& out, std::string_view text, int indent, int depth) {
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            out += c;
            break;
        case '{':
        case '[':
            out += c;
            if (i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ']')) {
                out += text[++i];
            } else {
                new_line(out, indent, ++depth);
            }
            break;
        case '}':
        case ']':
            new_line(out, indent, --depth);
            out += c;
            break;
        case ',':
            out += c;
            new_line(out, indent, depth);
            break;
        case ':':
            out += ": ";
            break;
        default:
            out += c;
        }
    }
}

// The library's forms, with verbatim parts put in place; `indent` -1 is the compact form.
void write_value(std::string& out, const Json& value, int indent, int depth) {
    if (is_verbatim(value)) {
        const auto& bytes = value.get_binary();
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (indent < 0) {
            out += text;
        } else {
            indent_compact(out, text, indent, depth);
        }
        return;
    }
    bool object = value.is_object();
    if ((!object && !value.is_array()) || value.empty() || !holds_verbatim(value)) {
        std::string written = library_form(value, indent);
        if (indent < 0 || depth == 0 || written.find('\n') == std::string::npos) {
            out += written;
        } else {
            // The library indents from the left margin; this value stands deeper.
            for (char c : written) {
                out += c;
                if (c == '\n') {
                    out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
                }
            }
        }
        return;
    }
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) {
            out += ',';
        }
        first = false;
        if (indent >= 0) {
            new_line(out, indent, depth + 1);
        }
        if (object) {
            append_json_string(out, it.key());
            out += indent >= 0 ? ": " : ":";
        }
        write_value(out, *it, indent, depth + 1);
    }
    if (indent >= 0) {
        new_line(out, indent, depth);
    }
    out += object ? '}' : ']';
}

std::string write_document(const Json& value, int indent) {
    if (!holds_verbatim(value)) {
        return library_form(value, indent);
    }
    std::string out;
    write_value(out, value, indent, 0);
    return out;
}

} // namespace

std::string to_pretty_json(const Json& value) {
    return write_document(value, 2);
}

std::string to_compact_json(const Json& value) {
    return write_document(value, -1);
}

Json json_verbatim(std::string compact_text) {
    return Json::binary(std::vector<std::uint8_t>(compact_text.begin(), compact_text.end()),
                        verbatim_subtype);
}

void append_json_string(std::string& out, std::string_view text) {
    bool plain = is_valid_utf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
                     return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
                 });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += library_form(Json(std::string(text)), -1);
    }
}

namespace {
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
} // namespace

std::string json_string_or(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* v = member(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

bool json_bool_or(const Json& object, std::string_view key, bool fallback) {
    const Json* v = member(object, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

long long json_int_or(const Json& object, std::string_view key, long long fallback) {
    const Json* v = member(object, key);
    return v && v->is_number_integer() ? v->get<long long>() : fallback;
}

} // namespace zilk
