#include "agent/watcher/snapshot.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "base/unicode_case.hpp"
#include "base/utf.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <span>
#include <variant>

namespace zilk::watcher {

namespace {

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += i ? "," : "";
        out += items[i];
    }
    return out;
}

void replace_backslashes(std::string& text) {
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
}

void append_entry(std::string& out, const Entry& e) {
    out += "{\"size\":";
    out += std::to_string(e.size);
    out += ",\"mtime\":";
    out += std::to_string(e.mtime);
    if (e.cloud) {
        out += ",\"cloud\":true";
    }
    if (e.fp) {
        out += ",\"fp\":";
        out += std::to_string(*e.fp);
    }
    if (e.bad) {
        out += ",\"bad\":true";
    }
    if (e.seen != 0) {
        out += ",\"seen\":";
        out += std::to_string(e.seen);
    }
    out.push_back('}');
}

// --- Reading --------------------------------------------------------------------------------

bool is_step(const JsonStep& step, std::string_view key, std::size_t index) {
    const auto* name = std::get_if<std::string>(&step);
    return name ? *name == key : std::get<std::size_t>(step) == index;
}

// A key twice fails the read in the snapshot's own records (the snapshot, its map of files,
// an entry, a rename), but not inside a value that the reader skips.
bool is_record(std::span<const JsonStep> place) {
    if (place.empty()) {
        return true;
    }
    if (is_step(place[0], "files", 1)) {
        return place.size() <= 2;
    }
    if (is_step(place[0], "renames", 2)) {
        return place.size() == 2;
    }
    return false;
}

Result<uint64_t> read_unsigned(const Json& v, const char* what) {
    if (!v.is_number_unsigned()) {
        return fail(fmt::format("invalid type for {}", what));
    }
    return v.get<uint64_t>();
}

Result<bool> read_flag(const Json& v, const char* what) {
    if (!v.is_boolean()) {
        return fail(fmt::format("invalid type for {}", what));
    }
    return v.get<bool>();
}

Result<std::optional<uint64_t>> read_fp(const Json& v) {
    if (v.is_null()) {
        return std::optional<uint64_t>();
    }
    auto n = read_unsigned(v, "fp");
    if (!n) {
        return fail(n.error());
    }
    return std::optional<uint64_t>(*n);
}

Result<Entry> read_entry(const Json& v) {
    static const char* const fields[] = {"size", "mtime", "cloud", "fp", "bad", "seen"};
    std::optional<Json> values[6];
    if (v.is_object()) {
        for (size_t i = 0; i < 6; ++i) {
            if (auto it = v.find(fields[i]); it != v.end()) {
                values[i] = *it;
            }
        }
    } else if (v.is_array()) {
        if (v.size() > 6) {
            return fail("invalid length 7 or more, expected struct Entry with at most 6 elements");
        }
        for (size_t i = 0; i < v.size(); ++i) {
            values[i] = v[i];
        }
    } else {
        return fail("invalid type, expected struct Entry");
    }
    if (!values[0] || !values[1]) {
        return fail(
            fmt::format("missing field `{}` in struct Entry", values[0] ? "mtime" : "size"));
    }
    Entry e;
    auto size = read_unsigned(*values[0], "size");
    auto mtime = read_unsigned(*values[1], "mtime");
    if (!size || !mtime) {
        return fail((size ? mtime : size).error());
    }
    e.size = *size;
    e.mtime = *mtime;
    if (values[2]) {
        auto r = read_flag(*values[2], "cloud");
        if (!r)
            return fail(r.error());
        e.cloud = *r;
    }
    if (values[3]) {
        auto r = read_fp(*values[3]);
        if (!r)
            return fail(r.error());
        e.fp = *r;
    }
    if (values[4]) {
        auto r = read_flag(*values[4], "bad");
        if (!r)
            return fail(r.error());
        e.bad = *r;
    }
    if (values[5]) {
        auto r = read_unsigned(*values[5], "seen");
        if (!r)
            return fail(r.error());
        e.seen = *r;
    }
    return e;
}

