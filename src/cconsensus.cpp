// The routine R calls through .Fortran: every argument arrives by address.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "cconsensus.h"
#include "pair_counts.h"

static_assert(sizeof(int) == 4 && INT_MIN == INT32_MIN,
              "R integers are 32-bit two's complement");

extern "C" void cconsensus_(const int *labels, const int *ncol,
                            const int *nrow, int *counts,
                            const void * /* never read */) {
    const int items = *ncol;
    const int rows = *nrow;
    // Nothing is touched without rows, and one item has no pairs.
    if (rows <= 0 || items <= 1)
        return;
    // Sizes go to size_t before any product: nrow * ncol may pass 2^32.
    quillmar::count_pairs(reinterpret_cast<const std::int32_t *>(labels),
                          static_cast<std::size_t>(rows),
                          static_cast<std::size_t>(items),
                          reinterpret_cast<std::uint32_t *>(counts));
}
