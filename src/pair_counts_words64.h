// Bit-plane operations on one 64-bit word at a time, and packing one label at
// a time, for variants without wide vector popcounts. Included inside a
// variant's namespace and target region, like pair_counts_tiled.h, so that
// popcount compiles to the instruction where the target has it.
struct Words64 {
    using Words = std::uint64_t;
    static constexpr std::size_t words = 1;
    // One word holds one pair of items, so the count of wanted words has no effect here.
    static Words load_words(const std::uint64_t *p, std::size_t) { return *p; }
    static Words broadcast(std::uint64_t w) { return w; }
    static Words zero_words() { return 0; }
    static Words differ(Words d, Words x, Words y) { return d | (x ^ y); }
    // Adds the number of rows where no plane differs and the code is non-zero: nonzero 1011 and
    // diff 0010 leave 1001, so acc grows by 2. Without the nonzero mask, two rows coded 0 would
    // count as agreeing.
    static Words add_agreeing(Words acc, Words diff, Words nonzero) {
        return acc + static_cast<Words>(__builtin_popcountll(nonzero & ~diff));
    }
    static void add_counts(std::uint32_t *counts, Words acc, std::size_t) {
        *counts += static_cast<std::uint32_t>(acc);
    }
    static void widen_range(const std::int32_t *x, std::size_t n,
                            std::int32_t &lo, std::int32_t &hi) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t v = x[i];
            // The shift drops the sign bit, so 0 and INT32_MIN both give zero and count as
            // unlabelled.
            const bool labelled = (static_cast<std::uint32_t>(v) << 1) != 0;
            lo = labelled && v < lo ? v : lo;
            hi = labelled && v > hi ? v : hi;
        }
    }
    // dict and count carry over between calls, so one dictionary can gather several columns.
    static bool collect_labels(const std::int32_t *x, std::size_t n,
                               std::int32_t *dict, int &count) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t v = x[i];
            if ((static_cast<std::uint32_t>(v) << 1) == 0)
                continue;
            int j = 0;
            while (j < count && dict[j] != v)
                ++j;
            if (j == count) {
                // Tested only after the search has missed, so a full dictionary still accepts
                // values it already holds.
                if (count == max_dictionary)
                    return false;
                dict[count++] = v;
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
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(x[i]);
            std::uint32_t code = 0;
            if ((v << 1) != 0) {
                if (coding.count == 0) {
                    // Unsigned, so the difference wraps instead of overflowing; offset 6 turns
                    // labels 7 and 9 into 1 and 3.
                    code = v - static_cast<std::uint32_t>(coding.offset);
                } else {
                    // The search has no bound: every labelled value must already be in dict.
                    while (coding.dict[code] != x[i])
                        ++code;
                    // Index 0 becomes code 1, keeping 0 for unlabelled rows.
                    ++code;
                }
            }
            // Code 5 (binary 101) sets bit i in planes 0 and 2. Rows from n up stay 0.
            for (int p = 0; p < bits; ++p)
                plane[p] |= static_cast<std::uint64_t>((code >> p) & 1u) << i;
        }
        for (int p = 0; p < bits; ++p)
            planes[p * stride] = plane[p];
    }
};
