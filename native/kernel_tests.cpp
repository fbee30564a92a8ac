#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cconsensus.h"
#include "pair_counts.h"
#include "test_support.h"

using quillmar::count_pairs_reference;
using quillmar_test::count_row_by_row;
using quillmar_test::random_counts;
using quillmar_test::random_labels;

namespace quillmar {
// Test names and failure messages show a variant by its name.
void PrintTo(const KernelVariant &variant, std::ostream *out) { *out << variant.name; }
}  // namespace quillmar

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

// ---- every variant of the dispatch table ---------------------------------

// One test suite per variant, in the table's order; a variant this processor
// cannot run is skipped with what it needs.
class Variant : public ::testing::TestWithParam<quillmar::KernelVariant> {
  protected:
    void SetUp() override {
        if (!GetParam().supported())
            GTEST_SKIP() << GetParam().name << " needs " << GetParam().needs
                         << ", which this processor lacks";
    }
    // The variant against the reference on one matrix, with random starting
    // counts and guard cells around the count vector.
    void expect_reference(const std::vector<std::int32_t> &labels,
                          std::size_t nrow, std::size_t ncol, std::mt19937 &rng,
                          const std::string &what) {
        const std::size_t guard = 16;
        auto counts = random_counts(ncol * (ncol - 1) / 2 + 2 * guard, rng);
        auto expected = counts;
        GetParam().kernel(labels.data(), nrow, ncol, counts.data() + guard);
        count_pairs_reference(labels.data(), nrow, ncol, expected.data() + guard);
        ASSERT_EQ(counts, expected) << what << ", " << nrow << " x " << ncol;
    }
};

INSTANTIATE_TEST_SUITE_P(
    Kernels, Variant,
    ::testing::ValuesIn(quillmar::kernel_variants,
                        quillmar::kernel_variants + quillmar::kernel_variant_count),
    [](const ::testing::TestParamInfo<quillmar::KernelVariant> &info) {
        return std::string(info.param.name);
    });

TEST(DispatchTable, EndsWithTheReferenceAndDispatchesTheFirstSupported) {
    using quillmar::kernel_variants;
    const std::size_t n = quillmar::kernel_variant_count;
    ASSERT_GE(n, 1u);
    EXPECT_EQ(kernel_variants[n - 1].kernel, &count_pairs_reference);
    EXPECT_TRUE(kernel_variants[n - 1].supported());
    std::printf("variants, fastest first:");
    for (std::size_t i = 0; i < n; ++i)
        std::printf(" %s%s", kernel_variants[i].name,
                    kernel_variants[i].supported() ? "" : " (not here)");
    std::printf("\n");
}

TEST_P(Variant, WorkedExample) {
    const std::vector<std::int32_t> labels = {1, 2, 1, 1, 2, 2,
                                              2, 0, 1, 1, 2, 0};
    const std::vector<std::uint32_t> expected = {2, 1, 2, 0, 2, 0};
    std::vector<std::uint32_t> counts(6, 0);
    GetParam().kernel(labels.data(), 3, 4, counts.data());
    EXPECT_EQ(counts, expected);
}

// `n` distinct labelled values: consecutive from `first`, or scattered over
// the whole integer range (odd multiples of a large step, both signs).
std::vector<std::int32_t> distinct_values(int n, bool scattered,
                                          std::int32_t first = 1) {
    std::vector<std::int32_t> values;
    for (int v = 0; v < n; ++v) {
        if (!scattered) {
            values.push_back(first + v);
        } else {
            const std::int64_t step = (std::int64_t{1} << 31) / (n + 1);
            const std::int64_t x = (v % 2 ? -1 : 1) * ((v / 2 + 1) * step | 1);
            values.push_back(static_cast<std::int32_t>(x));
        }
    }
    return values;
}

// Label sets around the limits of the bit-plane path: 255 distinct values
// (8 planes) by offset or by dictionary, and more, which take the 32-bit
// path; the ends of the integer range; 0 and NA, which never pair.
struct LabelSet {
    std::string name;
    std::vector<std::int32_t> values;
};

std::vector<LabelSet> label_sets() {
    std::vector<LabelSet> sets = {
        {"1..5, 0, NA", {0, 1, 2, 3, 4, 5, INT32_MIN, 0}},
        {"0 and 1", {0, 1}},
        {"one label", {7}},
        {"-2..2", {-2, -1, 0, 1, 2}},
        {"large", {INT32_MAX, -INT32_MAX, INT32_MIN, 0, 65536, 46341, 1}},
    };
    for (int n : {15, 16, 255, 256, 257}) {
        for (bool scattered : {false, true}) {
            LabelSet set{std::to_string(n) + (scattered ? " scattered" : " consecutive"),
                         distinct_values(n, scattered)};
            set.values.push_back(0);
            sets.push_back(set);
        }
    }
    auto top = distinct_values(255, false, INT32_MAX - 254);
    top.push_back(INT32_MIN);
    sets.push_back({"255 up to INT_MAX", top});
    auto bottom = distinct_values(255, false, -INT32_MAX);
    bottom.push_back(0);
    sets.push_back({"255 from -INT_MAX", bottom});
    return sets;
}

