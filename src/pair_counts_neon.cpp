// NEON (every AArch64 processor): four labels to a vector; bit planes two
// words (two pairs of items) to a vector, counted by the byte popcount into
// byte tallies. NEON is part of the baseline there, so no target region is
// needed.
#include "pair_counts.h"
#include "pair_counts_dictionary.h"

#ifdef QUILLMAR_NEON_KERNELS

#include <arm_neon.h>

#include <algorithm>

namespace quillmar {
namespace neon {
#include "pair_counts_scalar_planes.h"

struct Ops : ScalarPlanes {
    using Labels = int32x4_t;
    using Mask = uint32x4_t;  // all ones in the lanes that are labelled
    using Acc = uint32x4_t;
    static constexpr std::size_t lanes = 4;
    static Labels load(const std::int32_t *p) { return vld1q_s32(p); }
    static Mask labelled(Labels a) {
        const int32x4_t shifted = vshlq_n_s32(a, 1);
        return vtstq_s32(shifted, shifted);
    }
    static Acc zero() { return vdupq_n_u32(0); }
    static Acc count(Acc acc, Labels a, Mask labelled, Labels b) {
        // Subtracting all ones adds one.
        return vsubq_u32(acc, vandq_u32(vceqq_s32(a, b), labelled));
    }
    static std::uint32_t sum(Acc acc) { return vaddvq_u32(acc); }

    using Words = uint64x2_t;
    static constexpr std::size_t words = 2;
    static Words load_words(const std::uint64_t *p, std::size_t n) {
        return n == words ? vld1q_u64(p) : vcombine_u64(vld1_u64(p), vdup_n_u64(0));
    }
    static Words broadcast(std::uint64_t w) { return vdupq_n_u64(w); }
    static Words zero_words() { return vdupq_n_u64(0); }
    static Words differ(Words d, Words x, Words y) {
        return vorrq_u64(d, veorq_u64(x, y));
    }

    // Byte tallies: each byte gains at most 8 a step, so 31 steps fit.
    using Tally = uint8x16_t;
    static constexpr std::size_t tally_capacity = 31;
    static Tally zero_tally() { return vdupq_n_u8(0); }
    static Tally tally(Tally t, Words diff, Words labelled) {
        return vaddq_u8(t, vcntq_u8(vreinterpretq_u8_u64(vbicq_u64(labelled, diff))));
    }
    static void add_tally(std::uint32_t *counts, Tally t, std::size_t n) {
        // Widening pairwise adds: bytes to one sum per word.
        const uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(t)));
        counts[0] += static_cast<std::uint32_t>(vgetq_lane_u64(sums, 0));
        if (n == words)
            counts[1] += static_cast<std::uint32_t>(vgetq_lane_u64(sums, 1));
    }
};

#include "pair_counts_tiled.h"
}  // namespace neon

void count_pairs_neon(const std::int32_t *labels, std::size_t nrow,
                      std::size_t ncol, std::uint32_t *counts) {
    neon::count_pairs_tiled(labels, nrow, ncol, counts);
}

}  // namespace quillmar

#endif
