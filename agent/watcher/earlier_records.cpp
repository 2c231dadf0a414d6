#include "agent/watcher/earlier_records.hpp"

#include "agent/watcher/folder_history.hpp"
#include "agent/watcher/json_pieces.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/threads.hpp"
#include "platform/file_system.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <unordered_set>

namespace zilk::watcher {

namespace fs = std::filesystem;

namespace {

// What a record tells of its folder as the record is to be: in the saver's line, else on disk.
std::optional<RecordFolder> folder_as_it_is_to_be(const platform::FileSaver& saver,
                                                  const fs::path& file) {
    if (auto pending = saver.pending(file)) {
        return *pending ? parse_record_folder(**pending) : std::nullopt;
    }
    return read_record_folder(file);
}

// A name found for a list, with where its record stands once that was looked up.
struct Named {
    std::string name;
    std::optional<RecordRank> rank; // none: not looked up yet
};
using NamedLists = std::unordered_map<std::string, std::vector<Named>>;

// A list's name as the agent writes it (`identity_list_name`, `path_list_name`), held as its
// numbers, so that what the listing keeps of each record costs no text.
struct ListKey {
    bool by_path = false;
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t c = 0;

    // Of a name that `is_list_name` takes.
    static ListKey of(std::string_view name) {
        ListKey key;
        key.by_path = name.starts_with("path-");
        name.remove_prefix(key.by_path ? 5 : 3);
        name.remove_suffix(5);
        for (uint64_t* part : {&key.a, &key.b, &key.c}) {
            const auto read = std::from_chars(name.data(), name.data() + name.size(), *part, 16);
            name.remove_prefix(static_cast<size_t>(read.ptr - name.data()));
            if (name.empty()) {
                break;
            }
            name.remove_prefix(1); // the '-' between them
        }
        return key;
    }
    std::string name() const {
        return by_path ? fmt::format("path-{:016x}.json", a)
                       : identity_list_name(platform::FolderIdentity{a, b, c});
    }
    auto operator<=>(const ListKey&) const = default;
};

// What the listing found, kept in `earlier.json` when the agent ends first or once it ends: the
// lists each record read is in, by the record's place among those listed, and where each record
// stands.
struct Listing {
    std::vector<std::pair<ListKey, uint32_t>> lists;
    std::vector<RecordRank> ranks;
};

} // namespace

struct EarlierRecords::Shared {
    fs::path folder;
    PathStyle style = PathStyle::posix;
    std::shared_ptr<platform::FileSaver> saver;
    // `earlier.json` is a file to read, to be taken away once every name is folded.
    bool from_earlier_list = false;
    // Something that is no file stands where `earlier.json` goes: nothing is read or kept there.
    bool no_file = false;