Result<Rename> read_rename(const Json& v) {
    const Json *from = nullptr, *to = nullptr, *at = nullptr;
    if (v.is_object()) {
        auto f = v.find("from"), t = v.find("to"), a = v.find("at");
        from = f == v.end() ? nullptr : &*f;
        to = t == v.end() ? nullptr : &*t;
        at = a == v.end() ? nullptr : &*a;
    } else if (v.is_array() && v.size() == 3) {
        from = &v[0];
        to = &v[1];
        at = &v[2];
    } else {
        return fail("invalid value, expected struct Rename");
    }
    if (!from || !to || !at) {
        return fail("missing field in struct Rename");
    }
    if (!from->is_string() || !to->is_string() || !at->is_number_unsigned()) {
        return fail("invalid type in struct Rename");
    }
    return Rename{from->get<std::string>(), to->get<std::string>(), at->get<uint64_t>()};
}

Result<void> read_files(const Json& v, Snapshot& s) {
    if (!v.is_object()) {
        return fail("invalid type for files, expected a map");
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto entry = read_entry(it.value());
        if (!entry) {
            return fail(entry.error());
        }
        s.files.emplace(it.key(), *entry);
    }
    return {};
}

Result<void> read_renames(const Json& v, Snapshot& s) {
    if (!v.is_array()) {
        return fail("invalid type for renames, expected a sequence");
    }
    for (const Json& r : v) {
        auto rename = read_rename(r);
        if (!rename) {
            return fail(rename.error());
        }
        s.renames.push_back(std::move(*rename));
    }
    return {};
}

// The files a record saw and had not recorded. Told only by the agent, in byte order and once
// each; anything else tells none, which leaves the record's silence on them as it was.
void read_settling(const Json& record, std::vector<std::string>& out) {
    auto list = record.find("settlingFiles");
    if (list == record.end() || !list->is_array()) {
        return;
    }
    out.reserve(list->size());
    for (const Json& file : *list) {
        if (!file.is_string() ||
            (!out.empty() && !(out.back() < file.get_ref<const std::string&>()))) {
            out.clear();
            return;
        }
        out.push_back(file.get<std::string>());
    }
}

// Where a record's files begin: what stands before is its version and folder. No text of a
// record holds this, since a quote inside a JSON string is always escaped.
constexpr std::string_view files_key = ",\"files\":";
constexpr std::string_view order_key = ",\"order\":";
constexpr size_t longest_record_folder = 1 << 20;

Json record_folder_json(const RecordFolder& folder) {
    const FolderConfig& c = folder.settings;
    Json out = {{"path", c.path},
                {"subfolders", c.subfolders},
                {"settleSeconds", static_cast<double>(c.settle.count()) / 1e9},
                {"importCloud", c.import_cloud},
                {"sequences", c.sequences},
                {"extensions", c.extensions},
                {"ignoreFolders", c.ignore_folders},
                {"ignoreFiles", c.ignore_files}};
    Json overrides = Json::object();
    for (const std::string& skip : c.skip_list) {
        overrides[skip]["skip"] = true;
    }
    for (const auto& [subpath, on] : c.sequence_settings) {
        overrides[subpath]["sequences"] = on;
    }
    if (!overrides.empty()) {
        out["overrides"] = std::move(overrides);
    }
    if (folder.identity) {
        out["identity"] = fmt::format("{}:{}:{}", folder.identity->volume,
                                      folder.identity->index_high, folder.identity->index_low);
    }
    return out;
}

std::optional<platform::FolderIdentity> parse_identity(const Json& folder) {
    auto text = folder.find("identity");
    if (text == folder.end() || !text->is_string()) {
        return std::nullopt;
    }
    platform::FolderIdentity id;
    const std::string& t = text->get_ref<const std::string&>();
    uint64_t* parts[] = {&id.volume, &id.index_high, &id.index_low};
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? t.find(':', at) : t.size();
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const char* last = t.data() + end;
        auto [stop, error] = std::from_chars(t.data() + at, last, *parts[i]);
        if (error != std::errc() || stop != last) {
            return std::nullopt;
        }
        at = end + 1;
    }
    return id;
}

} // namespace

