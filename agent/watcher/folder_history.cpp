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

// The lists of records, beside the records.
constexpr std::string_view lists_folder = "folders";
// Written once the records saved before the lists were kept had been found: which folder each
// told, and so which lists name it. It is not written again.
constexpr std::string_view earlier_list = "earlier.json";

// A record's file name as a list may name it: no folder, nothing hidden.
bool is_record_name(std::string_view name) {
    if (name.size() <= 5 || !name.ends_with(".json") || name.starts_with('.')) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '.' || c == '_' || c == '-';
    });
}

std::vector<std::string> names_in(const Json& list) {
    std::vector<std::string> names;
    if (!list.is_array()) {
        return names;
    }
    for (const Json& name : list) {
        if (name.is_string() && is_record_name(name.get_ref<const std::string&>())) {
            names.push_back(name.get<std::string>());
        }
    }
    return names;
}

// The lists a record of this folder belongs to.
std::vector<std::string> lists_of(const RecordFolder& folder, PathStyle style) {
    std::vector<std::string> lists;
    if (folder.identity) {
        lists.push_back(identity_list_name(*folder.identity));
    }
    lists.push_back(path_list_name(folder.settings.path, style));
    return lists;
}

bool is_path_list(std::string_view list) {
    return list.starts_with("path-");
}

} // namespace

struct RecordIndex::Failed {
    std::mutex lock;
    std::set<std::string> names;
};

std::string identity_list_name(const platform::FolderIdentity& identity) {
    return fmt::format("id-{:x}-{:x}-{:x}.json", identity.volume, identity.index_high,
                       identity.index_low);
}

std::string path_list_name(std::string_view path, PathStyle style) {
    FolderConfig at_path;
    at_path.path = std::string(path);
    return fmt::format("path-{:016x}.json", fnv1a64(folder_keys(at_path, style).path));
}

