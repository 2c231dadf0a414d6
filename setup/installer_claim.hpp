#pragma once
// Who runs the carried installer in this process: the page, through `setup_install`, or the
// installer's own wizard once the program has given up on the page. The first to claim it keeps
// it, so the wizard never runs beside an install the page started, nor after one. Any thread.
#include <mutex>
#include <optional>

namespace zilk::setup {

class InstallerClaim {
public:
    // True when the page may install, now or again.
    bool claim_for_page() { return claim(Holder::page); }
    // True when the wizard may run: the page has started no install.
    bool claim_for_wizard() { return claim(Holder::wizard); }

    // An install of the page's has ended.
    void page_install_ended(bool succeeded) {
        std::lock_guard guard(lock_);
        page_succeeded_ = succeeded;
    }
    // Once the page has started an install: whether its last one has ended with success.
    std::optional<bool> page_install() const {
        std::lock_guard guard(lock_);
        if (holder_ != Holder::page) {
            return std::nullopt;
        }
        return page_succeeded_.value_or(false);
    }

private:
    enum class Holder { none, page, wizard };

    bool claim(Holder who) {
        std::lock_guard guard(lock_);
        if (holder_ != Holder::none && holder_ != who) {
            return false;
        }
        holder_ = who;
        return true;
    }

    mutable std::mutex lock_;
    Holder holder_ = Holder::none;
    std::optional<bool> page_succeeded_;
};

} // namespace zilk::setup
