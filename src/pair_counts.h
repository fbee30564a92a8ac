// Kernels that count co-labelled pairs. No R types: raw pointers and sizes.
//
// labels: nrow x ncol, column-major (one column per item, one row per
//         clustering), leading dimension nrow.
// counts: ncol * (ncol - 1) / 2 cells in R's dist order; each kernel adds
//         to them and never clears them.
//
// Counts wrap modulo 2^32: unsigned arithmetic keeps the wrap defined and the
// caller keeps every count in range anyway.
#ifndef QUILLMAR_PAIR_COUNTS_H
#define QUILLMAR_PAIR_COUNTS_H

#include <cstddef>
#include <cstdint>

namespace quillmar {

// R's NA_integer_.
constexpr std::int32_t na_label = INT32_MIN;

// Two items pair in a row when they carry the same label and that label is
// neither 0 nor NA. Shifting out the sign bit leaves zero exactly for 0 and
// NA, so the test needs no branch and no product that could overflow.
inline std::uint32_t co_labelled(std::int32_t a, std::int32_t b) {
    return (a == b) & ((static_cast<std::uint32_t>(a) << 1) != 0);
}

// Zero-based position of the pair (k, l), k < l, among ncol items.
inline std::size_t pair_position(std::size_t k, std::size_t l,
                                 std::size_t ncol) {
    return k * ncol - k * (k + 1) / 2 + (l - k - 1);
}

// Complete unrolling of short loops with a constant trip count, which R's -O2
// does not always do by itself.
#if defined(__clang__) || defined(__GNUC__)
#define QUILLMAR_UNROLL _Pragma("GCC unroll 16")
#else
#define QUILLMAR_UNROLL
#endif

// A region of a file in which every function is compiled for the named
// instruction sets, whatever the flags of the whole build.
#define QUILLMAR_PRAGMA(...) _Pragma(#__VA_ARGS__)
#if defined(__clang__)
#define QUILLMAR_TARGET_BEGIN(isa) \
    QUILLMAR_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define QUILLMAR_TARGET_END QUILLMAR_PRAGMA(clang attribute pop)
#else
#define QUILLMAR_TARGET_BEGIN(isa) \
    QUILLMAR_PRAGMA(GCC push_options) QUILLMAR_PRAGMA(GCC target(isa))
#define QUILLMAR_TARGET_END QUILLMAR_PRAGMA(GCC pop_options)
#endif

// The tiled kernels pack tiles whose labels take at most 255 values into at
// most this many bit planes, in a buffer of this many 64-bit words (56 KiB)
// on the stack; with the dictionary of scattered labels (6 KiB) a call keeps
// its stack within 64 KiB.
constexpr int max_plane_bits = 8;
constexpr int max_dictionary = 255;  // distinct labels that 8 bit planes code
constexpr std::size_t plane_buffer_words = 7168;

using Kernel = void (*)(const std::int32_t *labels, std::size_t nrow,
                        std::size_t ncol, std::uint32_t *counts);

// The plain kernel: one pair at a time, down both contiguous columns. It is
// the portable fallback and the reference every other kernel is tested
// against.
void count_pairs_reference(const std::int32_t *labels, std::size_t nrow,
                           std::size_t ncol, std::uint32_t *counts);

// Instruction-set variants, each compiled for its own target. Call one only
// where its entry in kernel_variants says the processor supports it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(_WIN32)
#define QUILLMAR_X86_KERNELS 1
void count_pairs_avx512vpopcntdq(const std::int32_t *, std::size_t,
                                 std::size_t, std::uint32_t *);
void count_pairs_avx512bw(const std::int32_t *, std::size_t, std::size_t,
                          std::uint32_t *);
void count_pairs_avx2(const std::int32_t *, std::size_t, std::size_t,
                      std::uint32_t *);
void count_pairs_sse2(const std::int32_t *, std::size_t, std::size_t,
                      std::uint32_t *);
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define QUILLMAR_NEON_KERNELS 1
void count_pairs_neon(const std::int32_t *, std::size_t, std::size_t,
                      std::uint32_t *);
#endif

struct KernelVariant {
    const char *name;
    Kernel kernel;
    bool (*supported)();  // whether this processor runs it
    const char *needs;    // the instruction sets it needs, for messages
};

// Every variant compiled in, fastest first; the last is the reference, which
// runs everywhere. The dispatcher, the tests and the benchmark all read it.
extern const KernelVariant kernel_variants[];
extern const std::size_t kernel_variant_count;

// The kernel the routine uses: the first supported variant, chosen anew on
// every call.
void count_pairs(const std::int32_t *labels, std::size_t nrow,
                 std::size_t ncol, std::uint32_t *counts);

}  // namespace quillmar

#endif
