/*
 * Checks a byte buffer that either owns a heap block or borrows one from the caller. Small
 * literals go in through constructors, assignment, appends and resizes, and the tests compare
 * size, capacity, ownership and content afterwards. Capacity is checked to the exact number, so a
 * change in the growth rule shows up here even when the bytes stay right. Later tests follow a
 * block as it is wrapped, adopted, taken or released, and the last one fixes the byte layout
 * written to a stream.
 */
#include "foundation/streams/ZData.h"

#include "foundation/text/ZString.h"
#include "foundation/streams/ZWMemory.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(ZDataTest, ConstructionAndCopies)
{
    const ZData empty;
    EXPECT_FALSE(empty.is_owner());
    EXPECT_EQ(empty.inq_size(), 0);
    EXPECT_EQ(empty.inq_capacity(), 0);
    EXPECT_EQ(empty.inq_data(), nullptr);

    const ZData sized(10);
    EXPECT_TRUE(sized.is_owner());
    EXPECT_EQ(sized.inq_size(), 10);
    EXPECT_EQ(sized.inq_capacity(), 10);

    EXPECT_EQ(ZData("abc").inq_size(), 3);  // no terminator
    EXPECT_EQ(ZData(ZString("abcd")).inq_size(), 4);
    EXPECT_EQ(ZData(QByteArray("xy", 2)).to_qbytearray(), QByteArray("xy"));
    // The explicit length keeps the byte after the embedded NUL; measured as a C string, the
    // literal would end at "a".
    EXPECT_EQ(ZData("a\0b", 3).to_qbytearray(), QByteArray("a\0b", 3));

    ZData grown;
    grown.append("hello", 5);
    // Without spare room in the source, the capacity check on the copy would prove nothing.
    ASSERT_GT(grown.inq_capacity(), grown.inq_size());
    const ZData copy(grown);  // only the used bytes are copied
    EXPECT_EQ(copy, grown);
    EXPECT_EQ(copy.inq_capacity(), 5);
    EXPECT_TRUE(copy.is_owner());

    ZData assigned;
    assigned = grown;
    EXPECT_EQ(assigned, grown);
    const ZData& alias = assigned;
    // Self-assignment through a reference: the content must survive, so the old buffer cannot be
    // dropped before it is read.
    assigned = alias;
    EXPECT_EQ(assigned, ZData("hello"));
    assigned = QByteArray("q");
    EXPECT_EQ(assigned, ZData("q"));
    assigned = "text";
    EXPECT_EQ(assigned, ZData("text"));
    assigned = ZString("zs");
    EXPECT_EQ(assigned, ZData("zs"));
}

TEST(ZDataTest, AppendGrowth)
{
    ZData d;
    EXPECT_TRUE(d.append("0123456789", 10));
    EXPECT_EQ(d.inq_capacity(), 256);
    const std::vector<char> more(300, 'x');
    EXPECT_TRUE(d.append(more.data(), 300));
    // Size 10 plus 300 is 310, which is 54 over the capacity of 256; doubling and the 256 minimum
    // both ask for more than that.
    EXPECT_EQ(d.inq_capacity(), 512);  // 256 + max(54, 256, 256)
    EXPECT_EQ(d.inq_size(), 310);
    EXPECT_EQ(std::memcmp(d.inq_data(), "0123456789", 10), 0);
    EXPECT_EQ(d[309], 'x');

    const std::vector<char> big(2000, 'y');
    d.append(big.data(), 2000);
    // 310 + 2000 = 2310 bytes are needed, 1798 beyond 512, so the buffer ends up exactly full.
    EXPECT_EQ(d.inq_capacity(), 512 + 1798);  // the need exceeds the doubling

    ZData e;
    e += ZData("ab");
    e += QByteArray("cd");
    e += ZString("ef");
    e += "gh";
    EXPECT_TRUE(e.append(ZString("ij")));
    EXPECT_EQ(e, ZData("abcdefghij"));
}

TEST(ZDataTest, AppendToItself)
{
    ZData d("abcd");
    // A full buffer forces the next append to reallocate while its source is the old block.
    ASSERT_EQ(d.inq_capacity(), 4);
    d.append(d);  // the source moves when the buffer grows
    EXPECT_EQ(d, ZData("abcdabcd"));
    // The source lies inside the buffer: bytes 2 to 4 of "abcdabcd" are "cda".
    d.append(d.inq_data() + 2, 3);
    EXPECT_EQ(d, ZData("abcdabcdcda"));
}

