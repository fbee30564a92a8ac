// AVX2: eight labels to a vector; bit planes four words (four pairs of items)
// to a vector, counted by a nibble table into byte tallies.
#include "pair_counts.h"
#include "pair_counts_dictionary.h"

#ifdef QUILLMAR_X86_KERNELS

#include <immintrin.h>

#include <algorithm>

// Opened after the library headers, so the region covers only the code below. The two headers
// included inside namespace avx2 are compiled for this target as well.
QUILLMAR_TARGET_BEGIN("avx2,popcnt")

namespace quillmar {
namespace avx2 {
#include "pair_counts_scalar_planes.h"

// Stateless vector operations for two ways of counting. Labels, Mask and Acc compare 32-bit labels
// directly. The rest turns labels into byte codes, codes into bit planes, and plane differences
// into byte tallies that add_tally moves into the counts. ScalarPlanes handles the short
// remainders in widen_range and code_by_offset.
struct Ops : ScalarPlanes {
    using Labels = __m256i;
    using Mask = __m256i;  // all ones in the lanes that are labelled
    using Acc = __m256i;
    static constexpr std::size_t lanes = 8;
    static Labels load(const std::int32_t *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    // The shift drops the sign bit, so only 0 and INT32_MIN become zero; the XOR with all ones
    // then inverts the comparison.
    static Mask labelled(Labels a) {
        const __m256i unlabelled =
            _mm256_cmpeq_epi32(_mm256_slli_epi32(a, 1), _mm256_setzero_si256());
        return _mm256_xor_si256(unlabelled, _mm256_set1_epi32(-1));
    }
    static Acc zero() { return _mm256_setzero_si256(); }
    // Checking a alone is enough: where a equals b, b is labelled exactly when a is.
    static Acc count(Acc acc, Labels a, Mask labelled, Labels b) {
        // Subtracting all ones adds one.
        return _mm256_sub_epi32(acc, _mm256_and_si256(labelled, _mm256_cmpeq_epi32(a, b)));
    }
    // Folds eight lanes to four, two and then one by adding the upper half to the lower, wrapping
    // modulo 2^32 like the counts.
    static std::uint32_t sum(Acc acc) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc),
                                  _mm256_extracti128_si256(acc, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
    }

    using Words = __m256i;
    static constexpr std::size_t words = 4;
    static Words load_words(const std::uint64_t *p, std::size_t n) {
        if (n == words)
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        // Masked-off words are not read, so a short last group stays in bounds.
        const __m256i index = _mm256_setr_epi64x(0, 1, 2, 3);
        // For n = 3 the comparison 3 > {0, 1, 2, 3} enables the first three words, and the fourth
        // loads as zero.
        const __m256i mask = _mm256_cmpgt_epi64(
            _mm256_set1_epi64x(static_cast<long long>(n)), index);
        return _mm256_maskload_epi64(reinterpret_cast<const long long *>(p), mask);
    }
    static Words broadcast(std::uint64_t w) {
        return _mm256_set1_epi64x(static_cast<long long>(w));
    }
    static Words zero_words() { return _mm256_setzero_si256(); }
    // Accumulates over the planes: a bit of d stays clear only if the two codes agree in every
    // plane seen so far.
    static Words differ(Words d, Words x, Words y) {
        return _mm256_or_si256(d, _mm256_xor_si256(x, y));
    }