uint64_t fnv1a64(std::string_view bytes, uint64_t hash) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string snapshot_signature(const FolderConfig& c) {
    std::string path = sanitize_utf8(c.path);
    replace_backslashes(path);
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    std::string seqd;
    for (size_t i = 0; i < c.sequence_settings.size(); ++i) {
        seqd += fmt::format("{}{}={}", i ? "," : "", c.sequence_settings[i].first,
                            c.sequence_settings[i].second);
    }
    auto settle_ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.settle).count();
    std::string signature =
        fmt::format("{}|sub={}|settle={}|cloud={}|seq={}|ext={}|if={}|ifl={}|skip={}|seqd={}", path,
                    c.subfolders, settle_ms, c.import_cloud, c.sequences, join(c.extensions),
                    join(c.ignore_folders), join(c.ignore_files), join(c.skip_list), seqd);
    replace_backslashes(signature);
    return to_lower_full(signature);
}

std::string snapshot_file_name(const FolderConfig& located) {
    return fmt::format("{:016x}.json", fnv1a64(snapshot_signature(located)));
}

std::filesystem::path snapshot_folder_path() {
    return platform::data_folder() / "watcher" / "snapshots";
}

std::filesystem::path snapshot_file_path(const FolderConfig& located) {
    return snapshot_folder_path() / snapshot_file_name(located);
}

std::string serialize_snapshot(const Snapshot& snapshot, const RecordFolder* folder,
                               std::span<const std::string> settling) {
    std::string out;
    out.reserve(64 + snapshot.files.size() * 96);
    out += "{\"version\":1";
    if (folder) {
        out += ",\"folder\":";
        out += to_compact_json(record_folder_json(*folder));
        // Where the record stands among its folder's records: left out of its content.
        out += order_key;
        out += std::to_string(folder->order);
        if (folder->listed != 0) {
            out += ",\"listed\":";
            out += std::to_string(folder->listed);
        }
        if (!settling.empty()) {
            out += ",\"settling\":";
            out += std::to_string(settling.size());
        }
    }
    out += files_key;
    out += "{";
    bool first = true;
    for (const auto& [path, entry] : snapshot.files) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        append_json_string(out, path);
        out.push_back(':');
        append_entry(out, entry);
    }
    out += "},\"renames\":[";
    for (size_t i = 0; i < snapshot.renames.size(); ++i) {
        const Rename& r = snapshot.renames[i];
        out += i ? ",{\"from\":" : "{\"from\":";
        append_json_string(out, r.from);
        out += ",\"to\":";
        append_json_string(out, r.to);
        out += ",\"at\":";
        out += std::to_string(r.at);
        out.push_back('}');
    }
    out.push_back(']');
    if (!settling.empty()) {
        out += ",\"settlingFiles\":[";
        for (size_t i = 0; i < settling.size(); ++i) {
            if (i) {
                out.push_back(',');
            }
            append_json_string(out, settling[i]);
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

Result<Snapshot> parse_snapshot(std::string_view text, std::vector<std::string>* settling) {
    auto doc = parse_json(text, is_record);
    if (!doc) {
        return fail(doc.error());
    }
    if (settling) {
        settling->clear();
        if (doc->is_object()) {
            read_settling(*doc, *settling);
        }
    }
    const Json *version = nullptr, *files = nullptr, *renames = nullptr;
    if (doc->is_object()) {
        auto v = doc->find("version"), f = doc->find("files"), r = doc->find("renames");
        version = v == doc->end() ? nullptr : &*v;
        files = f == doc->end() ? nullptr : &*f;
        renames = r == doc->end() ? nullptr : &*r;
    } else if (doc->is_array()) {
        if (doc->size() > 3) {
            return fail("invalid length, expected struct Snapshot with at most 3 elements");
        }
        const Json* slots[3] = {nullptr, nullptr, nullptr};
        for (size_t i = 0; i < doc->size(); ++i) {
            slots[i] = &(*doc)[i];
        }
        version = slots[0];
        files = slots[1];
        renames = slots[2];
    } else {
        return fail("invalid type, expected struct Snapshot");
    }
    Snapshot s;
    s.version = 0;
    if (version) {
        auto v = read_unsigned(*version, "version");
        if (!v) {
            return fail(v.error());
        }
        s.version = *v;
    }
    if (files) {
        if (auto r = read_files(*files, s); !r) {
            return fail(r.error());
        }
    }
    if (renames) {
        if (auto r = read_renames(*renames, s); !r) {
            return fail(r.error());
        }
    }
    return s;
}

std::optional<RecordFolder> parse_record_folder(std::string_view beginning) {
    size_t files = beginning.find(files_key);
    if (files == std::string_view::npos) {
        return std::nullopt;
    }
    std::string head(beginning.substr(0, files));
    head.push_back('}');
    auto doc = parse_json(head);
    if (!doc || !doc->is_object()) {
        return std::nullopt;
    }
    auto folder = doc->find("folder");
    if (folder == doc->end() || !folder->is_object()) {
        return std::nullopt;
    }
    Json config = *folder;
    config["id"] = "";
    std::vector<FolderConfig> read = read_folder_configs(Json::array({std::move(config)}));
    if (read.empty()) {
        return std::nullopt;
    }
    RecordFolder out;
    out.settings = std::move(read.front());
    out.identity = parse_identity(*folder);
    if (auto saved = doc->find("saved"); saved != doc->end() && saved->is_number_unsigned()) {
        out.saved = saved->get<uint64_t>();
    }
    if (auto order = doc->find("order"); order != doc->end() && order->is_number_unsigned()) {
        out.order = order->get<uint64_t>();
    }
    if (auto listed = doc->find("listed"); listed != doc->end() && listed->is_number_unsigned()) {
        out.listed = std::min(listed->get<uint64_t>(), out.order);
    }
    if (auto count = doc->find("settling"); count != doc->end() && count->is_number_unsigned()) {
        out.settling = count->get<uint64_t>();
    }
    return out;
}

std::optional<RecordFolder> read_record_folder(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    while (text.size() < longest_record_folder) {
        in.read(buffer, sizeof buffer);
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0) {
            break;
        }
        // Looked for again from just before the new bytes, so a key cut in two is found.
        const size_t from = text.size() < files_key.size() ? 0 : text.size() - files_key.size();
        text.append(buffer, got);
        if (text.find(files_key, from) != std::string::npos) {
            return parse_record_folder(text);
        }
    }
    return std::nullopt;
}

std::expected<std::string, RecordError> read_record_text(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) {
        std::error_code ec;
        const bool there = std::filesystem::exists(file, ec) || ec;
        return std::unexpected(RecordError{!there, text.error()});
    }
    return std::move(*text);
}

