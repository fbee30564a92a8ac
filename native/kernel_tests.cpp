#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "cconsensus.h"
#include "pair_counts.h"
#include "test_support.h"

using quillmar::count_pairs;
using quillmar::count_pairs_reference;
using quillmar_test::count_row_by_row;
using quillmar_test::random_counts;
using quillmar_test::random_labels;

namespace {

using Kernel = void (*)(const std::int32_t *, std::size_t, std::size_t,
                        std::uint32_t *);

TEST(CoLabelled, EqualLabelsPairUnlessZeroOrNA) {
    struct Case { std::int32_t e, f; std::uint32_t pairs; };
    const Case cases[] = {
        {0, 0, 0}, {3, 3, 1}, {-3, -3, 1}, {-3, 3, 0}, {1, 2, 0},
        {INT32_MIN, INT32_MIN, 0}, {INT32_MIN, 0, 0}, {0, INT32_MIN, 0},
        {INT32_MAX, INT32_MAX, 1}, {-INT32_MAX, -INT32_MAX, 1},
        {65536, 65536, 1}, {46341, 46341, 1}, {-65536, -65536, 1},
        {INT32_MAX, -INT32_MAX, 0}, {1 << 30, 1 << 30, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(quillmar::co_labelled(c.e, c.f), c.pairs) << c.e << " " << c.f;
}

TEST(PairPosition, FollowsDistOrder) {
    for (std::size_t ncol : {2u, 3u, 4u, 5u, 17u, 300u}) {
        std::size_t expected = 0;
        for (std::size_t k = 0; k + 1 < ncol; ++k)
            for (std::size_t l = k + 1; l < ncol; ++l)
                ASSERT_EQ(quillmar::pair_position(k, l, ncol), expected++);
    }
    // The last pair of the widest matrix R can pass, 65536 items.
    EXPECT_EQ(quillmar::pair_position(65534, 65535, 65536),
              std::size_t{65536} * 65535 / 2 - 1);
}

TEST(Kernels, WorkedExample) {
    const std::vector<std::int32_t> labels = {1, 2, 1, 1, 2, 2,
                                              2, 0, 1, 1, 2, 0};
    const std::vector<std::uint32_t> expected = {2, 1, 2, 0, 2, 0};
    for (Kernel kernel : {&count_pairs_reference, &count_pairs}) {
        std::vector<std::uint32_t> counts(6, 0);
        kernel(labels.data(), 3, 4, counts.data());
        EXPECT_EQ(counts, expected);
    }
}

// Each kernel against the row-by-row order, on random shapes and labels, with
// random starting counts and guard cells on both sides of the count vector.
TEST(Kernels, MatchRowByRowOnRandomMatrices) {
    std::mt19937 rng(12345);
    const std::vector<std::vector<std::int32_t>> value_sets = {
        {0, 1, 2, 3, 4, 5, INT32_MIN},
        {-2, -1, 0, 1, 2},
        {INT32_MAX, -INT32_MAX, INT32_MIN, 0, 65536, 46341, 1},
    };
    const std::size_t guard = 16;
    for (Kernel kernel : {&count_pairs_reference, &count_pairs}) {
        for (std::size_t ncol : {2u, 3u, 4u, 5u, 8u, 9u, 17u, 33u, 65u}) {
            for (std::size_t nrow : {1u, 2u, 7u, 16u, 63u, 64u, 65u, 257u}) {
                for (const auto &values : value_sets) {
                    const auto labels = random_labels(nrow * ncol, values, rng);
                    const std::size_t npairs = ncol * (ncol - 1) / 2;
                    auto counts = random_counts(npairs + 2 * guard, rng);
                    auto expected = counts;
                    kernel(labels.data(), nrow, ncol, counts.data() + guard);
                    count_row_by_row(labels.data(), nrow, ncol,
                                     expected.data() + guard);
                    ASSERT_EQ(counts, expected) << nrow << " x " << ncol;
                }
            }
        }
    }
}

TEST(Kernels, CountsWrapModulo32Bits) {
    const std::vector<std::int32_t> labels = {7, 7, 7, 7};
    std::vector<std::uint32_t> counts = {UINT32_MAX};
    count_pairs(labels.data(), 2, 2, counts.data());
    EXPECT_EQ(counts[0], 1u);
}

TEST(Routine, LeavesEverythingAloneWithoutRowsOrPairs) {
    const int labels[4] = {1, 1, 1, 1};
    struct Case { int nrow, ncol; };
    const Case cases[] = {{0, 4}, {-1, 4}, {INT_MIN, 4}, {4, 1}, {4, 0},
                          {4, -2}, {1, INT_MIN}};
    for (const Case &c : cases) {
        int counts[6] = {5, 6, 7, 8, 9, 10};
        cconsensus_(labels, &c.ncol, &c.nrow, counts, nullptr);
        const int unchanged[6] = {5, 6, 7, 8, 9, 10};
        EXPECT_TRUE(std::equal(counts, counts + 6, unchanged))
            << c.nrow << " " << c.ncol;
    }
}

TEST(Routine, AddsIntoRIntegers) {
    const int labels[6] = {4, 4, 4, 0, 4, 4};  // 2 rows x 3 items
    const int ncol = 3, nrow = 2;
    int counts[3] = {41, -1, INT_MAX - 1};
    const int unused = 0;
    cconsensus_(labels, &ncol, &nrow, counts, &unused);
    EXPECT_EQ(counts[0], 42);             // (1, 2): row 1
    EXPECT_EQ(counts[1], 1);              // (1, 3): rows 1 and 2
    EXPECT_EQ(counts[2], INT_MAX);        // (2, 3): row 1
}

}  // namespace
