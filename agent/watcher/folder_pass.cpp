#include "agent/watcher/folder_pass.hpp"

#include "agent/watcher/folder_pass_steps.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/import_items.hpp"
#include "agent/watcher/media_check.hpp"
#include "base/files.hpp"
#include "platform/file_system.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zilk::watcher {

namespace {

using SizeTime = std::pair<uint64_t, uint64_t>;

struct SizeTimeHash {
    size_t operator()(const SizeTime& k) const {
        return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
    }
};

struct Candidate {
    const std::string* path;
    const Entry* scanned;
    bool listed_before = false;
    bool paired = false;
    std::optional<std::optional<uint64_t>> fp; // once read
};

// A file that has gone, as the pairing sees it.
struct Gone {
    const std::string* path;
    const Entry* entry;
    bool lately_removed;
};

bool same_size_and_time(const Entry& a, const Entry& b) {
    return a.size == b.size && a.mtime == b.mtime;
}

// Whether `files`, in byte order of their paths, hold `path`.
bool is_listed_file(const std::vector<ListedFile>& files, const std::string& path) {
    auto found =
        std::lower_bound(files.begin(), files.end(), path,
                         [](const ListedFile& f, const std::string& key) { return f.first < key; });
    return found != files.end() && found->first == path;
}

bool is_listed(const ScanResult& scan, const std::string& path) {
    return is_listed_file(scan.files, path);
}

} // namespace

ListingDiff diff_listing(const std::map<std::string, Entry>& recorded, const ScanResult& scan) {
    ListingDiff diff;
    auto s = recorded.begin();
    auto d = scan.files.begin();
    while (s != recorded.end() || d != scan.files.end()) {
        if (d == scan.files.end() || (s != recorded.end() && s->first < d->first)) {
            if (!may_still_be_there(scan, s->first)) {
                diff.vanished.push_back(s->first);
            }
            ++s;
        } else if (s == recorded.end() || d->first < s->first) {
            diff.appeared.push_back(*d);
            ++d;
        } else {
            if (!same_size_and_time(s->second, d->second)) {
                diff.changed.push_back(*d);
            }
            ++s;
            ++d;
        }
    }
    return diff;
}

std::vector<Entry> drop_unlisted_settle_records(std::map<std::string, SettleRecord>& settle,
                                                const ScanResult& scan) {
    std::vector<Entry> dropped;
    for (auto it = settle.begin(); it != settle.end();) {
        if (is_listed(scan, it->first) || may_still_be_there(scan, it->first)) {
            ++it;
        } else {
            dropped.push_back(it->second.entry);
            it = settle.erase(it);
        }
    }
    return dropped;
}

std::vector<RenamePair> pair_renames(const std::map<std::string, Entry>& recorded,
                                     const std::vector<std::string>& vanished,
                                     const std::vector<ListedFile>& appeared,
                                     const FingerprintReader& fingerprint,
                                     const RenameClues& clues) {
    std::unordered_map<SizeTime, std::vector<Candidate>, SizeTimeHash> candidates;
    for (const auto& [path, entry] : appeared) {
        if (entry.size != 0) {
            bool before = clues.listed_before && clues.listed_before->contains(path);
            candidates[{entry.size, entry.mtime}].push_back({&path, &entry, before, false, {}});
        }
    }
    if (candidates.empty()) {
        return {};
    }
    std::vector<Gone> gone;
    for (const std::string& path : vanished) {
        gone.push_back({&path, &recorded.at(path), false});
    }
    if (clues.lately_removed) {
        for (const auto& [path, entry] : *clues.lately_removed) {
            // Back under its own name: it is a file of its own again, not anyone's new name.
            if (entry.fp && !is_listed_file(appeared, path)) {
                gone.push_back({&path, &entry, true});
            }
        }
    }
    std::unordered_map<SizeTime, size_t, SizeTimeHash> gone_counts;
    for (const Gone& g : gone) {
        ++gone_counts[{g.entry->size, g.entry->mtime}];
    }
    if (clues.unrecorded_vanished) {
        for (const Entry& e : *clues.unrecorded_vanished) {
            ++gone_counts[{e.size, e.mtime}];
        }
    }
    std::vector<RenamePair> pairs;
    for (const Gone& g : gone) {
        const Entry& e = *g.entry;
        auto group = candidates.find({e.size, e.mtime});
        if (group == candidates.end()) {
            continue;
        }
        std::vector<Candidate*> left;
        for (Candidate& c : group->second) {
            if (!c.paired) {
                left.push_back(&c);
            }
        }
        Candidate* match = nullptr;
        if (left.empty()) {
            continue;
        } else if (left.size() == 1 && gone_counts[{e.size, e.mtime}] == 1 && !g.lately_removed &&
                   !left.front()->listed_before) {
            match = left.front();
        } else if (e.fp) {
            for (Candidate* c : left) {
                if (c->scanned->cloud) {
                    continue;
                }
                if (!c->fp) {
                    c->fp = fingerprint(*c->path);
                }
                if (*c->fp && **c->fp == *e.fp) {
                    if (match) {
                        match = nullptr; // several equal copies: no telling which one it is
                        break;
                    }
                    match = c;
                }
            }
        }
        if (match) {
            match->paired = true;
            pairs.emplace_back(*g.path, *match->path);
        }
    }
    return pairs;
}

