// An unchanged folder pass over 100,000 small files in 1,000 folders, against a plain listing
// of the same tree with sizes and times (the same walk without the pass, and `find -printf`),
// and the heap that the snapshot of those files holds.
//
//   watcher_pass_bench [--folders N] [--files-per-folder N] [--rounds N] [--keep DIR]
#include "agent/watcher/folder_pass.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "base/files.hpp"
#include "platform/file_system.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zilk;
using namespace zilk::watcher;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void make_tree(const fs::path& root, int folders, int files_per_folder) {
    std::string bytes = std::string("\0\0\0\x14", 4) + "ftypqt  " + std::string(20, 'x');
    for (int f = 0; f < folders; ++f) {
        fs::path folder =
            root / ("shoot_" + std::to_string(f / 100)) / ("card_" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < files_per_folder; ++i) {
            auto r = write_file(folder / ("clip_" + std::to_string(i) + ".mov"), bytes);
            if (!r) {
                std::fprintf(stderr, "cannot write the tree: %s\n", r.error().c_str());
                std::exit(1);
            }
        }
    }
}

struct Listed {
    std::string path;
    uint64_t size;
    uint64_t mtime;
};

// The plain listing: the same folder walk with sizes and times, and nothing else.
size_t plain_walk(const fs::path& root) {
    std::vector<Listed> out;
    std::vector<std::pair<fs::path, std::string>> stack{{root, ""}};
    while (!stack.empty()) {
        auto [folder, rel] = std::move(stack.back());
        stack.pop_back();
        auto listing = platform::list_folder(folder);
        if (!listing) {
            continue;
        }
        for (auto& e : listing->entries) {
            if (!e.metadata) {
                continue;
            }
            std::string child = rel.empty() ? e.name : rel + "/" + e.name;
            if (e.metadata->is_folder) {
                stack.emplace_back(folder / e.native_name, std::move(child));
            } else {
                out.push_back({std::move(child), e.metadata->size, e.metadata->mtime_ns});
            }
        }
    }
    return out.size();
}

double seconds_of(auto&& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t heap_in_use() {
    return mallinfo2().uordblks;
}

} // namespace

int main(int argc, char** argv) {
    int folders = 1000, per_folder = 100, rounds = 7;
    fs::path keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--folders")
            folders = std::atoi(argv[i + 1]);
        else if (arg == "--files-per-folder")
            per_folder = std::atoi(argv[i + 1]);
        else if (arg == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (arg == "--keep")
            keep = argv[i + 1];
    }
    fs::path root = keep.empty()
                        ? fs::temp_directory_path() / ("zilk-bench-" + std::to_string(::getpid()))
                        : keep;
    fs::path marker = root.string() + ".done";
    if (!fs::exists(marker)) {
        std::printf("making %d folders of %d files in %s\n", folders, per_folder, root.c_str());
        make_tree(root, folders, per_folder);
        (void)write_file(marker, "");
    }

    Scanner scanner;
    scanner.root = root;
    scanner.filter = default_file_filter();
    scanner.config.settle = std::chrono::seconds(0);
    auto now = Clock::now();
    auto first = scan_watched_folder(scanner, now);
    std::printf("first pass recorded %zu files\n", first.new_files.size());

    // Heap held by the snapshot alone: a copy made between two readings.
    size_t before = heap_in_use();
    auto* copy = new Snapshot(scanner.snapshot);
    size_t snapshot_bytes = heap_in_use() - before;
    delete copy;

    std::vector<double> pass_times, walk_times, find_times;
    size_t listed = 0;
    std::string find_command = "find '" + root.string() + "' -printf '%p %s %T@\\n' > /dev/null";
    for (int r = 0; r < rounds; ++r) {
        walk_times.push_back(seconds_of([&] { listed = plain_walk(root); }));
        FolderPassResult result;
        pass_times.push_back(seconds_of([&] { result = scan_watched_folder(scanner, now); }));
        if (result.changed_snapshot() || result.settling_count != 0) {
            std::fprintf(stderr, "the tree changed during the benchmark\n");
            return 1;
        }
        find_times.push_back(seconds_of([&] {
            if (std::system(find_command.c_str()) != 0) {
                std::fprintf(stderr, "find failed\n");
            }
        }));
    }
    double pass = median(pass_times), walk = median(walk_times), find = median(find_times);
    std::printf("files listed by the plain walk: %zu, in the snapshot: %zu\n", listed,
                scanner.snapshot.files.size());
    std::printf("unchanged pass   %8.1f ms (median of %d)\n", pass * 1e3, rounds);
    std::printf("plain walk       %8.1f ms   ratio pass/walk %.2f (goal < 1.5)\n", walk * 1e3,
                pass / walk);
    std::printf("find -printf     %8.1f ms   ratio pass/find %.2f\n", find * 1e3, pass / find);
    std::printf("snapshot heap    %8.1f MiB for %zu files (goal < 64 MiB)\n",
                snapshot_bytes / 1048576.0, scanner.snapshot.files.size());
    if (keep.empty()) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::remove(marker, ignored);
    }
    return 0;
}
