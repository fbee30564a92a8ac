// The tiled kernel, written once for every instruction set. Each variant's
// file defines `struct Ops` (its vector operations, below) inside its own
// namespace and target region and then includes this file there, so every
// function here is compiled once per instruction set under its own name.
// Hence no include guard and no includes: the variant's file includes
// <algorithm>, <cstddef>, <cstdint> and pair_counts.h first.
//
// Rows are taken in tiles. A tile whose labels (other than 0 and NA) span at
// most 15 values, or else take at most 15 distinct values, is recoded to
// 1..15 and packed into bit planes, 64 rows to a word: bit p of a label's
// code goes to plane p, and a pair of items agrees on 64 rows at once where no
// plane differs and the code is non-zero, which is counted with AND and
// popcount. Any other tile is compared as 32-bit labels, a few columns against
// a few others at a time.
//
// Ops provides:
//   general path   Labels, Mask, Acc, lanes, load(p), valid(a) (which lanes
//                  hold neither 0 nor NA, in whatever form count() takes),
//                  zero(), count(acc, a, valid(a), b), sum(acc)
//   bit planes     Words (a vector of `words` 64-bit words), load_words(p, n)
//                  (n <= words, the rest may hold anything), broadcast(w),
//                  zero_words(), differ(d, x, y) (d | (x ^ y)),
//                  add_agreeing(acc, diff, nonzero) (acc + popcount of
//                  nonzero & ~diff, per word), add_counts(counts, acc, n)
//   scanning       widen_range(x, n, lo, hi): lower lo and raise hi to take
//                  in the labelled values among x[0 .. n - 1]
//                  collect_labels(x, n, dict, count): add the labelled values
//                  of x[0 .. n - 1] missing from dict[0 .. count - 1] to it;
//                  false as soon as that would pass max_dictionary values
//   packing        pack_word(x, n, coding, planes, stride): bit p of the
//                  code of row i goes to bit i of planes[p * stride] for the
//                  coding.bits planes, rows n..63 get code 0. The code of a
//                  labelled x[i] is x[i] - coding.offset, or with a
//                  dictionary (coding.count > 0) one plus its index there;
//                  0 for unlabelled rows.

struct LabelRange {
    std::int32_t lo, hi;
    bool any() const { return lo <= hi; }
};

inline LabelRange label_range(const std::int32_t *labels, std::size_t nrow,
                              std::size_t ncol, std::size_t row0,
                              std::size_t rows) {
    LabelRange range{INT32_MAX, INT32_MIN};
    for (std::size_t c = 0; c < ncol; ++c)
        Ops::widen_range(labels + c * nrow + row0, rows, range.lo, range.hi);
    return range;
}

// Bits that hold the codes 1..(hi - lo + 1); more than max_plane_bits when
// the range is too wide for bit planes.
inline int plane_bits(LabelRange range) {
    const std::int64_t values =
        static_cast<std::int64_t>(range.hi) - range.lo + 1;
    int bits = 1;
    while (bits <= max_plane_bits && ((std::int64_t{1} << bits) - 1) < values)
        ++bits;
    return bits;
}

// How a tile's labels become codes 1..15: by subtracting an offset (labels
// that span at most 15 values) or by their place in a short dictionary.
struct Coding {
    int bits;  // 0: nothing labelled; above max_plane_bits: 32-bit path
    std::int32_t offset;
    int count;  // dictionary entries, 0 when coded by offset
    std::int32_t dict[max_dictionary];
};

inline Coding classify_tile(const std::int32_t *labels, std::size_t nrow,
                            std::size_t ncol, std::size_t row0,
                            std::size_t rows) {
    Coding coding{};
    const LabelRange range = label_range(labels, nrow, ncol, row0, rows);
    if (!range.any())
        return coding;
    coding.bits = plane_bits(range);
    coding.offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(range.lo) - 1u);
    if (coding.bits <= max_plane_bits)
        return coding;
    // A wide range may still hold few values (large or scattered labels).
    for (std::size_t c = 0; c < ncol; ++c)
        if (!Ops::collect_labels(labels + c * nrow + row0, rows, coding.dict,
                                 coding.count))
            return coding;
    coding.bits = plane_bits(LabelRange{1, coding.count});
    return coding;
}

// ---- bit planes -----------------------------------------------------------

// A block of packed columns: the word of plane p, row word w, column c is at
// data[(w * planes + p) * stride + c]. A left block also holds a last plane,
// the OR of the others: which rows are labelled.
struct PlaneBlock {
    std::uint64_t *data;
    std::size_t planes;
    std::size_t stride;
    const std::uint64_t *at(std::size_t w, std::size_t p, std::size_t c) const {
        return data + (w * planes + p) * stride + c;
    }
};