void apply_renames(Scanner& scanner, std::vector<RenamePair> pairs, ListingDiff& diff,
                   uint64_t wall_seconds, FolderPassResult& result) {
    if (pairs.empty()) {
        return;
    }
    Snapshot& snapshot = scanner.snapshot;
    std::unordered_map<std::string_view, const Entry*> appeared;
    for (const auto& [path, entry] : diff.appeared) {
        appeared.emplace(path, &entry);
    }
    std::unordered_set<std::string> renamed_from, renamed_to;
    for (auto& [from, to] : pairs) {
        auto node = snapshot.files.extract(from);
        if (node.empty()) {
            node = scanner.lately_removed.extract(from);
        }
        node.mapped().cloud = appeared.at(to)->cloud;
        node.key() = to;
        snapshot.files.insert(std::move(node));
        snapshot.renames.push_back({from, to, wall_seconds});
        while (snapshot.renames.size() > max_renames) {
            snapshot.renames.pop_front();
        }
        scanner.settle.erase(to);
        renamed_from.insert(from);
        renamed_to.insert(to);
        result.renames.emplace_back(std::move(from), std::move(to));
    }
    std::erase_if(diff.vanished, [&](const std::string& p) { return renamed_from.contains(p); });
    std::erase_if(diff.appeared, [&](const ListedFile& f) { return renamed_to.contains(f.first); });
}

std::map<std::string, Entry> remove_vanished(Snapshot& snapshot,
                                             const std::vector<std::string>& vanished,
                                             FolderPassResult& result) {
    std::map<std::string, Entry> removed;
    for (const std::string& path : vanished) {
        removed.insert(snapshot.files.extract(path));
        result.removed_files.push_back(path);
    }
    return removed;
}

SettleOutcome settle_files(std::map<std::string, SettleRecord>& settle, const ListingDiff& diff,
                           MonotonicTime now, const FolderConfig& config) {
    SettleOutcome out;
    auto test = [&](const ListedFile& file, bool is_new) {
        const auto& [path, scanned] = file;
        auto record = settle.find(path);
        SettleRecord next{scanned, now};
        if (record != settle.end() && same_size_and_time(record->second.entry, scanned)) {
            next = record->second;
            next.entry = scanned;
        }
        const MonotonicTime since = next.since;
        settle.insert_or_assign(path, std::move(next));
        auto elapsed = since > now ? MonotonicTime::duration::zero() : now - since;
        if (elapsed >= config.settle) {
            out.settled.push_back({path, is_new, scanned});
            return;
        }
        ++out.settling_count;
        if (sequence_setting_for(config, path)) {
            if (auto frame = sequence_frame_key(path)) {
                out.settling_sequences.insert(frame->key);
            }
        }
    };
    for (const ListedFile& file : diff.appeared) {
        test(file, true);
    }
    for (const ListedFile& file : diff.changed) {
        test(file, false);
    }
    return out;
}

HoldBack hold_back(std::vector<SettledFile> settled,
                   const std::set<std::string>& settling_sequences, const FolderConfig& config) {
    HoldBack out;
    for (SettledFile& file : settled) {
        if (!settling_sequences.empty() && sequence_setting_for(config, file.path)) {
            auto frame = sequence_frame_key(file.path);
            if (frame && settling_sequences.contains(frame->key)) {
                ++out.waiting_for_sequence;
                continue;
            }
        }
        if (file.scanned.cloud && !config.import_cloud) {
            out.cloud_waiting.push_back(std::move(file.path));
            continue;
        }
        out.to_record.push_back(std::move(file));
    }
    return out;
}

bool due_to_read(const SettleRecord& record, MonotonicTime now) {
    return record.read_wait == MonotonicTime::duration::zero() ||
           now >= record.read_again - record.read_wait / 2;
}

void wait_after_refusal(SettleRecord& record, MonotonicTime now, MonotonicTime::duration longest) {
    MonotonicTime::duration wait = record.read_wait == MonotonicTime::duration::zero()
                                       ? MonotonicTime::duration(first_read_wait)
                                       : record.read_wait * 2;
    record.read_wait = std::min(wait, longest);
    record.read_again = now + record.read_wait;
}

FileReads read_settled_file(const std::filesystem::path& root, const SettledFile& file,
                            const FolderAccess& access) {
    FileReads reads;
    if (file.scanned.cloud) {
        return reads;
    }
    auto opened = access.open(root / path_from_name_text(file.path));
    if (!opened) {
        (opened.error().not_found ? reads.vanished : reads.unreadable) = true;
        return reads;
    }
    if (auto fp = fingerprint_file(*opened)) {
        reads.fp = *fp;
    }
    auto verdict = check_media_header(*opened, file.path);
    if (!verdict) {
        reads.unreadable = true;
        return reads;
    }
    reads.rejection = std::move(*verdict);
    return reads;
}

