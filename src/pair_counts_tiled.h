// The tiled kernel, written once for every instruction set. Each variant's
// file defines `struct Ops` (its vector operations, below) inside its own
// namespace and target region and then includes this file there, so every
// function here is compiled once per instruction set under its own name.
// Hence no include guard and no includes: the variant's file includes
// <algorithm>, <cstddef>, <cstdint>, pair_counts.h and pair_counts_dictionary.h
// first.
//
// Rows are taken in tiles. A tile whose labels (other than 0 and NA) span at
// most 255 values, or else take at most 255 distinct values, is recoded to
// 1..255 and packed into at most 8 bit planes, 64 rows to a word: bit p of a
// label's code goes to plane p, and a pair of items agrees on 64 rows at once
// where no plane differs and the code is non-zero, which is counted with a
// popcount. Any other tile is compared as 32-bit labels, a few columns
// against a few others at a time.
//
// Ops provides, with the same meaning on every instruction set:
//   general path   Labels, Mask, Acc, lanes, load(p), labelled(a) (the lanes
//                  that hold neither 0 nor NA), zero(),
//                  count(acc, a, labelled(a), b) (acc plus one in the lanes
//                  where a == b and a is labelled), sum(acc)
//   bit planes     Words (a vector of `words` 64-bit words, one pair of items
//                  each), load_words(p, n) (n <= words, the rest may hold
//                  anything), broadcast(w), zero_words(), differ(d, x, y)
//                  (d | (x ^ y))
//   tallies        Tally, tally_capacity, zero_tally(),
//                  tally(t, diff, labelled) (t plus, per word, the popcount
//                  of labelled & ~diff; a tally takes at most tally_capacity
//                  of these before it must be added), add_tally(counts, t, n)
//                  (counts[j] += word j of t, j < n)
//   scanning       widen_range(x, n, lo, hi): lower lo and raise hi to take
//                  in the labelled values among x[0 .. n - 1];
//                  small_dictionary (0 when the next two are absent),
//                  collect_labels(x, n, values, count, limit): add the
//                  labelled values of x[0 .. n - 1] missing from
//                  values[0 .. count - 1] to it, false as soon as that would
//                  pass `limit` values
//   packing        code_by_offset(x, n, offset, codes): codes[i] is
//                  x[i] - offset for labelled x[i], i < n, and 0 for the
//                  other rows of 64; code_by_values(x, n, values, count,
//                  codes): likewise one plus the index of x[i] in values
//                  (count <= small_dictionary); bit_planes(codes, bits, planes, stride):
//                  bit p of codes[i] to bit i of planes[p * stride], p < bits,
//                  returning the word of rows whose code is non-zero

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

inline bool is_labelled(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) << 1) != 0;
}

// How a tile's labels become codes 1..255: by subtracting an offset (labels
// that span at most 255 values) or through the dictionary.
struct Coding {
    int bits;  // 0: nothing labelled; above max_plane_bits: 32-bit path
    std::int32_t offset;
    const Dictionary *dictionary;  // null when coded by offset
};

// Fills the dictionary with the tile's labelled values: by vectors while
// they are few, then through its hash table. False when there are more than
// max_dictionary of them. (A template only so that the vector branch is not
// compiled for variants without it.)
template <class O = Ops>
bool collect_tile_labels(const std::int32_t *labels, std::size_t nrow,
                                std::size_t ncol, std::size_t row0,
                                std::size_t rows, Dictionary &dictionary) {
    dictionary.clear();
    std::size_t c = 0;
    if constexpr (O::small_dictionary > 0) {
        for (; c < ncol; ++c)
            if (!O::collect_labels(labels + c * nrow + row0, rows,
                                   dictionary.values, dictionary.count,
                                   O::small_dictionary))
                break;
        if (c == ncol)
            return true;
    }
    if (!dictionary.hash_entries())
        return false;
    for (; c < ncol; ++c) {
        const std::int32_t *x = labels + c * nrow + row0;
        for (std::size_t i = 0; i < rows; ++i)
            if (is_labelled(x[i]) && !dictionary.insert(x[i]))
                return false;
    }
    return true;
}

