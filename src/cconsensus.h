/* The counting routine as the R registration file sees it. Every argument is
 * passed by address, as .Fortran does; the fifth is accepted and never read. */
#ifndef QUILLMAR_CCONSENSUS_H
#define QUILLMAR_CCONSENSUS_H

/* Only the routine and the init function leave the shared library; everything
 * else is compiled with hidden visibility (see Makevars). */
#if defined(__GNUC__) && !defined(_WIN32)
#define QUILLMAR_EXPORT __attribute__((visibility("default")))
#else
#define QUILLMAR_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

QUILLMAR_EXPORT void cconsensus_(const int *labels, const int *ncol, const int *nrow,
                 int *counts, const void *unused);

#ifdef __cplusplus
}
#endif

#endif
