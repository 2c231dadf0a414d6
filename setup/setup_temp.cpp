#include "setup/setup_temp.hpp"

#include "base/files.hpp"
#include "platform/child_process.hpp"

#include <chrono>
#include <string>
#include <system_error>

namespace zilk::setup {

namespace fs = std::filesystem;

fs::path temp_folder_path(const fs::path& user_temp, std::uint32_t process_id) {
    return user_temp / ("ZILK-Setup-" + std::to_string(process_id));
}

SetupTemp::SetupTemp(fs::path folder, std::span<const char> installer, Clock& clock)
    : folder_(std::move(folder)), installer_(installer), clock_(clock) {}

void SetupTemp::clear_stale() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

Result<fs::path> SetupTemp::extract_installer() {
    std::lock_guard guard(lock_);
    fs::path target = folder_ / "setup.exe";
    std::error_code ec;
    if (written_ && fs::is_regular_file(target, ec)) {
        return target;
    }
    // Whatever lies there was not written by this process: replace it.
    written_ = false;
    fs::remove_all(target, ec);
    if (auto made = create_folders(folder_); !made) {
        return fail(made.error());
    }
    if (auto saved = write_file(target, std::string_view(installer_.data(), installer_.size()));
        !saved) {
        return fail(saved.error());
    }
    // The stand-in's installer needs its execute bit; Windows has none to set.
    fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add, ec);
    written_ = true;
    return target;
}

void SetupTemp::remove() {
    for (int attempt = 0; attempt < 25; ++attempt) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        if (!ec || !fs::exists(folder_, ec)) {
            return;
        }
        clock_.sleep_for(std::chrono::milliseconds(200));
    }
    platform::remove_folder_later(folder_);
}

} // namespace zilk::setup
