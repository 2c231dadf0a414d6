// A burst of 10,000 new clips in one watched folder: the pass that records them once they have
// settled, followed by the save of the folder's record, as the service runs them on a tick; and
// one save of that 10,000-entry record on its own. Each is set against the same work with the
// record written as a plain temporary file and rename, with nothing flushed to the disk, in the
// same round, so that both see the same load on a shared machine.
//
// Everything written before a timed step is synced first, untimed: a flush then pays for the
// record's own bytes only, as it does on a machine whose earlier saves were flushed by their own
// saves, and not for the clips or for the other side's record. The files lie in the temporary
// folder; set TMPDIR to measure another disk.
//
//   record_save_bench [--files N] [--rounds N]
#include "agent/watcher/folder_pass.hpp"
#include "agent/watcher/snapshot.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "bench/footage.hpp"
#include "bench/paired.hpp"
#include "platform/file_save.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace zilk;
using namespace zilk::watcher;
using zilk::bench::numbered_movie;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void make_burst(const fs::path& folder, size_t files) {
    fs::create_directories(folder);
    for (size_t i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip%06zu.mov", i);
        if (auto r = write_file(folder / name, numbered_movie(i)); !r) {
            std::fprintf(stderr, "cannot write the clips: %s\n", r.error().c_str());
            std::exit(1);
        }
    }
}

// The record written as it was before saves were flushed.
void save_unflushed(const Snapshot& snapshot, const fs::path& file) {
    const fs::path tmp = platform::temporary_sibling(file);
    std::error_code ec;
    if (!write_file(tmp, serialize_snapshot(snapshot)) || (fs::rename(tmp, file, ec), ec)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

// A scanner that has seen the burst once, settling; its next pass records every clip.
Scanner settling_scanner(const fs::path& folder, MonotonicTime at, size_t files) {
    Scanner scanner;
    scanner.root = folder;
    scanner.filter = default_file_filter();
    scanner.config.settle = 1s;
    auto first = scan_watched_folder(scanner, at);
    if (first.settling_count != files) {
        std::fprintf(stderr, "%llu of %zu clips settling\n",
                     static_cast<unsigned long long>(first.settling_count), files);
        std::exit(1);
    }
    return scanner;
}

void expect_recorded(const Scanner& scanner, const FolderPassResult& result, size_t files) {
    if (result.new_files.size() != files || scanner.snapshot.files.size() != files) {
        std::fprintf(stderr, "the pass recorded %zu of %zu clips\n", result.new_files.size(),
                     files);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    size_t files = 10000;
    int rounds = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--files") {
            files = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (arg == "--rounds") {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    test::TempDir dir;
    const fs::path folder = dir.path() / "footage";
    make_burst(folder, files);
    const fs::path plain_record = dir.path() / "plain" / "record.json";
    const fs::path saved_record = dir.path() / "saved" / "record.json";
    fs::create_directories(plain_record.parent_path());
    fs::create_directories(saved_record.parent_path());
    const std::string folder_text = path_to_utf8(folder);

    const auto start = std::chrono::steady_clock::now();
    const auto settled = start + 2s;
    // One side's pass and save, timed together; the pass alone is kept to show its share.
    struct Side {
        std::vector<double> totals, passes;
    };
    Snapshot record;
    auto pass_and = [&](Side& side, auto save) {
        Scanner scanner = settling_scanner(folder, start, files);
        ::sync();
        FolderPassResult result;
        double pass = 0;
        side.totals.push_back(bench::time_ms([&] {
            pass = bench::time_ms([&] { result = scan_watched_folder(scanner, settled); });
            save(scanner.snapshot);
        }));
        side.passes.push_back(pass);
        expect_recorded(scanner, result, files);
        record = std::move(scanner.snapshot);
    };
    Side plain, saved;
    std::vector<double> burst_ratios;
    for (int r = 0; r < rounds; ++r) {
        auto run_plain = [&] {
            pass_and(plain, [&](const Snapshot& s) { save_unflushed(s, plain_record); });
        };
        auto run_saved = [&] {
            pass_and(saved,
                     [&](const Snapshot& s) { save_snapshot(s, saved_record, folder_text); });
        };
        // Each goes first in every other round.
        if (r % 2 == 0) {
            run_plain();
            run_saved();
        } else {
            run_saved();
            run_plain();
        }
        burst_ratios.push_back(saved.totals.back() / plain.totals.back());
    }

    std::vector<double> plain_saves, saved_saves, ratios;
    for (int r = 0; r < rounds * 3; ++r) {
        ::sync();
        double plain = bench::time_ms([&] { save_unflushed(record, plain_record); });
        ::sync();
        double saved = bench::time_ms([&] { save_snapshot(record, saved_record, folder_text); });
        plain_saves.push_back(plain);
        saved_saves.push_back(saved);
        ratios.push_back(saved / plain);
    }
    auto record_bytes = fs::file_size(saved_record);
    if (read_file(saved_record).value_or("") != serialize_snapshot(record)) {
        std::fprintf(stderr, "the saved record is not the snapshot\n");
        return 1;
    }

    std::printf("burst of %zu new clips: the pass that records them and the record's save, "
                "medians of %d rounds\n",
                files, rounds);
    std::printf("  not flushed   %8.1f ms (the pass alone %.1f ms)\n", bench::median(plain.totals),
                bench::median(plain.passes));
    std::printf("  saved         %8.1f ms (the pass alone %.1f ms)\n", bench::median(saved.totals),
                bench::median(saved.passes));
    std::printf("  median ratio saved / not flushed %.2f\n", bench::median(burst_ratios));
    std::printf("one save of the %zu-entry record (%.0f KiB), medians of %d\n", files,
                record_bytes / 1024.0, rounds * 3);
    std::printf("  not flushed   %8.2f ms\n", bench::median(plain_saves));
    std::printf("  saved         %8.2f ms\n", bench::median(saved_saves));
    std::printf("  median ratio saved / not flushed %.2f\n", bench::median(ratios));
    return 0;
}
