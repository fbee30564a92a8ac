// NEON (every AArch64 processor): four labels to a vector, one bit-plane word
// at a time. NEON is part of the baseline there, so no target region is
// needed.
#include "pair_counts.h"

#ifdef QUILLMAR_NEON_KERNELS

#include <arm_neon.h>

#include <algorithm>

namespace quillmar {
namespace neon {
#include "pair_counts_words64.h"

struct Ops : Words64 {
    using Labels = int32x4_t;
    using Mask = uint32x4_t;  // all ones where the label is neither 0 nor NA
    using Acc = uint32x4_t;
    static constexpr std::size_t lanes = 4;
    static Labels load(const std::int32_t *p) { return vld1q_s32(p); }
    static Mask valid(Labels a) {
        const int32x4_t shifted = vshlq_n_s32(a, 1);
        return vtstq_s32(shifted, shifted);
    }
    static Acc zero() { return vdupq_n_u32(0); }
    static Acc count(Acc acc, Labels a, Mask labelled, Labels b) {
        // Subtracting all ones adds one.
        return vsubq_u32(acc, vandq_u32(vceqq_s32(a, b), labelled));
    }
    static std::uint32_t sum(Acc acc) { return vaddvq_u32(acc); }
};

#include "pair_counts_tiled.h"
}  // namespace neon

void count_pairs_neon(const std::int32_t *labels, std::size_t nrow,
                      std::size_t ncol, std::uint32_t *counts) {
    neon::count_pairs_tiled(labels, nrow, ncol, counts);
}

}  // namespace quillmar

#endif
