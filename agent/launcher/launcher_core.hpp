#pragma once
// The Launcher's shared core: the catalogue's stores per host, the plug-in index sources and
// the index version. It is the product handler of `zilk.launcher` on the bridge: a plug-in's
// hello is answered with `getIndex`, its `index` and `projectIndex` fill the stores, and a
// plug-in that goes hands its host to the next one or empties the host's lists.
#include "agent/core/blocking_calls.hpp"
#include "agent/launcher/background_jobs.hpp"
#include "agent/launcher/catalog_item.hpp"
#include "agent/plugins/bridge_state.hpp"

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::launcher {

using core::HostApp;

inline constexpr std::string_view launcher_product = "zilk.launcher";

// One list per host, replaced whole under its own lock.
class HostLists {
public:
    ItemList get(HostApp app) const;
    void put(HostApp app, ItemList list);
    void clear(HostApp app);

private:
    mutable std::mutex lock_;
    std::array<ItemList, 2> lists_;
};

struct LauncherCoreOptions {
    // Sends an event to every page.
    std::function<void(std::string_view event, const Json& payload)> emit;
    // Where the diagnostic index files go (the agent's data folder).
    std::function<std::filesystem::path()> data_folder;
    std::function<void(std::string_view)> log;
    // Runs a template scan or a preset index run in the background, in its kind's line; an
    // error when it cannot be started. Without one the work runs at once on the caller's thread.
    std::function<Result<void>(JobKind, std::function<void()>)> spawn;
    // The user's Documents folder, none when the system cannot give it; none without this.
    std::function<std::optional<std::filesystem::path>()> documents_folder;
    // The roaming application-data folder, none when it is not set; none without this.
    std::function<std::optional<std::filesystem::path>()> roaming_folder;
    // Offers the user the system's page where reading Documents is allowed.
    std::function<void()> request_documents_access;
    // Where menu commands and chords wait for the host; without one the core makes its own.
    // Shared with the agent, which stops it before the runtime.
    std::shared_ptr<core::BlockingCalls> blocking;
};

// The preset file that the last successful run read, and its modification time then.
struct PresetSource {
    std::filesystem::path path;
    uint64_t mtime_ns = 0;
    bool operator==(const PresetSource&) const = default;
};

using PresetRecords = std::map<std::string, Json, std::less<>>;

class LauncherCore final : public plugins::PluginHandler,
                           public std::enable_shared_from_this<LauncherCore> {
public:
    // Made through std::make_shared.
    LauncherCore(std::shared_ptr<plugins::BridgeState> bridge, LauncherCoreOptions options);

    // ---- the bridge's handler
    void hello(uint64_t connection_id, const Json& message) override;
    bool message(uint64_t connection_id, const Json& message) override;
    void disconnected(uint64_t connection_id) override;
    // Carries out the answer's follow-up renames before the caller sees it.
    void exec_answered(const Json& answer, std::function<void()> done) override;

    void send_get_index(uint64_t connection_id) const;
    void request_project_index(HostApp app) const;

    // Adds one to the version and tells every page.
    void bump_index_version();
    uint64_t index_version() const { return index_version_.load(); }

    // The host's lists in order, held rather than copied: a page's answer is written from them.
    struct MergedView {
        uint64_t version = 0;
        std::vector<ItemList> lists;

        size_t size() const;
        std::vector<CatalogItem> items() const;
        template <class F> void for_each(F f) const {
            for (const auto& list : lists) {
                for (const auto& item : *list) {
                    f(item);
                }
            }
        }
    };
    MergedView index_items_for_app(HostApp app) const;

    // Replaces the host's menu list unless the new one has the same ids and names.
    void set_menu_items(HostApp app, std::vector<CatalogItem> items);

    ItemList plugin_items(HostApp app) const { return plugin_items_.get(app); }
    ItemList project_items(HostApp app) const { return project_items_.get(app); }
    ItemList menu_items(HostApp app) const { return menu_items_.get(app); }
    std::optional<uint64_t> index_source(HostApp app) const;

    // Filled by the template scan and the preset index.
    void set_template_items(ItemList items);
    ItemList template_items() const;
    void set_preset_items(ItemList items);
    ItemList preset_items() const;
    // Answers the flag's value before.
    bool set_presets_denied(bool denied) { return presets_denied_.exchange(denied); }
    bool presets_denied() const { return presets_denied_.load(); }

    // The stored presets, replaced together at the end of a successful index run.
    void store_presets(ItemList items, PresetRecords records, PresetSource source);
    std::optional<PresetSource> preset_source() const;
    // A copy of the record of the preset with this match name.
    std::optional<Json> lookup_preset(std::optional<std::string_view> match_name) const;

    // One preset index run in the background (Documents, the lowest Premiere version
    // connected); nothing when the core is going or Documents cannot be found. False (and
    // logged) when the run cannot be started.
    bool spawn_preset_indexing();
    // One template scan in the background over the common folder and these. False (and
    // logged) when the scan cannot be started.
    bool spawn_template_scan(std::vector<std::filesystem::path> extra_folders);

    const LauncherCoreOptions& options() const { return options_; }
    core::BlockingCalls& blocking() const { return *options_.blocking; }

    const std::shared_ptr<plugins::BridgeState>& bridge() const { return bridge_; }

private:
    // What a connection's hello names that the background work reads: the template folders,
    // and the host and its version, which choose the preset file. A part is none until its work
    // has been started for it.
    struct HelloNames {
        std::optional<std::vector<std::filesystem::path>> folders;
        std::optional<Json> host;
    };
    std::vector<std::filesystem::path> hello_folders(uint64_t connection_id,
                                                     const Json& message) const;
    HelloNames exchange_hello_names(uint64_t connection_id, HelloNames names);
    void forget_hello_part(uint64_t connection_id, bool folders);

    void on_index(uint64_t connection_id, const Json& message);
    void on_project_index(uint64_t connection_id, const Json& message);
    bool is_preferred(uint64_t connection_id, HostApp app) const;
    void write_diagnostic(const std::string& name, const std::function<std::string()>& bytes) const;

    // The bridge holds this core as a handler, and the core the bridge: both live for the agent's
    // run (a test ends that by taking the handler away).
    std::shared_ptr<plugins::BridgeState> bridge_;
    LauncherCoreOptions options_;

    mutable std::mutex sources_lock_;
    std::array<std::optional<uint64_t>, 2> index_sources_;

    // Per connection that said hello; dropped when it goes.
    std::mutex hellos_lock_;
    std::map<uint64_t, HelloNames> hellos_;

    HostLists plugin_items_;
    HostLists project_items_;
    HostLists menu_items_;

    mutable std::mutex template_lock_;
    ItemList template_items_ = empty_item_list();
    mutable std::mutex preset_lock_;
    ItemList preset_items_ = empty_item_list();
    mutable std::mutex preset_records_lock_;
    PresetRecords preset_records_;
    mutable std::mutex preset_source_lock_;
    std::optional<PresetSource> preset_source_;

    std::atomic<uint64_t> index_version_{0};
    std::atomic<bool> presets_denied_{false};
};

// The item offered while the user's presets cannot be read.
CatalogItem allow_presets_item();

} // namespace zilk::launcher
