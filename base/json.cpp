#include "base/json.hpp"

#include <vector>

namespace zilk {

namespace {

// Builds the document from the parser's events, the way the library's own builder does, and
// refuses too deep a nesting and the duplicate keys that the caller's rule names.
class DocumentBuilder {
public:
    explicit DocumentBuilder(const DuplicateKeyRule& rule) : rule_(rule) {}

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
    // containers stay valid: only the innermost one grows.
    Json* put(Json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *frames_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    bool place(Json value) {
        put(std::move(value));
        return true;
    }

    bool open(Json container) {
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
    Json root_;
    std::vector<Frame> frames_;
    std::vector<JsonStep> place_; // kept only for a rule: the steps to the innermost container
    std::string key_;
    std::string error_;
};

} // namespace

Result<Json> parse_json(std::string_view text, const DuplicateKeyRule& refuse_duplicates) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail("the JSON text begins with a byte-order mark");
    }
    // The library takes a NUL byte for the end of the text; in JSON it is never allowed.
    if (text.find('\0') != std::string_view::npos) {
        return fail("the JSON text holds a NUL byte");
    }
    DocumentBuilder builder(refuse_duplicates);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
            return fail(builder.error().empty() ? "invalid JSON text" : builder.error());
        }
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
    return std::move(builder.document());
}

std::string to_pretty_json(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
    out += to_compact_json(Json(std::string(text)));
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