inline void pack_block(const std::int32_t *labels, std::size_t nrow,
                       std::size_t row0, std::size_t rows, std::size_t col0,
                       std::size_t cols, const Coding &coding,
                       bool with_labelled, PlaneBlock block) {
    const std::size_t nwords = (rows + 63) / 64;
    for (std::size_t c = 0; c < cols; ++c) {
        const std::int32_t *x = labels + (col0 + c) * nrow + row0;
        for (std::size_t w = 0; w < nwords; ++w) {
            std::uint64_t *planes = block.data + w * block.planes * block.stride + c;
            Ops::pack_word(x + 64 * w, std::min<std::size_t>(64, rows - 64 * w),
                           coding, planes, block.stride);
            if (with_labelled) {
                std::uint64_t any = 0;
                for (int p = 0; p < coding.bits; ++p)
                    any |= planes[p * block.stride];
                planes[coding.bits * block.stride] = any;
            }
        }
    }
}

// Pairs (k, c) for the left column k and the right columns c0 .. c0 + n - 1,
// whose counts are consecutive from `counts`.
template <int Bits>
void count_planes_row(const PlaneBlock &left, std::size_t k,
                      const PlaneBlock &right, std::size_t c0, std::size_t n,
                      std::size_t nwords, std::uint32_t *counts) {
    for (std::size_t done = 0; done < n; done += Ops::words) {
        const std::size_t m = std::min<std::size_t>(Ops::words, n - done);
        typename Ops::Words acc = Ops::zero_words();
        for (std::size_t w = 0; w < nwords; ++w) {
            typename Ops::Words diff = Ops::zero_words();
            QUILLMAR_UNROLL
            for (int p = 0; p < Bits; ++p)
                diff = Ops::differ(diff, Ops::broadcast(*left.at(w, p, k)),
                                   Ops::load_words(right.at(w, p, c0 + done), m));
            acc = Ops::add_agreeing(acc, diff, Ops::broadcast(*left.at(w, Bits, k)));
        }
        Ops::add_counts(counts + done, acc, m);
    }
}

template <int Bits>
void count_planes_tile(const std::int32_t *labels, std::size_t nrow,
                       std::size_t ncol, std::size_t row0, std::size_t rows,
                       const Coding &coding, std::uint32_t *counts) {
    alignas(64) std::uint64_t buffer[plane_buffer_words];
    const std::size_t nwords = (rows + 63) / 64;
    const std::size_t left_planes = Bits + 1;

    // The whole tile at once when it fits; otherwise blocks of columns, a
    // left block (with its labelled plane) against each right block.
    std::size_t block_cols = ncol;
    if (left_planes * nwords * ncol > plane_buffer_words)
        block_cols = plane_buffer_words / ((2 * Bits + 1) * nwords);
    PlaneBlock left{buffer, left_planes, block_cols};
    PlaneBlock right{buffer + left_planes * nwords * block_cols,
                     static_cast<std::size_t>(Bits), block_cols};

    for (std::size_t a0 = 0; a0 + 1 < ncol; a0 += block_cols) {
        const std::size_t acols = std::min(block_cols, ncol - a0);
        pack_block(labels, nrow, row0, rows, a0, acols, coding, true, left);
        for (std::size_t k = 0; k < acols; ++k) {
            const std::size_t item = a0 + k;
            if (item + 1 >= ncol)
                break;
            count_planes_row<Bits>(left, k, left, k + 1, acols - k - 1, nwords,
                                   counts + pair_position(item, item + 1, ncol));
        }
        for (std::size_t b0 = a0 + acols; b0 < ncol; b0 += block_cols) {
            const std::size_t bcols = std::min(block_cols, ncol - b0);
            pack_block(labels, nrow, row0, rows, b0, bcols, coding, false, right);
            for (std::size_t k = 0; k < acols; ++k)
                count_planes_row<Bits>(left, k, right, 0, bcols, nwords,
                                       counts + pair_position(a0 + k, b0, ncol));
        }
    }
}

// ---- 32-bit labels --------------------------------------------------------

// R left columns against S right columns over `rows` rows; out[r] is where
// the counts of (left r, right 0 .. S - 1) start.
template <int R, int S>
void count_labels_block(const std::int32_t *const *left,
                        const std::int32_t *const *right, std::size_t rows,
                        std::uint32_t *const *out) {
    // Fully unrolled, so that the R x S accumulators live in registers.
    typename Ops::Acc acc[R][S];
    QUILLMAR_UNROLL
    for (int r = 0; r < R; ++r)
        QUILLMAR_UNROLL
        for (int s = 0; s < S; ++s)
            acc[r][s] = Ops::zero();
    std::size_t i = 0;
    for (; i + Ops::lanes <= rows; i += Ops::lanes) {
        typename Ops::Labels b[S];
        QUILLMAR_UNROLL
        for (int s = 0; s < S; ++s)
            b[s] = Ops::load(right[s] + i);
        QUILLMAR_UNROLL
        for (int r = 0; r < R; ++r) {
            const typename Ops::Labels a = Ops::load(left[r] + i);
            const typename Ops::Mask va = Ops::valid(a);
            QUILLMAR_UNROLL
            for (int s = 0; s < S; ++s)
                acc[r][s] = Ops::count(acc[r][s], a, va, b[s]);
        }
    }
    for (int r = 0; r < R; ++r) {
        for (int s = 0; s < S; ++s) {
            std::uint32_t together = Ops::sum(acc[r][s]);
            for (std::size_t j = i; j < rows; ++j)
                together += co_labelled(left[r][j], right[s][j]);
            out[r][s] += together;
        }
    }
}

