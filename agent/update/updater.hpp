#pragma once
// The updater's shared state: each product's update state with its listeners and the
// `update:state` event, update.json, the status record the pages read, the notice of products
// updated since the last run, release lists, and the download and cache of installers.
//
// The agent keeps one Updater for its life. The core hands in what the updater reads of it
// (the products registry, the settings) and, once the window shell runs, the application link;
// checks, downloads and installs are posted to worker() so that they run one at a time.
#include "agent/update/release.hpp"
#include "agent/update/update_state.hpp"
#include "agent/update/update_worker.hpp"
#include "base/json.hpp"
#include "platform/https_client.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zilk::update {

inline constexpr uint64_t largest_download = 524'288'000;
inline constexpr uint64_t smallest_installer = 100'000;

struct UpdaterSetup {
    UpdateSite site = shipped_update_site();
    // Null: the agent's shared client (update_http_client).
    platform::HttpsClient* http_client = nullptr;
    // Empty: the agent's data folder, taken afresh at every use.
    std::filesystem::path data_folder;
    // Empty: the folder ZILK in the user's temporary folder.
    std::filesystem::path download_folder;
    std::chrono::milliseconds download_timeout{600'000};
    uint64_t download_limit = largest_download;
    // The products registry's ids in file order, and one product's version.
    std::function<std::vector<std::string>()> product_ids;
    std::function<std::optional<std::string>(std::string_view)> installed_version;
    // A copy of one settings section (an empty object when absent).
    std::function<Json(std::string_view)> load_settings_section;
};

// What the updater needs of the running window shell.
struct AppLink {
    std::string agent_version;
    // Sends `update:state` with the status record to every window; failures are ignored.
    std::function<void(const Json& status)> emit_state;
};

using UpdateListener = std::function<void()>;

// The settings of the agent's HTTPS client: its user agent, 20-second time-out and redirects.
platform::HttpsClientOptions update_http_client_options();

// The agent's shared HTTPS client, built on first use; throws "http client" when it cannot be.
platform::HttpsClient& update_http_client();

// The checks of a downloaded installer, with the texts the user sees.
Result<void> verify_download(std::string_view bytes, const Release& release);

class Updater {
public:
    explicit Updater(UpdaterSetup setup);

    // Stores the application link once; later calls keep the first.
    void store_app_handle(AppLink link);

    UpdateState get_update_state(std::string_view product_id) const;
    void set_update_state(const std::string& product_id, UpdateState state);
    void emit_update_state();
    void add_update_listener(UpdateListener listener);
    Json update_status_json() const;

    Json load_update_file() const;
    void save_update_file(Json file);
    // Loads, changes and saves update.json as one step, so concurrent writers keep each
    // other's changes.
    void change_update_file(const std::function<void(Json&)>& change);
    void store_pending_release(std::string_view product_id, const std::optional<Release>& release);

    std::vector<std::string> updatable_products() const;
    std::optional<std::string> product_version_for_update(std::string_view product_id) const;
    void announce_updated_products();
    std::optional<std::string> take_pending_update_notice();

    Result<Release> fetch_release(std::string_view product_id);

    // Runs on the worker (at once when called there, else after the work queued before it and
    // waiting for it), so two downloads never write one installer at the same time. Callers on
    // the main thread post it to worker() instead of waiting.
    void download_update(const std::string& product_id, const Release& release);
    std::filesystem::path installer_download_path(std::string_view product_id,
                                                  const Release& release) const;
    std::optional<std::filesystem::path> find_verified_download(const std::string& product_id,
                                                                const Release& release);
    void forget_verified_download(const std::string& product_id);
    std::filesystem::path download_folder() const;

    UpdateWorker& worker() { return worker_; }

private:
    struct VerifiedDownload {
        Release release;
        std::filesystem::path path;
    };

    platform::HttpsClient& client() const;
    std::filesystem::path update_file_path() const;
    void save_update_file_now(const Json& file);
    std::optional<AppLink> app_link() const;
    Result<std::string> fetch_installer(const std::string& product_id, const Release& release);
    // Moves the product to Downloading unless it is downloading or installing already.
    bool claim_download(const std::string& product_id, const Release& release);
    void download_on_worker(const std::string& product_id, const Release& release);

    UpdaterSetup setup_;

    mutable std::mutex app_lock_;
    std::optional<AppLink> app_;

    mutable std::mutex states_lock_;
    std::map<std::string, UpdateState> states_;

    std::mutex listeners_lock_;
    std::vector<UpdateListener> listeners_;

    std::mutex notice_lock_;
    std::optional<std::string> notice_;

    std::mutex cache_lock_;
    std::map<std::string, VerifiedDownload> verified_;

    std::mutex file_lock_;

    // Last, so that it stops before the state its jobs use goes away.
    UpdateWorker worker_;
};

} // namespace zilk::update
