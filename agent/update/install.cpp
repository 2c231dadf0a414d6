// Starting a downloaded installer: on the user's request, and when the host applications have
// closed.
#include "agent/update/updater.hpp"
#include "base/files.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

#include <algorithm>

namespace zilk::update {

namespace {
constexpr std::chrono::milliseconds pause_before_ending{600};
constexpr std::string_view refused_text =
    "The update isn't signed by ZILK, so it wasn't installed.";
} // namespace

void Updater::start_update_install(const std::string& product_id) {
    UpdateState state = get_update_state(product_id);
    const Release* release = state_release(state);
    if (!release || std::holds_alternative<Downloading>(state) ||
        std::holds_alternative<Installing>(state)) {
        return;
    }
    (void)worker_.post(
        [this, product_id, release = *release] { install_update(product_id, release); });
}

void Updater::install_update(const std::string& product_id, const Release& release) {
    // A second request queued behind a first that is installing now starts nothing.
    if (std::holds_alternative<Installing>(get_update_state(product_id))) {
        return;
    }
    if (!find_verified_download(product_id, release)) {
        download_update(product_id, release);
    }
    auto path = find_verified_download(product_id, release);
    if (!path) {
        return;
    }
    set_update_state(product_id, Installing{release});
    if (auto started = verify_and_run_installer(*path, release, true); !started) {
        set_update_state(product_id, Failed{started.error(), release});
        return;
    }
    platform::write_log_line("update: installing " + product_id + " " +
                             platform::log_text(release.version) + " now, quitting");
    auto app = app_link();
    if (!app || !app->end_agent) {
        return;
    }
    if (!setup_.clock) {
        app->end_agent(0);
        return;
    }
    setup_.clock->call_after(pause_before_ending, [end = app->end_agent] { end(0); });
}

Result<void> Updater::verify_and_run_installer(const std::filesystem::path& path,
                                               const Release& release, bool restart) {
    auto held = platform::HeldFile::open(path);
    if (!held) {
        return fail("The installer couldn't be started: " + held.error());
    }
    // The file checked is the one held, and it stays held until the installer has started.
    auto digest_holds = [&]() -> Result<void> {
        auto bytes = held->read_all();
        if (!bytes) {
            return fail("The installer couldn't be started: " + bytes.error());
        }
        return verify_download(*bytes, release);
    };
    if (auto checked = digest_holds(); !checked) {
        return checked;
    }
    platform::Publisher verdict = setup_.check_publisher
                                      ? setup_.check_publisher(*held)
                                      : platform::check_publisher(*held, expected_publisher);
    if (verdict != platform::Publisher::zilk) {
        platform::write_log_line("update: refused " + platform::log_text(path_to_utf8(path)) +
                                 " (" + std::string(platform::publisher_name(verdict)) +
                                 " signature)");
        held = fail(std::string("refused")); // let go, so that it can be deleted
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return fail(std::string(refused_text));
    }
    if (auto checked = digest_holds(); !checked) {
        return checked;
    }
    std::vector<std::string> args(std::begin(installer_switches), std::end(installer_switches));
    if (restart) {
        args.emplace_back("/ZILKRESTART");
    }
    auto started = setup_.start_process ? setup_.start_process(path_to_utf8(path), args)
                                        : platform::start_process(path_to_utf8(path), args);
    if (!started) {
        return fail("The installer couldn't be started: " + started.error());
    }
    return {};
}

bool Updater::install_pending_updates() {
    if (!auto_update_on()) {
        return false;
    }
    auto products = updatable_products();
    // The agent last: its installer ends this process.
    std::rotate(products.begin(), products.begin() + 1, products.end());
    for (const auto& id : products) {
        UpdateState state = get_update_state(id);
        const Release* release = state_release(state);
        if (!release || std::holds_alternative<Installing>(state)) {
            continue;
        }
        auto path = find_verified_download(id, *release);
        if (!path) {
            continue;
        }
        platform::write_log_line("update: host apps closed, installing " + id + " " +
                                 platform::log_text(release->version));
        auto started = verify_and_run_installer(*path, *release, false);
        if (!started) {
            platform::write_log_line("update: " + platform::log_text(started.error()));
        }
        return started.has_value();
    }
    return false;
}

} // namespace zilk::update
