// AVX-512 with VPOPCNTDQ (Ice Lake, Zen 4 and later): the AVX-512 operations,
// with bit planes counted by the vector popcount of 64-bit words.
#include "pair_counts.h"
#include "pair_counts_dictionary.h"

#ifdef QUILLMAR_X86_KERNELS

#include <immintrin.h>

#include <algorithm>

QUILLMAR_TARGET_BEGIN("avx512f,avx512bw,avx512vpopcntdq,popcnt")

namespace quillmar {
namespace avx512vpopcntdq {
#include "pair_counts_avx512_common.h"

struct Ops : Avx512Common {
    using Tally = __m512i;  // one 64-bit sum per word
    static constexpr std::size_t tally_capacity = SIZE_MAX;
    static Tally zero_tally() { return _mm512_setzero_si512(); }
    static Tally tally(Tally t, Words diff, Words labelled) {
        return _mm512_add_epi64(t, _mm512_popcnt_epi64(_mm512_andnot_si512(diff, labelled)));
    }
    static void add_tally(std::uint32_t *counts, Tally t, std::size_t n) {
        add_sums(counts, t, n);
    }
};

#include "pair_counts_tiled.h"
}  // namespace avx512vpopcntdq

void count_pairs_avx512vpopcntdq(const std::int32_t *labels, std::size_t nrow,
                                 std::size_t ncol, std::uint32_t *counts) {
    avx512vpopcntdq::count_pairs_tiled(labels, nrow, ncol, counts);
}

}  // namespace quillmar

QUILLMAR_TARGET_END

#endif
