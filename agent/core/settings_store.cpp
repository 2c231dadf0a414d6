#include "agent/core/settings_store.hpp"

#include "base/files.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"
#include "platform/file_saver.hpp"
#include "platform/log.hpp"

#include <atomic>
#include <future>

namespace zilk::core {

namespace fs = std::filesystem;

fs::path settings_path() {
    return platform::data_folder() / "settings.json";
}

struct SettingsStore::Listeners {
    LogSink log;
    std::mutex lock;
    std::vector<SettingsListener> list;
    std::atomic<bool> stopped{false};

    // Logs a failed write, or calls the section's listeners outside every lock of the store;
    // then tells the caller.
    void finish(const std::string& section, const Json& value, const Result<void>& written,
                const Saved& done);
};

SettingsStore::SettingsStore(PathSource path, LogSink log,
                             std::shared_ptr<platform::FileSaver> saver)
    : path_(std::move(path)), saver_(std::move(saver)), listeners_(std::make_shared<Listeners>()) {
    listeners_->log =
        log ? std::move(log) : [](std::string_view text) { platform::write_log_line(text); };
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

// The outcomes of saves made on this thread while it holds a store's lock (the file written on
// the thread that saved, or a save refused at once): reported once the lock is let go, since a
// listener may read or save settings itself.
thread_local std::vector<std::function<void()>>* held_back = nullptr;

class HoldBack {
public:
    HoldBack() : outer_(std::exchange(held_back, &outcomes_)) {}
    ~HoldBack() { held_back = outer_; }
    HoldBack(const HoldBack&) = delete;
    HoldBack& operator=(const HoldBack&) = delete;

    std::vector<std::function<void()>> take() { return std::move(outcomes_); }

private:
    std::vector<std::function<void()>> outcomes_;
    std::vector<std::function<void()>>* outer_;
};

// Runs `work` under the store's lock, then the outcomes it held back, on this thread.
template <class Work> void locked_then_outcomes(std::mutex& lock, Work work) {
    std::vector<std::function<void()>> outcomes;
    {
        HoldBack hold;
        {
            std::lock_guard held(lock);
            work();
        }
        outcomes = hold.take();
    }
    for (auto& outcome : outcomes) {
        outcome();
    }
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
        listeners_->log("settings: kept the unreadable settings file as " + name);
        return {};
    }
}

void SettingsStore::write_locked(std::string section, Json value, Saved done, bool wait) {
    auto report = [listeners = listeners_,
                   saved = std::make_shared<const std::pair<std::string, Json>>(std::move(section),
                                                                                std::move(value)),
                   done = std::move(done)](const Result<void>& written) {
        if (held_back) {
            held_back->push_back([listeners, saved, done, written] {
                listeners->finish(saved->first, saved->second, written, done);
            });
            return;
        }
        listeners->finish(saved->first, saved->second, written, done);
    };
    fs::path file = path_();
    if (unreadable_file_) {
        // No save of the file is in line: every one before this failed here.
        if (auto kept = keep_unreadable_file_locked(file); !kept) {
            report(kept);
            return;
        }
    }
    std::string bytes = to_pretty_json(sections_);
    if (!saver_) {
        report(platform::save_file_atomic(file, bytes));
        return;
    }
    if (wait && saver_->on_own_thread()) {
        // A listener's save that waits, on the saver's thread, where its turn would never come:
        // written here. The same bytes go in line too, so that an older save of the file that
        // waits there does not write older settings after these.
        saver_->save(file, bytes, {}, platform::FileSaver::Room::never_wait);
        report(saver_->write_now(file, bytes));
        return;
    }
    // In line under the store's lock, so the file's saves come in the order of the changes.
    saver_->save(std::move(file), std::move(bytes), std::move(report),
                 platform::FileSaver::Room::never_wait);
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

void SettingsStore::read_section(std::string_view name,
                                 const std::function<void(const Json& section)>& read) {
    static const Json empty = Json::object();
    std::lock_guard lock(store_lock_);
    load_locked();
    auto it = sections_.find(name);
    read(it != sections_.end() && it->is_object() ? *it : empty);
}

void SettingsStore::save_section(std::string_view name, Json value, Saved done, bool wait) {
    locked_then_outcomes(store_lock_, [&] {
        load_locked();
        sections_[std::string(name)] = value;
        write_locked(std::string(name), std::move(value), std::move(done), wait);
    });
}

void SettingsStore::update_section(std::string_view name,
                                   const std::function<void(Json& section)>& change, Saved done,
                                   bool wait) {
    locked_then_outcomes(store_lock_, [&] {
        load_locked();
        Json& stored = sections_[std::string(name)];
        Json value = stored.is_object() ? stored : Json::object();
        change(value);
        stored = value;
        write_locked(std::string(name), std::move(value), std::move(done), wait);
    });
}

void SettingsStore::save_async(std::string_view name, Json value, Saved done) {
    save_section(name, std::move(value), std::move(done), false);
}

void SettingsStore::update_async(std::string_view name,
                                 const std::function<void(Json& section)>& change, Saved done) {
    update_section(name, change, std::move(done), false);
}

namespace {
// Asks with a completion that hands the outcome back to the caller, and waits for it.
Result<void> waited(const std::function<void(SettingsStore::Saved)>& ask) {
    std::promise<Result<void>> outcome;
    auto saved = outcome.get_future();
    ask([&outcome](const Result<void>& result) { outcome.set_value(result); });
    return saved.get();
}
} // namespace

Result<void> SettingsStore::save(std::string_view name, Json value) {
    return waited([&](Saved done) { save_section(name, std::move(value), std::move(done), true); });
}

Result<void> SettingsStore::update(std::string_view name,
                                   const std::function<void(Json& section)>& change) {
    return waited([&](Saved done) { update_section(name, change, std::move(done), true); });
}

void SettingsStore::Listeners::finish(const std::string& section, const Json& value,
                                      const Result<void>& written, const Saved& done) {
    if (!written) {
        log("settings: save failed: " + platform::log_text(written.error()));
    } else if (!stopped) {
        std::vector<std::shared_ptr<const SettingsCallback>> callbacks;
        {
            std::lock_guard held(lock);
            for (const auto& listener : list) {
                if (listener.section == section) {
                    callbacks.push_back(listener.callback);
                }
            }
        }
        for (const auto& callback : callbacks) {
            (*callback)(value);
        }
    }
    if (done) {
        done(written);
    }
}

void SettingsStore::add_listener(std::string section, SettingsCallback callback) {
    std::lock_guard held(listeners_->lock);
    listeners_->list.push_back(
        {std::move(section), std::make_shared<const SettingsCallback>(std::move(callback))});
}

void SettingsStore::stop_listeners() {
    listeners_->stopped = true;
}

} // namespace zilk::core
