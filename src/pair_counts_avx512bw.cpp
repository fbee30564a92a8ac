// AVX-512 F and BW without VPOPCNTDQ (Skylake-SP, Cascade Lake and alike):
// the AVX-512 operations, with bit planes counted by a nibble table into byte
// tallies.
#include "pair_counts.h"
#include "pair_counts_dictionary.h"

#ifdef QUILLMAR_X86_KERNELS

#include <immintrin.h>

#include <algorithm>

QUILLMAR_TARGET_BEGIN("avx512f,avx512bw,popcnt")

namespace quillmar {
namespace avx512bw {
#include "pair_counts_avx512_common.h"

struct Ops : Avx512Common {
    // Byte tallies: each byte gains at most 8 a step, so 31 steps fit.
    using Tally = __m512i;
    static constexpr std::size_t tally_capacity = 31;
    static Tally zero_tally() { return _mm512_setzero_si512(); }
    static Tally tally(Tally t, Words diff, Words labelled) {
        const __m512i nibble_counts = _mm512_broadcast_i32x4(
            _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4));
        const __m512i low4 = _mm512_set1_epi8(0x0F);
        const __m512i agree = _mm512_andnot_si512(diff, labelled);
        const __m512i lo = _mm512_and_si512(agree, low4);
        const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(agree, 4), low4);
        return _mm512_add_epi8(t, _mm512_add_epi8(_mm512_shuffle_epi8(nibble_counts, lo),
                                                  _mm512_shuffle_epi8(nibble_counts, hi)));
    }
    static void add_tally(std::uint32_t *counts, Tally t, std::size_t n) {
        add_sums(counts, _mm512_sad_epu8(t, _mm512_setzero_si512()), n);
    }
};

#include "pair_counts_tiled.h"
}  // namespace avx512bw

void count_pairs_avx512bw(const std::int32_t *labels, std::size_t nrow,
                          std::size_t ncol, std::uint32_t *counts) {
    avx512bw::count_pairs_tiled(labels, nrow, ncol, counts);
}

}  // namespace quillmar

QUILLMAR_TARGET_END

#endif
