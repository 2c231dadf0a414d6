// Fetching release lists and installers, and the cache of verified installers. An installer
// goes to its file as it arrives, its digest taken on the way, so that a download never holds
// more than a piece of it in memory.
#include "agent/update/crypto.hpp"
#include "agent/update/updater.hpp"
#include "agent/update/version.hpp"
#include "base/files.hpp"
#include "platform/file_save.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <vector>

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

// The installer's facts from its file, read a piece at a time.
std::optional<InstallerFacts> read_installer_facts(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    InstallerDigest digest;
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        digest.add(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return digest.facts();
}

// A failure for which the HTTPS client gave no reason: the answer or the bytes were refused,
// the file could not be saved, or the transfer fell below its rate floor.
std::unexpected<FetchFailure> without_reason(std::string message) {
    return std::unexpected(FetchFailure{std::move(message), {}});
}

// A transfer that failed: the user's text, with the client's reason for the log.
std::unexpected<FetchFailure> with_reason(std::string message, const platform::HttpsError& error) {
    return std::unexpected(FetchFailure{std::move(message), error.detail});
}

} // namespace

std::string log_form(const FetchFailure& failure) {
    std::string text = platform::log_text(failure.message);
    if (!failure.reason.empty()) {
        text += " (" + platform::log_quoted(failure.reason) + ")";
    }
    return text;
}

void InstallerDigest::add(std::string_view bytes) {
    if (head_.size() < 2) {
        head_.append(bytes.substr(0, 2 - head_.size()));
    }
    size_ += bytes.size();
    sha256_.add(bytes);
}

InstallerFacts InstallerDigest::facts() {
    return InstallerFacts{size_, head_ == "MZ", sha256_.hex()};
}

Result<void> verify_download(const InstallerFacts& facts, const Release& release) {
    if (facts.size < smallest_installer || !facts.starts_with_mz) {
        return fail("The download wasn't an installer.");
    }
    if (release.size != 0 && facts.size > release.size) {
        return fail(std::string(download_too_large));
    }
    if (release.size != 0 && facts.size < release.size) {
        return fail("The download stopped early.");
    }
    if (release.sha256.empty()) {
        return fail("The update list has no checksum.");
    }
    if (facts.sha256 != ascii_lower(release.sha256)) {
        return fail("The download was damaged (its checksum is wrong).");
    }
    return {};
}

Result<void> verify_download(std::string_view bytes, const Release& release) {
    InstallerDigest digest;
    digest.add(bytes);
    return verify_download(digest.facts(), release);
}

Fetched<Release> Updater::fetch_release(std::string_view product_id) {
    const auto& host = setup_.site.host;
    platform::HttpsGet get;
    get.url = release_list_address(setup_.site, product_id);
    std::string body;
    bool too_long = false;
    get.on_head = [&](const platform::HttpsHead& head) {
        too_long = head.status == 200 && head.content_length.value_or(0) > largest_release_list;
        return head.status == 200 && !too_long && !stopping_;
    };
    get.on_chunk = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > largest_release_list) {
            too_long = true;
            return false;
        }
        body.append(chunk);
        return !stopping_;
    };
    auto answer = client().get(get);
    if (!answer) {
        if (answer.error().kind == platform::HttpsFailure::no_answer) {
            return with_reason("Couldn't reach " + host + ".", answer.error());
        }
        return with_reason("The update list couldn't be read.", answer.error());
    }
    if (answer->status != 200) {
        return without_reason(host + " answered " + std::to_string(answer->status) + ".");
    }
    if (too_long) {
        return without_reason("The update list couldn't be read.");
    }
    auto release = check_release_list(setup_.site, product_id, body);
    if (!release) {
        return without_reason(std::move(release.error()));
    }
    return std::move(*release);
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

Fetched<void> Updater::fetch_installer(const std::string& product_id, const Release& release,
                                       const std::filesystem::path& path) {
    const auto& host = setup_.site.host;
    std::optional<platform::PieceSaver> file;
    std::string failure; // of the folder or the file, which ends the request
    InstallerDigest digest;
    uint64_t received = 0;
    uint64_t total = 0;
    uint64_t published = 0;
    bool too_large = false;
    platform::HttpsGet get;
    get.url = release.url;
    get.timeout = setup_.download_timeout;
    get.floor = setup_.download_floor;
    get.on_head = [&](const platform::HttpsHead& head) {
        if (head.status != 200) {
            return false;
        }
        if (auto made = create_folders(path.parent_path()); !made) {
            failure = made.error();
            return false;
        }
        auto saver = platform::PieceSaver::create(path);
        if (!saver) {
            failure = "Couldn't save the installer: " + saver.error();
            return false;
        }
        file.emplace(std::move(*saver));
        total = head.content_length.value_or(release.size);
        return true;
    };
    get.on_chunk = [&](std::string_view chunk) {
        if (stopping_) {
            return false;
        }
        received += chunk.size();
        // Past the size the list gives, the download can only fail: no need to take the rest.
        if (received > setup_.download_limit || (release.size != 0 && received > release.size)) {
            too_large = true;
            return false;
        }
        digest.add(chunk);
        if (auto written = file->write(chunk); !written) {
            failure = "Couldn't save the installer: " + written.error();
            return false;
        }
        uint64_t percent = total == 0 ? 0 : received * 100 / total;
        if (percent != published) {
            published = percent;
            set_update_state(product_id, Downloading{release, received, total});
        }
        return true;
    };
    auto answer = client().get(get);
    if (!answer) {
        switch (answer.error().kind) {
        case platform::HttpsFailure::no_answer:
            return with_reason("Couldn't reach " + host + ".", answer.error());
        case platform::HttpsFailure::too_slow:
            platform::write_log_line(
                fmt::format("update: {} download given up: under {} KiB in {:g} s", product_id,
                            setup_.download_floor.bytes / 1024,
                            static_cast<double>(setup_.download_floor.window.count()) / 1000));
            return without_reason("The download was too slow.");
        case platform::HttpsFailure::body_broken:
            break;
        }
        return with_reason("The download broke off.", answer.error());
    }
    if (answer->status != 200) {
        return without_reason(host + " answered " + std::to_string(answer->status) + ".");
    }
    if (!failure.empty()) {
        return without_reason(std::move(failure));
    }
    if (too_large) {
        return without_reason(std::string(download_too_large));
    }
    if (auto checked = verify_download(digest.facts(), release); !checked) {
        return without_reason(std::move(checked.error()));
    }
    if (auto saved = file->commit(); !saved) {
        return without_reason("Couldn't save the installer: " + saved.error());
    }
    return {};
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
    auto path = installer_download_path(product_id, release);
    // Each line comes once the state it tells of is set: a download told done is ready to
    // install.
    if (auto saved = fetch_installer(product_id, release, path); !saved) {
        set_update_state(product_id, Failed{saved.error().message, release});
        platform::write_log_line("update: " + product_id +
                                 " download failed: " + log_form(saved.error()));
        return;
    }
    {
        std::lock_guard guard(cache_lock_);
        verified_[product_id] = VerifiedDownload{release, path};
    }
    set_update_state(product_id, Ready{release});
    platform::write_log_line("update: " + product_id + " " + platform::log_text(release.version) +
                             " downloaded to " + platform::log_text(path_to_utf8(path)));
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
        auto facts = read_installer_facts(path);
        if (!facts || !verify_download(*facts, release)) {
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
