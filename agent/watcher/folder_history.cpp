#include "agent/watcher/folder_history.hpp"

#include "agent/watcher/folder_index.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "platform/log.hpp"

#include "base/files.hpp"
#include "base/json.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <set>

namespace zilk::watcher {

namespace {

namespace fs = std::filesystem;

bool is_path_list(std::string_view list) {
    return list.starts_with("path-");
}

// A list among the outcomes of saves, beside the records' names.
std::string list_key(const std::string& file) {
    return std::string(lists_folder) + "/" + file;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The record names of a list file's text (`{"records":[...]}`), read as it streams and no more
// than `max_list_names_read` of them: what comes after is not looked at.
class ListReader : public nlohmann::json_sax<Json> {
public:
    explicit ListReader(std::vector<std::string>& names) : names_(names) {}

    // It held more names than were read.
    bool overfull() const { return overfull_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& value) override {
        if (depth_ == 2 && records_) {
            if (read_++ == max_list_names_read) {
                overfull_ = true;
                return false;
            }
            if (is_record_name(value)) {
                names_.push_back(std::move(value));
            }
        }
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        ++depth_;
        return true;
    }
    bool key(string_t& value) override {
        if (depth_ == 1) {
            records_ = value == "records";
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::vector<std::string>& names_;
    size_t depth_ = 0;
    bool records_ = false;
    size_t read_ = 0;
    bool overfull_ = false;
};

} // namespace

// What the saver said of the index's files, and what was found on disk; shared with the saver's
// thread, which hears the outcomes. A save refused leaves on disk what was there (every file is
// saved whole, by a rename), and the saver may try it again later.
struct RecordIndex::Outcomes {
    // What a file is known to hold on disk.
    struct Held {
        uint64_t save = 0; // the number of the save that wrote it; 0: found there
        bool gone = false; // taken away
        std::optional<RecordFolder> record;
        std::shared_ptr<const std::vector<std::string>> names; // a list's
    };

    std::mutex lock;
    // By record name, or by "folders/" and a list's name.
    std::unordered_map<std::string, Held> on_disk;
    // The lists whose last write the disk refused, each logged once while it is.
    std::set<std::string> held_up;
    // The number of the last refused save of each file, until a later one is made, and the
    // error the disk gave.
    std::unordered_map<std::string, uint64_t> failed;
    std::unordered_map<std::string, std::string> refusals;
    // One refused file is being tried again, to find whether there is room.
    bool probing = false;

    void heard(const std::string& key, uint64_t number, const Result<void>& saved, Held held) {
        std::lock_guard guard(lock);
        if (!saved) {
            uint64_t& last = failed[key];
            last = std::max(last, number);
            refusals.insert_or_assign(key, saved.error());
            return;
        }
        if (auto refused = failed.find(key); refused != failed.end() && refused->second <= number) {
            failed.erase(refused);
            refusals.erase(key);
        }
        // Outcomes may come out of order (a save tried again): the newest save on disk counts.
        auto known = on_disk.find(key);
        if (known == on_disk.end() || known->second.save < number) {
            held.save = number;
            on_disk.insert_or_assign(key, std::move(held));
        }
    }
    void removed(const std::string& key, uint64_t number) {
        std::lock_guard guard(lock);
        on_disk.insert_or_assign(key, Held{number, true, std::nullopt, nullptr});
    }
    // Read from disk with nothing in line for it: on disk, unless the saver has told otherwise.
    void found(const std::string& key, Held held) {
        std::lock_guard guard(lock);
        on_disk.try_emplace(key, std::move(held));
    }
    std::optional<RecordFolder> record(const std::string& name) {
        std::lock_guard guard(lock);
        auto known = on_disk.find(name);
        if (known == on_disk.end() || known->second.gone) {
            return std::nullopt;
        }
        return known->second.record;
    }
    std::shared_ptr<const std::vector<std::string>> names(const std::string& key) {
        std::lock_guard guard(lock);
        auto known = on_disk.find(key);
        return known == on_disk.end() || known->second.gone ? nullptr : known->second.names;
    }
    bool take_failed(const std::string& key) {
        std::lock_guard guard(lock);
        refusals.erase(key);
        return failed.erase(key) > 0;
    }
    // The disk's error for the first of these files that it refuses now.
    std::optional<std::string> refusal_of(const std::vector<std::string>& keys) {
        std::lock_guard guard(lock);
        for (const std::string& key : keys) {
            if (auto found = refusals.find(key); found != refusals.end() && failed.contains(key)) {
                return found->second;
            }
        }
        return std::nullopt;
    }
    // A refused file to try again, lists first: a record needs its lists.
    std::vector<std::string> refused_files() {
        std::lock_guard guard(lock);
        std::vector<std::string> keys;
        keys.reserve(failed.size());
        for (const auto& [key, number] : failed) {
            keys.push_back(key);
        }
        std::stable_partition(keys.begin(), keys.end(), [](const std::string& key) {
            return key.starts_with(std::string(lists_folder) + "/");
        });
        return keys;
    }
    // Whether a list begins or ends being refused with this outcome.
    bool held_up_changed(const std::string& name, bool saved) {
        std::lock_guard guard(lock);
        return saved ? held_up.erase(name) > 0 : held_up.insert(name).second;
    }
    void forget_if_full() {
        // Not knowing that a file is on disk only keeps a record a while longer.
        std::lock_guard guard(lock);
        if (on_disk.size() > max_known_records) {
            on_disk.clear();
        }
        if (failed.size() > max_known_records) {
            failed.clear();
            refusals.clear();
        }
    }
};

bool is_record_name(std::string_view name) {
    // No file's name is longer on the systems the agent runs on.
    if (name.size() <= 5 || name.size() > 255 || !name.ends_with(".json") ||
        name.starts_with('.')) {
        return false;
    }
    if (!std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == '.' || c == '_' || c == '-';
        })) {
        return false;
    }
    // Windows takes these names, whatever follows the first dot, for its devices, not files of
    // the folder.
    std::string stem(name.substr(0, name.find('.')));
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    const bool numbered = stem.size() == 4 &&
                          (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
                          stem[3] <= '9';
    return !numbered && stem != "CON" && stem != "PRN" && stem != "AUX" && stem != "NUL";
}

std::vector<std::string> record_lists(const RecordFolder& folder, PathStyle style) {
    std::vector<std::string> lists;
    if (folder.identity) {
        lists.push_back(identity_list_name(*folder.identity));
    }
    lists.push_back(path_list_name(folder.settings.path, style));
    return lists;
}

std::string identity_list_name(const platform::FolderIdentity& identity) {
    return fmt::format("id-{:x}-{:x}-{:x}.json", identity.volume, identity.index_high,
                       identity.index_low);
}

std::string path_list_name(std::string_view path, PathStyle style) {
    FolderConfig at_path;
    at_path.path = std::string(path);
    return fmt::format("path-{:016x}.json", fnv1a64(folder_keys(at_path, style).path));
}

namespace {

bool is_hex_digits(std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A 64-bit number as `{:x}` writes it: lower case, no leading zero.
bool is_hex_number(std::string_view digits) {
    return !digits.empty() && digits.size() <= 16 && (digits == "0" || digits.front() != '0') &&
           is_hex_digits(digits);
}

} // namespace

bool is_list_name(std::string_view name) {
    if (!name.ends_with(".json")) {
        return false;
    }
    name.remove_suffix(5);
    if (name.starts_with("path-")) {
        name.remove_prefix(5);
        return name.size() == 16 && is_hex_digits(name);
    }
    if (!name.starts_with("id-")) {
        return false;
    }
    name.remove_prefix(3);
    for (int part = 0; part < 3; ++part) {
        const size_t end = part < 2 ? name.find('-') : name.size();
        if (end == std::string_view::npos || !is_hex_number(name.substr(0, end))) {
            return false;
        }
        name.remove_prefix(part < 2 ? end + 1 : end);
    }
    return true;
}

RecordIndex::RecordIndex(fs::path folder, PathStyle style,
                         std::shared_ptr<platform::FileSaver> saver, std::function<bool()> ending)
    : folder_(std::move(folder)), style_(style), saver_(std::move(saver)),
      ending_(std::move(ending)), outcomes_(std::make_shared<Outcomes>()) {}

RecordIndex::~RecordIndex() = default;
RecordIndex::RecordIndex(RecordIndex&&) noexcept = default;
RecordIndex& RecordIndex::operator=(RecordIndex&&) noexcept = default;

std::expected<std::string, RecordError> RecordIndex::read(const std::string& name) {
    const fs::path file = folder_ / path_from_utf8(name);
    if (auto pending = saver_->pending(file)) {
        if (!*pending) {
            return std::unexpected(RecordError{true, "it is being taken away"});
        }
        return **pending;
    }
    return read_record_text(file);
}

const RecordFolder* RecordIndex::head(const std::string& name) {
    ++lookups_;
    auto found = heads_.find(name);
    if (found == heads_.end()) {
        const fs::path file = folder_ / path_from_utf8(name);
        std::optional<RecordFolder> told;
        if (auto pending = saver_->pending(file)) {
            if (*pending) {
                told = parse_record_folder(**pending);
            }
        } else if ((told = read_record_folder(file))) {
            outcomes_->found(name, Outcomes::Held{0, false, told, nullptr});
        }
        if (told) {
            highest_ = std::max(highest_, told->order);
        }
        found = heads_.emplace(name, std::move(told)).first;
    }
    return found->second ? &*found->second : nullptr;
}

RecordIndex::List& RecordIndex::list(const std::string& file) {
    auto found = lists_.find(file);
    if (found != lists_.end()) {
        return found->second;
    }
    List loaded;
    const fs::path path = folder_ / lists_folder / file;
    std::optional<std::string> text;
    auto pending = saver_->pending(path);
    if (pending) {
        if (*pending) {
            text = **pending;
        }
    } else if (auto read = read_file_prefix(path, max_list_file_bytes + 1)) {
        text = std::move(*read);
    } else {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        loaded.no_file = fs::exists(status) && !fs::is_regular_file(status);
    }
    if (text) {
        // Read within a bound: the agent writes no more than `max_listed_records` names, so a
        // file that holds more is damaged or crafted, and costs no more than a list.
        ListReader reader(loaded.names);
        (void)Json::sax_parse(std::string_view(*text).substr(0, max_list_file_bytes), &reader);
        if (reader.overfull() || text->size() > max_list_file_bytes ||
            loaded.names.size() > max_listed_records) {
            if (overfull_said_.insert(file).second) {
                platform::write_log_line(fmt::format(
                    "watcher: the list of records {} is larger than a list is written: of the "
                    "first {} names, the newest {} are kept, and the others are found by their "
                    "own name only",
                    platform::log_text(path_to_utf8(path)), loaded.names.size(),
                    max_listed_records));
            }
            bound_names(loaded.names, {});
        }
        if (!pending) {
            outcomes_->found(
                list_key(file),
                Outcomes::Held{0, false, std::nullopt,
                               std::make_shared<const std::vector<std::string>>(loaded.names)});
        }
    }
    // Records saved before the lists were kept, found since: to be saved with the list.
    if (earlier_ && earlier_->unfolded(file)) {
        earlier_->drop(file, loaded.names);
        if (const std::vector<std::string>* more = earlier_->unfolded(file)) {
            loaded.names.insert(loaded.names.end(), more->begin(), more->end());
        }
    }
    List& named = lists_.emplace(file, std::move(loaded)).first->second;
    if (named.names.size() > 2 * max_listed_records) {
        bound(named, {});
    }
    if (earlier_) {
        absorb(file, earlier_->take(file));
    }
    return named;
}

void RecordIndex::begin_upgrade() {
    if (upgrade_begun_) {
        return;
    }
    upgrade_begun_ = true;
    const fs::path lists = folder_ / lists_folder;
    if (saver_->read(lists / upgraded_mark)) {
        // A stop between the mark and the removal leaves the earlier version's list behind. What
        // is no file there was never read nor kept, and is left as it is.
        std::error_code ec;
        if (!saver_->pending(lists / earlier_list) &&
            fs::is_regular_file(lists / earlier_list, ec)) {
            saver_->remove(lists / earlier_list);
        }
        return;
    }
    // The first start that keeps lists, or one after it that stopped before they were kept
    // whole: the records there now are found again, and what a list lacks is folded in.
    earlier_ = std::make_unique<EarlierRecords>(folder_, style_, saver_);
}

void RecordIndex::take_earlier(size_t most) {
    if (!earlier_) {
        return;
    }
    EarlierRecords::Found found = earlier_->take(most);
    highest_ = std::max(highest_, found.highest);
    for (auto& [file, names] : found.listed) {
        absorb(file, std::move(names));
    }
}

void RecordIndex::absorb(const std::string& file, std::vector<std::string> names) {
    if (names.empty()) {
        return;
    }
    if (auto cached = lists_.find(file); cached != lists_.end()) {
        // What the list names already needs no save.
        List& named = cached->second;
        {
            const std::unordered_set<std::string_view> held(named.names.begin(), named.names.end());
            std::erase_if(names, [&](const std::string& name) { return held.contains(name); });
        }
        named.names.insert(named.names.end(), names.begin(), names.end());
        if (named.names.size() > 2 * max_listed_records) {
            bound(named, {});
        }
    }
    if (!names.empty()) {
        earlier_->add(file, std::move(names),
                      [this](std::vector<std::string>& unfolded) { bound_names(unfolded, {}); });
    }
}

bool RecordIndex::wait_earlier(std::string_view path, const std::string& own) {
    if (earlier_ && !earlier_->all_found()) {
        // Records saved before they were numbered rank by when they were saved: of those, only
        // the ones written at or after the folder's own record may tell it something newer,
        // and they are found first. A numbered record is newer than all of them; a folder
        // without a record of its own waits for every one.
        std::optional<uint64_t> since;
        bool wait = true;
        if (!own.empty()) {
            const RecordFolder* mine = head(own);
            if (mine && mine->order > 0) {
                wait = false;
            } else if (auto written = platform::read_metadata(folder_ / path_from_utf8(own));
                       written && !written->is_folder) {
                since = written->mtime_ns;
            }
        }
        if (wait && !earlier_->found_since(since)) {
            if (earlier_->some_left()) {
                platform::write_log_line(fmt::format(
                    "watcher: {} waits for the records saved before records were listed",
                    platform::log_text(path)));
            }
            if (!earlier_->wait_found(since, ending_)) {
                ended_ = true;
                return false;
            }
        }
    }
    // The lists looked up take what was found for them; the others in bounded steps.
    take_earlier(max_fold_names_a_step);
    return true;
}

void RecordIndex::finish_upgrade() {
    take_earlier(max_fold_names_a_step);
    if (!earlier_ || !earlier_->folded()) {
        return;
    }
    const bool from_list = earlier_->from_earlier_list();
    const bool any = from_list || earlier_->count() > 0;
    earlier_.reset();
    if (!any) {
        mark_due_ = true;
        return;
    }
    save_mark();
    if (from_list) {
        // Taken away once the mark that stands for it is on disk.
        const fs::path lists = folder_ / lists_folder;
        saver_->remove(lists / earlier_list, {},
                       {.first = {lists / upgraded_mark}, .replaces = {}});
    }
}

void RecordIndex::save_mark() {
    mark_due_ = false;
    const fs::path lists = folder_ / lists_folder;
    // Without it, the next start finds the records again: nothing is lost.
    auto cannot = [](const std::string& error) {
        platform::write_log_line(fmt::format("watcher: cannot save the list of records {}: {}",
                                             upgraded_mark, platform::log_text(error)));
    };
    // A folder that cannot be made refuses the write, which is tried again.
    (void)create_folders(lists);
    saver_->save(lists / upgraded_mark, R"({"earlierRecords":"listed"})",
                 [cannot](const Result<void>& saved) {
                     if (!saved) {
                         cannot(saved.error());
                     }
                 });
}

void RecordIndex::probe_room() {
    if (saver_->failed_count() == 0) {
        return;
    }
    {
        std::lock_guard guard(outcomes_->lock);
        if (outcomes_->probing) {
            return;
        }
    }
    // A folder the disk would not make is made again first: its files are then written.
    (void)create_folders(folder_ / lists_folder);
    const std::string lists_prefix = list_key({});
    const std::vector<std::string> refused = outcomes_->refused_files();
    const std::set<std::string> refused_lists(
        refused.begin(), std::find_if(refused.begin(), refused.end(), [&](const std::string& key) {
            return !key.starts_with(lists_prefix);
        }));
    for (const std::string& key : refused) {
        const bool is_list = refused_lists.contains(key);
        const fs::path file =
            is_list ? folder_ / lists_folder / path_from_utf8(key.substr(lists_prefix.size()))
                    : folder_ / path_from_utf8(key);
        auto bytes = saver_->pending(file);
        const RecordFolder* record = is_list ? nullptr : head(key);
        if (!bytes || !*bytes || (!is_list && !record)) {
            continue; // written or taken away since, or a record that tells no folder
        }
        platform::FileSaver::SaveOrder order;
        if (record) {
            const std::vector<std::string> lists = record_lists(*record, style_);
            if (std::any_of(lists.begin(), lists.end(), [&](const std::string& list) {
                    return refused_lists.contains(list_key(list));
                })) {
                continue; // refused with its lists, which are tried instead
            }
            for (const std::string& list : lists) {
                order.first.push_back(folder_ / lists_folder / list);
            }
        }
        {
            std::lock_guard guard(outcomes_->lock);
            outcomes_->probing = true;
        }
        // Its own callers hear the outcome too. Once it is written, there is room for the rest.
        saver_->save(
            file, std::string(**bytes),
            [outcomes = outcomes_,
             saver = std::weak_ptr<platform::FileSaver>(saver_)](const Result<void>& saved) {
                {
                    std::lock_guard guard(outcomes->lock);
                    outcomes->probing = false;
                }
                if (auto held = saver.lock(); held && saved) {
                    held->retry_failed();
                }
            },
            platform::FileSaver::Room::never_wait, order);
        return;
    }
    // None that this index knows of: every one is tried.
    saver_->retry_failed();
}

bool RecordIndex::keep_up() {
    begin_upgrade();
    forget_if_full();
    take_earlier(max_fold_names_a_step);
    // Each list holds twice the bound at most between folds: a step looks up a bounded number
    // of records, however many names `earlier.json` holds.
    for (size_t names = 0; earlier_ && names < max_fold_names_a_step;) {
        std::optional<std::string> file = earlier_->next_to_fold();
        if (!file) {
            break;
        }
        List& named = list(*file);
        if (earlier_ && earlier_->unfolded(*file)) {
            if (named.no_file) {
                // No save could put it there: waiting for one would hold the upgrade for good.
                earlier_->set_aside(*file);
            } else {
                bound(named, {});
                save_list(*file, named);
            }
        }
        names += std::max<size_t>(named.names.size(), 1);
    }
    finish_upgrade();
    return !earlier_;
}

std::vector<std::pair<std::string, const RecordFolder*>>
RecordIndex::of_folder(std::string_view path,
                       const std::optional<platform::FolderIdentity>& identity,
                       const std::string& own) {
    begin_upgrade();
    forget_if_full();
    if (ended_ || !wait_earlier(path, own)) {
        return {};
    }
    std::vector<std::string> names;
    if (identity) {
        const List& by_identity = list(identity_list_name(*identity));
        names = by_identity.names;
    }
    const List& by_path = list(path_list_name(path, style_));
    names.insert(names.end(), by_path.names.begin(), by_path.names.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    FolderConfig at_path;
    at_path.path = std::string(path);
    const std::string path_key = folder_keys(at_path, style_).path;
    std::vector<std::pair<std::string, const RecordFolder*>> out;
    out.reserve(names.size());
    for (std::string& name : names) {
        const RecordFolder* told = head(name);
        // A list names what was saved for it; a record saved again for another folder since, or
        // one that has gone, is not this folder's.
        if (!told || !((identity && told->identity == identity) ||
                       folder_keys(told->settings, style_).path == path_key)) {
            continue;
        }
        out.emplace_back(std::move(name), told);
    }
    return out;
}

const RecordFolder* RecordIndex::find(const std::string& name) {
    begin_upgrade();
    return head(name);
}

void RecordIndex::save(const std::string& name, const RecordFolder& folder, std::string text,
                       const std::function<bool(const std::string&)>& live,
                       platform::FileSaver::Done done) {
    if (ended_) {
        return;
    }
    begin_upgrade();
    forget_if_full();
    finish_upgrade();
    if (mark_due_) {
        save_mark();
    }
    heads_.insert_or_assign(name, folder);
    highest_ = std::max(highest_, folder.order);
    for (const std::string& file : record_lists(folder, style_)) {
        List& named = list(file);
        const bool listed = holds(named.names, name);
        const bool failed = take_failed(list_key(file));
        if (!listed) {
            named.names.push_back(name);
        }
        if (!listed || failed) {
            prune(file, named, name, live);
            save_list(file, named);
        }
    }
    // A folder that cannot be made refuses the write, which is tried again: what tells of the
    // record waits for it as for any refused write.
    (void)create_folders(folder_);
    const uint64_t number = ++asked_;
    // The lists that name it are on disk before it is: no record on disk that its folder cannot
    // find.
    std::vector<fs::path> lists;
    for (const std::string& file : record_lists(folder, style_)) {
        lists.push_back(folder_ / lists_folder / file);
    }
    std::vector<fs::path> needless = not_worth_writing(name, folder, live);
    std::vector<std::string> list_keys;
    for (const std::string& file : record_lists(folder, style_)) {
        list_keys.push_back(list_key(file));
    }
    saver_->save(
        folder_ / path_from_utf8(name), std::move(text),
        [outcomes = outcomes_, name, number, folder, list_keys = std::move(list_keys),
         done = std::move(done)](const Result<void>& saved) {
            outcomes->heard(name, number, saved, Outcomes::Held{0, false, folder, nullptr});
            if (!done) {
                return;
            }
            // A record refused because a list it needs was refused: the list's callers were told
            // first, and the disk's own error is theirs.
            std::optional<std::string> error;
            if (!saved) {
                error = outcomes->refusal_of(list_keys);
            }
            done(error ? Result<void>(fail(std::move(*error))) : saved);
        },
        platform::FileSaver::Room::wait,
        {.first = std::move(lists), .replaces = needless, .every_outcome = true});
    for (const fs::path& file : needless) {
        heads_.erase(path_to_utf8(file.filename())); // read again as it is now
    }
}

std::vector<fs::path>
RecordIndex::not_worth_writing(const std::string& name, const RecordFolder& folder,
                               const std::function<bool(const std::string&)>& live) {
    // A record of the same path and view that is still to be written and that no watched folder
    // keeps: this newer one tells all of it. A peer that gives a folder other settle times again
    // and again so leaves one record of it in line, not one for each.
    std::vector<fs::path> needless;
    const std::string path_key = folder_keys(folder.settings, style_).path;
    for (const std::string& other : list(path_list_name(folder.settings.path, style_)).names) {
        if (other == name || live(other)) {
            continue;
        }
        const fs::path file = folder_ / path_from_utf8(other);
        auto to_be = saver_->pending(file);
        if (!to_be || !*to_be) {
            continue; // on disk, or being taken away
        }
        const RecordFolder* old = head(other);
        if (old && tells_all_of(folder, *old) && same_view(folder.settings, old->settings) &&
            folder_keys(old->settings, style_).path == path_key) {
            needless.push_back(file);
        }
    }
    return needless;
}

bool RecordIndex::take_failed(const std::string& name) {
    return outcomes_->take_failed(name);
}

void RecordIndex::save_list(const std::string& file, List& named) {
    const fs::path lists = folder_ / lists_folder;
    const std::string key = list_key(file);
    const uint64_t number = ++asked_;
    // Names of records saved before the lists were kept go with it: the folding hears how.
    platform::FileSaver::Done folding =
        earlier_ && earlier_->unfolded(file) ? earlier_->fold(file) : nullptr;
    // A folder that cannot be made refuses the write, which is tried again.
    (void)create_folders(lists);
    auto names = std::make_shared<const std::vector<std::string>>(named.names);
    Json doc = {{"records", *names}};
    saver_->save(
        lists / file, to_compact_json(doc),
        [outcomes = outcomes_, key, file, number, names,
         folding = std::move(folding)](const Result<void>& saved) {
            outcomes->heard(key, number, saved, Outcomes::Held{0, false, std::nullopt, names});
            if (folding) {
                folding(saved);
            }
            // Said once while the disk refuses it: it is tried again.
            if (outcomes->held_up_changed(key, static_cast<bool>(saved)) && !saved) {
                platform::write_log_line(
                    fmt::format("watcher: cannot save the list of records {}: {}", file,
                                platform::log_text(saved.error())));
            }
        },
        platform::FileSaver::Room::wait, {.every_outcome = true});
}

void RecordIndex::prune(const std::string& file, List& named, const std::string& keep,
                        const std::function<bool(const std::string&)>& live) {
    // Names of records that are gone, or that tell no folder, are left out.
    std::erase_if(named.names,
                  [&](const std::string& name) { return name != keep && head(name) == nullptr; });
    if (is_path_list(file)) {
        // A record of this path that a newer record of the same path and view tells all of is
        // taken away, once the saver has said that the newer one is on disk and that this list
        // names it there: a folder with the older one's settings, at any later start, finds the
        // newer one through this list and takes its history, which holds its files. A save in
        // line, or refused, proves nothing.
        const std::shared_ptr<const std::vector<std::string>> listed =
            outcomes_->names(list_key(file));
        std::vector<std::string> superseded;
        for (const std::string& name : named.names) {
            if (!listed || name == keep || live(name) ||
                saver_->pending(folder_ / path_from_utf8(name))) {
                continue;
            }
            const RecordFolder& old = *head(name);
            const std::string old_path = folder_keys(old.settings, style_).path;
            for (const std::string& other : named.names) {
                if (other == name || !holds(*listed, other)) {
                    continue;
                }
                const std::optional<RecordFolder> newer = outcomes_->record(other);
                if (newer && tells_all_of(*newer, old) &&
                    same_view(newer->settings, old.settings) &&
                    folder_keys(newer->settings, style_).path == old_path) {
                    superseded.push_back(name);
                    break;
                }
            }
        }
        for (const std::string& name : superseded) {
            std::erase(named.names, name);
            heads_.erase(name);
            outcomes_->removed(name, ++asked_);
            saver_->remove(folder_ / path_from_utf8(name));
        }
    }
    bound(named, keep);
}

void RecordIndex::bound(List& named, const std::string& keep) {
    bound_names(named.names, keep);
}

void RecordIndex::bound_names(std::vector<std::string>& names, const std::string& keep) {
    // Past the bound, the oldest are found by their own names only; a name that tells no folder
    // goes first.
    keep_newest(
        names, max_listed_records, keep,
        [](const std::string& name) -> const std::string& { return name; },
        [&](const std::string& name) { return rank_of(head(name)); });
}

void RecordIndex::forget_if_full() {
    // Everything here can be read again: the lists and records as they are to be.
    if (heads_.size() > max_known_records || lists_.size() > max_known_records) {
        heads_.clear();
        lists_.clear();
    }
    if (overfull_said_.size() > max_known_records) {
        overfull_said_.clear();
    }
    outcomes_->forget_if_full();
}

bool same_view(const FolderConfig& a, const FolderConfig& b) {
    return a.subfolders == b.subfolders && a.extensions == b.extensions &&
           a.ignore_folders == b.ignore_folders && a.ignore_files == b.ignore_files &&
           a.skip_list == b.skip_list;
}

bool tells_all_of(const RecordFolder& newer, const RecordFolder& older) {
    return newer.settling == 0 && listed_later(newer, older);
}

Snapshot merge_history(std::span<const HistorySource> oldest_first, const FileFilter& filter,
                       bool subfolders, std::vector<std::string>* settling) {
    Snapshot out;
    std::set<std::string> unrecorded;
    for (const HistorySource& source : oldest_first) {
        const auto& files = source.snapshot->files;
        const auto seen_settling = [&](const std::string& path) {
            return std::binary_search(source.settling.begin(), source.settling.end(), path);
        };
        const auto takes = [&](const std::string& path) {
            return source.same_view || in_view(*source.filter, source.subfolders, path);
        };
        // What this source takes, and neither holds nor saw settling, was not there by its time.
        std::erase_if(out.files, [&](const auto& file) {
            return !files.contains(file.first) && takes(file.first) && !seen_settling(file.first);
        });
        std::erase_if(unrecorded,
                      [&](const std::string& path) { return takes(path) && !seen_settling(path); });
        for (const auto& [path, entry] : files) {
            if (source.same_view || in_view(filter, subfolders, path)) {
                out.files.insert_or_assign(path, entry);
            }
        }
        if (settling) {
            for (const std::string& path : source.settling) {
                if (!files.contains(path) &&
                    (source.same_view || in_view(filter, subfolders, path))) {
                    unrecorded.insert(path);
                }
            }
        }
        out.renames.insert(out.renames.end(), source.snapshot->renames.begin(),
                           source.snapshot->renames.end());
    }
    std::stable_sort(out.renames.begin(), out.renames.end(),
                     [](const Rename& a, const Rename& b) { return a.at < b.at; });
    // The same rename told by two sources is one.
    std::deque<Rename> renames;
    for (Rename& rename : out.renames) {
        bool told = false;
        for (auto r = renames.rbegin(); r != renames.rend() && r->at == rename.at && !told; ++r) {
            told = r->from == rename.from && r->to == rename.to;
        }
        if (!told) {
            renames.push_back(std::move(rename));
        }
    }
    while (renames.size() > max_renames) {
        renames.pop_front();
    }
    out.renames = std::move(renames);
    if (settling) {
        settling->clear();
        for (const std::string& path : unrecorded) {
            if (!out.files.contains(path)) {
                settling->push_back(path);
            }
        }
    }
    return out;
}

} // namespace zilk::watcher
