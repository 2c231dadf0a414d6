#include "agent/core/products.hpp"

#include "base/files.hpp"
#include "base/utf.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"

#include <filesystem>

namespace zilk::core {

namespace {
std::filesystem::path products_file() {
    return platform::data_folder() / "products.json";
}

std::optional<ProductEntry> parse_entry(const Json& element) {
    if (element.is_string()) {
        return ProductEntry{element.get<std::string>(), std::nullopt};
    }
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) {
        return std::nullopt;
    }
    ProductEntry entry{id->get<std::string>(), std::nullopt};
    if (auto ver = element.find("ver"); ver != element.end() && !ver->is_null()) {
        if (!ver->is_string()) {
            return std::nullopt;
        }
        entry.version = ver->get<std::string>();
    }
    return entry;
}

// The id by which an edit matches an element; elements of neither form have the empty id.
std::string element_id(const Json& element) {
    if (element.is_string()) {
        return element.get<std::string>();
    }
    if (element.is_object()) {
        auto id = element.find("id");
        if (id != element.end() && id->is_string()) {
            return id->get<std::string>();
        }
    }
    return {};
}

// The list as the file holds it. A missing file, or one that is not a JSON array, is an empty
// list; a file that exists but cannot be read is an error, so that an edit never replaces a
// list it could not see.
Result<Json> read_list_for_edit(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) {
        std::error_code ec;
        if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
            return Json::array();
        }
        return fail(text.error());
    }
    auto doc = parse_json(*text);
    return doc && doc->is_array() ? *doc : Json::array();
}
} // namespace

std::vector<ProductEntry> parse_products(std::string_view text) {
    auto doc = parse_json(text);
    if (!doc || !doc->is_array()) {
        return {};
    }
    std::vector<ProductEntry> entries;
    for (const auto& element : *doc) {
        auto entry = parse_entry(element);
        if (!entry) {
            return {};
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<ProductEntry> read_products() {
    auto text = read_file(products_file());
    return text ? parse_products(*text) : std::vector<ProductEntry>{};
}

std::vector<std::string> product_ids() {
    std::vector<std::string> ids;
    for (auto& entry : read_products()) {
        ids.push_back(std::move(entry.id));
    }
    return ids;
}

std::optional<std::string> installed_version(std::string_view id) {
    for (auto& entry : read_products()) {
        if (entry.id == id) {
            return entry.version;
        }
    }
    return std::nullopt;
}

Json add_product(Json list, const std::string& id, const std::optional<std::string>& version) {
    Json element = version ? Json{{"id", id}, {"ver", *version}} : Json(id);
    for (auto& existing : list) {
        if (element_id(existing) == id) {
            existing = std::move(element);
            return list;
        }
    }
    list.push_back(std::move(element));
    return list;
}

Json remove_product(Json list, const std::string& id) {
    Json kept = Json::array();
    for (auto& element : list) {
        if (element_id(element) != id) {
            kept.push_back(std::move(element));
        }
    }
    return kept;
}

int update_products_registry(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        return 2;
    }
    // The file holds text only in valid UTF-8 (the writer replaces what is not), so the id is
    // taken in that form for the edit: what an add stores, a remove with the same argument finds.
    const std::string id = sanitize_utf8(args[2]);
    auto path = products_file();
    auto list = read_list_for_edit(path);
    if (!list) {
        return 1;
    }
    Json edited = args[1] == "--add-product"
                      ? add_product(std::move(*list), id,
                                    args.size() > 3 ? std::optional(args[3]) : std::nullopt)
                      : remove_product(std::move(*list), id);
    (void)create_folders(path.parent_path());
    // Through a temporary file and a rename: an interrupted write leaves the old list or the
    // new one, never a torn file.
    if (!platform::save_file_atomic(path, to_pretty_json(edited))) {
        return 1;
    }
    return edited.empty() ? 3 : 0;
}

} // namespace zilk::core