TEST(ZDataTest, PushBackReserveResize)
{
    ZData d;
    d.push_back(1);
    EXPECT_EQ(d.inq_capacity(), 256);

    ZData full(1000);
    full.push_back(7);
    EXPECT_EQ(full.inq_capacity(), 2000);
    EXPECT_EQ(full.inq_size(), 1001);
    EXPECT_EQ(full[1000], 7);

    ZData small(100);
    small.push_back(0);  // below 256: grows by 256
    EXPECT_EQ(small.inq_capacity(), 356);

    ZData r("abc");
    r.reserve(10);
    EXPECT_EQ(r.inq_capacity(), 3 + 256);
    EXPECT_EQ(r, ZData("abc"));
    r.reserve(1000);
    // The 1000 is added to the capacity of 259, not to the 3 bytes in use.
    EXPECT_EQ(r.inq_capacity(), 259 + 1000);

    ZData s("abcdef");
    s.resize(3);
    EXPECT_EQ(s, ZData("abc"));
    // Unlike truncate and clear, resize cuts the capacity down with the size.
    EXPECT_EQ(s.inq_capacity(), 3);
    s.resize(5);
    EXPECT_EQ(s.inq_size(), 5);
    // Just the three old bytes are compared; the content of the two new ones is left open.
    EXPECT_EQ(std::memcmp(s.inq_data(), "abc", 3), 0);
    const uint8_t* before = s.inq_data();
    s.resize(5);
    EXPECT_EQ(s.inq_data(), before);  // already that size: nothing happens
}

TEST(ZDataTest, TruncateClearZeroFree)
{
    ZData d("abcdef");
    d.truncate(10);
    EXPECT_EQ(d.inq_size(), 6);
    d.truncate(2);
    EXPECT_EQ(d, ZData("ab"));
    d.zero();
    // zero keeps the size and overwrites the bytes; the length is spelled out because the literal
    // starts with a NUL.
    EXPECT_EQ(d, ZData("\0\0", 2));
    d.clear();
    EXPECT_EQ(d.inq_size(), 0);
    EXPECT_EQ(d.inq_capacity(), 6);  // the allocation stays
    d.free();
    EXPECT_EQ(d.inq_capacity(), 0);
    EXPECT_EQ(d.inq_data(), nullptr);
    EXPECT_FALSE(d.is_owner());
}

TEST(ZDataTest, WrapAdoptTakeRelease)
{
    uint8_t block[4] = {1, 2, 3, 4};
    {
        ZData wrapped;
        wrapped.wrap(block, 4);
        EXPECT_FALSE(wrapped.is_owner());
        EXPECT_EQ(wrapped.inq_data(), block);
        uint8_t* copy = wrapped.release();  // not owned: a fresh copy
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, block);
        EXPECT_EQ(std::memcmp(copy, block, 4), 0);
        // The released copy belongs to the caller and comes from new[], so it needs delete[].
        delete[] copy;
        EXPECT_EQ(wrapped.inq_data(), nullptr);
    }
    {
        ZData wrapped;
        wrapped.wrap(block, 4);
        wrapped.clear();
        wrapped.append("zz", 2);  // never written into the borrowed block
        EXPECT_TRUE(wrapped.is_owner());
        EXPECT_EQ(wrapped, ZData("zz"));
        // Wrapped again so that the destructor runs on a borrowed block; block is a stack array,
        // and deleting it would be undefined behaviour.
        wrapped.wrap(block, 4);
    }
    EXPECT_EQ(block[0], 1);  // destruction left the block alone
    EXPECT_EQ(block[1], 2);

    ZData adopted;
    // Allocated with new[] to match the delete[] that ends the block's life after release.
    uint8_t* heap = new uint8_t[3]{9, 8, 7};
    adopted.adopt(heap, 3);
    EXPECT_TRUE(adopted.is_owner());
    EXPECT_EQ(adopted.inq_size(), 3);
    uint8_t* back = adopted.release();
    EXPECT_EQ(back, heap);  // owned: handed over as is
    EXPECT_EQ(adopted.inq_size(), 0);
    delete[] back;
    EXPECT_EQ(ZData().release(), nullptr);

    ZData a("abc");
    ZData b;
    b.take(a);
    EXPECT_EQ(b, ZData("abc"));
    EXPECT_TRUE(b.is_owner());
    // The source must let go of the block entirely, or two owners would free it.
    EXPECT_EQ(a.inq_size(), 0);
    EXPECT_EQ(a.inq_capacity(), 0);
    EXPECT_EQ(a.inq_data(), nullptr);
}

TEST(ZDataTest, ComparisonAndStartsWith)
{
    EXPECT_TRUE(ZData("abc") == ZData("abc"));
    EXPECT_FALSE(ZData("abc") == ZData("abd"));
    EXPECT_FALSE(ZData("abc") == ZData("ab"));
    // A null pointer and an empty literal compare equal, since both have size 0.
    EXPECT_TRUE(ZData() == ZData(""));

    // The tails "def" and "xyz" differ, but just the first 3 bytes count.
    EXPECT_TRUE(ZData("abcdef").starts_with(ZData("abcxyz"), 3));
    EXPECT_FALSE(ZData("abcdef").starts_with(ZData("abdxyz"), 3));
    // Shorter than n: only an identical buffer matches.
    EXPECT_FALSE(ZData("ab").starts_with(ZData("abc"), 3));
    EXPECT_TRUE(ZData("ab").starts_with(ZData("ab"), 3));
}

TEST(ZDataTest, WriteToStream)
{
    ZData out;
    ZWMemory stream(out);
    ZData("xyz").write(stream);
    ZData().write(stream);
    // Each buffer is written as a four-byte length, high byte first, then its bytes: 4 + 3 for
    // "xyz" and 4 for the empty one make 11.
    EXPECT_EQ(out, ZData("\0\0\0\3xyz\0\0\0\0", 11));
}
