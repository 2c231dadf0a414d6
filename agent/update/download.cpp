// Fetching release lists and installers, and the cache of verified installers.
#include "agent/core/log.hpp"
#include "agent/update/crypto.hpp"
#include "agent/update/updater.hpp"
#include "agent/update/version.hpp"
#include "base/files.hpp"

#include <algorithm>

namespace zilk::update {

namespace {

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

Result<void> verify_download(std::string_view bytes, const Release& release) {
    if (bytes.size() < smallest_installer || !bytes.starts_with("MZ")) {
        return fail("The download wasn't an installer.");
    }
    if (release.size != 0 && release.size != bytes.size()) {
        return fail("The download stopped early.");
    }
    if (release.sha256.empty()) {
        return fail("The update list has no checksum.");
    }
    if (sha256_hex(bytes) != ascii_lower(release.sha256)) {
        return fail("The download was damaged (its checksum is wrong).");
    }
    return {};
}

Result<Release> Updater::fetch_release(std::string_view product_id) {
    const auto& host = setup_.site.host;
    platform::HttpsGet get;
    get.url = release_list_address(setup_.site, product_id);
    std::string body;
    get.on_head = [](const platform::HttpsHead& head) { return head.status == 200; };
    get.on_chunk = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    auto answer = client().get(get);
    if (!answer) {
        if (answer.error().kind == platform::HttpsFailure::no_answer) {
            return fail("Couldn't reach " + host + ".");
        }
        return fail("The update list couldn't be read.");
    }
    if (answer->status != 200) {
        return fail(host + " answered " + std::to_string(answer->status) + ".");
    }
    return check_release_list(setup_.site, product_id, body);
}

std::filesystem::path Updater::installer_download_path(std::string_view product_id,
                                                       const Release& release) const {
    std::string_view url = release.url;
    size_t slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string name;
    if (!last.empty() && last.find_first_of(":?\\") == std::string_view::npos) {
        name = last;
    } else {
        std::string display = product_display_name(product_id);
        std::replace(display.begin(), display.end(), ' ', '-');
        name = display + "-" + release.version + ".exe";
    }
    return download_folder() / path_from_utf8(name);
}

// The body of the installer's address, or the error text of a failed request.
Result<std::string> Updater::fetch_installer(const std::string& product_id,
                                             const Release& release) {
    const auto& host = setup_.site.host;
    std::string body;
    uint64_t total = 0;
    uint64_t published = 0;
    bool too_large = false;
    platform::HttpsGet get;
    get.url = release.url;
    get.timeout = setup_.download_timeout;
    get.on_head = [&](const platform::HttpsHead& head) {
        if (head.status != 200) {
            return false;
        }
        total = head.content_length.value_or(release.size);
        body.reserve(static_cast<size_t>(std::min(total, setup_.download_limit)));
        return true;
    };
    get.on_chunk = [&](std::string_view chunk) {
        body.append(chunk);
        if (body.size() > setup_.download_limit) {
            too_large = true;
            return false;
        }
        uint64_t percent = total == 0 ? 0 : body.size() * 100 / total;
        if (percent != published) {
            published = percent;
            set_update_state(product_id, Downloading{release, body.size(), total});
        }
        return true;
    };
    auto answer = client().get(get);
    if (!answer) {
        if (answer.error().kind == platform::HttpsFailure::no_answer) {
            return fail("Couldn't reach " + host + ".");
        }
        return fail("The download broke off.");
    }
    if (answer->status != 200) {
        return fail(host + " answered " + std::to_string(answer->status) + ".");
    }
    if (too_large) {
        return fail("The download is far too large.");
    }
    return body;
}

bool Updater::claim_download(const std::string& product_id, const Release& release) {
    {
        std::lock_guard guard(states_lock_);
        auto& state = states_[product_id];
        if (std::holds_alternative<Downloading>(state) ||
            std::holds_alternative<Installing>(state)) {
            return false;
        }
        state = Downloading{release, 0, release.size};
    }
    emit_update_state();
    return true;
}

void Updater::download_update(const std::string& product_id, const Release& release) {
    // The product is marked as downloading when the download is asked for, not when the worker
    // comes to it, so that a download asked for while another is queued or under way does not
    // fetch the whole installer again once the first has finished.
    if (!claim_download(product_id, release)) {
        return;
    }
    (void)worker_.run_and_wait([&] { download_on_worker(product_id, release); });
}

void Updater::download_on_worker(const std::string& product_id, const Release& release) {
    auto saved = [&]() -> Result<std::filesystem::path> {
        auto body = fetch_installer(product_id, release);
        if (!body) {
            return fail(body.error());
        }
        if (auto checked = verify_download(*body, release); !checked) {
            return fail(checked.error());
        }
        auto path = installer_download_path(product_id, release);
        if (auto made = create_folders(path.parent_path()); !made) {
            return fail(made.error());
        }
        if (auto written = write_file(path, *body); !written) {
            return fail("Couldn't save the installer: " + written.error());
        }
        return path;
    }();
    if (!saved) {
        core::write_log_line("update: " + product_id + " download failed: " + saved.error());
        set_update_state(product_id, Failed{saved.error(), release});
        return;
    }
    core::write_log_line("update: " + product_id + " " + release.version + " downloaded to " +
                         path_to_utf8(*saved));
    {
        std::lock_guard guard(cache_lock_);
        verified_[product_id] = VerifiedDownload{release, *saved};
    }
    set_update_state(product_id, Ready{release});
}

std::optional<std::filesystem::path> Updater::find_verified_download(const std::string& product_id,
                                                                     const Release& release) {
    // The cache only says where to look: the file is read and checked again every time, since
    // it may have been changed on disk since it was verified.
    std::vector<std::filesystem::path> candidates;
    {
        std::lock_guard guard(cache_lock_);
        auto it = verified_.find(product_id);
        if (it != verified_.end() && it->second.release == release) {
            candidates.push_back(it->second.path);
        }
    }
    auto usual = installer_download_path(product_id, release);
    if (candidates.empty() || candidates.front() != usual) {
        candidates.push_back(usual);
    }
    for (const auto& path : candidates) {
        auto bytes = read_file(path);
        if (!bytes || !verify_download(*bytes, release)) {
            continue;
        }
        std::lock_guard guard(cache_lock_);
        verified_[product_id] = VerifiedDownload{release, path};
        return path;
    }
    return std::nullopt;
}

void Updater::forget_verified_download(const std::string& product_id) {
    std::lock_guard guard(cache_lock_);
    verified_.erase(product_id);
}

} // namespace zilk::update
