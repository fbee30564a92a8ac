// AVX2: eight labels to a vector; bit planes a word at a time with the
// popcount instruction.
#include "pair_counts.h"

#ifdef QUILLMAR_X86_KERNELS

#include <immintrin.h>

#include <algorithm>

QUILLMAR_TARGET_BEGIN("avx2,popcnt")

namespace quillmar {
namespace avx2 {
#include "pair_counts_words64.h"

struct Ops : Words64 {
    using Labels = __m256i;
    using Mask = __m256i;  // all ones where the label is 0 or NA
    using Acc = __m256i;
    static constexpr std::size_t lanes = 8;
    static Labels load(const std::int32_t *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static Mask valid(Labels a) {
        return _mm256_cmpeq_epi32(_mm256_slli_epi32(a, 1), _mm256_setzero_si256());
    }
    static Acc zero() { return _mm256_setzero_si256(); }
    static Acc count(Acc acc, Labels a, Mask unlabelled, Labels b) {
        return _mm256_sub_epi32(acc, _mm256_andnot_si256(unlabelled, _mm256_cmpeq_epi32(a, b)));
    }
    static std::uint32_t sum(Acc acc) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc),
                                  _mm256_extracti128_si256(acc, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
    }
};

#include "pair_counts_tiled.h"
}  // namespace avx2

void count_pairs_avx2(const std::int32_t *labels, std::size_t nrow,
                      std::size_t ncol, std::uint32_t *counts) {
    avx2::count_pairs_tiled(labels, nrow, ncol, counts);
}

}  // namespace quillmar

QUILLMAR_TARGET_END

#endif
