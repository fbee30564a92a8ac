// AVX-512 (F and VPOPCNTDQ): sixteen labels to a vector, compared into a mask
// register; bit planes eight words (eight pairs of items) at a time.
#include "pair_counts.h"

#ifdef QUILLMAR_X86_KERNELS

#include <immintrin.h>

#include <algorithm>

QUILLMAR_TARGET_BEGIN("avx512f,avx512vpopcntdq,popcnt")

namespace quillmar {
namespace avx512 {

struct Ops {
    using Labels = __m512i;
    using Mask = __mmask16;  // set where the label is neither 0 nor NA
    using Acc = __m512i;
    static constexpr std::size_t lanes = 16;
    static Labels load(const std::int32_t *p) { return _mm512_loadu_si512(p); }
    static Mask valid(Labels a) {
        const __m512i shifted = _mm512_slli_epi32(a, 1);
        return _mm512_test_epi32_mask(shifted, shifted);
    }
    static Acc zero() { return _mm512_setzero_si512(); }
    static Acc count(Acc acc, Labels a, Mask labelled, Labels b) {
        // acc - (-1) in the lanes that pair.
        return _mm512_mask_sub_epi32(acc, _mm512_mask_cmpeq_epi32_mask(labelled, a, b),
                                     acc, _mm512_set1_epi32(-1));
    }
    static std::uint32_t sum(Acc acc) {
        return static_cast<std::uint32_t>(_mm512_reduce_add_epi32(acc));
    }

    using Words = __m512i;
    static constexpr std::size_t words = 8;
    static Words load_words(const std::uint64_t *p, std::size_t n) {
        // Masked lanes are not read, so a short last group stays in bounds.
        return n == words ? _mm512_loadu_si512(p)
                          : _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << n) - 1), p);
    }
    static Words broadcast(std::uint64_t w) {
        return _mm512_set1_epi64(static_cast<long long>(w));
    }
    static Words zero_words() { return _mm512_setzero_si512(); }
    static Words differ(Words d, Words x, Words y) {
        return _mm512_ternarylogic_epi64(d, x, y, 0xF6);  // d | (x ^ y)
    }
    static Words add_agreeing(Words acc, Words diff, Words nonzero) {
        return _mm512_add_epi64(acc, _mm512_popcnt_epi64(_mm512_andnot_si512(diff, nonzero)));
    }
    static void add_counts(std::uint32_t *counts, Words acc, std::size_t n) {
        const __m256i add = _mm512_cvtepi64_epi32(acc);
        if (n == words) {
            // Plain 256-bit access: masked stores are slow on some processors.
            __m256i *at = reinterpret_cast<__m256i *>(counts);
            _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), add));
            return;
        }
        alignas(32) std::uint32_t lanes[words];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), add);
        for (std::size_t i = 0; i < n; ++i)
            counts[i] += lanes[i];
    }
    // The next min(n, 16) labels of x (lanes past n are neither read nor
    // marked) and which of them hold neither 0 nor NA.
    static __m512i load_up_to_16(const std::int32_t *x, std::size_t n,
                                 __mmask16 &labelled) {
        const __mmask16 rows = n >= 16 ? __mmask16(0xFFFF)
                                       : static_cast<__mmask16>((1u << n) - 1);
        const __m512i v = _mm512_maskz_loadu_epi32(rows, x);
        const __m512i shifted = _mm512_slli_epi32(v, 1);
        labelled = _mm512_mask_test_epi32_mask(rows, shifted, shifted);
        return v;
    }
    static void widen_range(const std::int32_t *x, std::size_t n,
                            std::int32_t &lo, std::int32_t &hi) {
        __m512i vlo = _mm512_set1_epi32(lo), vhi = _mm512_set1_epi32(hi);
        for (std::size_t i = 0; i < n; i += 16) {
            __mmask16 labelled;
            const __m512i v = load_up_to_16(x + i, n - i, labelled);
            vlo = _mm512_mask_min_epi32(vlo, labelled, vlo, v);
            vhi = _mm512_mask_max_epi32(vhi, labelled, vhi, v);
        }
        lo = _mm512_reduce_min_epi32(vlo);
        hi = _mm512_reduce_max_epi32(vhi);
    }
    static bool collect_labels(const std::int32_t *x, std::size_t n,
                               std::int32_t *dict, int &count) {
        for (std::size_t i = 0; i < n; i += 16) {
            __mmask16 missing;
            const __m512i v = load_up_to_16(x + i, n - i, missing);
            for (int j = 0; j < count && missing; ++j)
                missing &= ~_mm512_cmpeq_epi32_mask(v, _mm512_set1_epi32(dict[j]));
            // New values are rare once a tile's first rows are seen.
            while (missing) {
                const std::int32_t value = x[i + __builtin_ctz(missing)];
                if (count == max_dictionary)
                    return false;
                dict[count++] = value;
                missing &= ~_mm512_cmpeq_epi32_mask(v, _mm512_set1_epi32(value));
            }
        }
        return true;
    }
    template <class Coding>
    static void pack_word(const std::int32_t *x, std::size_t n,
                          const Coding &coding, std::uint64_t *planes,
                          std::size_t stride) {
        const int bits = coding.bits;
        std::uint64_t plane[max_plane_bits] = {0, 0, 0, 0};
        const __m512i off = _mm512_set1_epi32(coding.offset);
        for (std::size_t j = 0; j < 4 && 16 * j < n; ++j) {
            __mmask16 labelled;
            const __m512i v = load_up_to_16(x + 16 * j, n - 16 * j, labelled);
            if (coding.count == 0) {
                const __m512i code = _mm512_maskz_sub_epi32(labelled, v, off);
                for (int p = 0; p < bits; ++p) {
                    const __mmask16 bit =
                        _mm512_test_epi32_mask(code, _mm512_set1_epi32(1 << p));
                    plane[p] |= static_cast<std::uint64_t>(bit) << (16 * j);
                }
            } else {
                // Entry e has code e + 1: its rows go to the planes of those bits.
                for (int e = 0; e < coding.count; ++e) {
                    const std::uint64_t hit = _mm512_mask_cmpeq_epi32_mask(
                        labelled, v, _mm512_set1_epi32(coding.dict[e]));
                    for (int p = 0; p < bits; ++p)
                        if (((e + 1) >> p) & 1)
                            plane[p] |= hit << (16 * j);
                }
            }
        }
        for (int p = 0; p < bits; ++p)
            planes[p * stride] = plane[p];
    }
};

#include "pair_counts_tiled.h"
}  // namespace avx512

void count_pairs_avx512(const std::int32_t *labels, std::size_t nrow,
                        std::size_t ncol, std::uint32_t *counts) {
    avx512::count_pairs_tiled(labels, nrow, ncol, counts);
}

}  // namespace quillmar

QUILLMAR_TARGET_END

#endif
