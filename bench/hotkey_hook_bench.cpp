// The keyboard hook's decision per key event, in nanoseconds, against a callback that does
// nothing but answer "pass" (the least any hook costs). The table holds what a busy user has
// bound: the bar, twenty item hotkeys and the Watcher's two keys.
#include "agent/hostinput/hotkey_hook.hpp"

#include <array>
#include <benchmark/benchmark.h>

namespace {

using namespace zilk::hostinput;
using zilk::core::HostApp;
using zilk::platform::KeyEvent;
using zilk::platform::KeyVerdict;

class BenchEnvironment final : public HookEnvironment {
public:
    std::array<bool, 256> held{};
    std::optional<WindowTarget> target = WindowTarget::host(HostApp::Premiere, {});
    bool key_held(std::uint32_t vk) override { return vk < held.size() && held[vk]; }
    std::optional<WindowTarget> foreground_target() override { return target; }
    void mask_alt_release() override {}
};

HotkeyMachine& machine() {
    static HotkeyMachine* m = [] {
        auto* created = new HotkeyMachine;
        std::vector<HotkeyBinding> launcher{
            {"bar", "Open the bar", Chord{0x20, false, true}, true, std::nullopt}};
        for (std::uint32_t i = 0; i < 20; ++i) {
            launcher.push_back({"item:" + std::to_string(i), "", Chord{0x70 + i, true, false, true},
                                false, HostApp::Premiere});
        }
        auto action = std::make_shared<const HotkeyAction>();
        created->table().bind("launcher", std::move(launcher), action);
        created->table().bind("watcher",
                              {{"sync", "Sync now", Chord{0x57, true, true, true}, false, {}},
                               {"pause", "Pause", Chord{0x50, true, true, true}, false, {}}},
                              action);
        return created;
    }();
    return *m;
}

// Ordinary typing: letters pressed and released, none of them bound.
std::array<KeyEvent, 52> typing() {
    std::array<KeyEvent, 52> events{};
    for (std::uint32_t i = 0; i < 26; ++i) {
        events[2 * i] = KeyEvent{0x41 + i, false, false, 0};
        events[2 * i + 1] = KeyEvent{0x41 + i, true, false, 0};
    }
    return events;
}

[[gnu::noinline]] KeyVerdict empty_callback(const KeyEvent& event) {
    benchmark::DoNotOptimize(event);
    return KeyVerdict::pass;
}

void BM_EmptyCallback(benchmark::State& state) {
    auto events = typing();
    KeyVerdict (*volatile callback)(const KeyEvent&) = empty_callback;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(callback(events[i]));
        i = (i + 1) % events.size();
    }
}
BENCHMARK(BM_EmptyCallback);

void BM_UnboundKey(benchmark::State& state) {
    auto events = typing();
    BenchEnvironment env;
    env.held[0x10] = true; // Shift held: capital letters
    auto& m = machine();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.on_key_event(events[i], env));
        i = (i + 1) % events.size();
    }
}
BENCHMARK(BM_UnboundKey);

// A bound chord over a program that is no host: the table says yes, the window says no.
void BM_BoundChordOverOtherProgram(benchmark::State& state) {
    BenchEnvironment env;
    env.held[0x11] = env.held[0x10] = true;
    env.target = std::nullopt;
    auto& m = machine();
    KeyEvent press{0x83, false, false, 0}; // Ctrl+Shift+F20, the last item binding
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.on_key_event(press, env));
    }
}
BENCHMARK(BM_BoundChordOverOtherProgram);

// A bound chord that fires and queues its job, then its release. Jobs pile up in the queue
// (nothing runs them here), so the run has a fixed length.
void BM_BoundChordFires(benchmark::State& state) {
    BenchEnvironment env;
    env.held[0x11] = env.held[0x10] = true;
    auto& m = machine();
    HotkeyJobQueue queue;
    m.set_job_queue(&queue);
    KeyEvent press{0x83, false, false, 0};
    KeyEvent release{0x83, true, false, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.on_key_event(press, env));
        benchmark::DoNotOptimize(m.on_key_event(release, env));
    }
    m.set_job_queue(nullptr);
    queue.close();
    while (queue.pop()) {
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BoundChordFires)->Iterations(200000);

} // namespace

BENCHMARK_MAIN();
