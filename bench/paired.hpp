#pragma once
// Timing for the benchmarks: one call's wall time, a median, and a baseline and a candidate run
// one after the other in each round, so that both see the same load on a shared machine.
#include <algorithm>
#include <chrono>
#include <vector>

namespace zilk::bench {

template <class F> double time_ms(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

inline double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
}

// The best times of each and the median of the rounds' ratios (candidate over baseline).
struct Paired {
    double base_ms = 1e300;
    double ours_ms = 1e300;
    double ratio = 0;
};

template <class B, class O> Paired paired(int rounds, B base, O ours) {
    Paired out;
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        double b = time_ms(base);
        double o = time_ms(ours);
        out.base_ms = std::min(out.base_ms, b);
        out.ours_ms = std::min(out.ours_ms, o);
        ratios.push_back(o / b);
    }
    out.ratio = median(std::move(ratios));
    return out;
}

} // namespace zilk::bench
