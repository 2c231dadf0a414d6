// The saver driven from several threads at once against a model of what it promises, with slow,
// refused and full-disk writes, and a stop among the calls:
//
// - every caller is told once (or, when it asked, every outcome until one wrote its bytes) and
//   every step runs once; by the end all is written;
// - a file's writes never overlap, and never put older bytes after newer ones;
// - a save's write begins only once the files it names first are on disk as they were asked;
// - a step after a file, and a caller told its save was written, find the file on disk as it was
//   asked (or told all of by a save that replaced it);
// - wait_idle returns only once everything its thread asked before was told;
// - nothing waits on itself: a run that does not end fails by name, with its seed.
//
// ZILK_SAVER_MODEL_SEED picks the first seed (0: a new one), ZILK_SAVER_MODEL_SECONDS how long to
// go on (3 s unless set): `platform_test --gtest_filter='FileSaverModel.*'` with a long time and
// a busy machine looks far further than CI does.
#include "platform/file_saver.hpp"

#include "base/test_support.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zilk;
using namespace zilk::platform;

namespace {

using namespace std::chrono_literals;

// Lists are named first by records and never replaced; records name lists first and replace one
// another, as the Watcher's do; "wild" saves mix them all. One more file is only written now.
constexpr int lists = 3;
constexpr int records = 4;
constexpr int files = lists + records;
constexpr int now_file = files;

std::string name_of(int file) {
    if (file == now_file) {
        return "now";
    }
    return file < lists ? fmt::format("l{}", file) : fmt::format("r{}", file - lists);
}

int file_of(const std::string& name) {
    if (name == "now") {
        return now_file;
    }
    const int n = name[1] - '0';
    return name[0] == 'l' ? n : lists + n;
}

uint64_t env_number(const char* name, uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

struct Config {
    uint64_t seed;
    size_t writers;
    int threads;
    int ops;
    size_t places;
    bool stop_midway;
};

// One run: the model, the disk it checks, and what every caller and step heard.
class ModelRun {
public:
    explicit ModelRun(const Config& config) : config_(config), random_(config.seed) {}

    FileSaver::SaveFunction save() {
        return [this](const std::filesystem::path& path, std::string_view bytes) {
            return write(path.filename().string(), std::string(bytes), false);
        };
    }
    FileSaver::RemoveFunction remove() {
        return [this](const std::filesystem::path& path) {
            return write(path.filename().string(), {}, true);
        };
    }

    void drive(FileSaver& saver, int thread);
    void finish(FileSaver& saver);
    std::vector<std::string> faults() {
        std::lock_guard held(disk_lock_);
        return faults_;
    }
    std::atomic<bool> stop_begun{false};

private:
    struct Told {
        int file;
        uint64_t generation;
        bool every;
        int ok = 0;
        int refused = 0;
    };
    struct Step {
        int file;
        uint64_t generation;
        size_t covers_when_asked;
        int runs = 0;
    };
    // A save of `by` that replaced the saves of a file asked up to `upto`.
    struct Cover {
        uint64_t upto;
        int by;
        uint64_t by_generation;
    };

    Result<void> write(const std::string& name, const std::string& bytes, bool removal);
    void fault_locked(std::string text) {
        if (faults_.size() < 20) {
            faults_.push_back(std::move(text));
        }
    }
    // Whether a save that replaced the file's saves up to this one is on disk, or is itself told
    // all of by one on disk.
    bool covered_locked(int file, uint64_t generation, size_t from, int depth = 0) const {
        for (size_t i = from; i < covers_[file].size() && depth < 64; ++i) {
            const Cover& cover = covers_[file][i];
            if (cover.upto >= generation &&
                (on_disk_[cover.by] >= cover.by_generation ||
                 covered_locked(cover.by, cover.by_generation, 0, depth + 1))) {
                return true;
            }
        }
        return false;
    }
    FileSaver::Done done_of(const std::shared_ptr<Told>& told);
    void save_of(FileSaver& saver, std::mt19937_64& random, int file, bool wild,
                 std::vector<std::shared_ptr<Told>>& mine);
    void remove_of(FileSaver& saver, int file, std::vector<std::shared_ptr<Told>>& mine);
    void after_of(FileSaver& saver, int file);

    Config config_;
    std::array<std::mutex, files> ask_;
    std::array<uint64_t, files> next_{};                  // under ask_
    std::array<std::atomic<uint64_t>, files> asked_{};    // published once the saver has it
    std::array<std::atomic<uint64_t>, files> removals_{}; // published before the saver has it

    std::mutex disk_lock_;
    std::mt19937_64 random_;                // the disk's
    std::array<uint64_t, files> on_disk_{}; // the generation the disk holds (at most)
    // The newest save the disk wrote of each file: its saves come in the order they were asked.
    std::array<uint64_t, files> saved_{};
    std::array<std::vector<Cover>, files> covers_;
    std::multiset<std::string> writing_;
    bool full_ = false;
    int refuse_one_in_ = 8;
    std::vector<std::shared_ptr<Told>> told_;
    std::vector<std::shared_ptr<Step>> steps_;
    std::vector<std::string> faults_;
};

Result<void> ModelRun::write(const std::string& name, const std::string& bytes, bool removal) {
    const int file = file_of(name);
    uint64_t generation = 0;
    std::vector<std::pair<int, uint64_t>> needs;
    if (!removal && file != now_file) {
        // "<generation> <file>:<generation>...": what it needs on disk first.
        size_t at = bytes.find(' ');
        generation = std::stoull(bytes.substr(0, at));
        while (at != std::string::npos) {
            const size_t next = bytes.find(' ', at + 1);
            const std::string need = bytes.substr(at + 1, next - at - 1);
            needs.emplace_back(file_of(need.substr(0, need.find(':'))),
                               std::stoull(need.substr(need.find(':') + 1)));
            at = next;
        }
    }
    std::chrono::microseconds pause{0};
    bool refuse = false;
    {
        std::lock_guard held(disk_lock_);
        if (writing_.contains(name)) {
            fault_locked("two writes of " + name + " at once");
        }
        writing_.insert(name);
        for (const auto& [need, at_least] : needs) {
            if (on_disk_[need] < at_least) {
                fault_locked(fmt::format("{} {} written while {} was at {}, not yet {}", name,
                                         generation, name_of(need), on_disk_[need], at_least));
            }
        }
        refuse = (full_ && !removal) || random_() % refuse_one_in_ == 0;
        const uint64_t roll = random_() % 16;
        pause = std::chrono::microseconds(roll == 0 ? 2000 : roll < 8 ? 0 : roll * 20);
    }
    std::this_thread::sleep_for(pause); // a flush that takes its time
    std::lock_guard held(disk_lock_);
    writing_.erase(writing_.find(name));
    if (refuse) {
        return fail("no space left on device");
    }
    if (file == now_file) {
        return {};
    }
    if (removal) {
        // The saver says not which removal it makes: the newest asked is the most it can be.
        on_disk_[file] = std::max(on_disk_[file], removals_[file].load());
        return {};
    }
    if (generation <= saved_[file]) {
        fault_locked(fmt::format("{} {} written after {}", name, generation, saved_[file]));
    }
    on_disk_[file] = saved_[file] = generation;
    return {};
}

FileSaver::Done ModelRun::done_of(const std::shared_ptr<Told>& told) {
    return [this, told](const Result<void>& saved) {
        std::lock_guard held(disk_lock_);
        const std::string what = fmt::format("{} {}", name_of(told->file), told->generation);
        if (told->ok > 0 || (!told->every && told->refused > 0)) {
            fault_locked(what + "'s caller was told again");
        }
        if (!saved) {
            ++told->refused;
            return;
        }
        ++told->ok;
        if (on_disk_[told->file] < told->generation &&
            !covered_locked(told->file, told->generation, 0)) {
            fault_locked(fmt::format("{}'s caller was told it was written, but the disk has {}",
                                     what, on_disk_[told->file]));
        }
    };
}

void ModelRun::save_of(FileSaver& saver, std::mt19937_64& random, int file, bool wild,
                       std::vector<std::shared_ptr<Told>>& mine) {
    const bool record = file >= lists;
    FileSaveOrder order;
    order.every_outcome = random() % 3 == 0;
    std::set<int> locked = {file};
    if (record || wild) {
        for (int l = 0; l < (wild ? files : lists); ++l) {
            if (random() % 3 == 0) {
                order.first.push_back(name_of(l));
            }
        }
        if (random() % 3 == 0) {
            const int other = lists + static_cast<int>(random() % records);
            order.replaces.push_back(name_of(other));
            locked.insert(other);
        }
    }
    // The files whose saves this one replaces are held too, so that what it covers is exact.
    std::vector<std::unique_lock<std::mutex>> held;
    for (int f : locked) {
        held.emplace_back(ask_[f]);
    }
    const uint64_t generation = ++next_[file];
    std::string bytes = std::to_string(generation);
    for (const auto& first : order.first) {
        const int need = file_of(first.string());
        if (need < lists && need != file) { // lists are never replaced: their order is exact
            bytes += fmt::format(" {}:{}", first.string(), asked_[need].load());
        }
    }
    auto told = std::make_shared<Told>(Told{file, generation, order.every_outcome});
    {
        std::lock_guard disk(disk_lock_);
        told_.push_back(told);
        for (const auto& replaced : order.replaces) {
            const int other = file_of(replaced.string());
            if (other != file) {
                covers_[other].push_back({next_[other], file, generation});
            }
        }
    }
    mine.push_back(told);
    const auto room = random() % 2 ? FileSaver::Room::wait : FileSaver::Room::never_wait;
    saver.save(name_of(file), std::move(bytes), done_of(told), room, order);
    asked_[file] = generation;
}

void ModelRun::remove_of(FileSaver& saver, int file, std::vector<std::shared_ptr<Told>>& mine) {
    std::lock_guard held(ask_[file]);
    const uint64_t generation = ++next_[file];
    removals_[file] = generation;
    auto told = std::make_shared<Told>(Told{file, generation, false});
    {
        std::lock_guard disk(disk_lock_);
        told_.push_back(told);
    }
    mine.push_back(told);
    saver.remove(name_of(file), done_of(told));
    asked_[file] = generation;
}

void ModelRun::after_of(FileSaver& saver, int file) {
    std::lock_guard held(ask_[file]);
    auto step = std::make_shared<Step>();
    step->file = file;
    step->generation = asked_[file];
    {
        std::lock_guard disk(disk_lock_);
        step->covers_when_asked = covers_[file].size();
        steps_.push_back(step);
    }
    saver.after(name_of(file), [this, step] {
        std::lock_guard disk(disk_lock_);
        if (++step->runs > 1) {
            fault_locked(
                fmt::format("a step after {} {} ran twice", name_of(step->file), step->generation));
        }
        // A step asked once a save had replaced the file's saves waits for what is left of them.
        bool replaced_before = false;
        for (size_t i = 0; i < step->covers_when_asked; ++i) {
            replaced_before |= covers_[step->file][i].upto >= step->generation;
        }
        if (!replaced_before && on_disk_[step->file] < step->generation &&
            !covered_locked(step->file, step->generation, step->covers_when_asked)) {
            fault_locked(fmt::format("a step after {} {} ran while the disk has {}",
                                     name_of(step->file), step->generation, on_disk_[step->file]));
        }
    });
}

void ModelRun::drive(FileSaver& saver, int thread) {
    std::mt19937_64 random(config_.seed * 131 + static_cast<uint64_t>(thread));
    std::vector<std::shared_ptr<Told>> mine;
    const int stop_at = config_.stop_midway && thread == 0 ? config_.ops / 2 : -1;
    for (int op = 0; op < config_.ops; ++op) {
        if (op == stop_at) {
            stop_begun = true;
            saver.stop();
            continue;
        }
        const uint64_t roll = random() % 100;
        if (roll < 30) {
            save_of(saver, random, lists + static_cast<int>(random() % records), false, mine);
        } else if (roll < 48) {
            save_of(saver, random, static_cast<int>(random() % lists), false, mine);
        } else if (roll < 53) {
            save_of(saver, random, static_cast<int>(random() % files), true, mine);
        } else if (roll < 60) {
            remove_of(saver, static_cast<int>(random() % files), mine);
        } else if (roll < 80) {
            after_of(saver, static_cast<int>(random() % files));
        } else if (roll < 84) {
            saver.wait_idle();
            std::lock_guard disk(disk_lock_);
            if (!stop_begun) {
                for (const auto& told : mine) {
                    if (told->ok + told->refused == 0) {
                        fault_locked(fmt::format("wait_idle returned before {} {} was told",
                                                 name_of(told->file), told->generation));
                    }
                }
            }
        } else if (roll < 88) {
            saver.retry_failed();
        } else if (roll < 92) {
            std::lock_guard disk(disk_lock_);
            full_ = !full_;
        } else if (roll < 95) {
            (void)saver.write_now(name_of(now_file), "now");
        } else {
            std::this_thread::yield();
        }
    }
}

void ModelRun::finish(FileSaver& saver) {
    {
        std::lock_guard disk(disk_lock_);
        full_ = false;
        refuse_one_in_ = 1 << 30;
    }
    saver.retry_failed();
    saver.wait_idle();
    saver.stop();
    saver.retry_failed(); // stopped midway: what was refused since is written on this thread
    std::lock_guard disk(disk_lock_);
    for (const auto& told : told_) {
        const std::string what = fmt::format("{} {}", name_of(told->file), told->generation);
        if (told->every ? told->ok != 1 : told->ok + told->refused != 1) {
            fault_locked(fmt::format("{}'s caller was told {} written and {} refused by the end",
                                     what, told->ok, told->refused));
        }
    }
    for (const auto& step : steps_) {
        if (step->runs != 1) {
            fault_locked(fmt::format("a step after {} {} ran {} times by the end",
                                     name_of(step->file), step->generation, step->runs));
        }
    }
    for (int file = 0; file < files; ++file) {
        if (on_disk_[file] != next_[file] && !covered_locked(file, next_[file], 0)) {
            fault_locked(fmt::format("{} ends at {}, not at its newest, {}", name_of(file),
                                     on_disk_[file], next_[file]));
        }
    }
}

} // namespace

TEST(FileSaverModel, KeepsEveryPromiseWhateverTheThreadsWritersAndDiskDo) {
    uint64_t seed = env_number("ZILK_SAVER_MODEL_SEED", 1);
    if (seed == 0) {
        seed = std::random_device{}();
    }
    const auto seconds = std::chrono::seconds(env_number("ZILK_SAVER_MODEL_SECONDS", 3));
    const auto until = std::chrono::steady_clock::now() + seconds;
    int runs = 0;
    // At least a few runs whatever the machine's speed; more as time allows.
    for (; runs < 8 || std::chrono::steady_clock::now() < until; ++runs) {
        std::mt19937_64 pick(seed + static_cast<uint64_t>(runs));
        const Config config{.seed = seed + static_cast<uint64_t>(runs),
                            .writers = 1 + pick() % 4,
                            .threads = 2 + static_cast<int>(pick() % 3),
                            .ops = 50 + static_cast<int>(pick() % 150),
                            .places = pick() % 2 ? size_t{3} : size_t{4096},
                            .stop_midway = pick() % 4 == 0};
        const std::string shown =
            fmt::format("seed {} ({} writers, {} threads, {} calls each, {} places{})", config.seed,
                        config.writers, config.threads, config.ops, config.places,
                        config.stop_midway ? ", a stop midway" : "");
        test::Watchdog watchdog("FileSaverModel: the run with " + shown + " never ended", 300s);
        ModelRun run(config);
        {
            FileSaver saver(run.save(), run.remove(),
                            FileSaverLimits{.files = config.places, .writers = config.writers});
            std::vector<std::thread> threads;
            for (int t = 0; t < config.threads; ++t) {
                threads.emplace_back([&, t] { run.drive(saver, t); });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            run.finish(saver);
        }
        const auto faults = run.faults();
        ASSERT_TRUE(faults.empty()) << "with " << shown << ":\n"
                                    << fmt::format("{}", fmt::join(faults, "\n"));
    }
    std::printf("FileSaverModel: %d runs from seed %llu\n", runs,
                static_cast<unsigned long long>(seed));
}