inline Coding classify_tile(const std::int32_t *labels, std::size_t nrow,
                            std::size_t ncol, std::size_t row0,
                            std::size_t rows, Dictionary &dictionary) {
    Coding coding{0, 0, nullptr};
    const LabelRange range = label_range(labels, nrow, ncol, row0, rows);
    if (!range.any())
        return coding;
    coding.bits = plane_bits(range);
    coding.offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(range.lo) - 1u);
    if (coding.bits <= max_plane_bits)
        return coding;
    // A wide range may still hold few values (large or scattered labels).
    if (!collect_tile_labels(labels, nrow, ncol, row0, rows, dictionary))
        return coding;
    coding.bits = plane_bits(LabelRange{1, dictionary.count});
    coding.dictionary = &dictionary;
    return coding;
}

// ---- bit planes -----------------------------------------------------------

// A block of packed columns: the word of plane p, row word w, column c is at
// data[(w * planes + p) * stride + c]. A left block also holds a last plane:
// which rows are labelled.
struct PlaneBlock {
    std::uint64_t *data;
    std::size_t planes;
    std::size_t stride;
    const std::uint64_t *at(std::size_t w, std::size_t p, std::size_t c) const {
        return data + (w * planes + p) * stride + c;
    }
};

// Rows n..63 of a word get code 0. (A template for the reason given at
// collect_tile_labels.)
template <class O = Ops>
std::uint64_t pack_word(const std::int32_t *x, std::size_t n,
                               const Coding &coding, std::uint64_t *planes,
                               std::size_t stride) {
    alignas(64) std::uint8_t codes[64];
    const Dictionary *dictionary = coding.dictionary;
    if (!dictionary) {
        Ops::code_by_offset(x, n, coding.offset, codes);
    } else if (!dictionary->hashed) {
        if constexpr (O::small_dictionary > 0)
            O::code_by_values(x, n, dictionary->values, dictionary->count, codes);
    } else {
        std::size_t i = 0;
        for (; i < n; ++i)
            codes[i] = is_labelled(x[i]) ? dictionary->code_of(x[i]) : 0;
        for (; i < 64; ++i)
            codes[i] = 0;
    }
    return Ops::bit_planes(codes, coding.bits, planes, stride);
}

inline void pack_block(const std::int32_t *labels, std::size_t nrow,
                       std::size_t row0, std::size_t rows, std::size_t col0,
                       std::size_t cols, const Coding &coding,
                       bool with_labelled, PlaneBlock block) {
    const std::size_t nwords = (rows + 63) / 64;
    for (std::size_t c = 0; c < cols; ++c) {
        const std::int32_t *x = labels + (col0 + c) * nrow + row0;
        for (std::size_t w = 0; w < nwords; ++w) {
            std::uint64_t *planes = block.data + w * block.planes * block.stride + c;
            const std::uint64_t labelled =
                pack_word(x + 64 * w, std::min<std::size_t>(64, rows - 64 * w),
                          coding, planes, block.stride);
            if (with_labelled)
                planes[coding.bits * block.stride] = labelled;
        }
    }
}

