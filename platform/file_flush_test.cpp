// The stand-in's saves flush through the system's own calls, in the order that makes a save
// survive a power cut. This program puts its own fsync and fdatasync in front of the C library's
// (an executable's symbols come first, also for the platform library linked into it): each notes
// what the descriptor names and what its folder holds at that moment, then hands the call on.
#include "base/test_support.hpp"
#include "platform/file_save.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace zilk;
using namespace zilk::platform;
namespace fs = std::filesystem;

namespace {

// One flush as the system got it: the file or folder the descriptor names, and every file of the
// folder that holds it (or that it is) with its bytes then.
struct Flush {
    fs::path path;
    std::map<std::string, std::string> folder;
    bool operator==(const Flush&) const = default;
};

void PrintTo(const Flush& flush, std::ostream* out) {
    *out << flush.path << " with {";
    for (const auto& [name, bytes] : flush.folder) {
        *out << " " << name << ": \"" << bytes << "\"";
    }
    *out << " }";
}

std::mutex noted_lock;
std::vector<Flush>* noted = nullptr; // while a test listens

std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[entry.path().filename().string()] = bytes.str();
    }
    return files;
}

void note(int fd) {
    std::lock_guard guard(noted_lock);
    if (!noted) {
        return;
    }
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    struct stat info {};
    if (length <= 0 || ::fstat(fd, &info) != 0) {
        noted->push_back({"(unknown descriptor " + std::to_string(fd) + ")", {}});
        return;
    }
    const fs::path path(std::string(target, static_cast<size_t>(length)));
    noted->push_back({path, files_of(S_ISDIR(info.st_mode) ? path : path.parent_path())});
}

using FlushCall = int (*)(int);
FlushCall system_call(const char* name) {
    auto call = reinterpret_cast<FlushCall>(::dlsym(RTLD_NEXT, name));
    if (!call) {
        std::abort(); // no flush to hand on to: nothing could be saved
    }
    return call;
}

// Every flush a save makes while it lives, in order.
class NotedFlushes {
public:
    NotedFlushes() {
        std::lock_guard guard(noted_lock);
        noted = &flushes_;
    }
    ~NotedFlushes() {
        std::lock_guard guard(noted_lock);
        noted = nullptr;
    }
    NotedFlushes(const NotedFlushes&) = delete;
    NotedFlushes& operator=(const NotedFlushes&) = delete;

    std::vector<Flush> taken() {
        std::lock_guard guard(noted_lock);
        return std::exchange(flushes_, {});
    }

private:
    std::vector<Flush> flushes_;
};

} // namespace

extern "C" int fsync(int fd) {
    static const FlushCall system = system_call("fsync");
    note(fd);
    return system(fd);
}

extern "C" int fdatasync(int fd) {
    static const FlushCall system = system_call("fdatasync");
    note(fd);
    return system(fd);
}

// A save flushes its bytes while they are under the temporary name, the old file still in place,
// and the folder once the rename has put them under the file's own name; nothing else. Either
// flush left out, or made on the other side of the rename, leaves a save that a power cut can
// empty or undo.
TEST(FileFlush, ASaveFlushesTheTemporaryFileBeforeItsRenameAndTheFolderAfter) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::optional<std::string> old_bytes;
        std::function<Result<void>(const fs::path&)> save;
    };
    const Case cases[] = {
        {"saved whole over an old file", "old",
         [](const fs::path& file) { return save_file_atomic(file, "new"); }},
        {"saved whole where there was none", std::nullopt,
         [](const fs::path& file) { return save_file_atomic(file, "new"); }},
        {"saved in pieces over an old file", "old",
         [](const fs::path& file) -> Result<void> {
             auto saver = PieceSaver::create(file);
             if (!saver) {
                 return fail(saver.error());
             }
             for (std::string_view piece : {"n", "e", "w"}) {
                 if (auto written = saver->write(piece); !written) {
                     return written;
                 }
             }
             return saver->commit();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path folder = fs::canonical(dir.path());
        const fs::path file = folder / "record.json";
        Files before;
        if (c.old_bytes) {
            std::ofstream(file, std::ios::binary) << *c.old_bytes;
            before["record.json"] = *c.old_bytes;
        }
        NotedFlushes flushes;
        ASSERT_TRUE(c.save(file));

        Files written = before;
        written["record.json.tmp"] = "new";
        const std::vector<Flush> expected = {
            {folder / "record.json.tmp", written},
            {folder, Files{{"record.json", "new"}}},
        };
        EXPECT_EQ(flushes.taken(), expected);
    }
}
