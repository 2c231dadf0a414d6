#include "agent/watcher/earlier_records.hpp"

#include "agent/watcher/folder_history.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/threads.hpp"
#include "platform/file_system.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <set>

namespace zilk::watcher {

namespace fs = std::filesystem;

struct EarlierRecords::Shared {
    fs::path folder;
    PathStyle style = PathStyle::posix;
    std::shared_ptr<platform::FileSaver> saver;
    bool from_earlier_list = false;

    mutable std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    // Found and not taken yet.
    Found found;
    // The last-write time of the next record to be read: every record written later has been
    // found. None once every record has been.
    std::optional<uint64_t> next_written = std::numeric_limits<uint64_t>::max();
    size_t count = 0;
    bool listed = false; // the folder's records are known
    // Saves of lists with folded names: not heard of yet, and failed at their last outcome.
    size_t in_line = 0;
    size_t failing = 0;
    // Every (list, record) found so far, from the listing thread: what `earlier.json` keeps for
    // a start that comes before they are all folded.
    std::vector<std::pair<std::string, std::string>> all;
    bool wrote_list = false;
};

namespace {

// Moves what was found to what waits to be taken.
void publish(EarlierRecords::Found& into, EarlierRecords::Found& from) {
    if (into.listed.empty()) {
        into.listed = std::move(from.listed);
    } else {
        into.listed.insert(into.listed.end(), std::make_move_iterator(from.listed.begin()),
                           std::make_move_iterator(from.listed.end()));
    }
    into.highest = std::max(into.highest, from.highest);
    from = {};
}

// Where a listing stopped: the last-write time and name of the first record it did not read,
// in its order (the most recently written first).
using Place = std::pair<uint64_t, std::string>;

bool before_place(uint64_t written, const std::string& name, const Place& place) {
    return written != place.first ? written > place.first : name < place.second;
}

// What `earlier.json` holds: which lists name which records, and where the listing that kept it
// stopped, when it did. Read as it streams, since it may name a million records.
struct Kept {
    std::vector<std::pair<std::string, std::string>> listed;
    std::optional<Place> through;
};

class KeptReader : public nlohmann::json_sax<Json> {
public:
    explicit KeptReader(Kept& kept) : kept_(kept) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t value) override {
        if (depth_ == 2 && in_through_ && key_ == "written") {
            written_ = value;
        }
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& value) override {
        if (depth_ == 2 && in_array_ && list_.ends_with(".json") && !list_.starts_with('.') &&
            is_record_name(value)) {
            kept_.listed.emplace_back(list_, std::move(value));
        } else if (depth_ == 2 && in_through_ && key_ == "name") {
            name_ = std::move(value);
        }
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        in_through_ = ++depth_ == 2 && list_ == "through";
        return true;
    }
    bool key(string_t& value) override {
        (depth_ == 1 ? list_ : key_) = std::move(value);
        return true;
    }
    bool end_object() override {
        if (depth_-- == 2 && in_through_ && written_ && name_) {
            kept_.through = Place{*written_, *name_};
        }
        in_through_ = false;
        return true;
    }
    bool start_array(std::size_t) override {
        in_array_ = ++depth_ == 2;
        return true;
    }
    bool end_array() override {
        --depth_;
        in_array_ = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    Kept& kept_;
    int depth_ = 0;
    std::string list_;
    std::string key_;
    bool in_array_ = false;
    bool in_through_ = false;
    std::optional<uint64_t> written_;
    std::optional<std::string> name_;
};

// What `earlier.json` holds, as it is to be; nothing when it cannot be read whole.
std::optional<Kept> read_kept(EarlierRecords::Shared& s) {
    auto text = s.saver->read(s.folder / lists_folder / earlier_list);
    if (!text || text->empty() || text->front() != '{') {
        return std::nullopt;
    }
    Kept kept;
    KeptReader reader(kept);
    if (!Json::sax_parse(*text, &reader)) {
        return std::nullopt;
    }
    return kept;
}

// Keeps what was found in `earlier.json`, through the saver: for a start that comes before every
// name is folded into its lists, which then reads this file instead of every record, and goes on
// listing from `through` when the listing had not ended. `earlier` is what the file held when
// this start went on from it.
void keep_found(EarlierRecords::Shared& s, std::vector<std::pair<std::string, std::string>> earlier,
                const std::optional<Place>& through) {
    std::vector<std::pair<std::string, std::string>> all = std::move(earlier);
    all.insert(all.end(), s.all.begin(), s.all.end());
    std::sort(all.begin(), all.end());
    std::string text = "{";
    for (size_t i = 0; i < all.size(); ++i) {
        const bool first_of_list = i == 0 || all[i].first != all[i - 1].first;
        if (first_of_list) {
            text += (i == 0 ? "" : "],") + Json(all[i].first).dump() + ":[";
        } else {
            text += ',';
        }
        text += Json(all[i].second).dump();
    }
    text += all.empty() ? "" : "]";
    if (through) {
        text += fmt::format("{}\"through\":{{\"written\":{},\"name\":{}}}", all.empty() ? "" : ",",
                            through->first, Json(through->second).dump());
    }
    text += '}';
    const fs::path lists = s.folder / lists_folder;
    (void)create_folders(lists); // one that cannot be made refuses the save, tried again
    s.saver->save(lists / earlier_list, std::move(text));
    std::lock_guard held(s.lock);
    s.wrote_list = true;
}

} // namespace

EarlierRecords::EarlierRecords(fs::path folder, PathStyle style,
                               std::shared_ptr<platform::FileSaver> saver)
    : shared_(std::make_shared<Shared>()) {
    Shared& s = *shared_;
    s.folder = std::move(folder);
    s.style = style;
    s.saver = std::move(saver);
    const fs::path earlier = s.folder / lists_folder / earlier_list;
    std::error_code ec;
    if (auto pending = s.saver->pending(earlier)) {
        s.from_earlier_list = *pending != nullptr;
    } else {
        s.from_earlier_list = fs::exists(earlier, ec);
    }
    auto started = start_thread([shared = shared_] { run(*shared); });
    if (!started) {
        // Found on this thread instead, as before there was a thread for it.
        platform::write_log_line("watcher: cannot list the records on a thread of their own: " +
                                 platform::log_text(started.error()));
        run(s);
        return;
    }
    thread_ = std::move(*started);
}

EarlierRecords::~EarlierRecords() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void EarlierRecords::stop() {
    std::lock_guard held(shared_->lock);
    shared_->stopping = true;
}

void EarlierRecords::run(Shared& s) {
    // Where an earlier start's listing stopped, when it kept what it had found.
    std::optional<Place> resume;
    size_t count = 0;
    if (s.from_earlier_list) {
        // Kept by an earlier version or start: which lists name which of them, and where its
        // listing stopped if it did not end. One that cannot be read is done without: the
        // records are found again instead.
        if (std::optional<Kept> kept = read_kept(s)) {
            std::set<std::string_view> names;
            for (const auto& [list, name] : kept->listed) {
                names.insert(name);
            }
            count = names.size();
            resume = kept->through;
            Found found;
            found.listed = std::move(kept->listed);
            std::lock_guard held(s.lock);
            s.count = count;
            publish(s.found, found);
            if (!resume) {
                s.next_written.reset();
                s.changed.notify_all();
                return;
            }
            // Every record written after it was found then, or saved since with its lists.
            s.next_written = resume->first;
            s.changed.notify_all();
        }
    }
    // What a kept file held, when this start goes on from it and must keep it again.
    auto earlier = [&] {
        std::optional<Kept> kept = resume ? read_kept(s) : std::nullopt;
        return kept ? std::move(kept->listed) : std::vector<std::pair<std::string, std::string>>{};
    };

    std::vector<std::pair<uint64_t, std::string>> records; // (last written, name)
    if (auto listing = platform::list_folder(s.folder)) {
        for (platform::FolderEntry& entry : listing->entries) {
            if (is_record_name(entry.name) && entry.metadata && !entry.metadata->is_folder) {
                records.emplace_back(entry.metadata->mtime_ns, std::move(entry.name));
            }
        }
    }
    // The most recently written first: a folder met meanwhile waits only for the records that
    // may be newer than its own.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (resume) {
        std::erase_if(records, [&](const auto& record) {
            return before_place(record.first, record.second, *resume);
        });
    }
    if (records.size() > max_earlier_records) {
        platform::write_log_line(
            fmt::format("watcher: more than {} records; the others are found by their own name "
                        "only",
                        max_earlier_records));
        records.resize(max_earlier_records);
    }
    {
        std::lock_guard held(s.lock);
        s.listed = true;
    }
    Found found;
    for (size_t i = 0; i < records.size(); ++i) {
        const fs::path file = s.folder / path_from_utf8(records[i].second);
        std::optional<RecordFolder> told;
        if (auto pending = s.saver->pending(file)) {
            if (*pending) {
                told = parse_record_folder(**pending);
            }
        } else {
            told = read_record_folder(file);
        }
        if (told) {
            ++count;
            found.highest = std::max(found.highest, told->order);
            for (std::string& list : record_lists(*told, s.style)) {
                s.all.emplace_back(list, records[i].second);
                found.listed.emplace_back(std::move(list), records[i].second);
            }
        }
        std::unique_lock held(s.lock);
        if (s.stopping && i + 1 < records.size()) {
            held.unlock();
            // The agent ends first: the next start goes on from here.
            if (resume || !s.all.empty()) {
                keep_found(s, earlier(), records[i + 1]);
            }
            return;
        }
        s.count = count;
        publish(s.found, found);
        if (i + 1 < records.size()) {
            s.next_written = records[i + 1].first;
            s.changed.notify_all();
        }
    }
    if (count > 0) {
        platform::write_log_line(
            fmt::format("watcher: listed {} record(s) saved before records were listed", count));
        // Kept before the listing counts as ended, so that the file is in line before its
        // removal once everything is folded.
        keep_found(s, earlier(), std::nullopt);
    }
    std::lock_guard held(s.lock);
    s.all = {};
    s.next_written.reset();
    s.changed.notify_all();
}

