// A label matrix of more than 2^32 elements (2^31 - 1 rows, 3 items, 24 GiB of
// labels) counted without the memory: one block of labels is mapped again and
// again over one reserved address range. The block's length is not a power of
// two, so an index cut to 32 bits reads other labels and changes the counts;
// the expected counts follow from the block and the period alone. Not built
// under the sanitizers, which cannot see into a mapped file anyway.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "pair_counts.h"
#include "test_support.h"

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t block_bytes = 251 * page;  // 251 is prime
constexpr std::size_t block_len = block_bytes / sizeof(std::int32_t);

class RepeatedBlock {
  public:
    RepeatedBlock(const std::vector<std::int32_t> &block, std::size_t length) {
        fd_ = memfd_create("labels", 0);
        if (fd_ < 0 || ftruncate(fd_, block_bytes) != 0)
            return;
        void *one = mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE,
                         MAP_SHARED, fd_, 0);
        if (one == MAP_FAILED)
            return;
        std::memcpy(one, block.data(), block_bytes);
        munmap(one, block_bytes);

        const std::size_t blocks =
            (length * sizeof(std::int32_t) + block_bytes - 1) / block_bytes;
        size_ = blocks * block_bytes;
        void *range = mmap(nullptr, size_, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED)
            return;
        base_ = static_cast<char *>(range);
        for (std::size_t b = 0; b < blocks; ++b) {
            void *at = mmap(base_ + b * block_bytes, block_bytes, PROT_READ,
                            MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd_, 0);
            if (at == MAP_FAILED)
                return;
        }
        ok_ = true;
    }
    ~RepeatedBlock() {
        if (base_)
            munmap(base_, size_);
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }
    const std::int32_t *labels() const {
        return reinterpret_cast<const std::int32_t *>(base_);
    }

  private:
    int fd_ = -1;
    char *base_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

// Count of pair (k, l) when element j of the matrix is block[j % block_len]:
// the comparisons repeat every block_len rows.
std::uint32_t periodic_count(const std::vector<std::int32_t> &block,
                             std::size_t nrow, std::size_t k, std::size_t l) {
    auto rows = [&](std::size_t n) {
        std::uint64_t together = 0;
        std::size_t a = (k * nrow) % block_len, b = (l * nrow) % block_len;
        for (std::size_t i = 0; i < n; ++i) {
            together += quillmar::co_labelled(block[a], block[b]);
            if (++a == block_len) a = 0;
            if (++b == block_len) b = 0;
        }
        return together;
    };
    return static_cast<std::uint32_t>((nrow / block_len) * rows(block_len) +
                                      rows(nrow % block_len));
}

TEST(AddressWidth, MatrixBeyond2To32ElementsIsCountedExactly) {
    const std::size_t nrow = INT32_MAX, ncol = 3;
    std::mt19937 rng(7);
    // Runs of small labels (packed into bit planes) alternate with runs of
    // 300 large ones (compared as 32-bit labels), so both paths cross 2^32.
    auto block = quillmar_test::random_labels(block_len, {0, 1, 2, 3, -1, INT32_MIN}, rng);
    std::vector<std::int32_t> many = {0, INT32_MAX, -INT32_MAX};  // too many to recode
    for (std::int32_t v = 1; v <= 298; ++v)
        many.push_back(v * 7000007);
    const auto large = quillmar_test::random_labels(block_len, many, rng);
    for (std::size_t i = 0; i < block_len; ++i)
        if ((i / 5000) % 3 == 2)
            block[i] = large[i];
    RepeatedBlock matrix(block, nrow * ncol);
    ASSERT_TRUE(matrix.ok()) << "could not map the repeated label block";

    std::vector<std::uint32_t> expected = {periodic_count(block, nrow, 0, 1),
                                           periodic_count(block, nrow, 0, 2),
                                           periodic_count(block, nrow, 1, 2)};
    // Every vector variant runs the same tiling code, so the one the routine
    // picks here covers their address arithmetic.
    std::vector<std::uint32_t> counts(3, 0);
    quillmar::count_pairs(matrix.labels(), nrow, ncol, counts.data());
    EXPECT_EQ(counts, expected);
}

}  // namespace
