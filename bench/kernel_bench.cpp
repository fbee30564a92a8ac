// Each kernel variant on the benchmark workloads, in label comparisons per
// second and per cycle (cycles from the time-stamp counter where there is
// one; it ticks at the nominal frequency).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "pair_counts.h"

namespace {

// One label matrix to time: each item is 0 with probability zeros, otherwise a uniform pick from
// values, so a value listed twice would come up twice as often.
struct Workload {
    const char *name;
    std::size_t nrow, ncol;
    std::vector<std::int32_t> values;
    double zeros;  // share of unlabelled items
};

// The fixed seed gives every variant the same matrix for a given workload, so their rates can be
// compared.
std::vector<std::int32_t> make_labels(const Workload &w) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<std::size_t> pick(0, w.values.size() - 1);
    std::vector<std::int32_t> labels(w.nrow * w.ncol);
    for (auto &x : labels)
        x = u(rng) < w.zeros ? 0 : w.values[pick(rng)];
    return labels;
}

// Counts ticks over a busy wait of about 200 ms. Where there is no counter it returns 0, which
// makes run leave out the per-cycle figure.
double cycles_per_second() {
#if defined(__x86_64__)
    const auto t0 = std::chrono::steady_clock::now();
    const auto c0 = __rdtsc();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(200)) {
    }
    const auto c1 = __rdtsc();
    // The clock is read again because the loop ends somewhat after 200 ms; dividing by a flat 0.2
    // would overstate the rate.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (c1 - c0) / s;
#else
    return 0;
#endif
}

void run(benchmark::State &state, quillmar::Kernel kernel, const Workload *w) {
    // Being static, this is measured once, on the first call, and stays outside the timed loop.
    static const double hz = cycles_per_second();
    const auto labels = make_labels(*w);
    std::vector<std::uint32_t> counts(w->ncol * (w->ncol - 1) / 2);
    for (auto _ : state) {
        // Kernels add to counts, so the totals grow from one iteration to the next; only the time
        // matters here.
        kernel(labels.data(), w->nrow, w->ncol, counts.data());
        benchmark::DoNotOptimize(counts.data());
        benchmark::ClobberMemory();
    }
    // Converting nrow first keeps the whole product in floating point. W2 gives 50 * 10000 * 9999
    // / 2, about 2.5e9 comparisons per iteration.
    const double comparisons = double(w->nrow) * w->ncol * (w->ncol - 1) / 2;
    state.counters["Gcmp/s"] = benchmark::Counter(
        comparisons * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    if (hz > 0)
        state.counters["cmp/cycle"] = benchmark::Counter(
            comparisons / hz, benchmark::Counter::kIsIterationInvariantRate);
}

const std::int32_t big = 2147483647;

std::vector<std::int32_t> values_from_1(std::int32_t n) {
    std::vector<std::int32_t> v;
    for (std::int32_t i = 1; i <= n; ++i)
        v.push_back(i);
    return v;
}
// The fourth set includes INT32_MIN, which never pairs, so its unlabelled share is 0.2 + 0.8 / 6,
// about a third.
const Workload workloads[] = {
    {"W1_1000x2000_labels1-5", 1000, 2000, {1, 2, 3, 4, 5}, 0.2},
    {"W2_50x10000_labels1-5", 50, 10000, {1, 2, 3, 4, 5}, 0.2},
    {"W3_50000x200_labels1-5", 50000, 200, {1, 2, 3, 4, 5}, 0.2},
    {"W4_1000x2000_large", 1000, 2000,
     {big, -big, 1 << 30, -(1 << 29), 123456789, INT32_MIN}, 0.2},
    {"W5_1000x2000_labels1-50", 1000, 2000, values_from_1(50), 0.2},
};

int register_all() {
    for (const auto &w : workloads) {
        for (std::size_t v = 0; v < quillmar::kernel_variant_count; ++v) {
            const quillmar::KernelVariant &variant = quillmar::kernel_variants[v];
            if (!variant.supported())
                continue;
            const std::string name = std::string(w.name) + "/" + variant.name;
            benchmark::RegisterBenchmark(name.c_str(), run, variant.kernel, &w)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return 0;
}

// Initialising this constant registers the benchmarks before main runs. It must stay below
// workloads, whose elements are passed on by address.
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
