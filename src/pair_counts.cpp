// The one place that picks a kernel for the processor at hand. Nothing is
// cached: the check costs a few nanoseconds and there is no state to keep.
#include "pair_counts.h"

namespace quillmar {

namespace {

KernelVariant variant(const char *name, Kernel kernel, bool supported) {
    return KernelVariant{name, kernel, supported};
}

}  // namespace

std::size_t kernel_variants(KernelVariant *out, std::size_t capacity) {
    KernelVariant all[4];
    std::size_t n = 0;
#ifdef QUILLMAR_X86_KERNELS
    __builtin_cpu_init();
    all[n++] = variant("avx512", &count_pairs_avx512,
                       __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512vpopcntdq"));
    all[n++] = variant("avx2", &count_pairs_avx2,
                       __builtin_cpu_supports("avx2") &&
                           __builtin_cpu_supports("popcnt"));
    all[n++] = variant("sse2", &count_pairs_sse2, true);
#endif
#ifdef QUILLMAR_NEON_KERNELS
    all[n++] = variant("neon", &count_pairs_neon, true);
#endif
    all[n++] = variant("reference", &count_pairs_reference, true);
    for (std::size_t i = 0; i < n && i < capacity; ++i)
        out[i] = all[i];
    return n;
}

void count_pairs(const std::int32_t *labels, std::size_t nrow,
                 std::size_t ncol, std::uint32_t *counts) {
    KernelVariant variants[4];
    const std::size_t n = kernel_variants(variants, 4);
    for (std::size_t i = 0; i < n; ++i) {
        if (variants[i].supported) {
            variants[i].kernel(labels, nrow, ncol, counts);
            return;
        }
    }
}

}  // namespace quillmar
