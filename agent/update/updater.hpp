#pragma once
// The updater's shared state: each product's update state with its listeners and the
// `update:state` event, update.json, the status record the pages read, the notice of products
// updated since the last run, release lists, and the download and cache of installers.
//
// The agent keeps one Updater for its life. The core hands in what the updater reads of it
// (the products registry, the settings) and, once the window shell runs, the application link;
// checks, downloads and installs are posted to worker() so that they run one at a time.
#include "agent/update/crypto.hpp"
#include "agent/update/release.hpp"
#include "agent/update/update_state.hpp"
#include "agent/update/update_worker.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "platform/file_saver.hpp"
#include "platform/https_client.hpp"
#include "platform/installer_file.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zilk::update {

inline constexpr uint64_t largest_download = 524'288'000;
inline constexpr uint64_t smallest_installer = 100'000;
// What the user is told of an installer longer than the list says or than any is let be.
inline constexpr std::string_view download_too_large = "The download is far too large.";
// A signed release list is one small object: seven keys, a digest, a signature and a short
// note, well under 2 KiB. A list longer than this is not one, however it goes on, and is not
// read: the note keeps room for a few paragraphs.
inline constexpr uint64_t largest_release_list = 65'536;
// The slowest an installer may arrive at for long: 256 KiB in a minute (4 KiB/s). Slower than
// that, the download could not finish within its ten minutes unless the installer were tiny.
inline constexpr platform::RateFloor slowest_download{262'144, std::chrono::seconds(60)};

struct UpdaterSetup {
    UpdateSite site = shipped_update_site();
    // Null: the agent's shared client (update_http_client).
    platform::HttpsClient* http_client = nullptr;
    // Empty: the agent's data folder, taken afresh at every use.
    std::filesystem::path data_folder;
    // Empty: the folder ZILK in the user's temporary folder.
    std::filesystem::path download_folder;
    std::chrono::milliseconds download_timeout{600'000};
    platform::RateFloor download_floor = slowest_download;
    uint64_t download_limit = largest_download;
    // The products registry's ids in file order, and one product's version.
    std::function<std::vector<std::string>()> product_ids;
    std::function<std::optional<std::string>(std::string_view)> installed_version;
    // A copy of one settings section (an empty object when absent), and changing one: the
    // change is made at once, and `done` hears, from any thread, once the settings are saved or
    // the save failed. It never waits on the disk.
    std::function<Json(std::string_view)> load_settings_section;
    std::function<void(std::string_view section, const std::function<void(Json&)>& change,
                       std::function<void(const Result<void>&)> done)>
        update_settings;
    // Writes update.json off the thread that changes it; none: written on that thread.
    std::shared_ptr<platform::FileSaver> saver;
    // Delayed calls and waits: the periodic checks and the pause before the agent ends. The
    // agent's clock, shared with the host monitor (and a test's fake clock with the test).
    std::shared_ptr<Clock> clock;
    // Empty: the system's signature check against `expected_publisher`. Only test programs
    // give their own.
    std::function<platform::Publisher(const platform::HeldFile&)> check_publisher;
    // Empty: platform::start_process.
    std::function<Result<void>(const std::string&, const std::vector<std::string>&)> start_process;
};

// The simple display name of the certificate that signs the products' installers.
inline constexpr std::string_view expected_publisher = "Zilk Video Tools Ltd";

// The switches every installer is started with; "/ZILKRESTART" follows on the user's road.
inline constexpr std::string_view installer_switches[] = {"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                                          "/NORESTART", "/SP-"};

// What the updater needs of the running window shell.
struct AppLink {
    std::string agent_version;
    // Sends `update:state` with the status record to every window; failures are ignored.
    std::function<void(const Json& status)> emit_state;
    // Ends the event loop with the exit code; when the loop is gone, the agent's end under way
    // ends the process.
    std::function<void(int code)> end_agent = {};
};

using UpdateListener = std::function<void()>;

// The settings of the agent's HTTPS client: its user agent, 20-second time-out and redirects.
platform::HttpsClientOptions update_http_client_options();

// The agent's shared HTTPS client, built on first use; throws "http client" when it cannot be.
platform::HttpsClient& update_http_client();

// What the checks of an installer look at, gathered as its bytes go by.
struct InstallerFacts {
    uint64_t size = 0;
    bool starts_with_mz = false;
    std::string sha256; // lower-case hexadecimal
};

class InstallerDigest {
public:
    void add(std::string_view bytes);
    InstallerFacts facts();

private:
    uint64_t size_ = 0;
    std::string head_; // the first two bytes
    Sha256 sha256_;
};

// A release list or an installer that could not be fetched: the text the user sees, and the
// transfer's own reason as the HTTPS client gave it (empty when the transfer itself went
// well), which only the log shows.
struct FetchFailure {
    std::string message;
    std::string reason;
};
template <class T> using Fetched = std::expected<T, FetchFailure>;

// The failure as a log line shows it: the message, then the reason quoted in parentheses.
std::string log_form(const FetchFailure& failure);

// The checks of a downloaded installer, with the texts the user sees.
Result<void> verify_download(const InstallerFacts& facts, const Release& release);
Result<void> verify_download(std::string_view bytes, const Release& release);

class Updater {
public:
    explicit Updater(UpdaterSetup setup);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Stores the application link once; later calls keep the first.
    void store_app_handle(AppLink link);

    UpdateState get_update_state(std::string_view product_id) const;
    void set_update_state(const std::string& product_id, UpdateState state);
    void emit_update_state();
    void add_update_listener(UpdateListener listener);
    Json update_status_json() const;

    // What update.json holds, or is to hold once the saver has written it.
    Json load_update_file() const;
    // A file that would hold what it holds is not written again.
    void save_update_file(Json file);
    // Loads, changes and saves update.json as one step, so concurrent writers keep each
    // other's changes.
    void change_update_file(const std::function<void(Json&)>& change);
    void store_pending_release(std::string_view product_id, const std::optional<Release>& release);

    std::vector<std::string> updatable_products() const;
    std::optional<std::string> product_version_for_update(std::string_view product_id) const;
    void announce_updated_products();
    std::optional<std::string> take_pending_update_notice();

    Fetched<Release> fetch_release(std::string_view product_id);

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

    // Checks. A check of all products claims each product when it is asked for, so a second
    // request while the first is queued or under way skips the products the first will check,
    // and one that is checking, downloading or installing.
    void check_product_update(const std::string& product_id);
    // Queued on the worker; answers at once.
    void start_check_all();
    // Runs on the worker and waits for it (the host monitor's thread).
    void check_all_and_wait();
    // The first check after `first`, then one `every` after each check ends.
    void start_periodic_checks(std::chrono::milliseconds first, std::chrono::milliseconds every);
    // The page command: saves `autoUpdate`, then, once it is saved, downloads what is available
    // when on and publishes, and tells `done` (from the thread that reports the save). Never
    // waits on the disk.
    void set_auto_update(bool on, std::function<void(const Result<void>&)> done);

    // Installing. On the user's road the install is queued on the worker; the installer is
    // told to start the agent again and the agent ends 600 ms after starting it.
    void start_update_install(const std::string& product_id);
    void install_update(const std::string& product_id, const Release& release);
    // Holds the file from its checks until the installer has started: its digest, the
    // publisher's signature, and the digest again right before the start.
    Result<void> verify_and_run_installer(const std::filesystem::path& path, const Release& release,
                                          bool restart);
    // The road taken when the host applications have closed; whether an installer started.
    bool install_pending_updates();

    // Automatic updates are off only when `autoUpdate` of `general` holds false.
    bool auto_update_on() const;

    // The agent is ending: a transfer under way breaks off at its next chunk, so that the
    // worker, which finishes its job before it goes, does not hold up the exit.
    void stop() { stopping_ = true; }

    UpdateWorker& worker() { return worker_; }

private:
    struct VerifiedDownload {
        Release release;
        std::filesystem::path path;
    };

    platform::HttpsClient& client() const;
    std::filesystem::path update_file_path() const;
    std::optional<std::string> update_file_text() const;
    void save_update_file_now(const Json& file);
    void auto_update_saved(bool on);
    std::optional<AppLink> app_link() const;
    // Downloads the installer into the file at `path`, put in place only once it is verified.
    Fetched<void> fetch_installer(const std::string& product_id, const Release& release,
                                  const std::filesystem::path& path);
    // Moves the product to Downloading unless it is downloading or installing already.
    bool claim_download(const std::string& product_id, const Release& release);
    void download_on_worker(const std::string& product_id, const Release& release);
    std::vector<std::string> claim_checks();
    void run_claimed_checks(const std::vector<std::string>& claimed);
    void delete_old_installers(const std::string& product_id);
    void schedule_check(std::chrono::milliseconds delay, std::chrono::milliseconds every);

    // Lets delayed calls reach the updater only while it lives.
    struct Lifeline {
        std::mutex lock;
        Updater* owner = nullptr;
    };

    UpdaterSetup setup_;

    mutable std::mutex app_lock_;
    std::optional<AppLink> app_;

    mutable std::mutex states_lock_;
    std::map<std::string, UpdateState> states_;

    std::mutex listeners_lock_;
    std::vector<UpdateListener> listeners_;
    // Held while the states are read and told, so that what is told last is the newest: the
    // worker and the threads that save settings or start checks tell the states side by side.
    std::mutex telling_lock_;

    std::mutex notice_lock_;
    std::optional<std::string> notice_;

    std::mutex cache_lock_;
    std::map<std::string, VerifiedDownload> verified_;

    std::mutex file_lock_;

    // Products claimed by a check of all products that has not finished them; under states_lock_.
    std::set<std::string> claimed_checks_;

    std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>();
    std::atomic<bool> stopping_{false};

    // Last, so that it stops before the state its jobs use goes away.
    UpdateWorker worker_;
};

} // namespace zilk::update
