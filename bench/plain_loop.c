/* The plain loop, clustering by clustering, as anyone would first write it.
 * Built with R CMD SHLIB, so with R's own compiler flags. */
#include <stddef.h>
#include <limits.h>

void plain_counts(const int *labels, const int *ncol, const int *nrow, int *counts)
{
    const int n = *ncol, m = *nrow;
    for (int i = 0; i < m; i++) {
        int *p = counts;
        for (int k = 0; k < n - 1; k++) {
            const int e = labels[i + (size_t) k * m];
            for (int l = k + 1; l < n; l++, p++) {
                const int f = labels[i + (size_t) l * m];
                if (e == f && e != 0 && e != INT_MIN)
                    ++*p;
            }
        }
    }
}
