// The one place that picks a kernel for the processor at hand. Nothing is
// cached: the check costs a few nanoseconds and there is no state to keep.
#include "pair_counts.h"

namespace quillmar {

namespace {

bool always() { return true; }

#ifdef QUILLMAR_X86_KERNELS
// __builtin_cpu_init is idempotent and cheap; calling it here makes the
// checks safe even before the library's constructors have run.
bool has_avx512vpopcntdq() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vpopcntdq");
}
bool has_avx512bw() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
#endif

}  // namespace

const KernelVariant kernel_variants[] = {
#ifdef QUILLMAR_X86_KERNELS
    {"avx512vpopcntdq", &count_pairs_avx512vpopcntdq, &has_avx512vpopcntdq,
     "AVX-512 F, BW and VPOPCNTDQ"},
    {"avx512bw", &count_pairs_avx512bw, &has_avx512bw, "AVX-512 F and BW"},
    {"avx2", &count_pairs_avx2, &has_avx2, "AVX2 and POPCNT"},
    {"sse2", &count_pairs_sse2, &always, "SSE2"},
#endif
#ifdef QUILLMAR_NEON_KERNELS
    {"neon", &count_pairs_neon, &always, "NEON"},
#endif
    {"reference", &count_pairs_reference, &always, "nothing"},
};
const std::size_t kernel_variant_count =
    sizeof(kernel_variants) / sizeof(kernel_variants[0]);

void count_pairs(const std::int32_t *labels, std::size_t nrow,
                 std::size_t ncol, std::uint32_t *counts) {
    for (const KernelVariant &variant : kernel_variants) {
        if (variant.supported()) {
            variant.kernel(labels, nrow, ncol, counts);
            return;
        }
    }
}

}  // namespace quillmar