RecordIndex::RecordIndex(fs::path folder, PathStyle style, std::shared_ptr<core::FileSaver> saver)
    : folder_(std::move(folder)), style_(style), saver_(std::move(saver)),
      failed_(std::make_shared<Failed>()) {}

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
    auto found = heads_.find(name);
    if (found == heads_.end()) {
        const fs::path file = folder_ / path_from_utf8(name);
        std::optional<RecordFolder> told;
        if (auto pending = saver_->pending(file)) {
            if (*pending) {
                told = parse_record_folder(**pending);
            }
        } else {
            told = read_record_folder(file);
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
    if (auto text = saver_->read(folder_ / lists_folder / file)) {
        if (auto doc = parse_json(*text); doc && doc->is_object()) {
            if (auto names = doc->find("records"); names != doc->end()) {
                loaded.names = names_in(*names);
            }
        }
    }
    // Records saved before the lists were kept, found when the lists began.
    if (auto earlier = earlier_.find(file); earlier != earlier_.end()) {
        for (const std::string& name : earlier->second) {
            if (std::find(loaded.names.begin(), loaded.names.end(), name) == loaded.names.end()) {
                loaded.names.push_back(name);
            }
        }
    }
    return lists_.emplace(file, std::move(loaded)).first->second;
}

void RecordIndex::migrate() {
    if (migrated_) {
        return;
    }
    migrated_ = true;
    const fs::path earlier_file = folder_ / lists_folder / earlier_list;
    if (auto text = saver_->read(earlier_file)) {
        if (auto doc = parse_json(*text); doc && doc->is_object()) {
            for (auto it = doc->begin(); it != doc->end(); ++it) {
                if (it.key().ends_with(".json") && !it.key().starts_with('.')) {
                    earlier_[it.key()] = names_in(it.value());
                }
            }
        }
        return;
    }
    // The first start that keeps lists: every record there is now was saved without one. Their
    // beginnings are read once, and what lists they belong to is kept in one file that is never
    // written again; records saved from now on are in their folders' own lists.
    auto listing = platform::list_folder(folder_);
    Json earlier = Json::object();
    size_t found = 0;
    for (const platform::FolderEntry& entry :
         listing ? listing->entries : std::vector<platform::FolderEntry>{}) {
        if (!is_record_name(entry.name) || !entry.metadata || entry.metadata->is_folder) {
            continue;
        }
        const RecordFolder* told = head(entry.name);
        if (!told) {
            continue;
        }
        ++found;
        for (const std::string& list : lists_of(*told, style_)) {
            earlier_[list].push_back(entry.name);
            earlier[list].push_back(entry.name);
        }
    }
    forget_if_full();
    earlier_text_ = to_compact_json(earlier);
    if (found > 0) {
        platform::write_log_line(
            fmt::format("watcher: listed {} record(s) saved before records were listed", found));
        save_earlier();
    }
    // Without records, it is kept with the first save: a lookup alone makes no folder.
}

void RecordIndex::save_earlier() {
    if (!earlier_text_) {
        return;
    }
    if (auto made = create_folders(folder_ / lists_folder); !made) {
        platform::write_log_line(fmt::format("watcher: cannot keep the lists of records: {}",
                                             platform::log_text(made.error())));
        return;
    }
    saver_->save(folder_ / lists_folder / earlier_list, std::move(*earlier_text_),
                 [](const Result<void>& saved) {
                     if (!saved) {
                         platform::write_log_line(
                             fmt::format("watcher: cannot save the list of records {}: {}",
                                         earlier_list, platform::log_text(saved.error())));
                     }
                 });
    earlier_text_.reset();
}

std::vector<std::pair<std::string, const RecordFolder*>>
RecordIndex::of_folder(std::string_view path,
                       const std::optional<platform::FolderIdentity>& identity) {
    migrate();
    forget_if_full();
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
    migrate();
    return head(name);
}

void RecordIndex::save(const std::string& name, const RecordFolder& folder, std::string text,
                       const std::function<bool(const std::string&)>& live,
                       core::FileSaver::Done done) {
    migrate();
    forget_if_full();
    save_earlier();
    heads_.insert_or_assign(name, folder);
    highest_ = std::max(highest_, folder.order);
    for (const std::string& file : lists_of(folder, style_)) {
        List& named = list(file);
        const bool listed =
            std::find(named.names.begin(), named.names.end(), name) != named.names.end();
        const bool failed = take_failed(std::string(lists_folder) + "/" + file);
        if (!listed) {
            named.names.push_back(name);
        }
        if (!listed || failed) {
            prune(file, named, name, live);
            save_list(file, named);
        }
    }
    if (auto made = create_folders(folder_); !made) {
        if (done) {
            done(Result<void>(fail(made.error())));
        }
        return;
    }
    // The lists that name it are on disk before it is: no record on disk that its folder cannot
    // find.
    std::vector<fs::path> lists;
    for (const std::string& file : lists_of(folder, style_)) {
        lists.push_back(folder_ / lists_folder / file);
    }
    std::vector<fs::path> needless = not_worth_writing(name, folder, live);
    saver_->save(folder_ / path_from_utf8(name), std::move(text),
                 [failed = failed_, name, done = std::move(done)](const Result<void>& saved) {
                     if (!saved) {
                         std::lock_guard held(failed->lock);
                         failed->names.insert(name);
                     }
                     if (done) {
                         done(saved);
                     }
                 },
                 core::FileSaver::Room::wait, {.first = std::move(lists), .replaces = needless});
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
        if (old && newer_record(folder, *old) && same_view(folder.settings, old->settings) &&
            folder_keys(old->settings, style_).path == path_key) {
            needless.push_back(file);
        }
    }
    return needless;
}

bool RecordIndex::take_failed(const std::string& name) {
    std::lock_guard held(failed_->lock);
    return failed_->names.erase(name) > 0;
}

