/* Which kernel OpenBLAS picked for this processor, under the same
 * environment as the benchmark. */
#include <stdio.h>
char *openblas_get_corename(void);
char *openblas_get_config(void);
int main(void)
{
    printf("%s (%s)\n", openblas_get_corename(), openblas_get_config());
    return 0;
}
