// The saver driven from several threads at once against a model of what it promises, with slow,
// refused and full-disk writes, and a stop among the calls:
//
// - every caller is told once (or, when it asked, every outcome until one wrote its bytes) and
//   every step runs once; by the end all is written;
// - a file's writes never overlap, and never put older bytes after newer ones;
// - a save's write begins only once the files it names first are on disk as they were asked;
// - a step after a file, and a caller told its save was written, find the file on disk as it was
//   asked (or told all of by a save that replaced it);
// - a step after a file runs only once no write of the saves asked before it is under way, or
//   refused and not yet written again;
// - wait_idle returns only once everything its thread asked before was told, also once stopped;
// - a retry tries again every file the disk refused before it, and once every file the disk
//   refused is written, nothing stays refused for want of it;
// - write_now, of any file, never overlaps a write of the file;
// - callers and steps that call the saver as its header allows (a save, `after`, `write_now`,
//   a retry, `wait_idle`) never hang it; once it has stopped, what they save is written by the
//   thread that tells them, once they have returned;
// - by the end it keeps nothing: no request, need, note of one, caller or step;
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
// another, as the Watcher's do; "wild" saves mix them all. Callers and steps save files of
// their own. One more file is only written now.
constexpr int lists = 3;
constexpr int records = 4;
constexpr int plain = lists + records;
constexpr int called = 2;
constexpr int files = plain + called;
constexpr int now_file = files;
// What write_now writes, of whichever file.
const std::string now_bytes = "now";

std::string name_of(int file) {
    if (file == now_file) {
        return "now";
    }
    if (file >= plain) {
        return fmt::format("c{}", file - plain);
    }
    return file < lists ? fmt::format("l{}", file) : fmt::format("r{}", file - lists);
}

