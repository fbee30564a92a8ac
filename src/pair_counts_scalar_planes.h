// Bit-plane operations one 64-bit word at a time, and packing one label at a
// time: the ops of variants without wide vector popcounts or byte shuffles.
// Included inside a variant's namespace and target region, like
// pair_counts_tiled.h, so that popcount compiles to the instruction where the
// target has it. A variant may hide any of these with its own.
struct ScalarPlanes {
    using Words = std::uint64_t;
    static constexpr std::size_t words = 1;
    static Words load_words(const std::uint64_t *p, std::size_t) { return *p; }
    static Words broadcast(std::uint64_t w) { return w; }
    static Words zero_words() { return 0; }
    static Words differ(Words d, Words x, Words y) { return d | (x ^ y); }

    using Tally = std::uint64_t;
    static constexpr std::size_t tally_capacity = SIZE_MAX;
    static Tally zero_tally() { return 0; }
    static Tally tally(Tally t, Words diff, Words labelled) {
        return t + static_cast<Tally>(__builtin_popcountll(labelled & ~diff));
    }
    static void add_tally(std::uint32_t *counts, Tally t, std::size_t) {
        *counts += static_cast<std::uint32_t>(t);
    }

    static void widen_range(const std::int32_t *x, std::size_t n,
                            std::int32_t &lo, std::int32_t &hi) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t v = x[i];
            const bool labelled = (static_cast<std::uint32_t>(v) << 1) != 0;
            lo = labelled && v < lo ? v : lo;
            hi = labelled && v > hi ? v : hi;
        }
    }
    // No vector comparisons with a few dictionary entries: the hash table
    // codes every dictionary.
    static constexpr int small_dictionary = 0;

    static void code_by_offset(const std::int32_t *x, std::size_t n,
                               std::int32_t offset, std::uint8_t *codes) {
        std::size_t i = 0;
        for (; i < n; ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(x[i]);
            codes[i] = (v << 1) != 0
                           ? static_cast<std::uint8_t>(v - static_cast<std::uint32_t>(offset))
                           : 0;
        }
        for (; i < 64; ++i)
            codes[i] = 0;
    }
    static std::uint64_t bit_planes(const std::uint8_t *codes, int bits,
                                    std::uint64_t *planes, std::size_t stride) {
        std::uint64_t plane[max_plane_bits] = {};
        std::uint64_t any = 0;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint64_t code = codes[i];
            any |= static_cast<std::uint64_t>(code != 0) << i;
            for (int p = 0; p < bits; ++p)
                plane[p] |= ((code >> p) & 1u) << i;
        }
        for (int p = 0; p < bits; ++p)
            planes[p * stride] = plane[p];
        return any;
    }
};
