// The AVX-512 (F and BW) operations that both AVX-512 variants share: sixteen
// labels to a vector compared into a mask register, bit planes eight words
// (eight pairs of items) to a vector, packing 64 labels at a time. Included
// inside a variant's namespace and target region, like pair_counts_tiled.h;
// the variant adds its tallies.
struct Avx512Common {
    using Labels = __m512i;
    using Mask = __mmask16;  // set in the lanes that are labelled
    using Acc = __m512i;
    static constexpr std::size_t lanes = 16;
    static Labels load(const std::int32_t *p) { return _mm512_loadu_si512(p); }
    static Mask labelled(Labels a) {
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
    // Adds the eight 64-bit sums to eight counts.
    static void add_sums(std::uint32_t *counts, __m512i sums, std::size_t n) {
        const __m256i add = _mm512_cvtepi64_epi32(sums);
        if (n == words) {
            // Plain 256-bit access: masked stores are slow on some processors.
            __m256i *at = reinterpret_cast<__m256i *>(counts);
            _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), add));
            return;
        }
        alignas(32) std::uint32_t lane[words];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lane), add);
        for (std::size_t i = 0; i < n; ++i)
            counts[i] += lane[i];
    }

    // The next min(n, 16) labels of x (lanes past n are neither read nor
    // marked) and which of them are labelled.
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
    static void code_by_offset(const std::int32_t *x, std::size_t n,
                               std::int32_t offset, std::uint8_t *codes) {
        const __m512i off = _mm512_set1_epi32(offset);
        for (std::size_t j = 0; j < 64; j += 16) {
            __mmask16 labelled = 0;
            const __m512i v = j < n ? load_up_to_16(x + j, n - j, labelled)
                                    : _mm512_setzero_si512();
            _mm_store_si128(reinterpret_cast<__m128i *>(codes + j),
                            _mm512_cvtepi32_epi8(_mm512_maskz_sub_epi32(labelled, v, off)));
        }
    }
    // Up to this many dictionary entries, labels are compared with each.
    static constexpr int small_dictionary = 16;
    static bool collect_labels(const std::int32_t *x, std::size_t n,
                               std::int32_t *values, int &count, int limit) {
        for (std::size_t i = 0; i < n; i += 16) {
            __mmask16 missing;
            const __m512i v = load_up_to_16(x + i, n - i, missing);
            for (int e = 0; e < count && missing; ++e)
                missing &= ~_mm512_cmpeq_epi32_mask(v, _mm512_set1_epi32(values[e]));
            // New values are rare once a tile's first rows are seen.
            while (missing) {
                const std::int32_t value = x[i + __builtin_ctz(missing)];
                if (count == limit)
                    return false;
                values[count++] = value;
                missing &= ~_mm512_cmpeq_epi32_mask(v, _mm512_set1_epi32(value));
            }
        }
        return true;
    }
    static void code_by_values(const std::int32_t *x, std::size_t n,
                               const std::int32_t *values, int count,
                               std::uint8_t *codes) {
        for (std::size_t j = 0; j < 64; j += 16) {
            __mmask16 labelled = 0;
            const __m512i v = j < n ? load_up_to_16(x + j, n - j, labelled)
                                    : _mm512_setzero_si512();
            __m512i code = _mm512_setzero_si512();
            for (int e = 0; e < count; ++e)
                code = _mm512_mask_mov_epi32(
                    code, _mm512_mask_cmpeq_epi32_mask(labelled, v, _mm512_set1_epi32(values[e])),
                    _mm512_set1_epi32(e + 1));
            _mm_store_si128(reinterpret_cast<__m128i *>(codes + j), _mm512_cvtepi32_epi8(code));
        }
    }
    static std::uint64_t bit_planes(const std::uint8_t *codes, int bits,
                                    std::uint64_t *planes, std::size_t stride) {
        const __m512i c = _mm512_load_si512(codes);
        for (int p = 0; p < bits; ++p)
            planes[p * stride] = _mm512_test_epi8_mask(c, _mm512_set1_epi8(static_cast<char>(1 << p)));
        return _mm512_test_epi8_mask(c, c);
    }
};