// Every label set on shapes around
// the vector widths (4, 8, 16 labels; 1, 2, 4, 8 words), register blocks, row
// tiles (128 to 512 rows, by width) and column blocks.
TEST_P(Variant, MatchesReference) {
    const std::pair<std::size_t, std::size_t> shapes[] = {
        // nrow, ncol
        {1, 2}, {3, 3}, {15, 4}, {16, 5}, {17, 7}, {31, 8}, {33, 9},
        {63, 16}, {64, 17}, {65, 15}, {127, 31}, {128, 32}, {129, 33},
        {255, 64}, {511, 65}, {512, 113}, {513, 113}, {257, 114},
        {300, 200}, {1100, 9}, {70, 911}, {130, 2100},
    };
    std::mt19937 rng(2026);
    for (const auto &set : label_sets()) {
        for (const auto &[nrow, ncol] : shapes) {
            if (nrow * ncol * ncol > 40000000 && set.name != "1..5, 0, NA" &&
                set.name.rfind("255", 0) != 0 && set.name.rfind("256", 0) != 0)
                continue;  // the widest shapes once per path suffice
            expect_reference(random_labels(nrow * ncol, set.values, rng), nrow,
                             ncol, rng, set.name);
        }
    }
}

// Every pair agreeing in every row: each count grows by nrow, and a narrow
// tally that is not added in time wraps. Lengths run around each tile length
// (512 rows for narrow matrices, 256 for 300 items, 128 for wide ones that go
// in column blocks) and the column counts around the widths of the vectors of
// words.
TEST_P(Variant, CountsEveryRowWhenAllAgree) {
    const std::vector<std::size_t> lengths = {63,  64,  65,  127, 128, 129, 255,
                                              256, 257, 511, 512, 513, 1087};
    const std::vector<std::size_t> wide_lengths = {127, 128, 129, 383};
    std::mt19937 rng(5);
    for (std::size_t ncol : {2u, 3u, 9u, 17u, 33u, 300u, 1500u}) {
        for (std::size_t nrow : ncol < 1000 ? lengths : wide_lengths) {
            for (std::int32_t label : {1, 255, -7, INT32_MAX}) {
                const std::vector<std::int32_t> labels(nrow * ncol, label);
                auto counts = random_counts(ncol * (ncol - 1) / 2, rng);
                auto expected = counts;
                for (auto &c : expected)
                    c += static_cast<std::uint32_t>(nrow);
                GetParam().kernel(labels.data(), nrow, ncol, counts.data());
                ASSERT_EQ(counts, expected)
                    << "all " << label << ", " << nrow << " x " << ncol;
            }
        }
    }
}

// Tiles of one matrix that take different paths: small labels, 255 and 256
// values, large labels in a run of rows, one large label in an otherwise
// small tile, and empty tiles.
TEST_P(Variant, MatchesReferenceWithPathsMixedByTile) {
    std::mt19937 rng(99);
    for (std::size_t ncol : {9u, 40u, 200u, 1000u}) {
        const std::size_t nrow = 2600;
        auto labels = random_labels(nrow * ncol, {0, 1, 2, 3, INT32_MIN}, rng);
        auto put = [&](std::size_t r0, std::size_t r1,
                       const std::vector<std::int32_t> &values) {
            const auto block = random_labels((r1 - r0) * ncol, values, rng);
            for (std::size_t c = 0; c < ncol; ++c)
                for (std::size_t r = r0; r < r1; ++r)
                    labels[c * nrow + r] = block[c * (r1 - r0) + r - r0];
        };
        put(100, 700, distinct_values(300, true));   // a run of 32-bit tiles
        put(700, 800, {INT32_MAX, -5, 0, 17});        // a few scattered values
        put(800, 900, {0, INT32_MIN});                // nothing labelled
        labels[ncol / 2 * nrow + 1000] = 1 << 20;     // one outlier
        put(1200, 1300, {-20, -19, -6});              // the edge of the range
        put(1300, 1800, distinct_values(255, true));  // a full dictionary
        put(1800, 2300, distinct_values(256, false)); // one too many by offset
        expect_reference(labels, nrow, ncol, rng, "mixed");
    }
}

TEST_P(Variant, CountsWrapModulo32Bits) {
    const std::vector<std::int32_t> labels = {7, 7, 7, 7, 7, 9};  // 2 pairs
    std::vector<std::uint32_t> counts = {UINT32_MAX};
    GetParam().kernel(labels.data(), 3, 2, counts.data());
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
