// Aligned blocks: alignment for every size, the stored block start, and the
// out-of-memory exception.
#include "vision/core/memory/VAlignedMalloc.h"

#include "foundation/errors/ZException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

using namespace TavikVisionLib;

TEST(VAlignedMallocTest, BlocksAreAlignedForEverySizeAndWholeToTheirEnd)
{
    for (std::size_t n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        for (std::size_t alignment : {std::size_t(16), std::size_t(64)}) {
            void* p = aligned_malloc(n, alignment);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
            // The block start sits just below, at most alignment - 1 + a
            // pointer before the returned address.
            const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(*(static_cast<void**>(p) - 1));
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
            EXPECT_GE(at - start, sizeof(void*));
            EXPECT_LE(at - start, alignment - 1 + sizeof(void*));
            std::memset(p, 0xA5, n);  // every byte is usable (ASan checks the end)
            aligned_free(p);
        }
    }
    aligned_free(nullptr);
    void* q = plain_malloc(24);
    ASSERT_NE(q, nullptr);
    std::free(q);
}

TEST(VAlignedMallocTest, ASizeThatCannotBeMetThrowsTheOutOfMemoryException)
{
    try {
        aligned_malloc(std::numeric_limits<std::size_t>::max() - 4, 16);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), z_out_of_memory_text);
    }
}
