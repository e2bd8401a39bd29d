// The heap keeps freed working buffers: a block of a few megabytes comes
// from the heap rather than a mapping of its own, and freeing it leaves the
// heap's pages in the process for the next one.
#include "platform/PlatformHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

#ifdef __GLIBC__
TEST(PlatformHeap, FreedWorkingBuffersStayForTheNextOne)
{
#ifdef ORVENNA_SANITIZE
    GTEST_SKIP() << "AddressSanitizer's allocator stands in for the C library's heap";
#endif
    ASSERT_TRUE(platform::keep_freed_blocks());
    constexpr std::size_t bytes = std::size_t(24) << 20;  // colour planes of a working copy
    for (int round = 0; round < 3; ++round) {
        const struct mallinfo2 before = mallinfo2();
        void* block = std::malloc(bytes);
        ASSERT_NE(block, nullptr);
        std::memset(block, round, bytes);
        const struct mallinfo2 held = mallinfo2();
        // Not a mapping of its own, which would go back to the system on free.
        EXPECT_EQ(held.hblks, before.hblks) << "round " << round;
        EXPECT_GE(held.arena, bytes) << "round " << round;
        std::free(block);
        const struct mallinfo2 after = mallinfo2();
        // The heap did not shrink: the pages stay for the next buffer.
        EXPECT_EQ(after.arena, held.arena) << "round " << round;
        EXPECT_GE(after.fordblks, bytes) << "round " << round;
    }
}

TEST(PlatformHeap, WholePicturesStillGoBackOnTheirOwn)
{
#ifdef ORVENNA_SANITIZE
    GTEST_SKIP() << "AddressSanitizer's allocator stands in for the C library's heap";
#endif
    ASSERT_TRUE(platform::keep_freed_blocks());
    // A 24 MP picture in BGRA: far above what the heap keeps.
    constexpr std::size_t bytes = std::size_t(96) << 20;
    const struct mallinfo2 before = mallinfo2();
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mallinfo2().hblks, before.hblks + 1);
    std::free(block);
    EXPECT_EQ(mallinfo2().hblks, before.hblks);
}
#endif

} // namespace
