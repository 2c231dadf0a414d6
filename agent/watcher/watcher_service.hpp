#pragma once
// The watcher service: one thread owns every watched folder, the projects that subscribe to
// them and the path context, and handles the commands of its channel between ticks. Nothing
// here takes a lock; what the service reaches outside itself comes through WatcherContext.
#include "agent/watcher/folder_config.hpp"
#include "agent/watcher/folder_history.hpp"
#include "agent/watcher/folder_index.hpp"
#include "agent/watcher/folder_pass.hpp"
#include "agent/watcher/path_context.hpp"
#include "agent/watcher/scan_error_log.hpp"
#include "agent/watcher/watcher_commands.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_events.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zilk::core {
class SettingsStore;
}

namespace zilk::watcher {

inline constexpr std::string_view watcher_product = "zilk.watcher";

// Far above what a real project watches, or a host opens; they stop a local program that says
// it is the plug-in from making folders, snapshots and change-event watches, or keeping projects,
// without end.
struct WatcherLimits {
    size_t folders_per_connection = 1000;
    size_t folders_in_all = 4000;
    size_t projects_per_connection = 100;
    size_t projects_in_all = 400;
};

// The line of the records' saver. Its writers (threads that mostly wait on a flush) put a
// project's first meeting, a record and its two lists per folder, each flushed, on disk far
// sooner than one file after the other, so that its catch-ups, which wait for the baselines, go
// out soon, and a quit amid it ends well before the installer's patience does. Its places hold
// the records and lists of the most folders the agent watches, a folder's record one place
// however often it changes, so the service's thread waits for room only when a peer floods it
// with new folders faster than the disk takes them.
inline constexpr platform::FileSaverLimits record_saver_limits{
    .files = 16384, .writers = 16, .name = "records"};
// How often the disk is tried again while it refuses records: one refused file at a time, and
// every one once that is written, so that they are written within a second of there being room.
inline constexpr std::chrono::milliseconds retry_interval{500};

using LiveEventsStart = std::function<Result<std::unique_ptr<platform::FolderEvents>>(
    const std::filesystem::path& folder, bool recursive, std::function<void()> on_event)>;

// Everything the service reaches outside its own state. The agent fills it with the real
// parts; tests with their own.
struct WatcherContext {
    // Shared: a test keeps the fake clock it moves on.
    std::shared_ptr<Clock> clock;
    std::function<uint64_t()> wall_seconds;
    std::function<void(uint64_t connection, const Json& message)> send;
    std::function<void(std::optional<std::string> line)> set_status;
    // The agent's one store, shared with everything else that reads or saves settings.
    std::shared_ptr<core::SettingsStore> settings;
    EnvironmentLookup environment;
    FolderProbe is_folder;
    LiveEventsStart start_live;
    // Where the watched folders' records are kept, one file per local folder and settings.
    std::filesystem::path snapshot_folder;
    // Saves the records, so that the service's thread never waits on a disk; none in tests that
    // want them saved on the service's thread.
    std::shared_ptr<platform::FileSaver> saver;
    // What a located folder is, whatever path reaches it; none where the system cannot say.
    std::function<Result<platform::FolderIdentity>(const std::filesystem::path&)> folder_identity =
        platform::folder_identity;
    PathStyle style = native_path_style();
    WatcherLimits limits;
    // How a pass opens the files it reads.
    std::function<std::expected<platform::SharedReadFile, platform::FileError>(
        const std::filesystem::path&)>
        open_file = platform::SharedReadFile::open;
};

enum class RoleKind { import, paused, elsewhere };
struct SubscriptionRole {
    RoleKind kind = RoleKind::import;
    std::string imported_by; // for elsewhere
};

struct FolderSubscription {
    std::string project;
    std::string folder_id;
    std::string project_name;
    std::vector<std::string> last_dirs;
    std::optional<std::string> production_root;
    Json last_state; // null until one is sent
    std::string resolved_by;
    uint64_t connection = 0;
    uint64_t last_sync = 0;
    uint64_t only_new_since = 0;
    bool paused = false;
    bool caught_up = false;
    // The files (size, last-write time) that this folder of the project was offered while the
    // project watched the same local folder under other settings or by another path, and that
    // this watched folder has not recorded yet. Neither the catch-up nor a pass offers them
    // again while they stay as they were.
    std::map<std::string, std::pair<uint64_t, uint64_t>> offered;
};

// A message to a connection in line behind others or behind the record it tells of.
struct WaitingMessage {
    Json message;
    // Its project and folder: the messages of one keep their order; none for an answer, which
    // goes after every message before it.
    std::string lane;
    uint64_t number = 0; // its place among the connection's messages
    bool ready = false;  // its record is on disk, or it need not wait for one
};

// Whether a record of a local folder is on disk, whichever of its watched folders (its settings,
// the path that reached it) wrote it: shared by the watched folders of one local folder, under
// the lock of WaitingSends.
struct LocalRecord {
    bool on_disk = false;
};

// What the messages of a watched folder that tell what its record holds wait for, shared with
// the saver's writers, under the lock of WaitingSends. While a record of the local folder is on
// disk, a message waits for the folder's record that holds what it tells: a kill meanwhile would
// make a start take its history from a record without it, and offer it again. While none is, a
// start takes a baseline or offers every file anew, so a message that waited would only be lost:
// once the disk refuses the folder's record, what waits for it goes, and what comes goes at once,
// until a newer record of the folder is put in line.
struct RecordGate {
    // A record of the local folder is on disk: this folder's own, written, one its history was
    // read from, or one another watched folder of the same local folder wrote.
    std::shared_ptr<LocalRecord> local = std::make_shared<LocalRecord>();
    // No record is, and the last write of the folder's record was refused with none asked since.
    bool open = false;
    // The disk's refusal of the folder's first record was logged; its refusal of a record while
    // another was on disk was logged, and not yet that the record is saved.
    bool gap_told = false;
    bool refusal_told = false;
    // The messages, by connection, that wait for a write of the record while none is on disk.
    std::vector<std::pair<uint64_t, std::weak_ptr<WaitingMessage>>> held;
};

struct WatchedFolder {
    std::unique_ptr<platform::FolderEvents> live;
    FolderConfig settings;
    // The folder's identity on its volume when it was made, where the system gave one.
    std::optional<platform::FolderIdentity> identity;
    std::filesystem::path snapshot_file;
    std::vector<FolderSubscription> subscriptions;
    std::optional<Scanner> scanner;
    std::optional<std::string> error;
    ScanErrorLog scan_errors;
    MonotonicTime next_pass{};
    uint64_t settling = 0;
    bool gone = false;
    uint64_t key = 0;
    bool dirty = true;
    bool settling_last_pass = false;
    // The folder has a history: a snapshot read from its file, a baseline taken, or a pass that
    // listed it. Only a folder without one takes an `onlyNewSince` baseline, so files first seen
    // after that are never made older than it, whatever messages come later.
    bool has_history = false;
    // What the folder's record on disk (or in the saver's line) tells, as record_content_hash
    // gives it, when that is known: a save that would write the same is not made.
    std::optional<uint64_t> written;
    // The number of the newest record when the folder was last listed (when it was made: when its
    // history's newest source was), which its record tells beside its own number.
    uint64_t listed = 0;
    // Until its first pass, the files its history's sources saw settling, which its record tells
    // on as settling: it has not looked at them itself yet.
    std::vector<std::string> settling_in_history;
    // Its record as last put in line (or found on disk) holds what its snapshot holds.
    bool record_current = false;
    std::shared_ptr<RecordGate> gate = std::make_shared<RecordGate>();
};

// The messages to each connection that wait for the records they tell of, and those behind them,
// in order; shared with the saver's writers, which send them once they may go.
struct WaitingSends {
    using Message = WaitingMessage;
    struct Line {
        // The messages not sent yet of each lane, oldest first, and the answers.
        std::map<std::string, std::deque<std::shared_ptr<Message>>> lanes;
        std::deque<std::shared_ptr<Message>> answers;
        // The numbers of the lanes' messages not sent yet: an answer goes once all before it have.
        std::set<uint64_t> unsent;
        // Lanes whose first message is ready but waits for an answer before it.
        std::set<std::string> behind_answer;
        uint64_t next = 0;
        bool sending = false; // a thread sends this connection's ready messages
        // Lanes told of since the sending thread last looked.
        std::set<std::string> changed;
    };
    std::mutex lock;
    std::map<uint64_t, Line> of_connection;
};

struct WatcherService {
    WatcherService(WatcherContext context, WatcherSender sender);

    WatcherContext context;
    WatcherSender sender;
    // In the order they were made: by key.
    std::vector<WatchedFolder> folders;
    FolderIndex folder_index;
    // The records on disk by the local folder each was saved for.
    RecordIndex records;
    // The records found unreadable, each logged once.
    std::set<std::string> unreadable_records;
    PathContext paths;
    std::optional<std::string> status_line;
    std::map<std::pair<uint64_t, std::string>, Json> stored_messages;
    // The keys of the folders each project subscribes to, once per subscription.
    std::map<std::pair<uint64_t, std::string>, std::vector<uint64_t>> project_folders;
    std::shared_ptr<WaitingSends> waiting_sends = std::make_shared<WaitingSends>();
    uint64_t next_key = 1;
    bool paused_all = false;
    // When the records the disk refused are tried again next: there may be room by then.
    MonotonicTime next_retry{};
};

// ---- commands
void handle_watcher_command(WatcherService& service, WatcherCommand command);
void reload_path_context(WatcherService& service);

// ---- the thread's body: handles commands and ticks until the channel closes.
void run_watcher_service(std::shared_ptr<WatcherChannel> channel, WatcherContext context);

} // namespace zilk::watcher
