#pragma once
// For tests: a disk for a FileSaver whose writes can be held, as a flush that takes its time,
// and refused. It keeps what each file holds and notes what happens, in order, from whichever
// thread.
#include "platform/file_save.hpp"
#include "platform/file_saver.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zilk::test {

class HeldDisk {
public:
    HeldDisk() = default;
    // `through`: what it writes or takes away goes to the real files too, for code that reads
    // them back.
    explicit HeldDisk(bool through) : through_(through) {}

    // A write held longer than this goes on by itself and says so in the notes: only there so
    // that a test whose code waits for the disk where it must not ends, and fails.
    static constexpr std::chrono::seconds longest_hold{10};

    // The disk of `saver`: its writes are noted "write NAME" as they begin and "wrote NAME"
    // (or "refused NAME") as they end, NAME being the file's name.
    platform::FileSaver::SaveFunction save() {
        return [this](const std::filesystem::path& path, std::string_view bytes) -> Result<void> {
            std::unique_lock held(lock_);
            const std::string name = path.filename().string();
            seen_.push_back("write " + name);
            if (writing_.contains(name)) {
                seen_.push_back("overlap " + name); // two writes would share a temporary file
            }
            writing_.insert(name);
            const int ordinal = ++begun_;
            changed_.notify_all();
            if (!changed_.wait_for(held, longest_hold, [&] { return !holds(name, ordinal); })) {
                seen_.push_back("held too long: " + name);
            }
            writing_.erase(writing_.find(name));
            const bool refused = refusal_ && (!refused_name_ || *refused_name_ == name);
            if (refused || full_) {
                std::string error = full_ ? *full_ : *std::exchange(refusal_, std::nullopt);
                seen_.push_back("refused " + name);
                changed_.notify_all();
                return fail(std::move(error));
            }
            if (through_) {
                if (auto written = platform::save_file_atomic(path, bytes); !written) {
                    seen_.push_back("refused " + name);
                    return written;
                }
            }
            files_[path] = std::string(bytes);
            seen_.push_back("wrote " + name);
            changed_.notify_all();
            return {};
        };
    }

    // Its removals, noted "remove NAME".
    platform::FileSaver::RemoveFunction remove() {
        return [this](const std::filesystem::path& path) -> Result<void> {
            std::lock_guard held(lock_);
            seen_.push_back("remove " + path.filename().string());
            files_.erase(path);
            if (through_) {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
            return {};
        };
    }

    void hold() {
        std::lock_guard held(lock_);
        holding_ = true;
        held_names_.reset();
        hold_from_ = 0;
    }
    // Lets the writes before the `ordinal`th (counted from 1) go and holds the others.
    void hold_writes_from(int ordinal) {
        {
            std::lock_guard held(lock_);
            holding_ = true;
            held_names_.reset();
            hold_from_ = ordinal;
        }
        changed_.notify_all();
    }
    // Holds the writes of these files only.
    void hold_only(std::set<std::string> names) {
        {
            std::lock_guard held(lock_);
            holding_ = true;
            held_names_ = std::move(names);
        }
        changed_.notify_all();
    }
    void hold_only(std::string name) { hold_only(std::set<std::string>{std::move(name)}); }
    void let_go() {
        {
            std::lock_guard held(lock_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    // The next write (of the file with this name, if one is given) fails with this error.
    void refuse_next(std::string error, std::optional<std::string> name = std::nullopt) {
        std::lock_guard held(lock_);
        refusal_ = std::move(error);
        refused_name_ = std::move(name);
    }

    // Every write fails with this error until `room_again`, as on a full disk.
    void fill(std::string error) {
        std::lock_guard held(lock_);
        full_ = std::move(error);
    }
    void room_again() {
        std::lock_guard held(lock_);
        full_.reset();
    }

    int begun() {
        std::lock_guard held(lock_);
        return begun_;
    }

    // Whether `count` writes have begun, waiting for them within the hold's own limit.
    bool wait_begun(int count) {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, longest_hold, [&] { return begun_ >= count; });
    }

    void note(std::string line) {
        std::lock_guard held(lock_);
        seen_.push_back(std::move(line));
    }
    std::vector<std::string> seen() {
        std::lock_guard held(lock_);
        return seen_;
    }
    // What the disk holds of the file.
    std::optional<std::string> file(const std::filesystem::path& path) {
        std::lock_guard held(lock_);
        auto found = files_.find(path);
        return found == files_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    bool holds(const std::string& name, int ordinal) const {
        return holding_ && (!held_names_ || held_names_->contains(name)) && ordinal >= hold_from_;
    }

    const bool through_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::optional<std::set<std::string>> held_names_;
    int hold_from_ = 0;
    std::optional<std::string> full_;
    std::multiset<std::string> writing_;
    int begun_ = 0;
    std::optional<std::string> refusal_;
    std::optional<std::string> refused_name_;
    std::map<std::filesystem::path, std::string> files_;
    std::vector<std::string> seen_;
};

// Waits for `done` to hold, for another thread's work (a writer's), within the held disk's own
// limit; false when it never held.
template <class Condition> bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + HeldDisk::longest_hold;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

} // namespace zilk::test
