// Level-9 zlib streams made in blocks on several threads: what zlib inflates
// from them, their independence from the thread count, and matches that
// reach back across the cuts between blocks.
#include "foundation/packets/ZDeflateBlocks.h"

#include "foundation/streams/ZData.h"

#include "tests/foundation/support/RandomBytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using test_bytes::random_bytes;

constexpr size_t block_bytes = size_t(ZDeflateBlocks::block_size);

// Rows of a drawn mask: empty, a soft rising edge, full.
Bytes mask_rows(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t x = i % 6000;
        out[i] = x < 2000 ? 0 : x < 2255 ? static_cast<uint8_t>(x - 2000) : 255;
    }
    return out;
}

Bytes blocked(const Bytes& plain, int threads)
{
    ZData out;
    EXPECT_TRUE(ZDeflateBlocks::compress(plain.data(), int64_t(plain.size()), out, threads));
    return Bytes(out.inq_data(), out.inq_data() + out.inq_size());
}

// zlib's own one-call inflate, which checks the Adler-32 at the end.
Bytes inflate_whole(const Bytes& stream, size_t size)
{
    Bytes out(size + 1);
    uLongf produced = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &produced, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(produced);
    return out;
}

size_t compress2_size(const Bytes& plain)
{
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
    return size;
}

} // namespace

TEST(ZDeflateBlocksTest, StreamsInflateToTheInputAndDoNotDependOnTheThreads)
{
    const struct {
        const char* name;
        Bytes plain;
    } cases[] = {
        {"two whole blocks of zeros", Bytes(2 * block_bytes, 0)},
        {"a mask one byte past two blocks", mask_rows(2 * block_bytes + 1)},
        {"noise ending inside the fourth block", random_bytes(3 * block_bytes + 12345, 5)},
        {"one block only", mask_rows(block_bytes / 2)},
        {"nothing", Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes one = blocked(c.plain, 1);
        ASSERT_GE(one.size(), 6u);
        // The zlib header of level 9.
        EXPECT_EQ(one[0], 0x78);
        EXPECT_EQ(one[1], 0xDA);
        EXPECT_EQ(inflate_whole(one, c.plain.size()), c.plain);
        // The same bytes on any number of threads: a saved file does not
        // depend on the machine it was saved on.
        EXPECT_EQ(blocked(c.plain, 3), one);
    }
}

TEST(ZDeflateBlocksTest, MatchesReachBackAcrossTheCuts)
{
    // A 20 KB stretch of noise repeated: a block that did not see the 32 KiB
    // before it would have to spell the stretch out again.
    const Bytes stretch = random_bytes(20000, 9);
    Bytes plain;
    while (plain.size() < 3 * block_bytes + block_bytes / 2)
        plain.insert(plain.end(), stretch.begin(), stretch.end());
    const Bytes blocks = blocked(plain, 2);
    EXPECT_EQ(inflate_whole(blocks, plain.size()), plain);
    // Each cut costs a few bytes (the flush's empty stored block, a new
    // Huffman block), never the stretch.
    EXPECT_LT(blocks.size(), compress2_size(plain) + 4 * 64);
}

TEST(ZDeflateBlocksTest, RefusesANegativeSizeOrMissingBytes)
{
    ZData out;
    EXPECT_FALSE(ZDeflateBlocks::compress(nullptr, 10, out));
    const uint8_t byte = 1;
    EXPECT_FALSE(ZDeflateBlocks::compress(&byte, -1, out));
    EXPECT_EQ(out.inq_size(), 0);
}
