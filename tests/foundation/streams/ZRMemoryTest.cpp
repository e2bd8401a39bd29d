/*
 * Tests the stream that reads a list of memory blocks as one run of bytes. Blocks are appended
 * first and then read, and the tests look at how empty blocks and block borders are crossed, how
 * many bytes remain, and how the position is described. Marks save a position that restore()
 * returns to, as long as the stream is good and the mark is its own. take_rest() moves the unread
 * bytes into one buffer and leaves the stream at its end.
 */
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"
#include "tests/foundation/support/KVTestHelpers.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <gtest/gtest.h>

#include <string>

TEST(ZRMemoryTest, EmptyBlocksAreSkipped)
{
    ZData b0, b1("abc"), b2, b3("de");
    ZRMemory in;
    for (const ZData* b : {&b0, &b1, &b2, &b3})
        in.append_block(b);
    EXPECT_EQ(in.inq_available(), 5);
    char out[5];
    EXPECT_TRUE(in.read(out, 5));
    EXPECT_EQ(std::string(out, 5), "abcde");
    EXPECT_TRUE(in.is_at_end());
    // Taking exactly the last byte leaves the stream good; a read has to ask for more than there
    // is to fail it.
    EXPECT_TRUE(in.is_good());
    EXPECT_EQ(in.inq_available(), 0);
}

TEST(ZRMemoryTest, NoBlockIsAtEnd)
{
    ZRMemory in;
    EXPECT_TRUE(in.is_at_end());
    EXPECT_EQ(in.inq_description(true), ZWideString(u"memory[0]"));
    uint8_t b;
    EXPECT_FALSE(in.read_uint8(b));
    // The failed read changes the description: a failed stream has no position to show, so the
    // brackets disappear.
    EXPECT_EQ(in.inq_description(true), ZWideString(u"memory"));
}

TEST(ZRMemoryTest, AvailableBytesAcrossBlocks)
{
    ZData a("0123"), b("45"), c("6789");
    ZRMemory in;
    in.append_block(&a);
    in.append_block(&b);
    in.append_block(&c);
    EXPECT_TRUE(in.has_bytes(10));
    EXPECT_FALSE(in.has_bytes(11));
    char out[5];
    ASSERT_TRUE(in.read(out, 5));
    EXPECT_EQ(in.inq_available(), 5);
    EXPECT_TRUE(in.has_bytes(5));
    EXPECT_FALSE(in.has_bytes(6));
    EXPECT_EQ(in.inq_description(true), ZWideString(u"memory[5]"));
    EXPECT_EQ(in.inq_description(false), ZWideString(u"memory:1"));
}

TEST(ZRMemoryTest, MarkAndRestore)
{
    ZData a("ab\nc"), b("def");
    ZRMemory in;
    in.append_block(&a);
    in.append_block(&b);
    EXPECT_EQ(in.get(), 'a');
    const ZRMemoryMark start = in.mark();
    ZString line;
    ASSERT_TRUE(in.read_line(line));
    char rest[3];
    // After 'a' and the line "b", these three bytes are 'c', 'd' and 'e', so the stream now stands
    // in the second block and restore() has to go back across the border.
    ASSERT_TRUE(in.read(rest, 3));
    EXPECT_EQ(in.inq_line(), 1);
    EXPECT_NE(in.mark(), start);
    in.restore(start);
    EXPECT_EQ(in.mark(), start);
    EXPECT_EQ(in.inq_consumed(), 1);
    EXPECT_EQ(in.inq_line(), 0);
    // The blocks hold 4 + 3 = 7 bytes and the mark was taken after one, so 6 are available again,
    // and the line count returns to 0 with them.
    EXPECT_EQ(in.inq_available(), 6);
    EXPECT_EQ(in.get(), 'b');
}

TEST(ZRMemoryTest, RestoreNeedsAGoodStreamAndItsOwnMark)
{
    ZData a("abc");
    ZRMemory in(a), other(a);
    const ZRMemoryMark start = in.mark();
    const ZRMemoryMark foreign = other.mark();
    in.get();
    // Both streams read the same block, yet a mark belongs to the stream that made it, so this
    // call changes nothing.
    in.restore(foreign);
    EXPECT_EQ(in.inq_consumed(), 1);
    char out[5];
    EXPECT_FALSE(in.read(out, 5));
    in.restore(start); // a failed stream stays failed
    EXPECT_EQ(in.inq_state(), ZRStream::state_end);
    EXPECT_EQ(in.inq_consumed(), 3);
}

TEST(ZRMemoryTest, MarkAdvanceFollowsReading)
{
    ZData a("ab"), empty, b("cde");
    ZRMemory in;
    in.append_block(&a);
    in.append_block(&empty);
    in.append_block(&b);
    ZRMemoryMark m = in.mark();
    // Three bytes lead through "ab", over the empty block and past 'c'. Reading the same number
    // must arrive at an equal mark, so both have to treat block borders alike.
    m.advance(3);
    char out[3];
    ASSERT_TRUE(in.read(out, 3));
    EXPECT_EQ(m, in.mark());
    m.advance(100); // the end of the list stops it
    in.restore(m);
    EXPECT_EQ(in.inq_consumed(), 5);
    EXPECT_TRUE(in.is_at_end());
}

TEST(ZRMemoryTest, TakeRest)
{
    ZData a("abc"), b("defg");
    ZRMemory in;
    in.append_block(&a);
    in.append_block(&b);
    in.get();
    ZData rest("old");
    // The old content of the destination is replaced, not extended.
    in.take_rest(rest);
    EXPECT_EQ(as_text(rest), "bcdefg");
    EXPECT_EQ(in.inq_available(), 0);
    EXPECT_TRUE(in.is_at_end());
    EXPECT_EQ(as_text(a), "abc"); // the caller's blocks are untouched
    EXPECT_EQ(as_text(b), "defg");
}

TEST(ZRMemoryTest, TakeRestIntoOneOfItsOwnBlocks)
{
    ZData pending("xyz"), fresh("123");
    ZRMemory in;
    in.append_block(&pending);
    in.append_block(&fresh);
    in.get();
    // The destination is also the block being read, so its unread "yz" must be gathered before the
    // buffer is overwritten.
    in.take_rest(pending);
    EXPECT_EQ(as_text(pending), "yz123");
}

TEST(ZRMemoryTest, AppendRestartsFromFirstBlock)
{
    ZData a("ab"), b("cd");
    ZRMemory in(a);
    in.append_block(&b);
    char out[4];
    ASSERT_TRUE(in.read(out, 4));
    EXPECT_EQ(std::string(out, 4), "abcd");
}
