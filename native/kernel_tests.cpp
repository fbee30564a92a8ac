#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <random>
#include <vector>

#include "cconsensus.h"
#include "pair_counts.h"
#include "test_support.h"

using quillmar::count_pairs_reference;
using quillmar_test::count_row_by_row;
using quillmar_test::random_counts;
using quillmar_test::random_labels;

namespace {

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

std::vector<quillmar::KernelVariant> supported_variants() {
    quillmar::KernelVariant all[8];
    const std::size_t n = quillmar::kernel_variants(all, 8);
    std::vector<quillmar::KernelVariant> out;
    for (std::size_t i = 0; i < n; ++i) {
        if (all[i].supported)
            out.push_back(all[i]);
        else
            std::printf("variant %s: not supported by this processor\n", all[i].name);
    }
    return out;
}

TEST(Kernels, WorkedExample) {
    const std::vector<std::int32_t> labels = {1, 2, 1, 1, 2, 2,
                                              2, 0, 1, 1, 2, 0};
    const std::vector<std::uint32_t> expected = {2, 1, 2, 0, 2, 0};
    for (const auto &variant : supported_variants()) {
        std::vector<std::uint32_t> counts(6, 0);
        variant.kernel(labels.data(), 3, 4, counts.data());
        EXPECT_EQ(counts, expected) << variant.name;
    }
}

TEST(Kernels, ReferenceMatchesRowByRow) {
    std::mt19937 rng(12345);
    const std::vector<std::int32_t> values = {
        INT32_MAX, -INT32_MAX, INT32_MIN, 0, 65536, 46341, 1, -1, 2};
    for (std::size_t ncol : {2u, 3u, 5u, 17u, 65u}) {
        for (std::size_t nrow : {1u, 7u, 64u, 257u}) {
            const auto labels = random_labels(nrow * ncol, values, rng);
            auto counts = random_counts(ncol * (ncol - 1) / 2, rng);
            auto expected = counts;
            count_pairs_reference(labels.data(), nrow, ncol, counts.data());
            count_row_by_row(labels.data(), nrow, ncol, expected.data());
            ASSERT_EQ(counts, expected) << nrow << " x " << ncol;
        }
    }
}

// Label sets for the variants: inside the range that is packed into bit
// planes (at most 15 values besides 0 and NA), at its edges, and outside it;
// scattered values few enough for a tile's dictionary (at most 15), and one
// too many, which take the 32-bit path.
struct LabelSet {
    const char *name;
    std::vector<std::int32_t> values;
};

std::vector<LabelSet> label_sets() {
    std::vector<std::int32_t> fifteen_top, fifteen_bottom, sixteen;
    std::vector<std::int32_t> fifteen_scattered = {0, INT32_MIN};
    for (std::int32_t v = 0; v < 15; ++v)
        fifteen_scattered.push_back((v % 2 ? -1 : 1) * (v * 143165576 + 7));
    std::vector<std::int32_t> sixteen_scattered = fifteen_scattered;
    sixteen_scattered.push_back(INT32_MAX);
    for (std::int32_t v = 0; v < 15; ++v) {
        fifteen_top.push_back(INT32_MAX - v);
        fifteen_bottom.push_back(-INT32_MAX + v);
    }
    fifteen_top.push_back(INT32_MIN);
    fifteen_bottom.push_back(0);
    for (std::int32_t v = 1; v <= 16; ++v)
        sixteen.push_back(v);
    sixteen.push_back(0);
    return {
        {"1..5, 0, NA", {0, 1, 2, 3, 4, 5, INT32_MIN, 0}},
        {"0 and 1", {0, 1}},
        {"one label", {7}},
        {"-2..2", {-2, -1, 0, 1, 2}},
        {"15 values up to INT_MAX", fifteen_top},
        {"15 values from -INT_MAX", fifteen_bottom},
        {"16 values", sixteen},
        {"large", {INT32_MAX, -INT32_MAX, INT32_MIN, 0, 65536, 46341, 1}},
        {"15 scattered values", fifteen_scattered},
        {"16 scattered values", sixteen_scattered},
    };
}

// Every variant against the reference, on shapes around the vector widths,
// register blocks, row tiles (64 to 512 rows, by width) and column blocks,
// with random starting counts and guard cells around the count vector.
TEST(Kernels, VariantsMatchReference) {
    const std::pair<std::size_t, std::size_t> shapes[] = {
        // nrow, ncol
        {1, 2}, {3, 3}, {15, 4}, {16, 5}, {17, 7}, {31, 8}, {33, 9},
        {63, 16}, {64, 17}, {65, 15}, {127, 31}, {128, 32}, {129, 33},
        {255, 64}, {511, 65}, {512, 113}, {513, 113}, {257, 114},
        {300, 200}, {1100, 9}, {70, 911}, {130, 2100},
    };
    const std::size_t guard = 16;
    std::mt19937 rng(2026);
    const auto sets = label_sets();
    for (const auto &variant : supported_variants()) {
        for (const auto &[nrow, ncol] : shapes) {
            for (const auto &set : sets) {
                if (nrow * ncol * ncol > 40000000 && set.values.size() > 2 &&
                    set.name[0] != '1')
                    continue;  // the widest shapes once per path suffice
                const auto labels = random_labels(nrow * ncol, set.values, rng);
                const std::size_t npairs = ncol * (ncol - 1) / 2;
                auto counts = random_counts(npairs + 2 * guard, rng);
                auto expected = counts;
                variant.kernel(labels.data(), nrow, ncol, counts.data() + guard);
                count_pairs_reference(labels.data(), nrow, ncol,
                                      expected.data() + guard);
                ASSERT_EQ(counts, expected)
                    << variant.name << ", " << set.name << ", " << nrow << " x "
                    << ncol;
            }
        }
    }
}

// Tiles of one matrix that take different paths: small labels, large labels
// in a run of rows, one large label in an otherwise small tile, and empty
// tiles.
TEST(Kernels, VariantsMatchReferenceWithPathsMixedByTile) {
    std::mt19937 rng(99);
    for (std::size_t ncol : {9u, 40u, 200u, 1000u}) {
        const std::size_t nrow = 1500;
        auto labels = random_labels(nrow * ncol, {0, 1, 2, 3, INT32_MIN}, rng);
        auto put = [&](std::size_t r0, std::size_t r1,
                       const std::vector<std::int32_t> &values) {
            const auto block = random_labels((r1 - r0) * ncol, values, rng);
            for (std::size_t c = 0; c < ncol; ++c)
                for (std::size_t r = r0; r < r1; ++r)
                    labels[c * nrow + r] = block[c * (r1 - r0) + r - r0];
        };
        std::vector<std::int32_t> many;  // more than a dictionary holds
        for (std::int32_t v = 1; v <= 20; ++v)
            many.push_back(v * 100000000 - 1);
        put(100, 700, many);                    // a run of 32-bit tiles
        put(700, 800, {INT32_MAX, -5, 0, 17});  // a few scattered values
        put(800, 900, {0, INT32_MIN});          // nothing labelled
        labels[ncol / 2 * nrow + 1000] = 1 << 20;  // one outlier
        put(1200, 1300, {-20, -19, -6});        // the edge of the range
        auto counts = random_counts(ncol * (ncol - 1) / 2, rng);
        auto expected = counts;
        count_pairs_reference(labels.data(), nrow, ncol, expected.data());
        for (const auto &variant : supported_variants()) {
            auto got = counts;
            variant.kernel(labels.data(), nrow, ncol, got.data());
            ASSERT_EQ(got, expected) << variant.name << ", " << ncol;
        }
    }
}

TEST(Kernels, CountsWrapModulo32Bits) {
    const std::vector<std::int32_t> labels = {7, 7, 7, 7, 7, 9};  // 2 pairs
    for (const auto &variant : supported_variants()) {
        std::vector<std::uint32_t> counts = {UINT32_MAX};
        variant.kernel(labels.data(), 3, 2, counts.data());
        EXPECT_EQ(counts[0], 1u) << variant.name;
    }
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