void record_settled_file(Scanner& scanner, const SettledFile& file, FileReads reads,
                         uint64_t wall_seconds, FolderPassResult& result) {
    Snapshot& snapshot = scanner.snapshot;
    scanner.settle.erase(file.path);
    bool was_bad = false;
    uint64_t seen = 0;
    if (auto old = snapshot.files.find(file.path); old != snapshot.files.end()) {
        was_bad = old->second.bad;
        seen = old->second.seen;
    }
    Entry entry;
    entry.size = file.scanned.size;
    entry.mtime = file.scanned.mtime;
    entry.cloud = file.scanned.cloud;
    entry.fp = reads.fp;
    entry.seen = seen != 0 ? seen : wall_seconds;
    entry.bad = reads.rejection.has_value();
    snapshot.files.insert_or_assign(file.path, entry);
    if (reads.rejection) {
        result.rejected_files.emplace_back(file.path, std::move(*reads.rejection));
    } else if (file.is_new || was_bad) {
        result.new_files.push_back(file.path);
    } else {
        result.changed_files.push_back(file.path);
    }
}

FolderPassResult scan_watched_folder(Scanner& scanner, MonotonicTime now) {
    FolderPassResult result;
    auto root = platform::read_metadata(scanner.root);
    if (!root || !root->is_folder) {
        result.gone = true;
        return result;
    }
    return compare_with_scan(scanner, now,
                             scan_folder(scanner.root, scanner.filter, scanner.config.subfolders));
}

FolderPassResult compare_with_scan(Scanner& scanner, MonotonicTime now, ScanResult scan) {
    // The wall clock is read once, so that every stamp of one pass carries the same time.
    return compare_with_scan(scanner, PassTime{now, unix_time_seconds()}, std::move(scan));
}

FolderPassResult compare_with_scan(Scanner& scanner, PassTime time, ScanResult scan) {
    return compare_with_scan(scanner, time, std::move(scan), FolderAccess{});
}

FolderPassResult compare_with_scan(Scanner& scanner, PassTime time, ScanResult scan,
                                   const FolderAccess& access) {
    FolderPassResult result;
    result.scan_errors = std::move(scan.errors);
    if (!scan.root_listed) {
        // Without the root's listing every recorded file would look removed.
        result.unreadable = true;
        return result;
    }
    ListingDiff diff = diff_listing(scanner.snapshot.files, scan);
    const std::vector<Entry> unrecorded = drop_unlisted_settle_records(scanner.settle, scan);
    auto pairs = pair_renames(scanner.snapshot.files, diff.vanished, diff.appeared,
                              [&](const std::string& relative) -> std::optional<uint64_t> {
                                  auto file =
                                      access.open(scanner.root / path_from_name_text(relative));
                                  if (!file) {
                                      return std::nullopt;
                                  }
                                  auto fp = fingerprint_file(*file);
                                  return fp ? std::optional(*fp) : std::nullopt;
                              },
                              {&scanner.lately_removed, &unrecorded, &scanner.settle});
    apply_renames(scanner, std::move(pairs), diff, time.wall_seconds, result);
    scanner.lately_removed = remove_vanished(scanner.snapshot, diff.vanished, result);

    SettleOutcome settling = settle_files(scanner.settle, diff, time.now, scanner.config);
    HoldBack held =
        hold_back(std::move(settling.settled), settling.settling_sequences, scanner.config);
    result.settling_count = settling.settling_count + held.waiting_for_sequence;
    result.cloud_waiting_files = std::move(held.cloud_waiting);
    auto held_back_refused = [&](const SettleRecord& record) {
        ++result.settling_count;
        ++result.refused_count;
        result.next_read =
            std::min(result.next_read.value_or(record.read_again), record.read_again);
    };
    for (const SettledFile& file : held.to_record) {
        auto record = scanner.settle.find(file.path);
        if (record != scanner.settle.end() && !due_to_read(record->second, time.now)) {
            held_back_refused(record->second);
            continue;
        }
        FileReads reads = read_settled_file(scanner.root, file, access);
        if (reads.vanished || reads.unreadable) {
            // Not recorded: under a new name it is a new file of the next pass; still here, or
            // back under this name, it is settled at once (its settle record stays) and read
            // again, after a wait that grows while it keeps refusing.
            if (reads.unreadable && record != scanner.settle.end()) {
                wait_after_refusal(record->second, time.now, scanner.longest_read_wait);
                held_back_refused(record->second);
            } else {
                ++result.settling_count;
            }
            continue;
        }
        record_settled_file(scanner, file, std::move(reads), time.wall_seconds, result);
    }
    return result;
}

} // namespace zilk::watcher
