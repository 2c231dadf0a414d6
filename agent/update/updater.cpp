#include "agent/update/updater.hpp"

#include "agent/update/version.hpp"
#include "base/files.hpp"
#include "base/version.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"
#include "platform/log.hpp"
#include "platform/temp_folder.hpp"

#include <stdexcept>

namespace zilk::update {

platform::HttpsClientOptions update_http_client_options() {
    platform::HttpsClientOptions options;
    options.user_agent = "ZilkAgent/" ZILK_VERSION " (windows; x64)";
    options.timeout = std::chrono::seconds(20);
    options.max_redirects = 10;
    return options;
}

platform::HttpsClient& update_http_client() {
    static std::once_flag once;
    static std::unique_ptr<platform::HttpsClient> client;
    std::call_once(once, [] {
        if (auto made = platform::make_https_client(update_http_client_options())) {
            client = std::move(*made);
        }
    });
    if (!client) {
        throw std::runtime_error("http client");
    }
    return *client;
}

Updater::Updater(UpdaterSetup setup) : setup_(std::move(setup)) {
    lifeline_->owner = this;
}

Updater::~Updater() {
    stop();
    std::lock_guard guard(lifeline_->lock);
    lifeline_->owner = nullptr;
}

void Updater::store_app_handle(AppLink link) {
    std::lock_guard guard(app_lock_);
    if (!app_) {
        app_ = std::move(link);
    }
}

std::optional<AppLink> Updater::app_link() const {
    std::lock_guard guard(app_lock_);
    return app_;
}

UpdateState Updater::get_update_state(std::string_view product_id) const {
    std::lock_guard guard(states_lock_);
    auto it = states_.find(std::string(product_id));
    return it == states_.end() ? UpdateState(Idle{}) : it->second;
}

void Updater::set_update_state(const std::string& product_id, UpdateState state) {
    {
        std::lock_guard guard(states_lock_);
        states_[product_id] = std::move(state);
    }
    emit_update_state();
}

void Updater::emit_update_state() {
    std::lock_guard telling(telling_lock_);
    if (auto app = app_link(); app && app->emit_state) {
        app->emit_state(update_status_json());
    }
    std::vector<UpdateListener> listeners;
    {
        std::lock_guard guard(listeners_lock_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners) {
        listener();
    }
}

void Updater::add_update_listener(UpdateListener listener) {
    std::lock_guard guard(listeners_lock_);
    listeners_.push_back(std::move(listener));
}

Json Updater::update_status_json() const {
    std::map<std::string, UpdateState> states;
    {
        std::lock_guard guard(states_lock_);
        states = states_;
    }
    Json products = Json::array();
    for (const auto& id : updatable_products()) {
        auto it = states.find(id);
        auto version = product_version_for_update(id);
        Json entry = Json::object();
        entry["product"] = id;
        entry["name"] = product_display_name(id);
        entry["version"] = version ? Json(*version) : Json(nullptr);
        entry["update"] = update_state_json(it == states.end() ? UpdateState(Idle{}) : it->second);
        products.push_back(std::move(entry));
    }
    Json general =
        setup_.load_settings_section ? setup_.load_settings_section("general") : Json::object();
    Json file = load_update_file();
    Json status = Json::object();
    status["auto"] = json_bool_or(general, "autoUpdate", true);
    status["checked"] = file.contains("checked") ? file["checked"] : Json(nullptr);
    status["products"] = std::move(products);
    status["supported"] = true;
    return status;
}

std::filesystem::path Updater::update_file_path() const {
    auto folder = setup_.data_folder.empty() ? platform::data_folder() : setup_.data_folder;
    return folder / "update.json";
}

std::optional<std::string> Updater::update_file_text() const {
    auto path = update_file_path();
    if (setup_.saver) {
        return setup_.saver->read(path);
    }
    auto text = read_file(path);
    return text ? std::optional(std::move(*text)) : std::nullopt;
}

Json Updater::load_update_file() const {
    auto text = update_file_text();
    if (!text) {
        return Json::object();
    }
    auto doc = parse_json(*text);
    return doc && doc->is_object() ? *doc : Json::object();
}

// Under file_lock_, so the saves go in line in the order of the changes.
void Updater::save_update_file_now(const Json& file) {
    std::string bytes = to_pretty_json(file);
    if (update_file_text() == bytes) {
        return; // as it is: a start with nothing new writes nothing
    }
    auto path = update_file_path();
    (void)create_folders(path.parent_path());
    auto told = [](const Result<void>& saved) {
        if (!saved) {
            platform::write_log_line("update: can't save update.json: " +
                                     platform::log_text(saved.error()));
        }
    };
    if (setup_.saver) {
        setup_.saver->save(path, std::move(bytes), told, platform::FileSaver::Room::never_wait);
        return;
    }
    told(platform::save_file_atomic(path, bytes));
}

void Updater::save_update_file(Json file) {
    std::lock_guard guard(file_lock_);
    save_update_file_now(file);
}

void Updater::change_update_file(const std::function<void(Json&)>& change) {
    std::lock_guard guard(file_lock_);
    Json file = load_update_file();
    change(file);
    save_update_file_now(file);
}

void Updater::store_pending_release(std::string_view product_id,
                                    const std::optional<Release>& release) {
    change_update_file([&](Json& file) {
        Json& pending = file["pending"];
        if (!pending.is_object()) {
            pending = Json::object();
        }
        if (release) {
            pending[std::string(product_id)] = serialize_release(*release);
        } else {
            pending.erase(std::string(product_id));
        }
    });
}

std::vector<std::string> Updater::updatable_products() const {
    std::vector<std::string> ids{"zilk.agent"};
    if (setup_.product_ids) {
        for (const auto& id : setup_.product_ids()) {
            if (id == "zilk.launcher") {
                ids.push_back(id);
                break;
            }
        }
    }
    return ids;
}

std::optional<std::string> Updater::product_version_for_update(std::string_view product_id) const {
    if (product_id == "zilk.agent") {
        auto app = app_link();
        return app ? std::optional<std::string>(app->agent_version) : std::nullopt;
    }
    return setup_.installed_version ? setup_.installed_version(product_id) : std::nullopt;
}

void Updater::announce_updated_products() {
    std::vector<std::string> lines;
    change_update_file([&](Json& file) {
        auto old = file.find("seen");
        Json seen = old != file.end() && old->is_object() ? *old : Json::object();
        for (const auto& id : updatable_products()) {
            auto installed = product_version_for_update(id);
            if (!installed) {
                continue;
            }
            auto before = seen.find(id);
            if (before != seen.end() && before->is_string() &&
                parse_version_triple(*installed) >
                    parse_version_triple(before->get<std::string>())) {
                lines.push_back(product_display_name(id) + " updated to " + *installed);
            }
            seen[id] = *installed;
        }
        file["seen"] = std::move(seen);
    });
    if (lines.empty()) {
        return;
    }
    std::string notice;
    for (const auto& line : lines) {
        notice += (notice.empty() ? "" : " \u00B7 ") + line;
    }
    std::string line =
        "update: will say " + platform::log_quoted(notice) + " when a plugin connects";
    {
        std::lock_guard guard(notice_lock_);
        notice_ = std::move(notice);
    }
    // Once the notice waits: a plug-in that connects after the line is told it.
    platform::write_log_line(line);
}

std::optional<std::string> Updater::take_pending_update_notice() {
    std::lock_guard guard(notice_lock_);
    return std::exchange(notice_, std::nullopt);
}

std::filesystem::path Updater::download_folder() const {
    return setup_.download_folder.empty() ? platform::temp_folder() / "ZILK"
                                          : setup_.download_folder;
}

platform::HttpsClient& Updater::client() const {
    return setup_.http_client ? *setup_.http_client : update_http_client();
}

} // namespace zilk::update
