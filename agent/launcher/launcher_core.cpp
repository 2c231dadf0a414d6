#include "agent/launcher/launcher_core.hpp"

#include "agent/launcher/run_item.hpp"
#include "platform/log.hpp"

#include "base/files.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zilk::launcher {

namespace {
size_t slot(HostApp app) {
    return app == HostApp::Premiere ? 0 : 1;
}

std::string_view file_suffix(HostApp app) {
    return app == HostApp::AfterEffects ? "-aeft" : "";
}

// The plug-in kinds that name a raw index file; empty when the connection has gone. The kind is
// the plug-in's own word from its hello, so any other goes into no file name.
bool names_index_file(std::string_view host_kind) {
    return host_kind == "uxp" || host_kind == "cep" || host_kind.empty();
}

// The diagnostic files write items in their record's key order: the cache file the parsed
// items, the raw file each item as the plug-in sent it, with its other keys after those.
std::string items_cache_text(const std::vector<CatalogItem>& items) {
    Json parts = Json::array();
    parts.get_ref<Json::array_t&>().reserve(items.size());
    for (const auto& item : items) {
        parts.push_back(catalog_item_part(item));
    }
    return to_pretty_json(parts);
}

std::string raw_items_text(const Json& raw) {
    if (!raw.is_array()) {
        return to_pretty_json(raw);
    }
    Json parts = Json::array();
    parts.get_ref<Json::array_t&>().reserve(raw.size());
    for (const auto& item : raw) {
        parts.push_back(catalog_order_part(item));
    }
    return to_pretty_json(parts);
}
} // namespace

ItemList HostLists::get(HostApp app) const {
    std::lock_guard guard(lock_);
    const ItemList& list = lists_[slot(app)];
    return list ? list : empty_item_list();
}

void HostLists::put(HostApp app, ItemList list) {
    std::lock_guard guard(lock_);
    lists_[slot(app)] = std::move(list);
}

void HostLists::clear(HostApp app) {
    ItemList gone;
    std::lock_guard guard(lock_);
    gone.swap(lists_[slot(app)]);
}

CatalogItem allow_presets_item() {
    return {"presets:allow",
            "allowPresets",
            "Show my effect presets",
            "allowPresets",
            "Allow ZILK to read Documents in System Settings",
            std::nullopt};
}

LauncherCore::LauncherCore(std::shared_ptr<plugins::BridgeState> bridge,
                           LauncherCoreOptions options)
    : bridge_(std::move(bridge)), options_(std::move(options)) {
    if (!options_.emit) {
        options_.emit = [](std::string_view, const Json&) {};
    }
    if (!options_.log) {
        options_.log = [](std::string_view) {};
    }
    if (!options_.spawn) {
        options_.spawn = [](JobKind, std::function<void()> work) -> Result<void> {
            work();
            return {};
        };
    }
    if (!options_.documents_folder) {
        options_.documents_folder = [] { return std::optional<std::filesystem::path>(); };
    }
    if (!options_.roaming_folder) {
        options_.roaming_folder = [] { return std::optional<std::filesystem::path>(); };
    }
    if (!options_.request_documents_access) {
        options_.request_documents_access = [] {};
    }
    if (!options_.blocking) {
        options_.blocking = std::make_shared<core::BlockingCalls>();
    }
}

void LauncherCore::send_get_index(uint64_t connection_id) const {
    bridge_->send_to_connection(connection_id,
                                Json{{"type", "getIndex"}, {"id", bridge_->take_id()}});
}

void LauncherCore::request_project_index(HostApp app) const {
    if (auto connection = bridge_->find_plugin_connection(std::string(launcher_product), app)) {
        bridge_->send_to_connection(*connection,
                                    Json{{"type", "getProjectIndex"}, {"id", bridge_->take_id()}});
    }
}

std::vector<std::filesystem::path> LauncherCore::hello_folders(uint64_t connection_id,
                                                               const Json& message) const {
    std::vector<std::filesystem::path> folders;
    auto paths = message.is_object() ? message.find("mogrtPaths") : message.end();
    if (!message.is_object() || paths == message.end() || !paths->is_array()) {
        return folders;
    }
    for (const auto& path : *paths) {
        if (!path.is_string() || path.get_ref<const std::string&>().empty()) {
            continue;
        }
        // The plug-in names the host's own template folder; a relative path would be read
        // against the agent's folder, and a "." or ".." part leads elsewhere.
        const std::string& text = path.get_ref<const std::string&>();
        auto folder = path_from_utf8(text);
        if (!is_plain_absolute_path(folder)) {
            options_.log(fmt::format("templates: folder {} from conn {} refused: not an "
                                     "absolute folder",
                                     platform::log_quoted(text), connection_id));
            continue;
        }
        folders.push_back(std::move(folder));
    }
    return folders;
}