EarlierRecords::Found EarlierRecords::take() {
    std::lock_guard held(shared_->lock);
    return std::exchange(shared_->found, Found{});
}

namespace {

bool covers(const std::optional<uint64_t>& next_written, const std::optional<uint64_t>& since) {
    return !next_written || (since && *next_written < *since);
}

} // namespace

bool EarlierRecords::found_since(std::optional<uint64_t> since) const {
    std::lock_guard held(shared_->lock);
    return covers(shared_->next_written, since);
}

bool EarlierRecords::wait_found(std::optional<uint64_t> since,
                                const std::function<bool()>& ending) {
    Shared& s = *shared_;
    std::unique_lock held(s.lock);
    // Looks at `ending` now and then: the channel that ends the agent cannot wake this.
    while (!s.changed.wait_for(held, std::chrono::milliseconds(100),
                               [&] { return covers(s.next_written, since); })) {
        if (ending && ending()) {
            return false;
        }
    }
    return true;
}

bool EarlierRecords::all_found() const {
    std::lock_guard held(shared_->lock);
    return !shared_->next_written;
}

bool EarlierRecords::some_left() const {
    std::lock_guard held(shared_->lock);
    return shared_->listed && shared_->next_written;
}

size_t EarlierRecords::count() const {
    std::lock_guard held(shared_->lock);
    return shared_->count;
}