// The pairs of Lefts adjacent left columns, whose planes start at `left`
// (word w, plane p, column j at left[w * left_step + p * stride + j]), with
// Groups groups of Ops::words right columns from `right` (laid out alike);
// the counts of left column j start at counts[j]. Each right vector loaded
// serves every left column and each broadcast every group. nwords never
// passes a tally's capacity (see count_pairs_tiled).
template <int Bits, std::size_t Lefts, std::size_t Groups>
inline void count_plane_block(const std::uint64_t *left, std::size_t left_step,
                              const std::uint64_t *right, std::size_t right_step,
                              std::size_t stride, std::size_t nwords, std::size_t m,
                              std::uint32_t *const *counts) {
    typename Ops::Tally tally[Lefts][Groups];
    QUILLMAR_UNROLL
    for (std::size_t j = 0; j < Lefts; ++j)
        QUILLMAR_UNROLL
        for (std::size_t g = 0; g < Groups; ++g)
            tally[j][g] = Ops::zero_tally();
    for (std::size_t w = 0; w < nwords; ++w) {
        typename Ops::Words diff[Lefts][Groups];
        QUILLMAR_UNROLL
        for (int p = 0; p < Bits; ++p) {
            typename Ops::Words r[Groups];
            QUILLMAR_UNROLL
            for (std::size_t g = 0; g < Groups; ++g)
                r[g] = Ops::load_words(right + p * stride + g * Ops::words, m);
            QUILLMAR_UNROLL
            for (std::size_t j = 0; j < Lefts; ++j) {
                const typename Ops::Words l = Ops::broadcast(left[p * stride + j]);
                QUILLMAR_UNROLL
                for (std::size_t g = 0; g < Groups; ++g)
                    diff[j][g] = p == 0 ? Ops::differ(Ops::zero_words(), l, r[g])
                                        : Ops::differ(diff[j][g], l, r[g]);
            }
        }
        QUILLMAR_UNROLL
        for (std::size_t j = 0; j < Lefts; ++j) {
            const typename Ops::Words labelled = Ops::broadcast(left[Bits * stride + j]);
            QUILLMAR_UNROLL
            for (std::size_t g = 0; g < Groups; ++g)
                tally[j][g] = Ops::tally(tally[j][g], diff[j][g], labelled);
        }
        left += left_step;
        right += right_step;
    }
    QUILLMAR_UNROLL
    for (std::size_t j = 0; j < Lefts; ++j)
        QUILLMAR_UNROLL
        for (std::size_t g = 0; g < Groups; ++g)
            Ops::add_tally(counts[j] + g * Ops::words, tally[j][g], m);
}