// Answers what the connection's hello named before. Records of connections that have gone
// without the Launcher being told (one that said another product's hello last) go here.
LauncherCore::HelloNames LauncherCore::exchange_hello_names(uint64_t connection_id,
                                                            HelloNames names) {
    std::vector<uint64_t> known;
    {
        std::lock_guard guard(hellos_lock_);
        for (const auto& entry : hellos_) {
            if (entry.first != connection_id) {
                known.push_back(entry.first);
            }
        }
    }
    std::erase_if(known, [this](uint64_t id) { return bridge_->connection_app(id).has_value(); });
    std::vector<HelloNames> gone; // what they hold goes outside the lock
    std::lock_guard guard(hellos_lock_);
    for (uint64_t id : known) {
        if (auto node = hellos_.extract(id)) {
            gone.push_back(std::move(node.mapped()));
        }
    }
    HelloNames& kept = hellos_[connection_id];
    return std::exchange(kept, std::move(names));
}

void LauncherCore::forget_hello_part(uint64_t connection_id, bool folders) {
    std::lock_guard guard(hellos_lock_);
    auto found = hellos_.find(connection_id);
    if (found == hellos_.end()) {
        return;
    }
    if (folders) {
        found->second.folders.reset();
    } else {
        found->second.host.reset();
    }
}

void LauncherCore::hello(uint64_t connection_id, const Json& message) {
    send_get_index(connection_id);
    auto folders = hello_folders(connection_id, message);
    auto field = [&message](const char* key) {
        auto found = message.is_object() ? message.find(key) : message.end();
        return message.is_object() && found != message.end() ? *found : Json(nullptr);
    };
    Json host = Json::array({field("app"), field("host"), field("hostVersion")});
    // A hello said again starts only the work whose inputs it changed: a peer that repeats its
    // hello starts nothing more.
    HelloNames before = exchange_hello_names(connection_id, {folders, host});
    if (!folders.empty() && before.folders != folders) {
        if (!spawn_template_scan(std::move(folders))) {
            forget_hello_part(connection_id, true);
        }
    }
    if (before.host != host) {
        if (!spawn_preset_indexing()) {
            forget_hello_part(connection_id, false);
        }
    }
}

bool LauncherCore::message(uint64_t connection_id, const Json& message) {
    auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        return false;
    }
    if (*type == "index") {
        on_index(connection_id, message);
        return true;
    }
    if (*type == "projectIndex") {
        on_project_index(connection_id, message);
        return true;
    }
    return false;
}

bool LauncherCore::is_preferred(uint64_t connection_id, HostApp app) const {
    return bridge_->find_plugin_connection(std::string(launcher_product), app) == connection_id;
}

void LauncherCore::write_diagnostic(const std::string& name,
                                    const std::function<std::string()>& bytes) const {
    if (!options_.data_folder) {
        return;
    }
    (void)write_file(options_.data_folder() / path_from_utf8(name), bytes());
}

void LauncherCore::on_index(uint64_t connection_id, const Json& message) {
    std::string host_kind = bridge_->connection_host_kind(connection_id).value_or("");
    auto app = bridge_->connection_app(connection_id);
    auto items = message.find("items");
    const Json& raw = items != message.end() ? *items : Json(nullptr);
    HostApp named = app.value_or(HostApp::Premiere);
    if (names_index_file(host_kind)) {
        write_diagnostic(fmt::format("index{}-{}.json", file_suffix(named), host_kind),
                         [&raw] { return raw_items_text(raw); });
    } else {
        options_.log(fmt::format("bridge: index from conn {} not written to a file: unknown "
                                 "plugin kind {}",
                                 connection_id, platform::log_quoted(host_kind)));
    }
    if (!app || !is_preferred(connection_id, *app)) {
        return;
    }
    auto parsed = std::make_shared<const std::vector<CatalogItem>>(parse_index_items(raw));
    size_t count = parsed->size();
    write_diagnostic(fmt::format("index-cache{}.json", file_suffix(*app)),
                     [&parsed] { return items_cache_text(*parsed); });
    plugin_items_.put(*app, std::move(parsed));
    {
        std::lock_guard guard(sources_lock_);
        index_sources_[slot(*app)] = connection_id;
    }
    bump_index_version();
    // Once the index is searched and cached: a reader of the line finds it there.
    options_.log(fmt::format("bridge: index from conn {} ({} {}): {} items", connection_id,
                             core::host_app_name(*app), platform::log_text(host_kind), count));
}

void LauncherCore::on_project_index(uint64_t connection_id, const Json& message) {
    auto app = bridge_->connection_app(connection_id);
    if (!app || !is_preferred(connection_id, *app)) {
        return;
    }
    auto items = message.find("items");
    auto parsed = std::make_shared<const std::vector<CatalogItem>>(
        parse_index_items(items != message.end() ? *items : Json(nullptr)));
    project_items_.put(*app, std::move(parsed));
    bump_index_version();
}