    // Byte tallies: each byte gains at most 8 a step, so 31 steps fit.
    using Tally = __m256i;
    // 31 steps reach at most 248; a 32nd could bring a byte to 256, which wraps to 0, so the tally
    // must be added to the counts before that.
    static constexpr std::size_t tally_capacity = 31;
    static Tally zero_tally() { return _mm256_setzero_si256(); }
    // Two unlabelled items share code 0 and so do not differ; the labelled mask keeps them from
    // counting as a pair. Each byte's set bits are looked up by nibble: 0xB6 gives 3 for B and 2
    // for 6, 5 in all.
    static Tally tally(Tally t, Words diff, Words labelled) {
        const __m256i nibble_counts = _mm256_setr_epi8(
            0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
            0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
        const __m256i low4 = _mm256_set1_epi8(0x0F);
        const __m256i agree = _mm256_andnot_si256(diff, labelled);
        const __m256i lo = _mm256_and_si256(agree, low4);
        // There is no 8-bit shift, so the 16-bit one drags bits in from the neighbouring byte; the
        // mask removes them.
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(agree, 4), low4);
        return _mm256_add_epi8(t, _mm256_add_epi8(_mm256_shuffle_epi8(nibble_counts, lo),
                                                  _mm256_shuffle_epi8(nibble_counts, hi)));
    }
    static void add_tally(std::uint32_t *counts, Tally t, std::size_t n) {
        // Bytes summed per word, then the four words' low halves.
        const __m256i sums = _mm256_sad_epu8(t, _mm256_setzero_si256());
        // Each sum fills a 64-bit word but is at most 8 * 248 = 1984, so the even 32-bit lanes
        // hold all of it.
        const __m128i add = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            sums, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
        if (n == words) {
            __m128i *at = reinterpret_cast<__m128i *>(counts);
            _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), add));
            return;
        }
        // A short group updates only its own n cells, since the cells after them may belong to
        // other pairs or lie past the end.
        alignas(16) std::uint32_t lane[words];
        _mm_store_si128(reinterpret_cast<__m128i *>(lane), add);
        for (std::size_t i = 0; i < n; ++i)
            counts[i] += lane[i];
    }

    // lo and hi are both input and output, so a range can be built up over several calls; a run
    // with no labels leaves them unchanged.
    static void widen_range(const std::int32_t *x, std::size_t n,
                            std::int32_t &lo, std::int32_t &hi) {
        // Unlabelled lanes take the values that change neither bound.
        const __m256i none_lo = _mm256_set1_epi32(INT32_MAX);
        const __m256i none_hi = _mm256_set1_epi32(INT32_MIN);
        __m256i vlo = _mm256_set1_epi32(lo), vhi = _mm256_set1_epi32(hi);
        std::size_t i = 0;
        for (; i + lanes <= n; i += lanes) {
            const __m256i v = load(x + i);
            const __m256i ok = labelled(v);
            vlo = _mm256_min_epi32(vlo, _mm256_blendv_epi8(none_lo, v, ok));
            vhi = _mm256_max_epi32(vhi, _mm256_blendv_epi8(none_hi, v, ok));
        }
        alignas(32) std::int32_t l[lanes], h[lanes];
        _mm256_store_si256(reinterpret_cast<__m256i *>(l), vlo);
        _mm256_store_si256(reinterpret_cast<__m256i *>(h), vhi);
        for (std::size_t j = 0; j < lanes; ++j) {
            lo = std::min(lo, l[j]);
            hi = std::max(hi, h[j]);
        }
        ScalarPlanes::widen_range(x + i, n - i, lo, hi);
    }

    // Four vectors of eight codes 0..255 to 32 bytes, in order: unsigned
    // saturation keeps the codes, and the permutation undoes the packs'
    // interleaving of 128-bit lanes.
    static void store_codes(std::uint8_t *to, __m256i a, __m256i b, __m256i c,
                            __m256i d) {
        // The packs leave the quarters as a0-3, b0-3, c0-3, d0-3, a4-7, b4-7, c4-7, d4-7; taking
        // 0, 4, 1, 5 and so on puts each vector's halves side by side. The store needs a 32-byte
        // aligned target.
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d)),
            _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_store_si256(reinterpret_cast<__m256i *>(to), bytes);
    }
    // Labels must lie 1 to 255 above offset: code 0 means unlabelled, and larger codes do not
    // survive packing into bytes. With offset -21, label -20 gets code 1 and -6 gets 15.
    static void code_by_offset(const std::int32_t *x, std::size_t n,
                               std::int32_t offset, std::uint8_t *codes) {
        // The vector loop always reads 64 labels, so a shorter run would be read past its end.
        if (n < 64) {
            ScalarPlanes::code_by_offset(x, n, offset, codes);
            return;
        }
        const __m256i off = _mm256_set1_epi32(offset);
        auto code8 = [&](const std::int32_t *p) {
            const __m256i v = load(p);
            return _mm256_and_si256(labelled(v), _mm256_sub_epi32(v, off));
        };
        for (std::size_t j = 0; j < 64; j += 32)
            store_codes(codes + j, code8(x + j), code8(x + j + 8),
                        code8(x + j + 16), code8(x + j + 24));
    }

    // Up to this many dictionary entries, labels are compared with each.
    static constexpr int small_dictionary = 16;
    static int lanes_equal(__m256i v, std::int32_t value) {
        return _mm256_movemask_ps(_mm256_castsi256_ps(
            _mm256_cmpeq_epi32(v, _mm256_set1_epi32(value))));
    }
    // Appends each label not yet in values and keeps count across calls, so a dictionary can grow
    // over several runs. It returns false when one more distinct label would exceed limit, leaving
    // the first limit entries in place.
    static bool collect_labels(const std::int32_t *x, std::size_t n,
                               std::int32_t *values, int &count, int limit) {
        std::size_t i = 0;
        for (; i + lanes <= n; i += lanes) {
            const __m256i v = load(x + i);
            // One bit per lane, set while that lane holds a label not yet found in values.
            int missing = _mm256_movemask_ps(_mm256_castsi256_ps(labelled(v)));
            for (int e = 0; e < count && missing; ++e)
                missing &= ~lanes_equal(v, values[e]);
            // New values are rare once a tile's first rows are seen.
            while (missing) {
                const std::int32_t value = x[i + __builtin_ctz(missing)];
                if (count == limit)
                    return false;
                values[count++] = value;
                // Clears every lane with this value, including the one just read, so the loop ends
                // and no value is entered twice. Lanes 7, 7, 9 start as binary 111, become 100
                // after 7 is added, and 0 after 9.
                missing &= ~lanes_equal(v, value);
            }
        }
        for (; i < n; ++i) {
            if ((static_cast<std::uint32_t>(x[i]) << 1) == 0 ||
                std::find(values, values + count, x[i]) != values + count)
                continue;
            if (count == limit)
                return false;
            values[count++] = x[i];
        }
        return true;
    }
    // A label's code is its position in values plus one: with {7, -5}, 7 becomes 1 and -5 becomes
    // 2. Entries must be distinct, because the vector path ORs the codes of all matches, and count
    // must not exceed 255.
    static void code_by_values(const std::int32_t *x, std::size_t n,
                               const std::int32_t *values, int count,
                               std::uint8_t *codes) {
        std::size_t i = 0;
        if (n == 64) {
            // 0 and NA are never entries, so they get code 0 by themselves.
            auto code8 = [&](const std::int32_t *p) {
                const __m256i v = load(p);
                __m256i code = _mm256_setzero_si256();
                for (int e = 0; e < count; ++e)
                    code = _mm256_or_si256(code, _mm256_and_si256(
                        _mm256_cmpeq_epi32(v, _mm256_set1_epi32(values[e])),
                        _mm256_set1_epi32(e + 1)));
                return code;
            };
            for (; i < 64; i += 32)
                store_codes(codes + i, code8(x + i), code8(x + i + 8),
                            code8(x + i + 16), code8(x + i + 24));
            return;
        }
        for (; i < n; ++i) {
            const std::int32_t *at = std::find(values, values + count, x[i]);
            codes[i] = at == values + count ? 0 : static_cast<std::uint8_t>(at - values + 1);
        }
        // bit_planes always reads 64 codes, so the unused ones are set to 0 and count as
        // unlabelled.
        for (; i < 64; ++i)
            codes[i] = 0;
    }
    // Bit j of plane p is bit p of codes[j], and the returned word marks the nonzero codes. Code 5
    // at j = 3 sets bit 3 in planes 0 and 2 and in the result. codes must be 32-byte aligned.
    static std::uint64_t bit_planes(const std::uint8_t *codes, int bits,
                                    std::uint64_t *planes, std::size_t stride) {
        const __m256i c0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(codes));
        const __m256i c1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(codes + 32));
        auto top_bits = [](__m256i lo, __m256i hi) {
            // The cast to 32 bits unsigned comes first; otherwise a set top bit in lo would be
            // sign-extended over the upper half.
            return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
                   static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
        };
        for (int p = 0; p < bits; ++p) {
            // Bit p of each byte to its top bit; a 16-bit shift by at most 7
            // brings nothing from the low byte into the top of the high one.
            const __m128i shift = _mm_cvtsi32_si128(7 - p);
            planes[p * stride] = top_bits(_mm256_sll_epi16(c0, shift), _mm256_sll_epi16(c1, shift));
        }
        const __m256i zero = _mm256_setzero_si256();
        return ~top_bits(_mm256_cmpeq_epi8(c0, zero), _mm256_cmpeq_epi8(c1, zero));
    }
};

#include "pair_counts_tiled.h"
}  // namespace avx2

// Runs only where has_avx2 holds, the check that kernel_variants pairs with it.
void count_pairs_avx2(const std::int32_t *labels, std::size_t nrow,
                      std::size_t ncol, std::uint32_t *counts) {
    avx2::count_pairs_tiled(labels, nrow, ncol, counts);
}

}  // namespace quillmar

QUILLMAR_TARGET_END

#endif