// Pairs (k + j, c) for the Lefts left columns k .. k + Lefts - 1 and the
// right columns c0 .. c0 + n - 1, whose counts run from counts[j].
template <int Bits, std::size_t Lefts>
void count_planes_rows(const PlaneBlock &left, std::size_t k,
                       const PlaneBlock &right, std::size_t c0, std::size_t n,
                       std::size_t nwords, std::uint32_t *const *counts) {
    const std::uint64_t *l = left.data + k;
    const std::uint64_t *r = right.data + c0;
    const std::size_t lstep = left.planes * left.stride;
    const std::size_t rstep = right.planes * right.stride;
    const std::size_t stride = left.stride;  // the same for both blocks
    constexpr std::size_t W = Ops::words;
    std::uint32_t *out[Lefts];
    for (std::size_t j = 0; j < Lefts; ++j)
        out[j] = counts[j];
    std::size_t done = 0;
    for (; done + 2 * W <= n; done += 2 * W) {
        count_plane_block<Bits, Lefts, 2>(l, lstep, r + done, rstep, stride, nwords, W, out);
        for (std::size_t j = 0; j < Lefts; ++j)
            out[j] += 2 * W;
    }
    for (; done < n; done += W) {
        count_plane_block<Bits, Lefts, 1>(l, lstep, r + done, rstep, stride, nwords,
                                          std::min(W, n - done), out);
        for (std::size_t j = 0; j < Lefts; ++j)
            out[j] += W;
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
    // left block (with its labelled plane) against each right block. Planes
    // lie a stride apart that is not a multiple of 512 bytes, or the loads of
    // one word's planes would all fall in the same sets of the L1 cache.
    auto padded = [](std::size_t cols) { return cols % 64 == 0 ? cols + 8 : cols; };
    std::size_t block_cols = ncol;
    if (left_planes * nwords * padded(ncol) > plane_buffer_words)
        block_cols = plane_buffer_words / ((2 * Bits + 1) * nwords) - 8;
    const std::size_t stride = padded(block_cols);
    PlaneBlock left{buffer, left_planes, stride};
    PlaneBlock right{buffer + left_planes * nwords * stride,
                     static_cast<std::size_t>(Bits), stride};

    for (std::size_t a0 = 0; a0 + 1 < ncol; a0 += block_cols) {
        const std::size_t acols = std::min(block_cols, ncol - a0);
        pack_block(labels, nrow, row0, rows, a0, acols, coding, true, left);
        for (std::size_t k = 0; k + 1 < acols; ++k) {
            std::uint32_t *out = counts + pair_position(a0 + k, a0 + k + 1, ncol);
            count_planes_rows<Bits, 1>(left, k, left, k + 1, acols - k - 1, nwords, &out);
        }
        for (std::size_t b0 = a0 + acols; b0 < ncol; b0 += block_cols) {
            const std::size_t bcols = std::min(block_cols, ncol - b0);
            pack_block(labels, nrow, row0, rows, b0, bcols, coding, false, right);
            // Two left columns at a time share every load of the right block
            // (four measured no faster, and overflow AVX2's registers).
            constexpr std::size_t L = 2;
            std::size_t k = 0;
            for (; k + L <= acols; k += L) {
                std::uint32_t *out[L];
                for (std::size_t j = 0; j < L; ++j)
                    out[j] = counts + pair_position(a0 + k + j, b0, ncol);
                count_planes_rows<Bits, L>(left, k, right, 0, bcols, nwords, out);
            }
            for (; k < acols; ++k) {
                std::uint32_t *out = counts + pair_position(a0 + k, b0, ncol);
                count_planes_rows<Bits, 1>(left, k, right, 0, bcols, nwords, &out);
            }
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
            const typename Ops::Mask labelled = Ops::labelled(a);
            QUILLMAR_UNROLL
            for (int s = 0; s < S; ++s)
                acc[r][s] = Ops::count(acc[r][s], a, labelled, b[s]);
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

// Row words per bit-plane tile: at most this many, so that every tally stays
// within its capacity.
constexpr std::size_t max_tile_words = 8;
static_assert(max_tile_words <= Ops::tally_capacity,
              "a tile's words must fit one tally");

inline void count_pairs_tiled(const std::int32_t *labels, std::size_t nrow,
                              std::size_t ncol, std::uint32_t *counts) {
    if (ncol < 2)
        return;
    // Row words per bit-plane tile: as many as let the planes of codes up to
    // 4 bits (the common case) of all columns fit the buffer, at most eight
    // (512 rows), and at least two, so that each count is read and written at
    // most once per 128 rows, even when wide matrices or wide codes are then
    // packed in column blocks.
    const std::size_t widest = 5 * ncol;
    const std::size_t tile_words = std::max<std::size_t>(
        2, std::min<std::size_t>(max_tile_words, plane_buffer_words / widest));
    const std::size_t tile_rows = 64 * tile_words;
    // 32-bit tiles run longer, since each pair's sum across lanes is paid
    // once per tile: up to 4M labels (16 MiB), which measured fastest.
    const std::size_t label_rows =
        std::max(tile_rows, std::min<std::size_t>(4096, (4194304 / ncol) & ~std::size_t{15}));

    Dictionary dictionary;
    std::size_t row = 0;
    while (row < nrow) {
        std::size_t rows = std::min(tile_rows, nrow - row);
        const Coding coding = classify_tile(labels, nrow, ncol, row, rows, dictionary);
        switch (coding.bits) {
        case 0: break;  // nothing labelled: no pairs
        case 1: count_planes_tile<1>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 2: count_planes_tile<2>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 3: count_planes_tile<3>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 4: count_planes_tile<4>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 5: count_planes_tile<5>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 6: count_planes_tile<6>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 7: count_planes_tile<7>(labels, nrow, ncol, row, rows, coding, counts); break;
        case 8: count_planes_tile<8>(labels, nrow, ncol, row, rows, coding, counts); break;
        default: {
            // Take the following tiles along while they too need 32 bits.
            while (row + rows < nrow && rows < label_rows) {
                const std::size_t more =
                    std::min({tile_rows, nrow - row - rows, label_rows - rows});
                if (classify_tile(labels, nrow, ncol, row + rows, more, dictionary)
                        .bits <= max_plane_bits)
                    break;
                rows += more;
            }
            count_labels_tile(labels, nrow, ncol, row, rows, counts);
        }
        }
        row += rows;
    }
}
