// Checking products for newer releases, the periodic checks and automatic updates.
#include "agent/update/updater.hpp"
#include "agent/update/version.hpp"
#include "base/files.hpp"
#include "base/time.hpp"
#include "platform/log.hpp"

#include <algorithm>

namespace zilk::update {

namespace {

bool busy(const UpdateState& state) {
    return std::holds_alternative<Checking>(state) || std::holds_alternative<Downloading>(state) ||
           std::holds_alternative<Installing>(state);
}

} // namespace

bool Updater::auto_update_on() const {
    Json general =
        setup_.load_settings_section ? setup_.load_settings_section("general") : Json::object();
    auto it = general.find("autoUpdate");
    return !(it != general.end() && it->is_boolean() && !it->get<bool>());
}

void Updater::check_product_update(const std::string& product_id) {
    auto installed = product_version_for_update(product_id);
    if (!installed) {
        platform::write_log_line("update: " + product_id +
                                 " has no installed version, not checking");
        return;
    }
    UpdateState before = get_update_state(product_id);
    set_update_state(product_id, Checking{});

    auto release = fetch_release(product_id);
    if (!release) {
        platform::write_log_line("update: " + product_id + ": " + log_form(release.error()));
        // A release the product already held stays, so a ready download stays ready.
        if (state_release(before)) {
            set_update_state(product_id, std::move(before));
        } else {
            set_update_state(product_id, Failed{release.error().message, std::nullopt});
        }
        return;
    }

    if (parse_version_triple(release->version) > parse_version_triple(*installed)) {
        platform::write_log_line("update: " + product_id + " " +
                                 platform::log_text(release->version) + " is out (installed " +
                                 platform::log_text(*installed) + ")");
        store_pending_release(product_id, *release);
        if (find_verified_download(product_id, *release)) {
            set_update_state(product_id, Ready{*release});
            return;
        }
        if (!auto_update_on()) {
            set_update_state(product_id, Available{*release});
            return;
        }
        download_update(product_id, *release);
        return;
    }

    store_pending_release(product_id, std::nullopt);
    forget_verified_download(product_id);
    delete_old_installers(product_id);
    set_update_state(product_id, UpToDate{});
    // Once nothing is pending and the old installers are gone.
    platform::write_log_line("update: " + product_id + " " + platform::log_text(*installed) +
                             " is the latest");
}

void Updater::delete_old_installers(const std::string& product_id) {
    std::string prefix = product_display_name(product_id);
    std::replace(prefix.begin(), prefix.end(), ' ', '-');
    prefix += '-';
    auto folder = download_folder();
    std::error_code ec;
    std::vector<std::filesystem::path> doomed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // Folders stay, as they would for the system's file deletion.
        if (!entry.is_directory(ec) && path_to_utf8(entry.path().filename()).starts_with(prefix)) {
            doomed.push_back(entry.path());
        }
    }
    // Files in use and entries that are folders stay; nothing here is worth a log line.
    for (const auto& path : doomed) {
        std::filesystem::remove(path, ec);
    }
    std::filesystem::remove(folder, ec);
}

std::vector<std::string> Updater::claim_checks() {
    auto products = updatable_products();
    std::vector<std::string> claimed;
    std::lock_guard guard(states_lock_);
    for (const auto& id : products) {
        auto it = states_.find(id);
        if (claimed_checks_.contains(id) || (it != states_.end() && busy(it->second))) {
            continue;
        }
        claimed_checks_.insert(id);
        claimed.push_back(id);
    }
    return claimed;
}

void Updater::run_claimed_checks(const std::vector<std::string>& claimed) {
    for (const auto& id : claimed) {
        bool skip = busy(get_update_state(id));
        if (!skip) {
            check_product_update(id);
        }
        std::lock_guard guard(states_lock_);
        claimed_checks_.erase(id);
    }
    change_update_file(
        [](Json& file) { file["checked"] = std::max<int64_t>(0, unix_time_ms()) / 1000; });
    emit_update_state();
}

void Updater::start_check_all() {
    auto claimed = claim_checks();
    if (!worker_.post([this, claimed] { run_claimed_checks(claimed); })) {
        std::lock_guard guard(states_lock_);
        for (const auto& id : claimed) {
            claimed_checks_.erase(id);
        }
    }
}

void Updater::check_all_and_wait() {
    auto claimed = claim_checks();
    if (!worker_.run_and_wait([this, &claimed] { run_claimed_checks(claimed); })) {
        std::lock_guard guard(states_lock_);
        for (const auto& id : claimed) {
            claimed_checks_.erase(id);
        }
    }
}

void Updater::schedule_check(std::chrono::milliseconds delay, std::chrono::milliseconds every) {
    if (!setup_.clock) {
        return;
    }
    setup_.clock->call_after(delay, [lifeline = lifeline_, every] {
        std::lock_guard guard(lifeline->lock);
        Updater* self = lifeline->owner;
        if (!self) {
            return;
        }
        auto claimed = self->claim_checks();
        // The next hour counts from the end of this check.
        (void)self->worker_.post([self, claimed, every] {
            self->run_claimed_checks(claimed);
            self->schedule_check(every, every);
        });
    });
}

void Updater::start_periodic_checks(std::chrono::milliseconds first,
                                    std::chrono::milliseconds every) {
    schedule_check(first, every);
}

void Updater::set_auto_update(bool on, std::function<void(const Result<void>&)> done) {
    if (!setup_.update_settings) {
        done(fail("The settings couldn't be saved."));
        return;
    }
    setup_.update_settings(
        "general", [on](Json& general) { general["autoUpdate"] = on; },
        [lifeline = lifeline_, on, done = std::move(done)](const Result<void>& saved) {
            if (saved) {
                std::lock_guard guard(lifeline->lock);
                if (Updater* self = lifeline->owner) {
                    self->auto_update_saved(on);
                }
            }
            done(saved);
        });
}

void Updater::auto_update_saved(bool on) {
    if (on) {
        std::vector<std::pair<std::string, Release>> available;
        {
            std::lock_guard guard(states_lock_);
            for (const auto& [id, state] : states_) {
                if (const auto* a = std::get_if<Available>(&state)) {
                    available.emplace_back(id, a->release);
                }
            }
        }
        for (const auto& [id, release] : available) {
            if (claim_download(id, release)) {
                (void)worker_.post([this, id, release] { download_on_worker(id, release); });
            }
        }
    }
    emit_update_state();
}

} // namespace zilk::update
