#include "agent/launcher/usage_store.hpp"

#include "base/files.hpp"
#include "platform/file_save.hpp"

#include <algorithm>
#include <limits>

namespace zilk::launcher {

namespace {

// A count or time: a non-negative integer that fits the field.
template <class T> std::optional<T> unsigned_value(const Json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= std::numeric_limits<T>::max()) {
            return static_cast<T>(n);
        }
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return unsigned_value<T>(Json(value.get<std::uint64_t>()));
    }
    return std::nullopt;
}

std::optional<Usage> usage_from_json(const Json& record) {
    std::optional<std::uint32_t> count;
    std::optional<std::uint64_t> last;
    if (record.is_array()) {
        if (record.size() != 2) {
            return std::nullopt;
        }
        count = unsigned_value<std::uint32_t>(record[0]);
        last = unsigned_value<std::uint64_t>(record[1]);
    } else if (record.is_object()) {
        auto c = record.find("count");
        auto l = record.find("last");
        if (c != record.end()) {
            count = unsigned_value<std::uint32_t>(*c);
        }
        if (l != record.end()) {
            last = unsigned_value<std::uint64_t>(*l);
        }
    }
    if (!count || !last) {
        return std::nullopt;
    }
    return Usage{*count, *last};
}

// Whether some object of the text names a key twice. The JSON reader keeps the last of two
// equal keys, but a record that says `count` twice is damaged, not merely redundant.
bool has_duplicate_keys(std::string_view text) {
    Json ignored;
    bool duplicate = false;
    std::vector<std::vector<std::string>> open;
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        (void)depth;
        switch (event) {
        case Json::parse_event_t::object_start:
            open.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            open.pop_back();
            break;
        case Json::parse_event_t::key: {
            auto& keys = open.back();
            const auto& key = parsed.get_ref<const std::string&>();
            // The top level is the table: a later record of the same id wins there.
            if (open.size() > 1 && std::find(keys.begin(), keys.end(), key) != keys.end()) {
                duplicate = true;
            }
            keys.push_back(key);
            break;
        }
        default:
            break;
        }
        return true;
    };
    try {
        ignored = Json::parse(text, watch, false);
    } catch (...) {
        return true;
    }
    return duplicate;
}

} // namespace

std::optional<UsageTable> parse_usage(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object() || has_duplicate_keys(text)) {
        return std::nullopt;
    }
    UsageTable table;
    for (const auto& [id, record] : parsed->items()) {
        auto usage = usage_from_json(record);
        if (!usage) {
            return std::nullopt;
        }
        table[id] = *usage;
    }
    return table;
}

std::string write_usage(const UsageTable& table) {
    std::string out = "{";
    bool first = true;
    for (const auto& [id, usage] : table) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += to_compact_json(Json(id));
        out += ":{\"count\":";
        out += std::to_string(usage.count);
        out += ",\"last\":";
        out += std::to_string(usage.last);
        out += '}';
    }
    out += '}';
    return out;
}

UsageStore::UsageStore(std::filesystem::path file, Clock now,
                       std::shared_ptr<platform::FileSaver> saver)
    : file_(std::move(file)), now_(std::move(now)), saver_(std::move(saver)) {
    if (auto text = read_file(file_)) {
        if (auto table = parse_usage(*text)) {
            table_ = std::move(*table);
        }
    }
}

// Saves take turns, each writing the table as it is when its turn comes, so a later save never
// writes an older table; the table's own lock is held only to copy it. With the saver a turn
// only puts the copy in line, never waiting: the saver writes the file on its own thread.
void UsageStore::save(Saved saved) const {
    std::lock_guard saving(save_lock_);
    std::string text;
    {
        std::lock_guard guard(lock_);
        text = write_usage(table_);
    }
    if (saver_) {
        saver_->save(file_, std::move(text), std::move(saved),
                     platform::FileSaver::Room::never_wait);
        return;
    }
    // A failed save is not reported to the user: the table keeps the change and the next save
    // writes it.
    auto written = platform::save_file_atomic(file_, text);
    if (saved) {
        saved(written);
    }
}

void UsageStore::record_usage(const std::string& id) {
    count_usage(id);
    save();
}

void UsageStore::count_usage(const std::string& id) {
    std::lock_guard guard(lock_);
    Usage& usage = table_[id];
    usage.count += 1;
    usage.last = now_();
}

void UsageStore::save_usage() {
    save();
}

bool UsageStore::forget(const std::string& id, Saved saved) {
    {
        std::unique_lock guard(lock_);
        if (table_.erase(id) == 0) {
            guard.unlock();
            if (saved) {
                saved({});
            }
            return false;
        }
    }
    save(std::move(saved));
    return true;
}

UsageTable UsageStore::table() const {
    std::lock_guard guard(lock_);
    return table_;
}

Json UsageStore::table_json() const {
    Json out = Json::object();
    for (const auto& [id, usage] : table()) {
        out[id] = Json{{"count", usage.count}, {"last", usage.last}};
    }
    return out;
}

} // namespace zilk::launcher