int file_of(const std::string& name) {
    if (name == "now") {
        return now_file;
    }
    const int n = name[1] - '0';
    return name[0] == 'l' ? n : name[0] == 'r' ? lists + n : plain + n;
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

private:
    struct Told {
        int file;
        uint64_t generation;
        bool every;
        int ok = 0;
        int refused = 0;
        // Asked by a callback once the saver had stopped: whether that callback still runs, and
        // the thread that told it.
        std::shared_ptr<std::atomic<bool>> asker = nullptr;
        std::thread::id teller = {};
    };
    struct Step {
        int file;
        uint64_t generation;
        // The saves that replaced the file's which the saver may have had when it was asked.
        size_t covers_when_asked;
        bool from_callback = false;
        bool asking = true; // `after` has not returned: it may run at once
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
    // `calls`: the caller or step calls the saver in its turn, as the header allows.
    FileSaver::Done done_of(FileSaver& saver, const std::shared_ptr<Told>& told, bool calls);
    void save_of(FileSaver& saver, std::mt19937_64& random, int file, bool wild,
                 std::vector<std::shared_ptr<Told>>& mine);
    void remove_of(FileSaver& saver, int file, std::vector<std::shared_ptr<Told>>& mine);
    void after_of(FileSaver& saver, int file, bool from_callback, bool calls);
    std::function<void()> step_of(FileSaver& saver, const std::shared_ptr<Step>& step, bool calls);
    void write_now_of(FileSaver& saver, int file);
    void retry(FileSaver& saver);
    // What a caller or step asks of the saver.
    // `running`: whether the caller or step that asks still runs.
    void call_back(FileSaver& saver, const std::shared_ptr<std::atomic<bool>>& running);
    void call_back(FileSaver& saver) {
        auto running = std::make_shared<std::atomic<bool>>(true);
        call_back(saver, running);
        *running = false;
    }
    void save_again(FileSaver& saver, int file);
    // A save the saver has: a save asked within it, by a caller it told, may be newer.
    void published(int file, uint64_t generation) {
        uint64_t was = asked_[file].load();
        while (was < generation && !asked_[file].compare_exchange_weak(was, generation)) {
        }
    }

    Config config_;
    // Held while a file's save is asked, so that its generations come in the order the saver has
    // them; again by a caller or step that a save of the same thread tells, once stopped.
    std::array<std::recursive_mutex, files> ask_;
    std::array<uint64_t, files> next_{};                  // under ask_
    std::array<std::atomic<uint64_t>, files> asked_{};    // published once the saver has it
    std::array<std::atomic<uint64_t>, files> removals_{}; // published before the saver has it

    std::mutex disk_lock_;
    std::mt19937_64 random_;                // the disk's, and the callers' and steps'
    std::array<uint64_t, files> on_disk_{}; // the generation the disk holds (at most)
    // The newest save the disk wrote of each file: its saves come in the order they were asked.
    std::array<uint64_t, files> saved_{};
    std::array<std::vector<Cover>, files> covers_;
    std::multiset<std::string> writing_;
    // The generations of each file's saves being written.
    std::array<std::multiset<uint64_t>, files> under_way_;
    // The oldest save of each file the disk refused and that no write has put on disk since, nor
    // a save that replaced it asked since: 0 when none.
    std::array<uint64_t, files> refused_at_{};
    // Saves that replace the file being asked: whether the saver has them before or after a
    // refusal meanwhile cannot be told.
    std::array<int, files> replacing_{};
    // When, in the order of the disk's events, each file's last write in line began, and was
    // refused; and when a retry was last asked and a save last replaced the file.
    uint64_t events_ = 0;
    std::array<uint64_t, files> began_{};
    std::array<uint64_t, files> refused_{};
    std::array<uint64_t, files> replaced_{};
    uint64_t retried_ = 0;
    // Whether a save of the file named files first: its retry may wait for them, not write.
    std::array<bool, files> needed_{};
    bool full_ = false;
    int refuse_one_in_ = 8;
    std::atomic<bool> stopped_{false}; // a stop has returned
    std::vector<std::shared_ptr<Told>> told_;
    std::vector<std::shared_ptr<Step>> steps_;
    std::vector<std::string> faults_;
};

Result<void> ModelRun::write(const std::string& name, const std::string& bytes, bool removal) {
    const int file = file_of(name);
    const bool now = bytes == now_bytes;
    const bool in_line = !now && file != now_file;
    uint64_t generation = 0;
    std::vector<std::pair<int, uint64_t>> needs;
    if (!removal && in_line) {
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
        if (in_line) {
            began_[file] = ++events_;
            if (!removal) {
                under_way_[file].insert(generation);
            }
        }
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
    if (!in_line) {
        return refuse ? Result<void>(fail("no space left on device")) : Result<void>();
    }
    if (!removal) {
        under_way_[file].erase(under_way_[file].find(generation));
    }
    if (refuse) {
        refused_[file] = ++events_;
        if (!removal && refused_at_[file] == 0) {
            refused_at_[file] = generation;
        }
        return fail("no space left on device");
    }
    refused_at_[file] = 0;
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

FileSaver::Done ModelRun::done_of(FileSaver& saver, const std::shared_ptr<Told>& told, bool calls) {
    return [this, &saver, told, calls](const Result<void>& saved) {
        {
            std::lock_guard held(disk_lock_);
            const std::string what = fmt::format("{} {}", name_of(told->file), told->generation);
            if (told->ok > 0 || (!told->every && told->refused > 0)) {
                fault_locked(what + "'s caller was told again");
            }
            if (told->asker && *told->asker) {
                fault_locked(what + "'s caller was told while the callback that asked for it, "
                                    "once stopped, still ran");
            }
            if (told->asker && std::this_thread::get_id() != told->teller) {
                fault_locked(what + "'s caller was told on another thread than the one that "
                                    "told the callback that asked for it, once stopped");
            }
            if (!saved) {
                ++told->refused;
            } else {
                ++told->ok;
                if (on_disk_[told->file] < told->generation &&
                    !covered_locked(told->file, told->generation, 0)) {
                    fault_locked(
                        fmt::format("{}'s caller was told it was written, but the disk has {}",
                                    what, on_disk_[told->file]));
                }
            }
        }
        if (calls) {
            call_back(saver);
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
        for (int l = 0; l < (wild ? plain : lists); ++l) {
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
    std::vector<std::unique_lock<std::recursive_mutex>> held;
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
    bool calls = false;
    {
        std::lock_guard disk(disk_lock_);
        told_.push_back(told);
        calls = random_() % 4 == 0;
        needed_[file] = needed_[file] || !order.first.empty();
        for (const auto& replaced : order.replaces) {
            const int other = file_of(replaced.string());
            if (other != file) {
                covers_[other].push_back({next_[other], file, generation});
                ++replacing_[other];
            }
        }
    }
    mine.push_back(told);
    const auto room = random() % 2 ? FileSaver::Room::wait : FileSaver::Room::never_wait;
    saver.save(name_of(file), std::move(bytes), done_of(saver, told, calls), room, order);
    published(file, generation);
    std::lock_guard disk(disk_lock_);
    for (const auto& replaced : order.replaces) {
        // A refusal before the saver had this save is of a save it may have replaced; one after
        // is of a write that was under way, which is not replaced.
        const int other = file_of(replaced.string());
        if (other != file) {
            replaced_[other] = ++events_;
            refused_at_[other] = 0;
            --replacing_[other];
        }
    }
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
    saver.remove(name_of(file), done_of(saver, told, false));
    published(file, generation);
}

std::function<void()> ModelRun::step_of(FileSaver& saver, const std::shared_ptr<Step>& step,
                                        bool calls) {
    return [this, &saver, step, calls] {
        {
            std::lock_guard disk(disk_lock_);
            const std::string what =
                fmt::format("a step after {} {}{}", name_of(step->file), step->generation,
                            step->from_callback ? " (asked by a callback)" : "");
            if (++step->runs > 1) {
                fault_locked(what + " ran twice");
            }
            // A step asked once a save had replaced the file's saves waits for what is left of
            // them. One that runs at once, asked while such a save was asked, may find none.
            if (step->asking) {
                step->covers_when_asked = covers_[step->file].size();
            }
            bool replaced_before = false;
            for (size_t i = 0; i < step->covers_when_asked; ++i) {
                replaced_before |= covers_[step->file][i].upto >= step->generation;
            }
            if (replaced_before) {
                // Nothing of the file may have been in line.
            } else if (on_disk_[step->file] < step->generation &&
                       !covered_locked(step->file, step->generation, step->covers_when_asked)) {
                fault_locked(
                    fmt::format("{} ran while the disk has {}", what, on_disk_[step->file]));
            } else if (const uint64_t refused = refused_at_[step->file];
                       refused != 0 && refused <= step->generation && replacing_[step->file] == 0) {
                fault_locked(fmt::format("{} ran while {} {} was refused and not written since",
                                         what, name_of(step->file), refused));
            }
            // Whatever replaced them, the writes of its saves already begun are waited for.
            const auto& writing = under_way_[step->file];
            if (!writing.empty() && *writing.begin() <= step->generation) {
                fault_locked(fmt::format("{} ran while {} {} was being written", what,
                                         name_of(step->file), *writing.begin()));
            }
        }
        // Called at once on the caller's thread, it is not the saver's callback: it only notes.
        if (calls && saver.in_callback()) {
            call_back(saver);
        }
    };
}

void ModelRun::after_of(FileSaver& saver, int file, bool from_callback, bool calls) {
    // A caller's or step's `after` does not hold the file's line of asks, which a thread that
    // waits in the saver may hold. The saver has at least the saves published before it, and
    // at most the saves that replace the file's noted by the time it returns: one noted
    // meanwhile may have come before it, leaving nothing of the file in line.
    std::unique_lock<std::recursive_mutex> held;
    if (!from_callback) {
        held = std::unique_lock(ask_[file]);
    }
    auto step = std::make_shared<Step>();
    step->file = file;
    step->generation = asked_[file];
    step->from_callback = from_callback;
    {
        std::lock_guard disk(disk_lock_);
        step->covers_when_asked = covers_[file].size();
        steps_.push_back(step);
    }
    saver.after(name_of(file), step_of(saver, step, calls));
    std::lock_guard disk(disk_lock_);
    if (from_callback) {
        step->covers_when_asked = covers_[file].size();
    }
    step->asking = false;
}

void ModelRun::write_now_of(FileSaver& saver, int file) {
    const bool in_callback = saver.in_callback();
    auto written = saver.write_now(name_of(file), now_bytes);
    if (!written && !in_callback && written.error() != "no space left on device") {
        std::lock_guard disk(disk_lock_);
        fault_locked(fmt::format("write_now of {} outside a callback failed: {}", name_of(file),
                                 written.error()));
    }
}

void ModelRun::retry(FileSaver& saver) {
    {
        std::lock_guard disk(disk_lock_);
        retried_ = ++events_;
    }
    saver.retry_failed();
}

void ModelRun::call_back(FileSaver& saver, const std::shared_ptr<std::atomic<bool>>& running) {
    uint64_t roll = 0;
    int file = 0;
    std::vector<int> firsts;
    {
        std::lock_guard disk(disk_lock_);
        roll = random_() % 5;
        file = static_cast<int>(random_() % (files + 1));
        for (int l = 0; l < lists; ++l) {
            if (random_() % 3 == 0) {
                firsts.push_back(l);
            }
        }
    }
    switch (roll) {
    case 0: { // a save of the callers' own files, which only they save
        const int own = plain + file % called;
        std::lock_guard held(ask_[own]);
        const uint64_t generation = ++next_[own];
        std::string bytes = std::to_string(generation);
        FileSaveOrder order;
        for (int l : firsts) {
            order.first.push_back(name_of(l));
            bytes += fmt::format(" {}:{}", name_of(l), asked_[l].load());
        }
        auto told = std::make_shared<Told>(Told{own, generation, false});
        if (stopped_) {
            told->asker = running;
            told->teller = std::this_thread::get_id();
        }
        {
            std::lock_guard disk(disk_lock_);
            told_.push_back(told);
            needed_[own] = needed_[own] || !order.first.empty();
        }
        // From a callback, no save waits for room.
        saver.save(name_of(own), std::move(bytes), done_of(saver, told, false),
                   FileSaver::Room::wait, order);
        published(own, generation);
        break;
    }
    case 1:
        after_of(saver, file % files, true, false);
        break;
    case 2:
        write_now_of(saver, file);
        break;
    case 3:
        retry(saver);
        break;
    default:
        saver.wait_idle(); // at once
        break;
    }
}

void ModelRun::drive(FileSaver& saver, int thread) {
    std::mt19937_64 random(config_.seed * 131 + static_cast<uint64_t>(thread));
    std::vector<std::shared_ptr<Told>> mine;
    const int stop_at = config_.stop_midway && thread == 0 ? config_.ops / 2 : -1;
    for (int op = 0; op < config_.ops; ++op) {
        if (op == stop_at) {
            {
                std::lock_guard disk(disk_lock_);
                retried_ = ++events_; // a stop tries the refused files again
            }
            saver.stop();
            stopped_ = true;
            continue;
        }
        const uint64_t roll = random() % 100;
        if (roll < 30) {
            save_of(saver, random, lists + static_cast<int>(random() % records), false, mine);
        } else if (roll < 48) {
            save_of(saver, random, static_cast<int>(random() % lists), false, mine);
        } else if (roll < 53) {
            save_of(saver, random, static_cast<int>(random() % plain), true, mine);
        } else if (roll < 60) {
            remove_of(saver, static_cast<int>(random() % plain), mine);
        } else if (roll < 80) {
            after_of(saver, static_cast<int>(random() % files), false, random() % 4 == 0);
        } else if (roll < 84) {
            saver.wait_idle();
            std::lock_guard disk(disk_lock_);
            for (const auto& told : mine) {
                if (told->ok + told->refused == 0) {
                    fault_locked(fmt::format("wait_idle returned before {} {} was told",
                                             name_of(told->file), told->generation));
                }
            }
        } else if (roll < 88) {
            retry(saver);
        } else if (roll < 92) {
            std::lock_guard disk(disk_lock_);
            full_ = !full_;
        } else if (roll < 95) {
            write_now_of(saver, static_cast<int>(random() % (files + 1)));
        } else {
            std::this_thread::yield();
        }
    }
}

void ModelRun::save_again(FileSaver& saver, int file) {
    std::lock_guard held(ask_[file]);
    const uint64_t generation = ++next_[file];
    auto told = std::make_shared<Told>(Told{file, generation, false});
    {
        std::lock_guard disk(disk_lock_);
        told_.push_back(told);
    }
    // Not waiting for room: a writer's caller may wait for this file's line of asks.
    saver.save(name_of(file), std::to_string(generation), done_of(saver, told, false),
               FileSaver::Room::never_wait);
    published(file, generation);
}

void ModelRun::finish(FileSaver& saver) {
    {
        std::lock_guard disk(disk_lock_);
        full_ = false;
        refuse_one_in_ = 1 << 30;
    }
    // The writes under way end, and what their callers and steps asked is made.
    saver.wait_idle();
    std::vector<int> refused;
    {
        std::lock_guard disk(disk_lock_);
        for (int file = 0; file < files; ++file) {
            // Its last write was refused: a retry asked after that tries it again, unless a
            // save that the saver had after it replaced it.
            if (refused_[file] <= began_[file]) {
                continue;
            }
            refused.push_back(file);
            if (retried_ > refused_[file] && replaced_[file] < refused_[file] && !needed_[file]) {
                fault_locked(fmt::format("{}, refused, was not tried again by a later retry",
                                         name_of(file)));
            }
        }
    }
    // Every file the disk refused last is written again by a save of its own: what waited for
    // one follows it, with no retry.
    for (int file : refused) {
        save_again(saver, file);
    }
    saver.wait_idle();
    if (const size_t left = saver.failed_count(); left != 0) {
        std::lock_guard disk(disk_lock_);
        fault_locked(fmt::format("{} files stay refused though every file the disk refused was "
                                 "written again",
                                 left));
    }
    saver.retry_failed();
    saver.wait_idle();
    saver.stop();
    stopped_ = true;
    saver.retry_failed(); // stopped midway: what was refused since is written on this thread
    const size_t kept = saver.kept();
    std::lock_guard disk(disk_lock_);
    if (kept != 0) {
        fault_locked(fmt::format("the saver keeps {} for what is in line, with all written", kept));
    }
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
        // Well within the unit tests' limit of 180 s, after the few seconds the test goes on for.
        test::Watchdog watchdog("FileSaverModel: the run with " + shown + " never ended", 90s);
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
