#include "pair_counts.h"

namespace quillmar {

void count_pairs_reference(const std::int32_t *labels, std::size_t nrow,
                           std::size_t ncol, std::uint32_t *counts) {
    // Pairs are visited in dist order, so the output is one forward stream.
    for (std::size_t k = 0; k + 1 < ncol; ++k) {
        const std::int32_t *left = labels + k * nrow;
        for (std::size_t l = k + 1; l < ncol; ++l) {
            const std::int32_t *right = labels + l * nrow;
            std::uint32_t together = 0;
            for (std::size_t i = 0; i < nrow; ++i)
                together += co_labelled(left[i], right[i]);
            *counts++ += together;
        }
    }
}

}  // namespace quillmar
