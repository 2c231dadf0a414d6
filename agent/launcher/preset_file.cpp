#include "agent/launcher/preset_file.hpp"

#include "base/split_fields.hpp"
#include "base/text.hpp"
#include "platform/log.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <pugixml.hpp>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace zilk::launcher {

namespace {

using Node = pugi::xml_node;
using RefMap = std::unordered_map<std::string_view, Node>;

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// Equal in any ASCII letter case; `lower` is written in lower case.
bool ascii_equal_folded(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != lower[i]) {
            return false;
        }
    }
    return true;
}

bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The tag name without a namespace prefix.
std::string_view local_name(Node node) {
    std::string_view name = node.name();
    auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool named(Node node, std::string_view name) {
    return node.type() == pugi::node_element && local_name(node) == name;
}

std::optional<Node> xml_child(Node element, std::string_view name) {
    for (Node child = element.first_child(); child; child = child.next_sibling()) {
        if (named(child, name)) {
            return child;
        }
    }
    return std::nullopt;
}

// The content of the first child when that is text; an element whose first child is another
// element or a comment has none.
std::optional<std::string_view> element_text(Node element) {
    Node first = element.first_child();
    if (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata) {
        return std::string_view(first.value());
    }
    return std::nullopt;
}

std::optional<std::string_view> xml_child_text(Node element, std::string_view name) {
    auto child = xml_child(element, name);
    return child ? element_text(*child) : std::nullopt;
}

int64_t xml_child_number(Node element, std::string_view name) {
    auto text = xml_child_text(element, name);
    return text ? parse_signed64(*text).value_or(0) : 0;
}

// The next node after `node` in document order, staying inside `top`. Iterative, so a deeply
// nested file costs no stack.
Node next_node(Node node, Node top) {
    if (Node child = node.first_child()) {
        return child;
    }
    while (node != top) {
        if (Node sibling = node.next_sibling()) {
            return sibling;
        }
        node = node.parent();
    }
    return Node();
}

Node next_element(Node node, Node top) {
    do {
        node = next_node(node, top);
    } while (node && node.type() != pugi::node_element);
    return node;
}

// The first element named `name` inside `top` (itself included), in document order.
std::optional<Node> find_element(Node top, std::string_view name,
                                 std::string_view with_attribute = {}) {
    for (Node node = top; node; node = next_element(node, top)) {
        if (named(node, name) &&
            (with_attribute.empty() || node.attribute(std::string(with_attribute).c_str()))) {
            return node;
        }
    }
    return std::nullopt;
}

std::optional<Node> find_inside(Node top, std::string_view name) {
    for (Node node = next_element(top, top); node; node = next_element(node, top)) {
        if (named(node, name)) {
            return node;
        }
    }
    return std::nullopt;
}

std::optional<Node> resolve_object_ref(const RefMap& refs, Node element) {
    pugi::xml_attribute ref = element.attribute("ObjectRef");
    if (!ref || refs.empty()) {
        return std::nullopt;
    }
    auto found = refs.find(ref.value());
    if (found == refs.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<Node> resolve_child(const RefMap& refs, Node element, std::string_view name) {
    auto child = xml_child(element, name);
    return child ? resolve_object_ref(refs, *child) : std::nullopt;
}

std::string sub_wrapping(int64_t a, int64_t b) {
    return format_signed_decimal(
        static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
}

std::optional<Json> read_preset_keyframes(const RefMap& refs, int64_t reference, Node entry) {
    auto index = parse_unsigned32(entry.attribute("Index").value());
    if (!entry.attribute("Index") || !index) {
        return std::nullopt;
    }
    auto param = resolve_object_ref(refs, entry);
    if (!param) {
        return std::nullopt;
    }
    auto control_text = xml_child_text(*param, "ParameterControlType");
    auto control = control_text ? parse_unsigned32(*control_text) : std::nullopt;
    if (!control ||
        !(*control == 2 || *control == 3 || *control == 4 || *control == 6 || *control == 7)) {
        return std::nullopt;
    }
    auto start = xml_child_text(*param, "StartKeyframe");
    if (!start) {
        return std::nullopt;
    }
    auto fields = split_fields(*start, ',');
    if (fields.size() < 2) {
        return std::nullopt;
    }
    auto value = parse_param_value(*control, fields[1]);
    if (!value) {
        return std::nullopt;
    }
    Json out = Json::object();
    out["index"] = *index;
    out["name"] = std::string(xml_child_text(*param, "Name").value_or(""));
    out["value"] = std::move(*value);

    std::string_view keyframes = trim_ascii_space(xml_child_text(*param, "Keyframes").value_or(""));
    while (!keyframes.empty() && keyframes.back() == ';') {
        keyframes.remove_suffix(1);
    }
    if (xml_child_text(*param, "IsTimeVarying") == std::optional<std::string_view>("true") &&
        !keyframes.empty()) {
        Json keys = Json::array();
        for (std::string_view piece : split_fields(keyframes, ';')) {
            if (auto key = parse_keyframe(reference, *control, piece)) {
                keys.push_back(std::move(*key));
            }
        }
        if (!keys.empty()) {
            out["keys"] = std::move(keys);
        }
    }
    return out;
}

std::optional<Json> read_effect(const RefMap& refs, Node entry, bool& audio) {
    auto filter = resolve_object_ref(refs, entry);
    if (!filter) {
        return std::nullopt;
    }
    auto component = resolve_child(refs, *filter, "Component");
    if (!component) {
        return std::nullopt;
    }
    std::optional<Node> inner;
    if (local_name(*component) == "AudioFilterComponent") {
        auto audio_component = xml_child(*component, "AudioComponent");
        inner = audio_component ? xml_child(*audio_component, "Component") : std::nullopt;
        if (!inner) {
            return std::nullopt;
        }
        audio = true;
    } else {
        inner = xml_child(*component, "Component");
        if (!inner) {
            return std::nullopt;
        }
    }
    int64_t in_point = xml_child_number(*filter, "AnchorInPoint");
    int64_t out_point = xml_child_number(*filter, "AnchorOutPoint");
    auto type = xml_child_text(*filter, "Type");
    std::string anchor = "scale";
    int64_t reference = in_point;
    if (type == std::optional<std::string_view>("1")) {
        anchor = "in";
    } else if (type == std::optional<std::string_view>("2")) {
        anchor = "out";
        reference = out_point;
    }
    Json params = Json::array();
    if (auto list = xml_child(*inner, "Params")) {
        for (Node child = list->first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            if (auto param = read_preset_keyframes(refs, reference, child)) {
                params.push_back(std::move(*param));
            }
        }
    }
    auto match_name = xml_child_text(*component, "MatchName");
    if (!match_name) {
        match_name = xml_child_text(*filter, "FilterMatchName");
    }
    if (!match_name) {
        return std::nullopt;
    }
    Json effect = Json::object();
    effect["matchName"] = std::string(*match_name);
    effect["displayName"] = std::string(xml_child_text(*inner, "DisplayName").value_or(""));
    effect["intrinsic"] =
        xml_child_text(*inner, "Intrinsic") == std::optional<std::string_view>("true");
    effect["anchor"] = anchor;
    effect["span"] = sub_wrapping(out_point, in_point);
    effect["params"] = std::move(params);
    if (auto audio_component = xml_child(*component, "AudioComponent")) {
        auto channel = xml_child_text(*audio_component, "ChannelType");
        if (auto number = channel ? parse_unsigned32(*channel) : std::nullopt) {
            effect["channelType"] = *number;
        }
    }
    return effect;
}

std::optional<Json> read_prfpset_preset(const RefMap& refs, Node preset) {
    auto filters = xml_child(preset, "FilterPresets");
    if (!filters) {
        return std::nullopt;
    }
    bool audio = false;
    Json effects = Json::array();
    for (Node entry = filters->first_child(); entry; entry = entry.next_sibling()) {
        if (entry.type() != pugi::node_element) {
            continue;
        }
        auto effect = read_effect(refs, entry, audio);
        if (!effect) {
            return std::nullopt;
        }
        effects.push_back(std::move(*effect));
    }
    if (effects.empty()) {
        return std::nullopt;
    }
    Json record = Json::object();
    record["media"] = audio ? "audio" : "video";
    record["effects"] = std::move(effects);
    return record;
}

// The walk over bins. The file is a tree, each item listed once; a file that lists an item in
// more than one place (a bin inside itself among them) could lead round for ever or multiply
// the work, so each item is walked once, the first time the walk comes to it, and the walk
// keeps to a depth and a length of folder path. Work and memory stay in proportion to the file.
class TreeWalk {
public:
    explicit TreeWalk(const RefMap& refs) : refs_(refs) {}

    void walk(Node item) {
        if (walked_.contains(item.internal_object())) {
            for (Node open : open_bins_) {
                if (open == item) {
                    note(fmt::format("presets: bin {} is inside itself; not read again",
                                     platform::log_quoted(item_name(item))));
                    return;
                }
            }
            note("presets: items listed in more than one place are read once");
            return;
        }
        auto base = xml_child(item, "TreeItemBase");
        if (!base) {
            return;
        }
        std::string_view name = xml_child_text(*base, "Name").value_or("");
        if (local_name(item) == "BinTreeItem") {
            walk_bin(item, *base, name);
        } else {
            walked_.insert(item.internal_object());
            read_item(item, *base, std::string(name));
        }
    }

    PresetTree take() { return std::move(tree_); }

private:
    static std::string_view item_name(Node item) {
        auto base = xml_child(item, "TreeItemBase");
        return base ? xml_child_text(*base, "Name").value_or("") : std::string_view();
    }

    void note(std::string text) {
        if (noted_.insert(text).second) {
            tree_.notes.push_back(std::move(text));
        }
    }

    void walk_bin(Node bin, Node base, std::string_view name) {
        if (open_bins_.size() >= preset_bin_depth_limit) {
            note(fmt::format("presets: bins nested deeper than {} levels are not read",
                             preset_bin_depth_limit));
            return;
        }
        bool level = !find_inside(base, "HandlerEffects.EffectItemTree.PresetsBin") &&
                     !(folders_.empty() && name == "Root");
        if (level) {
            if (folder_bytes_ + name.size() > preset_folder_path_limit) {
                note(fmt::format("presets: folder paths longer than {} bytes are not read",
                                 preset_folder_path_limit));
                return;
            }
            folders_.emplace_back(name);
            folder_bytes_ += name.size() + 1;
        }
        walked_.insert(bin.internal_object());
        open_bins_.push_back(bin);
        if (auto items = xml_child(bin, "Items")) {
            for (Node child = items->first_child(); child; child = child.next_sibling()) {
                if (child.type() != pugi::node_element) {
                    continue;
                }
                if (auto target = resolve_object_ref(refs_, child)) {
                    walk(*target);
                }
            }
        }
        open_bins_.pop_back();
        if (level) {
            folder_bytes_ -= folders_.back().size() + 1;
            folders_.pop_back();
        }
    }

    void read_item(Node item, Node base, const std::string& name) {
        auto data = resolve_child(refs_, item, "Data");
        if (!data || local_name(*data) != "FilterPresetItem") {
            return;
        }
        std::string key;
        auto uid = find_inside(base, "MZ.EffectPresets.PresetUID");
        if (auto text = uid ? element_text(*uid) : std::nullopt) {
            key = std::string(*text);
        } else {
            key = join(folders_, "/") + "/" + name;
        }
        if (!seen_.insert(key).second) {
            return;
        }
        auto record = read_prfpset_preset(refs_, *data);
        if (!record) {
            return;
        }
        CatalogItem entry{"preset:" + key, "preset", name, key, std::nullopt, std::nullopt};
        if (!folders_.empty()) {
            entry.detail = join(folders_, " \xE2\x80\xBA ");
        }
        tree_.presets.push_back({std::move(entry), std::move(*record)});
    }

    const RefMap& refs_;
    std::unordered_set<const void*> walked_;
    std::vector<Node> open_bins_;
    std::vector<std::string> folders_;
    size_t folder_bytes_ = 0; // the folder path's length, a separator after each name
    std::set<std::string> seen_;
    std::set<std::string> noted_;
    PresetTree tree_;
};

} // namespace

std::optional<uint32_t> parse_unsigned32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (!all_digits(text)) {
        return std::nullopt;
    }
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> parse_signed64(std::string_view text) {
    std::string_view digits = text;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        digits = text;
    } else if (!text.empty() && text.front() == '-') {
        digits.remove_prefix(1);
    }
    if (!all_digits(digits)) {
        return std::nullopt;
    }
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_float(std::string_view text) {
    text = trim_ascii_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    double value = 0;
    if (ascii_equal_folded(text, "inf") || ascii_equal_folded(text, "infinity")) {
        value = HUGE_VAL;
    } else if (ascii_equal_folded(text, "nan")) {
        value = NAN;
    } else {
        // Digits with an optional point and exponent only: no hexadecimal, no "nan(...)".
        for (char c : text) {
            if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' ||
                  c == '-')) {
                return std::nullopt;
            }
        }
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (end != text.data() + text.size()) {
            return std::nullopt;
        }
        if (error == std::errc::result_out_of_range) {
            // Well formed but beyond a double: strtod gives the infinity or the zero it is.
            value = std::strtod(std::string(text).c_str(), nullptr);
        } else if (error != std::errc{}) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

std::string format_signed_decimal(int64_t value) {
    return fmt::format("{}", value);
}

std::optional<Json> parse_param_value(uint32_t control_type, std::string_view text) {
    auto number = [](double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); };
    if (control_type == 4) {
        return Json(trim_ascii_space(text) == "true");
    }
    if (control_type == 6) {
        auto colon = text.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        auto x = parse_float(text.substr(0, colon));
        auto y = parse_float(text.substr(colon + 1));
        if (!x || !y) {
            return std::nullopt;
        }
        return Json::array({number(*x), number(*y)});
    }
    auto value = parse_float(text);
    if (!value) {
        return std::nullopt;
    }
    return number(*value);
}

std::optional<Json> parse_keyframe(int64_t reference, uint32_t control_type,
                                   std::string_view piece) {
    auto fields = split_fields(piece, ',');
    auto time = parse_signed64(fields[0]);
    if (!time) {
        return std::nullopt;
    }
    std::string interp = "linear";
    if (fields.size() >= 3 && fields[2].size() == 1) {
        interp = fields[2] == "5" ? "bezier" : fields[2] == "4" ? "hold" : "linear";
    }
    if (fields.size() < 2) {
        return std::nullopt;
    }
    auto value = parse_param_value(control_type, fields[1]);
    if (!value) {
        return std::nullopt;
    }
    Json key = Json::object();
    key["t"] = sub_wrapping(*time, reference);
    key["v"] = std::move(*value);
    key["interp"] = interp;
    return key;
}

Result<PresetTree> read_preset_tree(std::string text) {
    std::size_t skip = std::string_view(text).starts_with(utf8_bom) ? utf8_bom.size() : 0;
    pugi::xml_document document;
    // Document type declarations are kept so they can be refused; comments are kept because an
    // element whose first child is a comment has no text. The tree is made in the text itself,
    // which it then points into, so the file is held once.
    unsigned options = pugi::parse_default | pugi::parse_doctype | pugi::parse_comments |
                       pugi::parse_ws_pcdata_single;
    // The text's closing NUL goes in with it, as the reader's own copy would end: it takes the
    // last character for its end mark, and its error offsets then count as in a copy.
    auto parsed = document.load_buffer_inplace(text.data() + skip, text.size() - skip + 1, options,
                                               pugi::encoding_utf8);
    if (!parsed) {
        return fail(fmt::format("{} at offset {}", parsed.description(), parsed.offset));
    }
    for (Node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype) {
            return fail("a document type declaration is not allowed");
        }
    }
    Node root = document.document_element();
    if (!root) {
        return fail("no root element");
    }
    std::vector<std::pair<std::string_view, Node>> targets;
    for (Node node = root; node; node = next_element(node, root)) {
        if (pugi::xml_attribute id = node.attribute("ObjectID")) {
            targets.emplace_back(id.value(), node);
        }
    }
    RefMap refs;
    refs.reserve(targets.size());
    for (const auto& [id, node] : targets) {
        refs.insert_or_assign(id, node); // the later of two equal ids wins
    }
    auto tree = find_element(root, "Tree", "ObjectID");
    auto root_bin = tree ? resolve_child(refs, *tree, "RootBin") : std::nullopt;
    if (!root_bin) {
        return fail("no root bin");
    }
    TreeWalk walk(refs);
    walk.walk(*root_bin);
    return walk.take();
}

} // namespace zilk::launcher
