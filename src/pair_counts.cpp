#include "pair_counts.h"

namespace quillmar {

void count_pairs(const std::int32_t *labels, std::size_t nrow,
                 std::size_t ncol, std::uint32_t *counts) {
    count_pairs_reference(labels, nrow, ncol, counts);
}

}  // namespace quillmar