    mutable std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    // Found and not taken yet, and the highest number of the records found.
    NamedLists found;
    uint64_t highest = 0;
    // The last-write time of the next record to be read: every record written later has been
    // found. None once every record has been.
    std::optional<uint64_t> next_written = std::numeric_limits<uint64_t>::max();
    size_t count = 0;
    bool listed = false; // the folder's records are known
    // Saves of lists with folded names: not heard of yet, and failed at their last outcome.
    size_t in_line = 0;
    size_t failing = 0;
    bool wrote_list = false;
    // The names of the files in the folder, in order, each with where its record stands once
    // that was read, from the listing thread: listed once a record is looked up by a name that
    // `earlier.json` gives, which may be of none, so that each record is read once at most.
    struct Present {
        std::vector<std::string> names;
        std::vector<std::optional<RecordRank>> ranks;
    };
    std::optional<Present> present;
    // How many records were read to rank names, under the lock.
    size_t records_ranked = 0;
    // What `earlier.json` held when this start went on from it, as it is written: kept with what
    // this start finds when it ends first, without reading the file again then.
    std::string resumed;
};

namespace {

std::vector<std::string> names_of(std::vector<Named>&& named) {
    std::vector<std::string> names;
    names.reserve(named.size());
    for (Named& one : named) {
        names.push_back(std::move(one.name));
    }
    return names;
}

bool stopping(EarlierRecords::Shared& s) {
    std::lock_guard held(s.lock);
    return s.stopping;
}

// The most names of the folder listed between two looks at the agent's end.
constexpr size_t names_between_looks = 256;

// Where a record stands, as it is to be, read once at most. A name that was no file's when the
// folder was first looked at tells no folder: a record saved since was saved with its own lists.
// None when it cannot be told, since the agent ends before the folder is listed.
std::optional<RecordRank> rank_on_disk(EarlierRecords::Shared& s, const std::string& name) {
    if (!s.present) {
        EarlierRecords::Shared::Present present;
        std::error_code ec;
        size_t seen = 0;
        for (fs::directory_iterator it(s.folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (++seen % names_between_looks == 0 && stopping(s)) {
                return std::nullopt;
            }
            std::string found = path_to_utf8(it->path().filename());
            if (is_record_name(found)) {
                present.names.push_back(std::move(found));
            }
        }
        std::sort(present.names.begin(), present.names.end());
        present.ranks.resize(present.names.size());
        s.present = std::move(present);
    }
    const auto at = std::lower_bound(s.present->names.begin(), s.present->names.end(), name);
    if (at == s.present->names.end() || *at != name) {
        return std::optional<RecordRank>(std::in_place); // tells no folder
    }
    std::optional<RecordRank>& rank = s.present->ranks[at - s.present->names.begin()];
    if (!rank) {
        const fs::path file = s.folder / path_from_utf8(name);
        const std::optional<RecordFolder> told = folder_as_it_is_to_be(*s.saver, file);
        rank = rank_of(told ? &*told : nullptr);
        std::lock_guard held(s.lock);
        ++s.records_ranked;
    }
    return rank;
}

// Keeps a list's newest names, looking up where the records stand that were not yet; kept whole
// when that cannot be told, since the agent ends: a later start keeps its newest.
void bound_named(EarlierRecords::Shared& s, std::vector<Named>& names) {
    if (names.size() > max_listed_records) {
        for (Named& named : names) {
            if (!named.rank && !(named.rank = rank_on_disk(s, named.name))) {
                return;
            }
        }
    }
    // Within the bound, only one of each is kept, and none is ranked.
    keep_newest(
        names, max_listed_records, {},
        [](const Named& named) -> const std::string& { return named.name; },
        [](const Named& named) { return *named.rank; });
}

// Adds a name to a list's, which holds twice the bound at most: each name is looked up once at
// most, however many a list is given.
void add_named(EarlierRecords::Shared& s, std::vector<Named>& names, Named named) {
    names.push_back(std::move(named));
    if (names.size() > 2 * max_listed_records) {
        bound_named(s, names);
    }
}

// Moves what was found to what waits to be taken, under the lock: a list that waits long is kept
// to its newest names where it costs no look at the disk.
// Each list moves whole where none of its name waits yet, so that what was found is never held
// twice.
void publish(EarlierRecords::Shared& s, NamedLists& from) {
    while (!from.empty()) {
        auto moved = s.found.insert(from.extract(from.begin()));
        if (moved.inserted) {
            continue;
        }
        std::vector<Named>& into = moved.position->second;
        std::vector<Named>& names = moved.node.mapped();
        into.insert(into.end(), std::make_move_iterator(names.begin()),
                    std::make_move_iterator(names.end()));
        if (into.size() > 2 * max_listed_records &&
            std::all_of(into.begin(), into.end(), [](const Named& n) { return n.rank; })) {
            bound_named(s, into);
        }
    }
}

// How many records the lists name.
size_t records_named(const NamedLists& lists) {
    std::vector<std::string_view> names;
    for (const auto& [list, named] : lists) {
        for (const Named& one : named) {
            names.push_back(one.name);
        }
    }
    std::sort(names.begin(), names.end());
    return static_cast<size_t>(std::unique(names.begin(), names.end()) - names.begin());
}

// Where a listing stopped: the last-write time and name of the first record it did not read,
// in its order (the most recently written first).
using Place = std::pair<uint64_t, std::string>;

bool before_place(uint64_t written, const std::string& name, const Place& place) {
    return written != place.first ? written > place.first : name < place.second;
}

// What `earlier.json` holds: which lists name which records, and where the listing that kept it
// stopped, when it did. Read as it streams, since it may name a million records, and each list
// kept to its newest names as it is read.
struct Kept {
    NamedLists lists;
    std::optional<Place> through;
    // A place to go on from is told, but not as one.
    bool bad_through = false;
    // The agent ended while it was read.
    bool stopped = false;
    // It named more than `max_kept_names`: the others were left out.
    bool cut = false;
    // Lists named other than the agent names them, left out: how many, and the first.
    size_t strange_lists = 0;
    std::string first_strange;
};

// The most bytes the file holds between two of its values as it is written: a longer value or
// gap is no listing's, and is not held.
constexpr size_t max_quiet_bytes = 64 * 1024;

class KeptReader : public nlohmann::json_sax<Json> {
public:
    // `bound`: each list is kept to its newest names as it is read; else as it is.
    KeptReader(EarlierRecords::Shared& s, Kept& kept, JsonPieces& pieces, bool bound)
        : s_(s), kept_(kept), pieces_(pieces), bound_(bound) {}

    bool null() override { return noted(); }
    bool boolean(bool) override { return noted(); }
    bool number_integer(number_integer_t) override { return noted(); }
    bool number_unsigned(number_unsigned_t value) override {
        if (depth_ == 2 && in_through_ && key_ == "written") {
            written_ = value;
        }
        return noted();
    }
    bool number_float(number_float_t, const string_t&) override { return noted(); }
    bool string(string_t& value) override {
        if (depth_ == 2 && in_list_ && is_record_name(value)) {
            if (read_ == max_kept_names) {
                kept_.cut = true;
                return noted();
            }
            ++read_;
            if (!names_) {
                names_ = &kept_.lists[list_]; // only a list with names costs memory
            }
            Named named{std::move(value), std::nullopt};
            if (bound_) {
                add_named(s_, *names_, std::move(named));
            } else {
                names_->push_back(std::move(named));
            }
        } else if (depth_ == 2 && in_through_ && key_ == "name") {
            name_ = std::move(value);
        }
        return noted();
    }
    bool binary(binary_t&) override { return noted(); }
    bool start_object(std::size_t) override {
        in_through_ = ++depth_ == 2 && list_ == "through";
        return nested();
    }
    bool key(string_t& value) override {
        if (depth_ == 1) {
            list_ = std::move(value);
            kept_.bad_through = kept_.bad_through || list_ == "through";
        } else {
            key_ = std::move(value);
        }
        return noted();
    }
    bool end_object() override {
        if (depth_-- == 2 && in_through_ && written_ && name_) {
            kept_.through = Place{*written_, *name_};
            kept_.bad_through = false;
        }
        in_through_ = false;
        return noted();
    }
    bool start_array(std::size_t) override {
        if (++depth_ == 2) {
            // A list's name becomes a path: only a name the agent gives a list is one.
            in_list_ = is_list_name(list_);
            if (!in_list_ && kept_.strange_lists++ == 0) {
                kept_.first_strange = list_;
            }
        }
        return nested();
    }
    bool end_array() override {
        --depth_;
        in_list_ = false;
        names_ = nullptr;
        return noted();
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool noted() {
        pieces_.noted();
        return true;
    }
    // Nothing the file is written with goes deeper than a list in the object.
    bool nested() {
        if (depth_ > 2) {
            error_ = "it holds values within its lists";
            return false;
        }
        return noted();
    }

    EarlierRecords::Shared& s_;
    Kept& kept_;
    JsonPieces& pieces_;
    bool bound_;
    int depth_ = 0;
    std::string list_;
    std::string key_;
    bool in_list_ = false;
    std::vector<Named>* names_ = nullptr;
    size_t read_ = 0;
    bool in_through_ = false;
    std::optional<uint64_t> written_;
    std::optional<std::string> name_;
    std::string error_;
};

// What a listing's text holds, each list at most the bound when `bound`; why not, when it cannot
// be read whole. It is read as it streams: what is held is what is kept, whatever its size.
std::expected<Kept, std::string> read_kept(EarlierRecords::Shared& s, JsonPieces& pieces,
                                           bool bound) {
    if (!pieces.opened()) {
        return std::unexpected("it cannot be read");
    }
    if (pieces.first() != '{') {
        return std::unexpected(pieces.read_failed() ? "it cannot be read"
                                                    : "it holds no JSON object");
    }
    Kept kept;
    KeptReader reader(s, kept, pieces, bound);
    if (!pieces.parse(reader)) {
        if (pieces.stopped()) {
            kept.stopped = true;
            return kept;
        }
        if (pieces.read_failed()) {
            return std::unexpected("it cannot be read");
        }
        if (pieces.too_long()) {
            return std::unexpected(
                fmt::format("it holds a value or gap of more than {} bytes", max_quiet_bytes));
        }
        return std::unexpected(reader.error().empty() ? "it is cut short" : reader.error());
    }
    if (bound) {
        for (auto& [list, names] : kept.lists) {
            bound_named(s, names);
        }
    }
    return kept;
}

// What `earlier.json` holds, as it is to be: from the saver's line, or streamed from the disk.
// Its reading ends early once the agent ends.
std::expected<Kept, std::string> read_kept(EarlierRecords::Shared& s) {
    const fs::path file = s.folder / lists_folder / earlier_list;
    auto stop = [&s] { return stopping(s); };
    if (auto pending = s.saver->pending(file)) {
        if (!*pending) {
            return std::unexpected("it cannot be read");
        }
        JsonPieces pieces(std::string_view(**pending), stop, max_quiet_bytes);
        return read_kept(s, pieces, true);
    }
    JsonPieces pieces(file, stop, max_quiet_bytes);
    return read_kept(s, pieces, true);
}

// The most recently written first: a folder met meanwhile waits only for the records that may be
// newer than its own.
bool in_written_order(const std::pair<uint64_t, std::string>& a,
                      const std::pair<uint64_t, std::string>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
}

// The records of the folder with their last-write times, in the order they are read; none when
// the agent ends first, which is looked at every few names, however many there are.
std::optional<std::vector<std::pair<uint64_t, std::string>>>
list_records(EarlierRecords::Shared& s) {
    std::vector<std::pair<uint64_t, std::string>> records;
    std::error_code ec;
    size_t seen = 0;
    for (fs::directory_iterator it(s.folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (++seen % names_between_looks == 0 && stopping(s)) {
            return std::nullopt;
        }
        std::string name = path_to_utf8(it->path().filename());
        if (!is_record_name(name)) {
            continue;
        }
        if (auto metadata = platform::read_metadata(it->path()); metadata && !metadata->is_folder) {
            records.emplace_back(metadata->mtime_ns, std::move(name));
        }
    }
    std::sort(records.begin(), records.end(), in_written_order);
    if (stopping(s)) {
        return std::nullopt;
    }
    return records;
}

// Adds a list to the text of a listing, its names in order, each once.
void add_list_text(std::string& text, std::string_view list, const std::vector<Named>& named) {
    std::vector<std::string_view> names;
    names.reserve(named.size());
    for (const Named& one : named) {
        names.push_back(one.name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.empty()) {
        return;
    }
    if (text.size() > 1) {
        text += ',';
    }
    text += Json(list).dump();
    text += ":[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += Json(names[i]).dump();
    }
    text += ']';
}

// Lists as `earlier.json` writes them, between braces.
std::string lists_text(const NamedLists& lists) {
    std::string text = "{";
    for (const auto& [list, named] : lists) {
        add_list_text(text, list, named);
    }
    text += '}';
    return text;
}

// Keeps what was found in `earlier.json`, through the saver: for a start that comes before every
// name is folded into its lists, which then reads this file instead of every record, and goes on
// listing from `through` when the listing had not ended. What the file held when this start went
// on from it (`s.resumed`) is kept with what this start found (`found`, of `records`, taken: the
// listing keeps no more). Each list is kept to its newest names, but once the agent ends, when
// nothing more is read: each then keeps what it holds, for a later start to keep its newest.
void keep_found(EarlierRecords::Shared& s,
                const std::vector<std::pair<uint64_t, std::string>>& records, Listing& found,
                const std::optional<Place>& through) {
    if (s.no_file) {
        return;
    }
    NamedLists resumed;
    if (s.resumed.size() > 2) {
        JsonPieces pieces(std::string_view(s.resumed), {}, max_quiet_bytes);
        if (auto kept = read_kept(s, pieces, false)) {
            resumed = std::move(kept->lists);
        }
        s.resumed = {};
    }
    const bool ranked = !stopping(s);
    auto add = [&](std::string& text, const std::string& list, std::vector<Named>& named) {
        if (ranked) {
            bound_named(s, named);
        }
        add_list_text(text, list, named);
    };
    std::string text = "{";
    std::sort(found.lists.begin(), found.lists.end());
    for (size_t i = 0; i < found.lists.size();) {
        const ListKey key = found.lists[i].first;
        std::vector<Named> named;
        for (; i < found.lists.size() && found.lists[i].first == key; ++i) {
            const uint32_t record = found.lists[i].second;
            named.push_back({records[record].second, found.ranks[record]});
        }
        const std::string list = key.name();
        if (auto more = resumed.find(list); more != resumed.end()) {
            named.insert(named.end(), std::make_move_iterator(more->second.begin()),
                         std::make_move_iterator(more->second.end()));
            resumed.erase(more);
        }
        add(text, list, named);
    }
    found = {};
    for (auto& [list, named] : resumed) {
        add(text, list, named);
    }
    if (through) {
        text +=
            fmt::format("{}\"through\":{{\"written\":{},\"name\":{}}}", text.size() > 1 ? "," : "",
                        through->first, Json(through->second).dump());
    }
    text += '}';
    const fs::path lists = s.folder / lists_folder;
    (void)create_folders(lists); // one that cannot be made refuses the save, tried again
    s.saver->save(lists / earlier_list, std::move(text), [](const Result<void>& saved) {
        if (!saved) {
            platform::write_log_line(
                fmt::format("watcher: cannot keep the records found for a later start: {}",
                            platform::log_text(saved.error())));
        }
    });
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
    if (auto pending = s.saver->pending(earlier)) {
        s.from_earlier_list = *pending != nullptr;
    } else {
        std::error_code ec;
        const fs::file_status status = fs::status(earlier, ec);
        s.from_earlier_list = fs::is_regular_file(status);
        s.no_file = fs::exists(status) && !s.from_earlier_list;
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
    const std::string earlier =
        platform::log_text(path_to_utf8(s.folder / lists_folder / earlier_list));
    if (s.no_file) {
        platform::write_log_line(fmt::format(
            "watcher: {} is no file: every record is listed again, and what is found is not kept "
            "there for a later start",
            earlier));
    }
    // What an earlier version or start kept: which lists name which of them, and where its
    // listing stopped if it did not end. One that cannot be read is done without: the records
    // are found again instead, and it is written over.
    std::optional<Kept> kept;
    if (s.from_earlier_list) {
        if (auto read = read_kept(s); !read) {
            platform::write_log_line(
                fmt::format("watcher: cannot read {}: {}; every record is listed again", earlier,
                            platform::log_text(read.error())));
        } else if (read->stopped) {
            return; // the agent ends: the file stays as it was
        } else {
            if (read->strange_lists > 0) {
                platform::write_log_line(fmt::format(
                    "watcher: {} names {} list(s) of records by a name that no list has, {} the "
                    "first; they are left out",
                    earlier, read->strange_lists, platform::log_quoted(read->first_strange)));
            }
            if (read->cut) {
                platform::write_log_line(fmt::format(
                    "watcher: {} names more than {} records; the others are found by their own "
                    "name only",
                    earlier, max_kept_names));
            }
            kept = std::move(*read);
        }
    }
    if (kept && !kept->through && !kept->bad_through &&
        std::all_of(kept->lists.begin(), kept->lists.end(),
                    [](const auto& list) { return list.second.empty(); })) {
        // A listing that ended names what it found, and one that stopped says where: this says
        // neither, as no start leaves it.
        platform::write_log_line(
            fmt::format("watcher: {} tells neither where its listing stopped nor that it ended: "
                        "every record is listed again",
                        earlier));
        kept.reset();
    }
    if (kept && !kept->through && !kept->bad_through) {
        // Its listing had ended: every record is named there, or saved since with its lists.
        s.present.reset();
        std::lock_guard held(s.lock);
        s.count = records_named(kept->lists);
        publish(s, kept->lists);
        s.next_written.reset();
        s.changed.notify_all();
        return;
    }

    std::optional<std::vector<std::pair<uint64_t, std::string>>> listed = list_records(s);
    if (!listed) {
        return; // the agent ends: nothing found that the file does not keep
    }
    std::vector<std::pair<uint64_t, std::string>>& records = *listed;
    // Where an earlier start's listing stopped: only a record that is there as it was then tells
    // which records it had read.
    std::optional<Place> resume;
    if (kept) {
        if (kept->through &&
            std::binary_search(records.begin(), records.end(), *kept->through, in_written_order)) {
            resume = kept->through;
        } else {
            platform::write_log_line(fmt::format(
                "watcher: {} goes on from {}, which is not among the records as it was: every "
                "record is listed again",
                earlier, kept->through ? platform::log_text(kept->through->second) : "no record"));
        }
    }
    size_t count = 0;
    if (resume) {
        count = records_named(kept->lists);
        s.resumed = lists_text(kept->lists);
        NamedLists found = std::move(kept->lists);
        std::erase_if(records, [&](const auto& record) {
            return before_place(record.first, record.second, *resume);
        });
        std::lock_guard held(s.lock);
        s.count = count;
        publish(s, found);
        // Every record written after it was found then, or saved since with its lists.
        s.next_written = resume->first;
        s.changed.notify_all();
    }
    kept.reset();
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
    Listing listing;
    listing.ranks.resize(records.size());
    NamedLists found;
    uint64_t highest = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const fs::path file = s.folder / path_from_utf8(records[i].second);
        const std::optional<RecordFolder> told = folder_as_it_is_to_be(*s.saver, file);
        if (told) {
            ++count;
            highest = std::max(highest, told->order);
            listing.ranks[i] = rank_of(&*told);
            for (std::string& list : record_lists(*told, s.style)) {
                listing.lists.emplace_back(ListKey::of(list), static_cast<uint32_t>(i));
                add_named(s, found[std::move(list)], Named{records[i].second, rank_of(&*told)});
            }
        }
        std::unique_lock held(s.lock);
        if (s.stopping && i + 1 < records.size()) {
            held.unlock();
            // The agent ends first: the next start goes on from here.
            if (resume || !listing.lists.empty()) {
                keep_found(s, records, listing, records[i + 1]);
            }
            return;
        }
        s.count = count;
        s.highest = std::max(s.highest, highest);
        publish(s, found);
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
        keep_found(s, records, listing, std::nullopt);
    }
    s.resumed = {};
    std::lock_guard held(s.lock);
    s.present.reset();
    s.next_written.reset();
    s.changed.notify_all();
}

EarlierRecords::Found EarlierRecords::take(size_t most) {
    Shared& s = *shared_;
    std::lock_guard held(s.lock);
    Found out;
    out.highest = s.highest;
    for (size_t names = 0; names < most && !s.found.empty();) {
        auto list = s.found.extract(s.found.begin());
        names += std::max<size_t>(list.mapped().size(), 1);
        out.listed.emplace_back(std::move(list.key()), names_of(std::move(list.mapped())));
    }
    return out;
}

std::vector<std::string> EarlierRecords::take(const std::string& list) {
    Shared& s = *shared_;
    std::lock_guard held(s.lock);
    auto found = s.found.extract(list);
    return found.empty() ? std::vector<std::string>{} : names_of(std::move(found.mapped()));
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

void EarlierRecords::add(const std::string& list, std::vector<std::string> names,
                         const std::function<void(std::vector<std::string>&)>& bound) {
    if (set_aside_.contains(list)) {
        return;
    }
    std::vector<std::string>& unfolded = unfolded_[list];
    unfolded.insert(unfolded.end(), std::make_move_iterator(names.begin()),
                    std::make_move_iterator(names.end()));
    if (unfolded.size() > 2 * max_listed_records) {
        bound(unfolded);
    }
}

void EarlierRecords::drop(const std::string& list, const std::vector<std::string>& held) {
    auto found = unfolded_.find(list);
    if (found == unfolded_.end()) {
        return;
    }
    const std::unordered_set<std::string_view> on_disk(held.begin(), held.end());
    std::erase_if(found->second, [&](const std::string& name) { return on_disk.contains(name); });
    if (found->second.empty()) {
        unfolded_.erase(found);
    }
}

void EarlierRecords::set_aside(const std::string& list) {
    unfolded_.erase(list);
    if (set_aside_.insert(list).second) {
        platform::write_log_line(fmt::format(
            "watcher: {} is no file: the records it would list are found by their own name only",
            platform::log_text(path_to_utf8(shared_->folder / lists_folder / list))));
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
    return !shared_->next_written && shared_->found.empty() && unfolded_.empty() &&
           shared_->in_line == 0 && shared_->failing == 0;
}

size_t EarlierRecords::records_ranked() const {
    std::lock_guard held(shared_->lock);
    return shared_->records_ranked;
}

bool EarlierRecords::failed() const {
    std::lock_guard held(shared_->lock);
    return shared_->failing > 0;
}

} // namespace zilk::watcher
