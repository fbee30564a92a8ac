// Kernels that count co-labelled pairs. No R types: raw pointers and sizes.
//
// labels: nrow x ncol, column-major (one column per item, one row per
//         clustering), leading dimension nrow.
// counts: ncol * (ncol - 1) / 2 cells in R's dist order; each kernel adds
//         to them and never clears them.
//
// Counts wrap modulo 2^32: unsigned arithmetic keeps the wrap defined and the
// caller keeps every count in range anyway.
#ifndef QUILLMAR_PAIR_COUNTS_H
#define QUILLMAR_PAIR_COUNTS_H

#include <cstddef>
#include <cstdint>

namespace quillmar {

// R's NA_integer_.
constexpr std::int32_t na_label = INT32_MIN;

// Two items pair in a row when they carry the same label and that label is
// neither 0 nor NA. Shifting out the sign bit leaves zero exactly for 0 and
// NA, so the test needs no branch and no product that could overflow.
inline std::uint32_t co_labelled(std::int32_t a, std::int32_t b) {
    return (a == b) & ((static_cast<std::uint32_t>(a) << 1) != 0);
}

// Zero-based position of the pair (k, l), k < l, among ncol items.
inline std::size_t pair_position(std::size_t k, std::size_t l,
                                 std::size_t ncol) {
    return k * ncol - k * (k + 1) / 2 + (l - k - 1);
}

// The plain kernel: one pair at a time, down both contiguous columns. It is
// the reference every faster kernel is tested against.
void count_pairs_reference(const std::int32_t *labels, std::size_t nrow,
                           std::size_t ncol, std::uint32_t *counts);

// The kernel the routine uses.
void count_pairs(const std::int32_t *labels, std::size_t nrow,
                 std::size_t ncol, std::uint32_t *counts);

}  // namespace quillmar

#endif
