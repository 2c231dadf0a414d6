#include "agent/core/settings_store.hpp"

#include "base/files.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"
#include "platform/log.hpp"

namespace zilk::core {

namespace fs = std::filesystem;

fs::path settings_path() {
    return platform::data_folder() / "settings.json";
}

SettingsStore::SettingsStore(PathSource path, LogSink log)
    : path_(std::move(path)), log_(std::move(log)) {
    if (!log_) {
        log_ = [](std::string_view text) { platform::write_log_line(text); };
    }
}

namespace {
fs::file_type type_of(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type();
}

// A file we may not even look at counts as there: better to keep it than to lose it.
bool exists_in_any_form(const fs::path& path) {
    return type_of(path) != fs::file_type::not_found;
}

bool name_taken(const fs::path& path) {
    auto type = type_of(path);
    return type != fs::file_type::not_found && type != fs::file_type::none;
}
} // namespace

void SettingsStore::load_locked() {
    if (loaded_) {
        return;
    }
    loaded_ = true;
    fs::path file = path_();
    auto bytes = read_file(file);
    if (!bytes) {
        unreadable_file_ = exists_in_any_form(file);
        return;
    }
    auto doc = parse_json(*bytes);
    if (doc && doc->is_object()) {
        sections_ = std::move(*doc);
    } else {
        unreadable_file_ = true;
    }
}

Result<void> SettingsStore::keep_unreadable_file_locked(const fs::path& file) {
    if (!exists_in_any_form(file)) {
        unreadable_file_ = false;
        return {};
    }
    std::string stem = path_to_utf8(file.stem());
    std::string extension = path_to_utf8(file.extension());
    for (int n = 1;; ++n) {
        std::string name = stem + ".unreadable";
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        name += extension;
        fs::path kept = file.parent_path() / path_from_utf8(name);
        if (name_taken(kept)) {
            continue;
        }
        if (auto moved = platform::move_file_no_replace(file, kept); !moved) {
            return moved;
        }
        unreadable_file_ = false;
        log_("settings: kept the unreadable settings file as " + name);
        return {};
    }
}

Result<void> SettingsStore::write_locked() {
    fs::path file = path_();
    if (unreadable_file_) {
        if (auto kept = keep_unreadable_file_locked(file); !kept) {
            return kept;
        }
    }
    return platform::save_file_atomic(file, to_pretty_json(sections_));
}

Json SettingsStore::load_section(std::string_view name) {
    Json copy;
    {
        std::lock_guard lock(store_lock_);
        load_locked();
        auto it = sections_.find(name);
        if (it != sections_.end()) {
            copy = *it;
        }
    }
    return copy.is_object() ? copy : Json::object();
}

Result<void> SettingsStore::save(std::string_view name, Json value) {
    Result<void> written;
    {
        std::lock_guard lock(store_lock_);
        load_locked();
        sections_[std::string(name)] = value;
        written = write_locked();
    }
    return finish_save(name, std::move(written), value);
}

Result<void> SettingsStore::update(std::string_view name,
                                   const std::function<void(Json& section)>& change) {
    Result<void> written;
    Json value;
    {
        std::lock_guard lock(store_lock_);
        load_locked();
        Json& stored = sections_[std::string(name)];
        value = stored.is_object() ? stored : Json::object();
        change(value);
        stored = value;
        written = write_locked();
    }
    return finish_save(name, std::move(written), value);
}

// Logs a failed write, or calls the section's listeners outside the store's lock.
Result<void> SettingsStore::finish_save(std::string_view name, Result<void> written,
                                        const Json& value) {
    if (!written) {
        log_("settings: save failed: " + platform::log_text(written.error()));
        return written;
    }
    std::vector<std::shared_ptr<const SettingsCallback>> callbacks;
    {
        std::lock_guard lock(listener_lock_);
        for (const auto& listener : listeners_) {
            if (listener.section == name) {
                callbacks.push_back(listener.callback);
            }
        }
    }
    for (const auto& callback : callbacks) {
        (*callback)(value);
    }
    return {};
}

void SettingsStore::add_listener(std::string section, SettingsCallback callback) {
    std::lock_guard lock(listener_lock_);
    listeners_.push_back(
        {std::move(section), std::make_shared<const SettingsCallback>(std::move(callback))});
}

} // namespace zilk::core
