// Helpers shared by the native tests.
#ifndef QUILLMAR_TEST_SUPPORT_H
#define QUILLMAR_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "pair_counts.h"

namespace quillmar_test {

// The textbook order: clustering by clustering, each pair in dist order.
// Independent of the kernels' column-wise order, so it checks it.
inline void count_row_by_row(const std::int32_t *labels, std::size_t nrow,
                             std::size_t ncol, std::uint32_t *counts) {
    for (std::size_t i = 0; i < nrow; ++i) {
        std::size_t p = 0;
        for (std::size_t k = 0; k + 1 < ncol; ++k) {
            const std::int32_t e = labels[i + k * nrow];
            for (std::size_t l = k + 1; l < ncol; ++l, ++p) {
                const std::int32_t f = labels[i + l * nrow];
                if (e == f && e != 0 && e != quillmar::na_label)
                    ++counts[p];
            }
        }
    }
}

inline std::vector<std::int32_t>
random_labels(std::size_t n, const std::vector<std::int32_t> &values,
              std::mt19937 &rng) {
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    std::vector<std::int32_t> labels(n);
    for (auto &x : labels)
        x = values[pick(rng)];
    return labels;
}

inline std::vector<std::uint32_t> random_counts(std::size_t n,
                                                std::mt19937 &rng) {
    std::vector<std::uint32_t> counts(n);
    for (auto &c : counts)
        c = static_cast<std::uint32_t>(rng());
    return counts;
}

}  // namespace quillmar_test

#endif