std::expected<Snapshot, RecordError> read_record(const std::filesystem::path& file) {
    auto text = read_record_text(file);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    auto snapshot = parse_snapshot(*text);
    if (!snapshot) {
        return std::unexpected(RecordError{false, snapshot.error()});
    }
    return std::move(*snapshot);
}

std::optional<Snapshot> read_saved_snapshot(const std::filesystem::path& file) {
    auto record = read_record(file);
    if (!record) {
        return std::nullopt;
    }
    return std::move(*record);
}

Snapshot read_snapshot(const std::filesystem::path& file) {
    return read_saved_snapshot(file).value_or(Snapshot{});
}

bool save_snapshot(const Snapshot& snapshot, const std::filesystem::path& file,
                   std::string_view folder_path, const RecordFolder* folder) {
    auto r = create_folders(file.parent_path());
    if (r) {
        r = platform::save_file_atomic(file, serialize_snapshot(snapshot, folder));
    }
    if (!r) {
        platform::write_log_line(fmt::format("watcher: cannot save snapshot for {}: {}",
                                             platform::log_text(folder_path),
                                             platform::log_text(r.error())));
        return false;
    }
    return true;
}

bool newer_record(const RecordFolder& a, const RecordFolder& b) {
    if (a.order != b.order) {
        return a.order > b.order;
    }
    return a.saved > b.saved;
}

bool listed_later(const RecordFolder& a, const RecordFolder& b) {
    if (listed_at(a) != listed_at(b)) {
        return listed_at(a) > listed_at(b);
    }
    return newer_record(a, b);
}

uint64_t record_content_hash(std::string_view text) {
    // The number stands between the folder and the files; everything else is hashed.
    const size_t files = text.find(files_key);
    const size_t order =
        files == std::string_view::npos ? std::string_view::npos : text.rfind(order_key, files);
    std::string_view before = text, after;
    if (order != std::string_view::npos) {
        before = text.substr(0, order);
        after = text.substr(files);
    }
    const uint64_t a = std::hash<std::string_view>{}(before);
    const uint64_t b = std::hash<std::string_view>{}(after);
    return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

uint64_t unix_time_seconds() {
    int64_t ms = unix_time_ms();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms / 1000);
}

} // namespace zilk::watcher