bool EarlierRecords::from_earlier_list() const {
    std::lock_guard held(shared_->lock);
    return shared_->from_earlier_list || shared_->wrote_list;
}

const std::vector<std::string>* EarlierRecords::unfolded(const std::string& list) const {
    auto found = unfolded_.find(list);
    return found == unfolded_.end() ? nullptr : &found->second;
}

void EarlierRecords::add(const std::string& list, const std::string& name) {
    std::vector<std::string>& names = unfolded_[list];
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
    }
}

void EarlierRecords::drop(const std::string& list, const std::vector<std::string>& held) {
    auto found = unfolded_.find(list);
    if (found == unfolded_.end()) {
        return;
    }
    std::erase_if(found->second, [&](const std::string& name) {
        return std::find(held.begin(), held.end(), name) != held.end();
    });
    if (found->second.empty()) {
        unfolded_.erase(found);
    }
}

platform::FileSaver::Done EarlierRecords::fold(const std::string& list) {
    unfolded_.erase(list);
    {
        std::lock_guard held(shared_->lock);
        ++shared_->in_line;
    }
    // A save refused and then made after all (the saver tries again) counts as made.
    enum class Heard { nothing, made, refused };
    auto heard = std::make_shared<Heard>(Heard::nothing);
    return [shared = shared_, heard](const Result<void>& saved) {
        std::lock_guard held(shared->lock);
        if (*heard == Heard::nothing) {
            --shared->in_line;
        } else if (*heard == Heard::refused) {
            --shared->failing;
        }
        *heard = saved ? Heard::made : Heard::refused;
        if (!saved) {
            ++shared->failing;
        }
    };
}

std::optional<std::string> EarlierRecords::next_to_fold() const {
    if (unfolded_.empty()) {
        return std::nullopt;
    }
    std::lock_guard held(shared_->lock);
    // While the disk refuses them, no more are put in line: they are listed again at the next
    // start, and meanwhile found here.
    if (shared_->failing > 0 || shared_->in_line >= max_folds_in_line) {
        return std::nullopt;
    }
    return unfolded_.begin()->first;
}

bool EarlierRecords::folded() const {
    std::lock_guard held(shared_->lock);
    return !shared_->next_written && shared_->found.listed.empty() && unfolded_.empty() &&
           shared_->in_line == 0 && shared_->failing == 0;
}

bool EarlierRecords::failed() const {
    std::lock_guard held(shared_->lock);
    return shared_->failing > 0;
}

} // namespace zilk::watcher
