#include "agent/launcher/presets.hpp"

#include "agent/launcher/preset_file.hpp"
#include "base/files.hpp"
#include "base/split_fields.hpp"
#include "base/utf.hpp"
#include "platform/file_system.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

namespace zilk::launcher {

namespace {

struct Candidate {
    std::filesystem::path path;
    uint64_t mtime_ns = 0;
};

// Paths compared part by part, each part by its bytes.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const std::filesystem::path& x, const std::filesystem::path& y) {
            return x.native() < y.native();
        });
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return !path_less(a, b) && !path_less(b, a);
}

std::optional<Candidate> newest_preset_file(const std::filesystem::path& version_folder) {
    auto listing = platform::list_folder(version_folder);
    if (!listing) {
        return std::nullopt;
    }
    std::optional<Candidate> best;
    for (const auto& entry : listing->entries) {
        auto path = version_folder / entry.native_name / path_from_utf8(preset_file_name);
        auto metadata = platform::read_metadata(path);
        if (!metadata) {
            continue;
        }
        if (!best || metadata->mtime_ns > best->mtime_ns ||
            (metadata->mtime_ns == best->mtime_ns && path_less(best->path, path))) {
            best = Candidate{path, metadata->mtime_ns};
        }
    }
    return best;
}

// Sets the flag and bumps the version only when it changed.
void follow_access(LauncherCore& core, bool denied) {
    if (core.set_presets_denied(denied) != denied) {
        core.bump_index_version();
    }
}

} // namespace

std::string preset_version_folder(std::string_view version) {
    auto fields = split_fields(version, '.');
    std::string_view second = fields.size() > 1 ? fields[1] : std::string_view("0");
    return fmt::format("{}.{}", fields[0], second);
}

std::string preset_log_path(const std::filesystem::path& path) {
    std::string text = path_to_utf8(path);
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

void index_effect_presets(LauncherCore& core, const std::filesystem::path& documents,
                          const std::optional<std::string>& version) {
    const auto& log = core.options().log;
    auto adobe = documents / "Adobe";
    auto access = platform::list_folder_with_reason(adobe);
    if (!access && access.error().access_denied) {
        follow_access(core, true);
        log("presets: no access to Documents");
        return;
    }
    follow_access(core, false);
    if (!version) {
        return;
    }
    // The version is the plug-in's own text: it may only name one folder.
    std::string version_folder = preset_version_folder(*version);
    if (!is_plain_name(version_folder)) {
        log(fmt::format("presets: version {} refused: not one folder name",
                        platform::log_quoted(*version)));
        return;
    }
    auto chosen = newest_preset_file(adobe / "Premiere Pro" / path_from_utf8(version_folder));
    if (!chosen) {
        return;
    }
    auto metadata = platform::read_metadata(chosen->path);
    if (!metadata) {
        return;
    }
    PresetSource source{chosen->path, metadata->mtime_ns};
    if (auto stored = core.preset_source();
        stored && same_path(stored->path, source.path) && stored->mtime_ns == source.mtime_ns) {
        return;
    }
    std::string shown = platform::log_text(preset_log_path(source.path));
    auto text = read_file(source.path);
    if (!text) {
        log(fmt::format("presets: cannot read {}: {}", shown, platform::log_text(text.error())));
        return;
    }
    if (!is_valid_utf8(*text)) {
        log(fmt::format("presets: cannot read {}: {}", shown, "the file is not UTF-8 text"));
        return;
    }
    auto tree = read_preset_tree(std::move(*text));
    if (!tree) {
        log(fmt::format("presets: cannot read {}: {}", shown, tree.error()));
        return;
    }
    for (const auto& note : tree->notes) {
        log(note);
    }
    std::size_t count = tree->presets.size();
    std::vector<CatalogItem> items;
    items.reserve(tree->presets.size());
    PresetRecords records;
    for (auto& entry : tree->presets) {
        records.insert_or_assign(entry.item.match_name, std::move(entry.record));
        items.push_back(std::move(entry.item));
    }
    core.store_presets(std::make_shared<const std::vector<CatalogItem>>(std::move(items)),
                       std::move(records), std::move(source));
    core.bump_index_version();
    // Logged once the index holds the presets, so whoever reads the line finds them there.
    log(fmt::format("presets: {} in {}", count, shown));
}

bool LauncherCore::spawn_preset_indexing() {
    auto me = weak_from_this().lock();
    if (!me) {
        return true;
    }
    auto versions = bridge_->connected_host_versions(HostApp::Premiere);
    std::optional<std::string> version;
    if (!versions.empty()) {
        version = versions.front();
    }
    auto documents = options_.documents_folder();
    if (!documents) {
        return true;
    }
    // A run that waits may give its place to a newer one, which reads the same folders with the
    // versions connected by then.
    auto started = options_.spawn(
        JobKind::preset_index,
        [me = std::move(me), documents = std::move(*documents), version = std::move(version)] {
            index_effect_presets(*me, documents, version);
        });
    if (!started) {
        options_.log(fmt::format("presets: cannot start an index run: {}",
                                 platform::log_text(started.error())));
        return false;
    }
    return true;
}

void allow_presets(const Launcher& launcher, std::function<void()> done) {
    LauncherCore& core = *launcher.core;
    if (core.presets_denied()) {
        // Only the user can let the agent in; the setting and the index stay as they are.
        core.options().request_documents_access();
        if (done) {
            done();
        }
        return;
    }
    launcher.settings->update_async(
        "launcher", [](Json& section) { section["presets"] = true; },
        [core = launcher.core, done = std::move(done)](const Result<void>& saved) {
            if (!saved) {
                core->options().log(
                    fmt::format("presets: cannot save: {}", platform::log_text(saved.error())));
            }
            core->bump_index_version();
            (void)core->spawn_preset_indexing();
            if (done) {
                done();
            }
        });
}

} // namespace zilk::launcher
