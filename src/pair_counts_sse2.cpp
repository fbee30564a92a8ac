// SSE2, the x86-64 baseline: four labels to a vector, one bit-plane word at a
// time.
#include "pair_counts.h"
#include "pair_counts_dictionary.h"

#ifdef QUILLMAR_X86_KERNELS

#include <emmintrin.h>

#include <algorithm>

QUILLMAR_TARGET_BEGIN("sse2")

namespace quillmar {
namespace sse2 {
#include "pair_counts_scalar_planes.h"

struct Ops : ScalarPlanes {
    using Labels = __m128i;
    using Mask = __m128i;  // all ones in the lanes that are labelled
    using Acc = __m128i;
    static constexpr std::size_t lanes = 4;
    static Labels load(const std::int32_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static Mask labelled(Labels a) {
        const __m128i unlabelled = _mm_cmpeq_epi32(_mm_slli_epi32(a, 1), _mm_setzero_si128());
        return _mm_xor_si128(unlabelled, _mm_set1_epi32(-1));
    }
    static Acc zero() { return _mm_setzero_si128(); }
    static Acc count(Acc acc, Labels a, Mask labelled, Labels b) {
        // Subtracting all ones adds one.
        return _mm_sub_epi32(acc, _mm_and_si128(labelled, _mm_cmpeq_epi32(a, b)));
    }
    static std::uint32_t sum(Acc acc) {
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(acc));
    }
};

#include "pair_counts_tiled.h"
}  // namespace sse2

void count_pairs_sse2(const std::int32_t *labels, std::size_t nrow,
                      std::size_t ncol, std::uint32_t *counts) {
    sse2::count_pairs_tiled(labels, nrow, ncol, counts);
}

}  // namespace quillmar

QUILLMAR_TARGET_END

#endif
