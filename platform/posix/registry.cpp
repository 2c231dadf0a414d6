// Stand-in for the current user's registry: one JSON file in the data folder.
#include "platform/registry.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/utf.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace zilk::platform {

namespace {
std::mutex registry_lock;

std::filesystem::path registry_file() {
    return data_folder() / "registry.json";
}

// The file's document, and its bytes as read.
struct Loaded {
    Json doc = Json::object();
    std::optional<std::string> text;
};

Loaded load() {
    Loaded loaded;
    if (auto text = read_file(registry_file())) {
        loaded.text = std::move(*text);
    }
    if (loaded.text) {
        auto doc = parse_json(*loaded.text);
        if (doc && doc->is_object()) {
            loaded.doc = std::move(*doc);
        }
    }
    return loaded;
}

// A file that would hold what it holds is not written again: the agent registers its link
// scheme at every start.
Result<void> store(const Loaded& loaded) {
    std::string bytes = to_pretty_json(loaded.doc);
    if (loaded.text == bytes) {
        return {};
    }
    if (auto r = create_folders(registry_file().parent_path()); !r) {
        return r;
    }
    return save_file_atomic(registry_file(), bytes);
}
} // namespace

Result<void> set_registry_string(std::string_view subkey, std::string_view name,
                                 std::string_view value) {
    std::lock_guard lock(registry_lock);
    Loaded loaded = load();
    Json& key = loaded.doc[std::string(subkey)];
    if (!key.is_object()) {
        key = Json::object();
    }
    key[std::string(name)] = std::string(value);
    return store(loaded);
}

Result<bool> delete_registry_value(std::string_view subkey, std::string_view name) {
    std::lock_guard lock(registry_lock);
    Loaded loaded = load();
    auto key = loaded.doc.find(subkey);
    if (key == loaded.doc.end() || !key->is_object() || !key->contains(name)) {
        return false;
    }
    key->erase(std::string(name));
    if (auto r = store(loaded); !r) {
        return fail(r.error());
    }
    return true;
}

std::optional<std::string> read_registry_string(std::string_view subkey, std::string_view name) {
    std::lock_guard lock(registry_lock);
    Json doc = load().doc;
    auto key = doc.find(subkey);
    if (key == doc.end() || !key->is_object()) {
        return std::nullopt;
    }
    auto v = key->find(name);
    if (v == key->end() || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

} // namespace zilk::platform

namespace zilk::platform {

namespace {
std::string stand_in_key(RegistryRoot root, std::string_view subkey) {
    std::string name = root == RegistryRoot::local_machine ? "HKEY_LOCAL_MACHINE\\" : "";
    return name += subkey;
}
} // namespace

std::optional<std::string> read_registry_string(RegistryRoot root, std::string_view subkey,
                                                std::string_view name) {
    auto value = read_registry_string(stand_in_key(root, subkey), name);
    // The system's reader has room for 259 UTF-16 units and the terminating NUL.
    if (value && utf8_to_utf16(*value).size() > 259) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::string>> registry_subkeys(RegistryRoot root,
                                                         std::string_view subkey) {
    std::string prefix = stand_in_key(root, subkey) + "\\";
    std::lock_guard lock(registry_lock);
    Json doc = load().doc;
    std::vector<std::string> names;
    bool found = doc.contains(stand_in_key(root, subkey));
    for (const auto& [key, values] : doc.items()) {
        if (!key.starts_with(prefix) || key.size() == prefix.size()) {
            continue;
        }
        found = true;
        std::string child =
            key.substr(prefix.size(), key.find('\\', prefix.size()) - prefix.size());
        if (std::find(names.begin(), names.end(), child) == names.end()) {
            names.push_back(child);
        }
    }
    if (!found) {
        return std::nullopt;
    }
    return names;
}

} // namespace zilk::platform
