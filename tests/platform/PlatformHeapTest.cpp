// The heap keeps freed working buffers: a block of a few megabytes comes
// from the heap rather than a mapping of its own, and freeing it leaves the
// heap's pages in the process for the next one, until the work is done.
#include "platform/PlatformHeap.h"
#include "tests/foundation/support/PeakMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

// Working buffers freed between blocks that stay: the heap keeps them for
// the next ones until the work is done; then their pages go back, once they
// come to more than a redraw's own buffers.
TEST(PlatformHeap, FreePagesGoBackWhenTheWorkIsDone)
{
#ifdef ORVENNA_SANITIZE
    GTEST_SKIP() << "AddressSanitizer's allocator stands in for the C library's heap";
#endif
    ASSERT_TRUE(platform::keep_freed_blocks());
    // Grey masks of a 24 MP photo, each between two small blocks that stay.
    constexpr std::size_t bytes = std::size_t(24) << 20;
    std::vector<void*> kept;
    void* masks[2] = {};
    for (void*& mask : masks) {
        kept.push_back(std::malloc(4096));
        mask = std::malloc(bytes);
        ASSERT_NE(mask, nullptr);
        std::memset(mask, 7, bytes);
    }
    kept.push_back(std::malloc(4096));
    const std::size_t all = test_memory::resident_pages(masks[0], bytes);
    ASSERT_GT(all, bytes / 8192);

    // One mask freed: less than the heap keeps (unless earlier tests of the
    // process left more free).
    std::free(masks[0]);
    if (mallinfo2().fordblks < platform::kept_free_bytes) {
        EXPECT_FALSE(platform::give_back_free_pages());
        EXPECT_GE(test_memory::resident_pages(masks[0], bytes), all - 2);
    }

    // Both: at most the pages the heap writes its own records into stay.
    std::free(masks[1]);
    EXPECT_TRUE(platform::give_back_free_pages());
    EXPECT_LE(test_memory::resident_pages(masks[0], bytes), 2u);
    EXPECT_LE(test_memory::resident_pages(masks[1], bytes), 2u);
    for (void* block : kept)
        std::free(block);
}
#endif

} // namespace
