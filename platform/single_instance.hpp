#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace zilk::platform {

// This process's hold on the named per-session marker (a named mutex on Windows). It lasts until
// the process ends, whatever becomes of this value, unless `release` gives it up first.
class SingleInstanceClaim {
public:
    SingleInstanceClaim(SingleInstanceClaim&& other) noexcept
        : native_(std::exchange(other.native_, -1)) {}
    SingleInstanceClaim& operator=(SingleInstanceClaim&&) = delete;

    // Gives the marker up: the next claim of its name, in this process or another, may win.
    void release();

private:
    friend std::optional<SingleInstanceClaim> claim_single_instance(std::string_view name);
    explicit SingleInstanceClaim(std::intptr_t native) : native_(native) {}

    std::intptr_t native_; // the lock file's descriptor or the mutex's handle; -1 for none
};

// Claims the marker: the claim when this process is the first to, nothing when another claim
// holds it. Of two racing processes exactly one wins. When the system cannot make the marker,
// the claim holds nothing and this process behaves as the only one.
std::optional<SingleInstanceClaim> claim_single_instance(std::string_view name);

// Whether some process holds the marker, without claiming it.
bool single_instance_exists(std::string_view name);

} // namespace zilk::platform
