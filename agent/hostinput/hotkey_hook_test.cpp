#include "agent/hostinput/hotkey_hook.hpp"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <set>

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts allocations made on this thread while `counting` is set, to show that the hook's
// path for a key that fires nothing allocates nothing.
namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
} // namespace

void* operator new(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) {
        ++allocations;
    }
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace zilk::hostinput {
namespace {

using platform::KeyEvent;
using platform::KeyVerdict;
using Kind = WindowTarget::Kind;

constexpr std::uint32_t SHIFT = 0x10, CTRL = 0x11, ALT = 0x12, LWIN = 0x5B, LALT = 0xA4,
                        SPACE = 0x20, K = 0x4B, J = 0x4A, W = 0x57;
constexpr auto swallow = KeyVerdict::swallow;
constexpr auto pass = KeyVerdict::pass;

const platform::Window premiere_window{reinterpret_cast<void*>(0x100)};
const WindowTarget premiere = WindowTarget::host(core::HostApp::Premiere, premiere_window);
const WindowTarget after_effects = WindowTarget::host(core::HostApp::AfterEffects, {});
const WindowTarget own = WindowTarget::own();

class FakeEnvironment final : public HookEnvironment {
public:
    std::set<std::uint32_t> held;
    std::optional<WindowTarget> target = premiere;
    int masks = 0;
    int target_queries = 0;

    bool key_held(std::uint32_t vk) override { return held.contains(vk); }
    std::optional<WindowTarget> foreground_target() override {
        ++target_queries;
        return target;
    }
    void mask_alt_release() override { ++masks; }
};

KeyEvent down(std::uint32_t vk, bool alt_down = false) {
    return {vk, false, alt_down, 0};
}
KeyEvent up(std::uint32_t vk, bool alt_down = false) {
    return {vk, true, alt_down, 0};
}
KeyEvent ours(KeyEvent e) {
    e.extra_info = own_input_marker;
    return e;
}

struct Fired {
    std::string owner;
    std::string id;
    WindowTarget target;
    friend bool operator==(const Fired&, const Fired&) = default;
};

// A machine with a job queue whose jobs the test runs itself, recording which fired.
class HookTest : public ::testing::Test {
protected:
    HookTest() { machine.set_job_queue(&queue); }

    void bind(const std::string& owner, std::vector<HotkeyBinding> bindings) {
        machine.table().bind(owner, std::move(bindings),
                             std::make_shared<const HotkeyAction>(
                                 [this, owner](const std::string& id, const WindowTarget& t) {
                                     fired.push_back({owner, id, t});
                                 }));
    }

    struct Step {
        KeyEvent event;
        KeyVerdict want;
    };
    void run(std::initializer_list<Step> steps) {
        int i = 0;
        for (const auto& s : steps) {
            EXPECT_EQ(machine.on_key_event(s.event, env), s.want) << "step " << i;
            ++i;
        }
        queue.close();
        while (auto job = queue.pop()) {
            (*job->action)(job->id, job->target);
        }
    }

    HotkeyMachine machine;
    HotkeyJobQueue queue;
    FakeEnvironment env;
    std::vector<Fired> fired;
};

HotkeyBinding binding(std::string id, Chord chord, bool own_windows = false,
                      std::optional<core::HostApp> app = std::nullopt) {
    return {std::move(id), "", chord, own_windows, app};
}

const Chord alt_space{SPACE, false, true, false};
const Chord ctrl_shift_k{K, true, false, true};

TEST_F(HookTest, BoundChordOverHostIsSwallowedAndQueued) {
    bind("launcher", {binding("bar", alt_space, true), binding("item:1", ctrl_shift_k)});
    env.held = {CTRL, SHIFT};
    run({
        {down(CTRL), pass},
        {down(SHIFT), pass},
        {down(J), pass}, // not bound
        {up(J), pass},
        {down(K), swallow},
        {up(K), swallow},
        {up(SHIFT), pass},
    });
    EXPECT_EQ(fired, (std::vector<Fired>{{"launcher", "item:1", premiere}}));
    EXPECT_EQ(env.masks, 0);
}

TEST_F(HookTest, ChordsFireOnlyOverTheirTargets) {
    struct Case {
        const char* name;
        std::optional<WindowTarget> target;
        HotkeyBinding binding;
        bool fires;
    };
    const Case cases[] = {
        {"watcher key for Premiere over Premiere", premiere,
         binding("sync", ctrl_shift_k, false, core::HostApp::Premiere), true},
        {"watcher key for Premiere over After Effects", after_effects,
         binding("sync", ctrl_shift_k, false, core::HostApp::Premiere), false},
        {"both hosts over After Effects", after_effects, binding("x", ctrl_shift_k), true},
        {"item key over the bar", own, binding("item:2", ctrl_shift_k), false},
        {"bar key over the bar", own, binding("bar", ctrl_shift_k, true, core::HostApp::Premiere),
         true},
        {"bar key over a host", premiere, binding("bar", ctrl_shift_k, true), true},
        {"any key over another program", std::nullopt, binding("bar", ctrl_shift_k, true), false},
    };
    for (const auto& c : cases) {
        HotkeyMachine m;
        HotkeyJobQueue q;
        m.set_job_queue(&q);
        m.table().bind("o", {c.binding}, std::make_shared<const HotkeyAction>());
        FakeEnvironment e;
        e.held = {CTRL, SHIFT};
        e.target = c.target;
        EXPECT_EQ(m.on_key_event(down(K), e), c.fires ? swallow : pass) << c.name;
        q.close();
        auto job = q.pop();
        EXPECT_EQ(job.has_value(), c.fires) << c.name;
        if (job) {
            EXPECT_EQ(job->id, c.binding.id) << c.name;
            EXPECT_EQ(job->target, *c.target) << c.name;
        }
    }
}

TEST_F(HookTest, HeldKeyFiresOnceAndItsRepeatsAndReleaseAreSwallowed) {
    bind("launcher", {binding("item:1", Chord{0x77})}); // F8
    run({
        {down(0x77), swallow},
        {down(0x77), swallow},
        {down(0x77), swallow},
        {up(0x77), swallow},
        {up(0x77), pass}, // the swallowed key was forgotten with its release
    });
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(HookTest, AltSpaceMasksTheAltReleaseOnce) {
    bind("launcher", {binding("bar", alt_space, true)});
    run({
        {down(LALT, true), pass},
        {down(SPACE, true), swallow},
        // What mask_alt_release injects comes back through the hook with the marker.
        {ours(down(0xE8, true)), pass},
        {ours(up(0xE8, true)), pass},
        {ours(up(LALT)), pass},
        // After the injected release the system no longer flags Alt on the user's presses;
        // the masked Alt still counts until the user's own Alt release, which is swallowed.
        {up(SPACE), swallow},
        {down(SPACE), swallow},
        {up(SPACE), swallow},
        {up(LALT), swallow},
        {down(LALT, true), pass},
        {up(LALT), pass},
        {down(SPACE), pass},
    });
    EXPECT_EQ(env.masks, 1);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(HookTest, HoldingAltAndPressingSpaceTwiceFiresTwiceWithOneRelease) {
    bind("launcher", {binding("bar", alt_space, true)});
    run({
        {down(ALT, true), pass},
        {down(SPACE, true), swallow},
        {up(SPACE, true), swallow},
        {down(SPACE, true), swallow},
        {up(SPACE, true), swallow},
        {up(ALT), swallow},
    });
    EXPECT_EQ(env.masks, 1);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(HookTest, WindowsKeyInjectedKeysAndModifiersNeverFire) {
    bind("launcher", {binding("k", ctrl_shift_k), binding("ctrl", Chord{CTRL, true, false, true}),
                      binding("e8", Chord{0xE8, true, false, true})});
    env.held = {CTRL, SHIFT, LWIN};
    run({
        {down(K), pass},
        {up(K), pass},
    });
    env.held = {CTRL, SHIFT};
    run({
        {ours(down(K)), pass},
        {down(CTRL), pass},
        {down(0xA2), pass},
        {down(0xE8), pass},
    });
    EXPECT_TRUE(fired.empty());
}

TEST_F(HookTest, PausedMachinePassesPressesButStillSwallowsAnEarlierRelease) {
    bind("launcher", {binding("item:1", ctrl_shift_k)});
    env.held = {CTRL, SHIFT};
    EXPECT_EQ(machine.on_key_event(down(K), env), swallow);
    machine.set_paused(true);
    EXPECT_FALSE(machine.is_bound(ctrl_shift_k));
    EXPECT_FALSE(machine.lookup(ctrl_shift_k, premiere));
    run({
        {up(K), swallow},
        {down(K), pass},
        {up(K), pass},
    });
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(env.target_queries, 1); // nothing looked at the window while paused
}

TEST_F(HookTest, ResetForgetsTheSwallowedKeyAndTheMaskedAlt) {
    bind("launcher", {binding("bar", alt_space, true)});
    EXPECT_EQ(machine.on_key_event(down(SPACE, true), env), swallow);
    machine.reset_keys();
    run({
        {up(SPACE), pass},
        {up(LALT), pass},
    });
}

TEST_F(HookTest, FirstOwnerInTheTableWinsUntilItRebinds) {
    bind("launcher", {binding("bar", ctrl_shift_k)});
    bind("watcher", {binding("sync", ctrl_shift_k, false, core::HostApp::Premiere)});
    env.held = {CTRL, SHIFT};
    EXPECT_EQ(machine.on_key_event(down(K), env), swallow);
    EXPECT_EQ(machine.on_key_event(up(K), env), swallow);
    bind("launcher", {binding("bar", ctrl_shift_k)});
    run({
        {down(K), swallow},
    });
    EXPECT_EQ(fired,
              (std::vector<Fired>{{"launcher", "bar", premiere}, {"watcher", "sync", premiere}}));
}

TEST_F(HookTest, JobsAreDroppedWithoutAQueue) {
    bind("launcher", {binding("k", Chord{W})});
    machine.set_job_queue(nullptr);
    run({
        {down(W), swallow},
    });
    EXPECT_TRUE(fired.empty());
}

TEST_F(HookTest, UnboundKeysTakeNoAllocationAndDoNotLookAtTheWindow) {
    bind("launcher", {binding("bar", alt_space, true),
                      binding("item:with-an-id-longer-than-a-short-string", ctrl_shift_k)});
    env.held = {CTRL};
    counting = true;
    allocations = 0;
    for (std::uint32_t vk = 0x08; vk < 0xFF; ++vk) {
        machine.on_key_event(down(vk), env);
        machine.on_key_event(up(vk), env);
    }
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(env.target_queries, 0);

    // The counter does see the allocations of a key that fires.
    env.held = {CTRL, SHIFT};
    counting = true;
    EXPECT_EQ(machine.on_key_event(down(K), env), swallow);
    counting = false;
    EXPECT_GT(allocations, 0);
}

} // namespace
} // namespace zilk::hostinput