void RecordIndex::save_list(const std::string& file, List& named) {
    named.failed = false;
    const fs::path lists = folder_ / lists_folder;
    if (auto made = create_folders(lists); !made) {
        platform::write_log_line(fmt::format("watcher: cannot save the list of records {}: {}",
                                             file, platform::log_text(made.error())));
        std::lock_guard held(failed_->lock);
        failed_->names.insert(std::string(lists_folder) + "/" + file);
        return;
    }
    Json doc = {{"records", named.names}};
    saver_->save(lists / file, to_compact_json(doc),
                 [failed = failed_, key = std::string(lists_folder) + "/" + file,
                  file](const Result<void>& saved) {
                     if (saved) {
                         return;
                     }
                     platform::write_log_line(
                         fmt::format("watcher: cannot save the list of records {}: {}", file,
                                     platform::log_text(saved.error())));
                     std::lock_guard held(failed->lock);
                     failed->names.insert(key);
                 });
}

void RecordIndex::prune(const std::string& file, List& named, const std::string& keep,
                        const std::function<bool(const std::string&)>& live) {
    auto on_disk = [&](const std::string& name) {
        return !saver_->pending(folder_ / path_from_utf8(name)).has_value();
    };
    // Names of records that are gone, or that tell no folder, are left out.
    std::erase_if(named.names,
                  [&](const std::string& name) { return name != keep && head(name) == nullptr; });
    if (is_path_list(file)) {
        // A record of this path that a newer record of the same path and view, already on
        // disk, tells all of is taken away: a folder with its settings takes the newer one's
        // history, which holds its files.
        std::vector<std::string> superseded;
        for (const std::string& name : named.names) {
            if (name == keep || live(name) || !on_disk(name)) {
                continue;
            }
            const RecordFolder& old = *head(name);
            const std::string old_path = folder_keys(old.settings, style_).path;
            for (const std::string& other : named.names) {
                // The record being saved is not on disk yet.
                const RecordFolder* newer = other == name || other == keep ? nullptr : head(other);
                if (newer && newer_record(*newer, old) &&
                    same_view(newer->settings, old.settings) &&
                    folder_keys(newer->settings, style_).path == old_path && on_disk(other)) {
                    superseded.push_back(name);
                    break;
                }
            }
        }
        for (const std::string& name : superseded) {
            std::erase(named.names, name);
            heads_.erase(name);
            saver_->remove(folder_ / path_from_utf8(name));
        }
    }
    // Past the bound, the oldest are found by their own names only.
    while (named.names.size() > max_listed_records) {
        auto oldest = named.names.end();
        for (auto it = named.names.begin(); it != named.names.end(); ++it) {
            if (*it != keep &&
                (oldest == named.names.end() || newer_record(*head(*oldest), *head(*it)))) {
                oldest = it;
            }
        }
        named.names.erase(oldest);
    }
}

void RecordIndex::forget_if_full() {
    // Everything here can be read again: the lists and records as they are to be.
    if (heads_.size() > max_known_records || lists_.size() > max_known_records) {
        heads_.clear();
        lists_.clear();
    }
}

bool same_view(const FolderConfig& a, const FolderConfig& b) {
    return a.subfolders == b.subfolders && a.extensions == b.extensions &&
           a.ignore_folders == b.ignore_folders && a.ignore_files == b.ignore_files &&
           a.skip_list == b.skip_list;
}

Snapshot merge_history(std::span<const HistorySource> oldest_first, const FileFilter& filter,
                       bool subfolders) {
    Snapshot out;
    for (const HistorySource& source : oldest_first) {
        const auto& files = source.snapshot->files;
        // What this source takes and does not hold, it had not handled by its time.
        std::erase_if(out.files, [&](const auto& file) {
            return !files.contains(file.first) &&
                   (source.same_view || in_view(*source.filter, source.subfolders, file.first));
        });
        for (const auto& [path, entry] : files) {
            if (source.same_view || in_view(filter, subfolders, path)) {
                out.files.insert_or_assign(path, entry);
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
    return out;
}

} // namespace zilk::watcher
