#include "core/memory_reuse.h"
#include "support/sanitizers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veltrano {
namespace {

// A block the size of a long listing's records must come from the heap and
// stay there once freed, so that the next listing writes to pages already
// mapped. With the library's defaults (a 128 KiB mapping threshold, free
// heap over 128 KiB returned) both checks fail.
TEST(MemoryReuse, ALargeFreedBlockStaysInTheHeap)
{
#if !defined(__GLIBC__) || defined(VELTRANO_ASAN)
    GTEST_SKIP() << "only the GNU C library's own allocator has these settings";
#else
    ASSERT_TRUE(keepFreedMemoryForReuse());
    constexpr size_t kBlock = 8 * 1024 * 1024;
    const struct mallinfo2 before = mallinfo2();
    void *block = std::malloc(kBlock);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    const struct mallinfo2 during = mallinfo2();
    EXPECT_EQ(during.hblkhd, before.hblkhd) << "the block was mapped on its own";
    std::free(block);
    const struct mallinfo2 after = mallinfo2();
    EXPECT_GE(after.arena, during.arena) << "the freed block went back to the system";
    EXPECT_GE(after.fordblks, kBlock) << "the freed block is not kept for reuse";
#endif
}

} // namespace
} // namespace veltrano