constexpr int left_block = 4;
constexpr int right_block = 4;

// Left columns k .. k + R - 1 against the columns l0 .. l_end - 1.
template <int R>
void count_labels_rows(const std::int32_t *const *left, std::size_t k,
                       const std::int32_t *labels, std::size_t nrow,
                       std::size_t ncol, std::size_t row0, std::size_t rows,
                       std::size_t l0, std::size_t l_end,
                       std::uint32_t *counts) {
    std::uint32_t *out[R];
    for (int r = 0; r < R; ++r)
        out[r] = counts + pair_position(k + r, l0, ncol);
    const std::int32_t *right[right_block];
    std::size_t l = l0;
    for (; l + right_block <= l_end; l += right_block) {
        for (int s = 0; s < right_block; ++s)
            right[s] = labels + (l + s) * nrow + row0;
        count_labels_block<R, right_block>(left, right, rows, out);
        for (int r = 0; r < R; ++r)
            out[r] += right_block;
    }
    for (; l < l_end; ++l) {
        right[0] = labels + l * nrow + row0;
        count_labels_block<R, 1>(left, right, rows, out);
        for (int r = 0; r < R; ++r)
            out[r] += 1;
    }
}

inline void count_labels_tile(const std::int32_t *labels, std::size_t nrow,
                              std::size_t ncol, std::size_t row0,
                              std::size_t rows, std::uint32_t *counts) {
    std::size_t k = 0;
    for (; k + left_block < ncol; k += left_block) {
        const std::int32_t *left[left_block];
        for (int r = 0; r < left_block; ++r)
            left[r] = labels + (k + r) * nrow + row0;
        // Pairs inside the block, one left column at a time, then the block
        // against every later column.
        for (int r = 0; r + 1 < left_block; ++r)
            count_labels_rows<1>(left + r, k + r, labels, nrow, ncol, row0,
                                 rows, k + r + 1, k + left_block, counts);
        count_labels_rows<left_block>(left, k, labels, nrow, ncol, row0, rows,
                                      k + left_block, ncol, counts);
    }
    for (; k + 1 < ncol; ++k) {
        const std::int32_t *left = labels + k * nrow + row0;
        count_labels_rows<1>(&left, k, labels, nrow, ncol, row0, rows, k + 1,
                             ncol, counts);
    }
}

// ---- driver ---------------------------------------------------------------

inline void count_pairs_tiled(const std::int32_t *labels, std::size_t nrow,
                              std::size_t ncol, std::uint32_t *counts) {
    if (ncol < 2)
        return;
    // Row words per bit-plane tile: as many as let the widest planes of all
    // columns fit the buffer, at most eight (512 rows), and at least two, so
    // that each count is read and written at most once per 128 rows, even
    // when wide matrices are then packed in column blocks.
    const std::size_t widest = (max_plane_bits + 1) * ncol;
    const std::size_t tile_words =
        std::max<std::size_t>(2, std::min<std::size_t>(8, plane_buffer_words / widest));
    const std::size_t tile_rows = 64 * tile_words;
    // 32-bit tiles run longer, since each pair's sum across lanes is paid
    // once per tile: up to 4M labels (16 MiB), which measured fastest.
    const std::size_t label_rows =
        std::max(tile_rows, std::min<std::size_t>(4096, (4194304 / ncol) & ~std::size_t{15}));

    std::size_t row = 0;
    while (row < nrow) {
        std::size_t rows = std::min(tile_rows, nrow - row);
        const Coding coding = classify_tile(labels, nrow, ncol, row, rows);
        switch (coding.bits) {
        case 0: break;  // nothing labelled: no pairs
        case 1: count_planes_tile<1>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 2: count_planes_tile<2>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 3: count_planes_tile<3>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 4: count_planes_tile<4>(labels, nrow, ncol, row, rows, coding, counts); break;
        default: {
            // Take the following tiles along while they too need 32 bits.
            while (row + rows < nrow && rows < label_rows) {
                const std::size_t more =
                    std::min({tile_rows, nrow - row - rows, label_rows - rows});
                if (classify_tile(labels, nrow, ncol, row + rows, more).bits <=
                    max_plane_bits)
                    break;
                rows += more;
            }
            count_labels_tile(labels, nrow, ncol, row, rows, counts);
        }
        }
        row += rows;
    }
}