void LauncherCore::disconnected(uint64_t connection_id) {
    {
        std::lock_guard guard(hellos_lock_);
        hellos_.erase(connection_id);
    }
    std::optional<HostApp> app;
    {
        std::lock_guard guard(sources_lock_);
        for (HostApp candidate : {HostApp::Premiere, HostApp::AfterEffects}) {
            if (index_sources_[slot(candidate)] == connection_id) {
                index_sources_[slot(candidate)].reset();
                app = candidate;
                break;
            }
        }
    }
    if (!app) {
        return;
    }
    if (auto next = bridge_->find_plugin_connection(std::string(launcher_product), *app)) {
        send_get_index(*next);
        return;
    }
    plugin_items_.clear(*app);
    project_items_.clear(*app);
    bump_index_version();
}

std::optional<uint64_t> LauncherCore::index_source(HostApp app) const {
    std::lock_guard guard(sources_lock_);
    return index_sources_[slot(app)];
}

void LauncherCore::bump_index_version() {
    uint64_t version = index_version_.fetch_add(1) + 1;
    options_.emit("index:updated", Json(version));
}

void LauncherCore::set_template_items(ItemList items) {
    std::lock_guard guard(template_lock_);
    template_items_ = items ? std::move(items) : empty_item_list();
}

ItemList LauncherCore::template_items() const {
    std::lock_guard guard(template_lock_);
    return template_items_;
}

void LauncherCore::set_preset_items(ItemList items) {
    std::lock_guard guard(preset_lock_);
    preset_items_ = items ? std::move(items) : empty_item_list();
}

ItemList LauncherCore::preset_items() const {
    std::lock_guard guard(preset_lock_);
    return preset_items_;
}

void LauncherCore::store_presets(ItemList items, PresetRecords records, PresetSource source) {
    set_preset_items(std::move(items));
    PresetRecords old;
    {
        std::lock_guard guard(preset_records_lock_);
        old.swap(preset_records_);
        preset_records_ = std::move(records);
    }
    std::lock_guard guard(preset_source_lock_);
    preset_source_ = std::move(source);
}

std::optional<PresetSource> LauncherCore::preset_source() const {
    std::lock_guard guard(preset_source_lock_);
    return preset_source_;
}

std::optional<Json> LauncherCore::lookup_preset(std::optional<std::string_view> match_name) const {
    if (!match_name) {
        return std::nullopt;
    }
    std::lock_guard guard(preset_records_lock_);
    auto found = preset_records_.find(*match_name);
    if (found == preset_records_.end()) {
        return std::nullopt;
    }
    return found->second;
}

size_t LauncherCore::MergedView::size() const {
    size_t total = 0;
    for (const auto& list : lists) {
        total += list->size();
    }
    return total;
}

std::vector<CatalogItem> LauncherCore::MergedView::items() const {
    std::vector<CatalogItem> out;
    out.reserve(size());
    for_each([&out](const CatalogItem& item) { out.push_back(item); });
    return out;
}

LauncherCore::MergedView LauncherCore::index_items_for_app(HostApp app) const {
    MergedView view;
    view.lists = {plugin_items_.get(app), project_items_.get(app), menu_items_.get(app)};
    if (app == HostApp::Premiere) {
        {
            std::lock_guard guard(template_lock_);
            view.lists.push_back(template_items_);
        }
        if (bridge_->find_plugin_connection(std::string(launcher_product), app)) {
            if (presets_denied_.load()) {
                static const ItemList allow =
                    std::make_shared<const std::vector<CatalogItem>>(1, allow_presets_item());
                view.lists.push_back(allow);
            } else {
                std::lock_guard guard(preset_lock_);
                view.lists.push_back(preset_items_);
            }
        }
    }
    view.version = index_version_.load();
    return view;
}

void LauncherCore::set_menu_items(HostApp app, std::vector<CatalogItem> items) {
    ItemList current = menu_items_.get(app);
    bool same = current->size() == items.size() &&
                std::equal(items.begin(), items.end(), current->begin(),
                           [](const CatalogItem& a, const CatalogItem& b) {
                               return a.id == b.id && a.name == b.name;
                           });
    if (same) {
        return;
    }
    menu_items_.put(app, std::make_shared<const std::vector<CatalogItem>>(std::move(items)));
    bump_index_version();
}

} // namespace zilk::launcher

namespace zilk::launcher {

void LauncherCore::exec_answered(const Json& answer, std::function<void()> done) {
    apply_result_follow_ups(bridge_->clock(), answer, std::move(done));
}

} // namespace zilk::launcher
