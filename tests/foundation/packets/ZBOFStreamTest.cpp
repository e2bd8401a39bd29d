// Packet streams: byte-exact framing, compression and scrambling on the
// writing side; round trips through the whole-stream and the incremental
// reader; result codes for damaged and crafted streams.
#include "foundation/packets/ZBOFPacket.h"
#include "foundation/packets/ZBOFStreamReader.h"
#include "foundation/packets/ZBOFStreamWriter.h"
#include "foundation/streams/ZData.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/system/ZRandom.h"
#include "foundation/text/ZString.h"
#include "foundation/streams/ZWFile.h"
#include "foundation/streams/ZWMemory.h"

#include "tests/foundation/support/PeakMemory.h"
#include "tests/foundation/support/RandomBytes.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The operation-net magic: "!#KX  \n" and a zero byte.
const Bytes kMagic = {0x21, 0x23, 0x4B, 0x58, 0x20, 0x20, 0x0A, 0x00};

ZData to_data(const Bytes& bytes)
{
    return ZData(bytes.data(), static_cast<int>(bytes.size()));
}

Bytes to_bytes(const ZData& data)
{
    return Bytes(data.inq_data(), data.inq_data() + data.inq_size());
}

// Joins byte runs, so that expected streams can be written as a mix of literal headers and
// computed payloads.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Magic and version 0.
Bytes head()
{
    // Ten bytes in all: eight of magic and a two-byte version, high byte first.
    return cat({kMagic, {0x00, 0x00}});
}

// A packet of type 0 (two bytes) with the one-byte length 0.
const Bytes kEnd = {0x00, 0x00, 0x00};

// The reference for what the writer should produce: zlib's own one-call compression at level 9.
// compressBound gives the worst-case size, and compress2 replaces it with the size used, to which
// the result is cut.
Bytes zlib9(const Bytes& plain)
{
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// expected is the room offered to zlib. A stream that holds more fails the check; one that holds
// less gives a shorter result, which the caller's comparison then shows.
Bytes inflate_all(const Bytes& compressed, size_t expected)
{
    Bytes out(expected);
    uLongf size = static_cast<uLongf>(expected);
    EXPECT_EQ(uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
    out.resize(size);
    return out;
}

// The bytes a scrambler with this seed should produce, one next_byte per payload byte. The skipped
// bytes are drawn and thrown away, because the generator is advanced only by drawing.
Bytes keystream(int32_t seed, size_t n, size_t skip = 0)
{
    ZRandom random(seed);
    for (size_t i = 0; i < skip; ++i)
        random.next_byte();
    Bytes out(n);
    for (uint8_t& b : out)
        b = random.next_byte();
    return out;
}

// XOR undoes itself, so this both scrambles and unscrambles. key must be at least as long as a, as
// it is indexed without a check; a longer key is fine.
Bytes xored(const Bytes& a, const Bytes& key)
{
    Bytes out(a);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] ^= key[i];
    return out;
}

// Compressible data with some structure, and data that does not compress.
Bytes patterned(size_t n)
{
    Bytes out(n);
    // Each value is held for seven bytes and the values repeat after 13 steps, with a spike at
    // each multiple of 251. For i = 251: 251 / 7 = 35, 35 % 13 = 9, plus 100 gives 109. The
    // largest value is 112, so the cast loses nothing.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((i / 7) % 13 + (i % 251 == 0 ? 100 : 0));
    return out;
}

Bytes noise(size_t n, unsigned seed)
{
    return test_bytes::random_bytes(n, seed);
}

// A format whose contents are a script run by write_contents.
class ScriptWriter : public ZBOFStreamWriter {
public:
    // Run by write_stream between the head and the end packet. Left empty, the stream consists of
    // just those two.
    std::function<void(ScriptWriter&)> contents;

    ZData inq_magic() const override { return to_data(kMagic); }
    void write_contents() override
    {
        if (contents)
            contents(*this);
    }

    // One packet from start to finish: begin_packet hands out the stream that takes the payload,
    // and end_packet frames it. Whether to compress or scramble is said only at the end, when the
    // payload is complete and its length can be written in front.
    void record(int type, const Bytes& payload, bool compress, bool scramble)
    {
        begin_packet(type).write(payload.data(), static_cast<int>(payload.size()));
        end_packet(compress, scramble);
    }

    // Each call writes a whole new stream from contents, so the same writer can be used again.
    Bytes write_to_bytes()
    {
        ZData out;
        ZWMemory stream(out);
        EXPECT_EQ(write_stream(stream), 0);
        EXPECT_TRUE(stream.is_good());
        return to_bytes(out);
    }
};

// A format that records everything it is handed, in order.
class RecordingReader : public ZBOFStreamReader {
public:
    // One string per call received, so a whole reading session can be compared as a list, order
    // included. The record payloads are kept apart in payloads.
    std::vector<std::string> events;
    std::vector<Bytes> payloads;
    // Types whose records are declined with a result after reading the
    // given number of bytes of the payload.
    struct Decline {
        // Any code but result_unhandled is expected to end the reading; result_unhandled means the
        // packet is to be skipped.
        int result;
        // May be less than the payload, which leaves the reader to step over the rest.
        int bytes_read;
    };
    std::map<int, Decline> declined;

    ZData inq_magic() const override { return to_data(kMagic); }

    // The stream and length describe the payload after unscrambling and inflating: a record
    // written from 1000 bytes arrives with length 1000, however few bytes it took in the stream. A
    // type listed in declined leaves early and adds nothing to payloads.
    int read_record(ZRStream& stream, int type, int length) override
    {
        auto it = declined.find(type);
        if (it != declined.end()) {
            ZData part;
            stream.read_data(it->second.bytes_read, part);
            events.push_back("declined " + std::to_string(type));
            return it->second.result;
        }
        ZData bytes;
        if (!stream.read_data(length, bytes))
            return zbof::result_short_input;
        events.push_back("record " + std::to_string(type) + " " + std::to_string(length));
        payloads.push_back(to_bytes(bytes));
        return 0;
    }
    void on_end_packet() override { events.push_back("end"); }
    void on_finished() override { events.push_back("finished"); }
    void on_text16(const ZString& t) override { events.push_back(std::string("text16 ") + text_of(t)); }
    void on_text18(const ZString& t) override { events.push_back(std::string("text18 ") + text_of(t)); }
    void on_text20(const ZString& t) override { events.push_back(std::string("text20 ") + text_of(t)); }
    void on_text22(const ZString& t) override { events.push_back(std::string("text22 ") + text_of(t)); }
    void on_text_pair(const ZString& a, const ZString& b) override
    {
        events.push_back(std::string("pair ") + text_of(a) + "|" + text_of(b));
    }

    int read_bytes(const Bytes& bytes, bool check_magic = true)
    {
        const ZData data = to_data(bytes);
        ZRMemory stream(data);
        return read_stream(stream, check_magic);
    }

    // Feeds the bytes in pieces of the given sizes (cycled), returning the
    // first non-zero result, or 0.
    int feed_in_pieces(const Bytes& bytes, const std::vector<size_t>& sizes)
    {
        // The sizes (2, 5, 1, 13) cut 30 bytes into 2, 5, 1, 13, 2, 5, 1 and 1, the last one
        // trimmed to what is left. The list must not be empty and needs a size above 0, or the
        // loop makes no headway.
        size_t at = 0;
        size_t k = 0;
        while (at < bytes.size()) {
            const size_t n = std::min(sizes[k++ % sizes.size()], bytes.size() - at);
            const ZData piece(bytes.data() + at, static_cast<int>(n));
            at += n;
            const int result = feed(piece);
            if (result != 0)
                return result;
        }
        return 0;
    }

private:
    // The data pointer of a text may be null; std::string cannot be built from that, so it becomes
    // an empty string.
    static const char* text_of(const ZString& t) { return t.inq_data() ? t.inq_data() : ""; }
};

// Turns the events expected of read_stream into those of feed, which reports the end packet but
// makes no on_finished call. A list without that last entry comes back unchanged.
std::vector<std::string> without_finished(std::vector<std::string> events)
{
    if (!events.empty() && events.back() == "finished")
        events.pop_back();
    return events;
}

} // namespace

// --- PackedInt and zlib helpers -------------------------------------------

TEST(ZBOFPacketTest, PackedIntSizeFollowsTheShortestForm)
{
    // Collects the program errors raised while it is in scope, so it is declared before the first
    // call that might report one.
    RecordingErrorOutput errors;
    // The values sit on both sides of each limit: one byte up to 127, two up to 16383, four up to
    // 1073741823. There is no three-byte form.
    const struct {
        int value;
        int size;
    } cases[] = {
        {0, 1}, {0x7F, 1}, {0x80, 2}, {0x3FFF, 2}, {0x4000, 4}, {0x3FFFFFFF, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(packed_int_size(c.value), c.size) << c.value;
        // The writer and the size rule agree, and the first byte announces it.
        ZData out;
        ZWMemory stream(out);
        stream.write_packed_int(static_cast<uint32_t>(c.value));
        EXPECT_EQ(out.inq_size(), c.size) << c.value;
        // The top bits of the first byte give the size: 0 for one byte, 10 for two, 11 for four.
        // 0x80 is therefore written as 80 80, and a reader knows from the first byte how many to
        // wait for.
        EXPECT_EQ(packed_int_size_from_first_byte(out[0]), c.size) << c.value;
    }
    EXPECT_EQ(errors.count(), 0);

    // One past the largest value, and a negative one: both are reported and still answered with 4.
    EXPECT_EQ(packed_int_size(0x40000000), 4);
    EXPECT_EQ(packed_int_size(-1), 4);
    ASSERT_EQ(errors.count(), 2);
    const RecordedProgramError first = errors.reports()[0];
    EXPECT_EQ(first.message.to_qstring(), QString("PackedInt value out of range."));
    EXPECT_EQ(first.source_file, "zpackedint");
    EXPECT_EQ(first.line, 49);
}

TEST(ZBOFPacketTest, ZlibHelpersCompressAtLevel9AndInflateExactly)
{
    EXPECT_EQ(zlib_compress_bound(0), 12);
    EXPECT_EQ(zlib_compress_bound(100000), 100111);

    const Bytes plain = patterned(5000);
    const ZData source = to_data(plain);
    // The size of the target is the room offered; after success it is the compressed size, as the
    // next comparison shows.
    ZData compressed(static_cast<int>(zlib_compress_bound(source.inq_size())));
    ASSERT_TRUE(zlib_compress(source, compressed));
    ASSERT_LT(compressed.inq_size(), source.inq_size());
    // The zlib header of the best-compression level.
    EXPECT_EQ(compressed[0], 0x78);
    // Read as one 16-bit number, 78 DA is 30938 = 31 * 998; a zlib header has to be a multiple of
    // 31.
    EXPECT_EQ(compressed[1], 0xDA);

    // Here the size of the target is a claim about the inflated size, and it has to be met
    // exactly: 4999 and 5001 both fail for 5000 bytes.
    ZData exact(5000);
    EXPECT_TRUE(zlib_uncompress(compressed, exact));
    EXPECT_EQ(to_bytes(exact), plain);
    ZData shorter(4999);
    EXPECT_FALSE(zlib_uncompress(compressed, shorter));
    ZData longer(5001);
    EXPECT_FALSE(zlib_uncompress(compressed, longer));

    // One byte more than the zlib stream holds is not the compressed data.
    ZData trailing = compressed;
    trailing.append(to_data({0x00}));
    EXPECT_FALSE(zlib_uncompress(trailing, exact));

    ZData garbage = to_data(noise(64, 3));
    ZData target(100);
    EXPECT_FALSE(zlib_uncompress(garbage, target));
    // The raw form signals failure with -1 where the ZData form answers false.
    EXPECT_EQ(zlib_uncompress_raw(target.inq_data(), 100, garbage.inq_data(), 64), -1);

    // Four bytes cannot hold any zlib stream: its header and checksum alone take six.
    ZData tiny(4);
    EXPECT_FALSE(zlib_compress(source, tiny));
    EXPECT_EQ(zlib_compress_raw(tiny.inq_data(), 4, source.inq_data(), source.inq_size()), -1);
}

namespace {

// Growth of this process's peak resident memory while the action runs, in
// KiB.
long peak_growth_kib(const std::function<void()>& action)
{
    // Built before the action, so that what the process used up to then is not counted. A peak
    // does not go down again, so memory the action took and gave back still shows.
    const test_memory::PeakMemory memory;
    action();
    return static_cast<long>(memory.peak_above_start_kb());
}

// The zlib stream of n zero bytes, made without holding them.
Bytes deflated_zeros(size_t n)
{
    // Zeroed so that the allocation callbacks are null, which tells zlib to use its own.
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    // One mebibyte of zeros serves as the input of each round; 300000000 bytes take 287 rounds
    // over the same buffer.
    const Bytes zeros(1 << 20, 0);
    Bytes out;
    Bytes chunk(1 << 16);
    size_t left = n;
    int rc = Z_OK;
    do {
        const size_t take = std::min(left, zeros.size());
        // next_in may be declared non-const by zlib, but deflate only reads from it.
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(take);
        left -= take;
        // left has already been lowered by this round's share, so 0 means that this is the last
        // input and the stream must be closed. With n = 0 that is the first round.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room. Only then has it taken all the input, and next_in may be set anew.
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            rc = deflate(&z, flush);
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (left > 0);
    // Reached only if the closing round wrote everything, checksum included.
    EXPECT_EQ(rc, Z_STREAM_END);
    deflateEnd(&z);
    return out;
}

} // namespace

TEST(ZBOFPacketTest, GrowingInflateGivesExactlyTheSizeOrNothing)
{
    const Bytes plain = patterned(300000);
    const ZData compressed = to_data(zlib9(plain));
    ZData with_trailer = compressed;
    with_trailer.append(to_data({0x00}));
    // Takes off the four checksum bytes and the last byte of the deflate data.
    const ZData cut(compressed.inq_data(), compressed.inq_size() - 5);
    // Not an empty buffer: a zlib stream of no data still has a header and a checksum.
    const ZData empty_stream = to_data(zlib9({}));
    const struct {
        const char* what;
        // References to the locals above, which live as long as the table.
        const ZData& source;
        int size;
        bool ok;
    } cases[] = {
        {"exact", compressed, 300000, true},
        {"one short", compressed, 299999, false},
        {"one long", compressed, 300001, false},
        {"a byte behind the zlib stream", with_trailer, 300000, false},
        {"cut short", cut, 300000, false},
        {"empty", empty_stream, 0, true},
        {"empty claimed as one byte", empty_stream, 1, false},
        {"negative size", compressed, -1, false},
    };
    for (const auto& c : cases) {
        ZData target;
        EXPECT_EQ(zlib_uncompress_growing(c.source, c.size, target), c.ok) << c.what;
        if (c.ok)
            EXPECT_EQ(to_bytes(target), Bytes(plain.begin(), plain.begin() + c.size)) << c.what;
        else
            EXPECT_EQ(target.inq_size(), 0) << c.what;
    }
}

TEST(ZBOFPacketTest, GrowingInflateAllocatesWhatComesOutNotWhatIsClaimed)
{
    // A few hundred bytes of real data claiming a gigabyte: the claim is
    // found false after a small buffer, not after a gigabyte was taken.
    const ZData compressed = to_data(zlib9(Bytes(100000, 0)));
    bool ok = true;
    const long growth = peak_growth_kib([&] {
        ZData target;
        ok = zlib_uncompress_growing(compressed, 1 << 30, target);
    });
    EXPECT_FALSE(ok);
    // 16 MiB, against the 1048576 KiB that the claim would take.
    EXPECT_LT(growth, 16 * 1024);
}

// --- Writer ----------------------------------------------------------------

TEST(ZBOFStreamWriterTest, EmptyStreamIsMagicVersionAndEndPacket)
{
    ScriptWriter writer;
    // The five zeros are the two-byte version followed by the end packet's two-byte type and its
    // length.
    EXPECT_EQ(writer.write_to_bytes(), cat({kMagic, {0, 0, 0, 0, 0}}));
    // The target belongs to the caller and is gone after this call, so the writer must not hold on
    // to it.
    EXPECT_EQ(writer.inq_target(), nullptr);
}

TEST(ZBOFStreamWriterTest, StandardPacketsAreByteExact)
{
    ScriptWriter writer;
    writer.contents = [](ScriptWriter& w) {
        w.write_text16_packet("abc", false);
        w.write_text18_packet("", false);       // empty: nothing
        w.write_text18_packet(ZString(), false);  // null: nothing
        w.write_text20_packet("x", false);
        w.write_text22_packet("yz", false);
        EXPECT_EQ(w.write_pair_packet("", "b", false), 0);
        EXPECT_EQ(w.write_header_packet(), 0);
        EXPECT_EQ(w.start_scrambling(0x12345), 0);
        // Only the low 31 bits of a seed count.
        w.start_scrambling(static_cast<int>(0x80000005u));
        // 200 bytes need the two-byte length form.
        w.record(256, Bytes(200, 0x55), false, false);
    };
    // Each packet is a two-byte type, a PackedInt length and the payload. Texts count their zero
    // byte, so "abc" has length 4. The pair keeps its empty first text as a lone zero. The header
    // packet's 0x0A is eight bytes of magic plus two of version. Seeds take four bytes, high byte
    // first, and 0x80000005 loses its top bit to become 5. The length 200 is written as 80 C8.
    const Bytes expected = cat({
        head(),
        {0x00, 0x10, 0x04, 'a', 'b', 'c', 0x00},
        {0x00, 0x14, 0x02, 'x', 0x00},
        {0x00, 0x16, 0x03, 'y', 'z', 0x00},
        {0x00, 0xF0, 0x03, 0x00, 'b', 0x00},
        {0x00, 0x02, 0x0A},
        kMagic,
        {0x00, 0x00},
        {0x00, 0x0C, 0x04, 0x00, 0x01, 0x23, 0x45},
        {0x00, 0x0C, 0x04, 0x00, 0x00, 0x00, 0x05},
        {0x01, 0x00, 0x80, 0xC8},
        Bytes(200, 0x55),
        kEnd,
    });
    EXPECT_EQ(writer.write_to_bytes(), expected);
}

TEST(ZBOFStreamWriterTest, CompressionIsKeptOnlyWhenTheBytesShrink)
{
    const Bytes zeros(1000, 0);
    // Too short to gain from compression: the zlib header and checksum alone add six bytes to
    // whatever the noise takes.
    const Bytes random10 = noise(10, 7);
    ScriptWriter writer;
    writer.contents = [&](ScriptWriter& w) {
        w.record(300, zeros, true, false);
        w.record(301, random10, true, false);
    };
    const Bytes out = writer.write_to_bytes();

    // Type 300 with the compressed bit, a one-byte length, the inflated size
    // 1000 as a two-byte PackedInt (83 E8), then a level-9 zlib stream.
    const Bytes packed_zeros = zlib9(zeros);
    // Makes sure that the length fits the one-byte form used in the expected bytes below; the 2 is
    // the size field in front of the zlib data.
    ASSERT_LT(packed_zeros.size() + 2, 0x80u);
    // 81 2C is 300 with bit 15 set. The second packet asked for compression too, but has 01 2D
    // (301 with no flag), its own length of 10 and no size field, so a reader takes it as it
    // stands.
    const Bytes expected = cat({
        head(),
        {0x81, 0x2C, static_cast<uint8_t>(packed_zeros.size() + 2), 0x83, 0xE8},
        packed_zeros,
        {0x01, 0x2D, 0x0A},
        random10,
        kEnd,
    });
    EXPECT_EQ(out, expected);
}

TEST(ZBOFStreamWriterTest, LargePayloadsKeepTheFrameAndReadBack)
{
    // Large enough to be compressed in blocks; a mask-like payload (flat
    // runs, soft edges) and one that does not shrink at all, both scrambled
    // in one and plain in the other stream.
    Bytes mask(3 * 1024 * 1024 + 4321);
    for (size_t i = 0; i < mask.size(); ++i) {
        // Rows of 3000 bytes: 1000 of 0, a ramp from 0 to 254, then 255 to the end. At x = 1100
        // the value is 100.
        const size_t x = i % 3000;
        mask[i] = x < 1000 ? 0 : x < 1255 ? static_cast<uint8_t>(x - 1000) : 255;
    }
    const Bytes random = noise(2 * 1024 * 1024 + 17, 11);
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled);
        ScriptWriter writer;
        writer.contents = [&](ScriptWriter& w) {
            if (scrambled)
                w.start_scrambling(77);
            w.record(300, mask, true, scrambled);
            w.record(301, random, true, scrambled);
        };
        const Bytes out = writer.write_to_bytes();
        // Only the plain stream is taken apart byte by byte; for the scrambled one the read-back
        // below is the check.
        if (!scrambled) {
            // Flags with the compressed bit, the four-byte length of what
            // follows, the inflated size, then one zlib stream of level 9.
            size_t at = head().size();
            // A PackedInt at at, which it steps over.
            const auto packed = [&] {
                const int n = packed_int_size_from_first_byte(out[at]);
                // Removes the bits that announce the size: one in the one-byte form, two in the
                // others. For 83 E8 that leaves 3, and 3 * 256 + 0xE8 = 1000.
                uint32_t value = out[at] & (n == 1 ? 0x7Fu : 0x3Fu);
                for (int i = 1; i < n; ++i)
                    value = (value << 8) | out[at + size_t(i)];
                at += size_t(n);
                return value;
            };
            ASSERT_EQ(out[at], 0x81);
            ASSERT_EQ(out[at + 1], 0x2C);
            at += 2;
            const uint32_t length = packed();
            // The length covers the size field and the zlib data, so the end is fixed here, before
            // the next call of packed moves at on.
            const size_t end = at + length;
            // This check also steps over the size field; the slice taken below would start too
            // early without it.
            EXPECT_EQ(packed(), mask.size());
            ASSERT_LE(end, out.size());
            const Bytes stream(out.begin() + long(at), out.begin() + long(end));
            EXPECT_EQ(stream[0], 0x78);
            EXPECT_EQ(stream[1], 0xDA);
            EXPECT_EQ(inflate_all(stream, mask.size()), mask);
            // The noise does not shrink: it follows as it is (type 301,
            // no compressed bit).
            EXPECT_EQ(out[end], 0x01);
            EXPECT_EQ(out[end + 1], 0x2D);
        }
        RecordingReader reader;
        ASSERT_EQ(reader.read_bytes(out), 0);
        ASSERT_EQ(reader.payloads.size(), 2u);
        EXPECT_TRUE(reader.payloads[0] == mask);
        EXPECT_TRUE(reader.payloads[1] == random);
    }
}

TEST(ZBOFStreamWriterTest, ScrambledBytesFollowOneKeystreamAcrossPackets)
{
    const int seed = 777;
    const Bytes first = patterned(40);
    const Bytes plain = {1, 2, 3};
    const Bytes zeros(2000, 0);
    ScriptWriter writer;
    writer.contents = [&](ScriptWriter& w) {
        w.start_scrambling(seed);
        w.record(256, first, false, true);
        w.record(257, plain, false, false);  // does not advance the keystream
        w.record(258, zeros, true, true);
        w.write_text16_packet("hi", true);
    };
    const Bytes out = writer.write_to_bytes();

    size_t at = head().size();
    // 777 is 0x0309, here as four bytes after type 12 and length 4.
    const Bytes seed_packet = {0x00, 0x0C, 0x04, 0x00, 0x00, 0x03, 0x09};
    ASSERT_EQ(Bytes(out.begin() + at, out.begin() + at + 7), seed_packet);
    at += 7;

    // Scrambled only: every payload byte.
    ASSERT_EQ(Bytes(out.begin() + at, out.begin() + at + 3), (Bytes{0x41, 0x00, 40}));
    at += 3;
    // Long enough for all scrambled bytes of this stream: the 40 of the first record, fewer than
    // 128 of compressed data and 3 of the text.
    const Bytes key = keystream(seed, 40 + 4000);
    EXPECT_EQ(xored(Bytes(out.begin() + at, out.begin() + at + 40), key), first);
    at += 40;

    // Flags, length and payload are all as given. If this packet had drawn on the keystream, the
    // checks of the following ones would fail.
    ASSERT_EQ(Bytes(out.begin() + at, out.begin() + at + 6), (Bytes{0x01, 0x01, 0x03, 1, 2, 3}));
    at += 6;

    // Compressed and scrambled: the inflated size stays plain, only the
    // compressed bytes are XORed, with the keystream running on.
    ASSERT_EQ(out[at], 0xC1);
    ASSERT_EQ(out[at + 1], 0x02);
    const int length = out[at + 2];
    ASSERT_LT(length, 0x80);
    ASSERT_EQ(out[at + 3], 0x87);  // 2000 = 0x07D0 as 87 D0
    ASSERT_EQ(out[at + 4], 0xD0);
    at += 5;
    // Without the two size bytes, which are part of the length but are not scrambled.
    const size_t c = static_cast<size_t>(length - 2);
    // The keystream goes on at byte 40, right after the first record, as if the plain packet were
    // not there.
    const Bytes unscrambled =
        xored(Bytes(out.begin() + at, out.begin() + at + c), Bytes(key.begin() + 40, key.end()));
    EXPECT_EQ(inflate_all(unscrambled, 2000), zeros);
    at += c;

    // A scrambled text packet: flags 0x4010.
    ASSERT_EQ(Bytes(out.begin() + at, out.begin() + at + 3), (Bytes{0x40, 0x10, 0x03}));
    at += 3;
    // Starts at 40 + c: only scrambled bytes count, so neither the plain packet nor the two size
    // bytes move it.
    const Bytes text_key(key.begin() + 40 + static_cast<long>(c), key.begin() + 40 + static_cast<long>(c) + 3);
    EXPECT_EQ(xored(Bytes(out.begin() + at, out.begin() + at + 3), text_key), (Bytes{'h', 'i', 0}));
    at += 3;
    EXPECT_EQ(Bytes(out.begin() + at, out.end()), kEnd);
}

TEST(ZBOFStreamWriterTest, ScramblingWithoutSeedIsReportedAndStopsTheReader)
{
    RecordingErrorOutput errors;
    ScriptWriter writer;
    // scramble is asked for, but start_scrambling was not called.
    writer.contents = [](ScriptWriter& w) { w.record(256, {9, 8, 7}, false, true); };
    const Bytes out = writer.write_to_bytes();
    // Bit 14 set, bytes as they were.
    EXPECT_EQ(out, cat({head(), {0x41, 0x00, 0x03, 9, 8, 7}, kEnd}));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.last_message(), QString("No scrambler to scramble packet."));
    EXPECT_EQ(errors.reports()[0].source_file, "ZBOFStreamWriter");
    EXPECT_EQ(errors.reports()[0].line, 313);

    RecordingReader reader;
    // The scrambled flag is in the stream, so a reader has to refuse the packet for want of a
    // seed, although its bytes are in fact plain.
    EXPECT_EQ(reader.read_bytes(out), zbof::result_no_seed);
    EXPECT_TRUE(reader.events.empty());
}

TEST(ZBOFStreamWriterTest, PacketsOutsideAStreamAreDroppedNotCrashed)
{
    RecordingErrorOutput errors;
    ScriptWriter writer;
    // No write_stream is running, yet begin_packet must still return a stream that can be written
    // to.
    writer.begin_packet(256).write_uint8(1);
    EXPECT_EQ(writer.end_packet(false, false), 0);
    writer.write_end_packet();
    EXPECT_EQ(errors.count(), 2);

    // The writer is still usable for a real stream afterwards, and the
    // dropped payload does not leak into the next packet.
    errors.clear();
    writer.contents = [](ScriptWriter& w) { w.record(256, {4}, false, false); };
    // The payload holds the 4 alone; the 1 from the dropped packet would make it two bytes long.
    EXPECT_EQ(writer.write_to_bytes(), cat({head(), {0x01, 0x00, 0x01, 4}, kEnd}));
    EXPECT_EQ(errors.count(), 0);
}

// --- Round trips -----------------------------------------------------------

namespace {

struct PayloadForm {
    const char* name;
    bool compress;
    bool scramble;
};

// All four combinations of the two flags; the round-trip tests below run through them.
const PayloadForm kForms[] = {
    {"plain", false, false},
    {"compressed", true, false},
    {"scrambled", false, true},
    {"compressed+scrambled", true, true},
};

// A stream with every kind of packet, its records in the given form.
struct Sample {
    // What the writer produced, next to what a reader has to report for it. The expected events
    // are put together from the input records, so the reader is not measured against itself.
    Bytes stream;
    std::vector<std::string> events;  // as read_stream reports them
    std::vector<Bytes> payloads;
};

// Writes the sample stream of the form to the stream given.
void write_sample(const PayloadForm& form, const std::vector<Bytes>& records, ZWStream& out)
{
    ScriptWriter writer;
    writer.contents = [&](ScriptWriter& w) {
        w.write_header_packet();
        // The seed has to come before the first scrambled packet, since a reader refuses one that
        // it has no seed for.
        if (form.scramble)
            w.start_scrambling(20240611);
        w.write_text16_packet("net", form.scramble);
        w.write_text18_packet("eighteen", form.scramble);
        // Left plain in all forms, so that scrambled packets stand on both sides of it and the
        // keystream has to carry on across the gap.
        w.write_text20_packet("twenty", false);
        w.write_text22_packet("twenty-two", form.scramble);
        w.write_pair_packet("key", "", form.scramble);
        w.record(100, Bytes(7, 0xEE), false, false);  // skipped by readers
        // Records get the types 256, 257 and so on, in the order given, which is how the events
        // below number them.
        int type = 256;
        for (const Bytes& r : records)
            w.record(type++, r, form.compress, form.scramble);
    };
    EXPECT_EQ(writer.write_stream(out), 0);
}

Sample make_sample(const PayloadForm& form, const std::vector<Bytes>& records)
{
    Sample s;
    ZData out;
    ZWMemory stream(out);
    write_sample(form, records, stream);
    EXPECT_TRUE(stream.is_good());
    s.stream = to_bytes(out);
    // The header, seed and type 100 packets raise no event. The pair's empty second text leaves
    // nothing after the bar.
    s.events = {"text16 net", "text18 eighteen", "text20 twenty", "text22 twenty-two", "pair key|"};
    int type = 256;
    for (const Bytes& r : records)
        s.events.push_back("record " + std::to_string(type++) + " " + std::to_string(r.size()));
    s.events.push_back("end");
    s.events.push_back("finished");
    s.payloads = records;
    return s;
}

std::vector<Bytes> small_records()
{
    // Includes an empty payload and a single byte; 127 and 128 lie on either side of the step from
    // a one-byte to a two-byte length.
    return {Bytes(), Bytes{42}, patterned(127), noise(128, 1), patterned(1000), noise(300, 2)};
}

std::vector<Bytes> big_records()
{
    // 16383 and 16384 lie on either side of the step from a two-byte to a four-byte length. Of the
    // four payloads, the two of noise stay as they are even when compression is asked for.
    return {patterned(300000), noise(70000, 5), Bytes(16384, 0), noise(16383, 6)};
}

} // namespace

TEST(ZBOFStreamReaderTest, ReadStreamRoundTripsEveryPayloadForm)
{
    for (const PayloadForm& form : kForms) {
        for (const auto& records : {small_records(), big_records()}) {
            const Sample s = make_sample(form, records);
            RecordingReader reader;
            EXPECT_EQ(reader.read_bytes(s.stream), 0) << form.name;
            EXPECT_EQ(reader.events, s.events) << form.name;
            EXPECT_TRUE(reader.payloads == s.payloads) << form.name;
            // The scrambler comes into being with the seed packet, which only the scrambled forms
            // contain.
            EXPECT_EQ(reader.has_scrambler(), form.scramble) << form.name;
            EXPECT_EQ(reader.inq_version(), 0);
            EXPECT_EQ(to_bytes(reader.inq_read_magic()), kMagic);
        }
    }
}

TEST(ZBOFStreamReaderTest, FeedInPiecesReachesTheSameCallsAsReadStream)
{
    // Single bytes split every field of every packet, and the mixed sizes let packet borders fall
    // at changing places within a piece. A million exceeds the whole stream, so everything arrives
    // in one call.
    const std::vector<std::vector<size_t>> small_pieces = {{1}, {2, 5, 1, 13}, {3}, {1000000}};
    const std::vector<std::vector<size_t>> big_pieces = {{4093}, {1, 65536, 7, 30000}, {1000000}};
    for (const PayloadForm& form : kForms) {
        const Sample small = make_sample(form, small_records());
        for (const auto& pieces : small_pieces) {
            RecordingReader reader;
            EXPECT_EQ(reader.feed_in_pieces(small.stream, pieces), 0) << form.name;
            // feed does not call on_finished, so that event is taken off the expected list.
            EXPECT_EQ(reader.events, without_finished(small.events)) << form.name << " " << pieces[0];
            EXPECT_TRUE(reader.payloads == small.payloads) << form.name;
            EXPECT_TRUE(reader.is_ended());
            // Nothing may be left waiting once the end packet has been handled.
            EXPECT_EQ(reader.inq_pending_size(), 0);
        }
        const Sample big = make_sample(form, big_records());
        // A copy for each form, because the slow single-byte run is added only for the compressed
        // ones.
        std::vector<std::vector<size_t>> pieces_of_big = big_pieces;
        // Byte by byte through the compressed streams (tens of kilobytes):
        // a reader that copied what it keeps on every call would crawl.
        if (form.compress)
            pieces_of_big.push_back({1});
        for (const auto& pieces : pieces_of_big) {
            RecordingReader reader;
            EXPECT_EQ(reader.feed_in_pieces(big.stream, pieces), 0) << form.name;
            EXPECT_EQ(reader.events, without_finished(big.events)) << form.name;
            EXPECT_TRUE(reader.payloads == big.payloads) << form.name;
        }
    }
}

TEST(ZBOFStreamReaderTest, RoundTripThroughAFile)
{
    // Fuzzing runs seed their corpus from the streams written here.
    const QByteArray seed_dir = qgetenv("ORVENNA_ZBOF_SEED_DIR");
    QTemporaryDir temp;
    // Checked even when another directory is named, because temp is the fallback.
    ASSERT_TRUE(temp.isValid());
    const QString dir = seed_dir.isEmpty() ? temp.path() : QString::fromLocal8Bit(seed_dir);
    // Numbers the files stream-0 to stream-7, for four forms with two sets of records each, so
    // none overwrites another.
    int index = 0;
    for (const PayloadForm& form : kForms) {
        for (const auto& records : {small_records(), big_records()}) {
            const Sample s = make_sample(form, records);
            const ZFilePath path = ZFilePath::from_native_path(
                QDir(dir).filePath(QString("stream-%1.bof").arg(index++)).toStdString());
            {
                // In a block of its own, so that the file is closed before it is opened again for
                // reading.
                ZWFile file;
                ASSERT_TRUE(file.open(path));
                write_sample(form, records, file);
                file.close(true);
                EXPECT_TRUE(file.is_good());
            }
            ZData written;
            read_file_into_data(path, written);
            // The same sample written to memory gave s.stream, so the writer's output must not
            // depend on the kind of target.
            EXPECT_EQ(to_bytes(written), s.stream) << form.name;
            ZRFile file;
            ASSERT_TRUE(file.open(path));
            RecordingReader reader;
            EXPECT_EQ(reader.read_stream(file, true), 0) << form.name;
            EXPECT_EQ(reader.events, s.events) << form.name;
            EXPECT_TRUE(reader.payloads == s.payloads) << form.name;
            file.close();
        }
    }
}

TEST(ZBOFStreamReaderTest, OnlyVersionZeroIsReadFromTheHeadAndHeaderPackets)
{
    // A header packet of version 0 is read; its magic is not compared.
    RecordingReader reader;
    // Type 2 with length 10: eight bytes that are no magic at all, then version 0.
    const Bytes good = cat({head(), {0x00, 0x02, 0x0A}, Bytes(8, 'q'), {0x00, 0x00}, kEnd});
    EXPECT_EQ(reader.read_bytes(good), 0);
    EXPECT_EQ(reader.inq_version(), 0);
    EXPECT_EQ(reader.events, (std::vector<std::string>{"end", "finished"}));
    // read_stream's own end path does not set the ended flag; feed's does.
    EXPECT_FALSE(reader.is_ended());

    // Any other version is a layout this reader does not know: refused
    // before a packet of it is handed on, by read_stream and by feed alike.
    const Bytes record = {0x01, 0x00, 0x01, 0x2A};
    // 0x0102 has two different bytes and 0xFFFF has the sign bit set, so the check is not limited
    // to small numbers.
    for (const uint16_t version : {uint16_t(1), uint16_t(7), uint16_t(0x0102), uint16_t(0xFFFF)}) {
        const uint8_t hi = static_cast<uint8_t>(version >> 8);
        const uint8_t lo = static_cast<uint8_t>(version & 0xFF);
        // First place for a wrong version: the head itself. The record behind it is valid and
        // would raise an event if the reader went on.
        RecordingReader head_reader;
        EXPECT_EQ(head_reader.read_bytes(cat({kMagic, {hi, lo}, record, kEnd})), zbof::result_bad_version) << version;
        EXPECT_TRUE(head_reader.events.empty()) << version;

        // Second place: the head is good, and the header packet inside the stream brings the other
        // version.
        RecordingReader header_reader;
        EXPECT_EQ(header_reader.read_bytes(cat({head(), {0x00, 0x02, 0x0A}, kMagic, {hi, lo}, record, kEnd})),
                  zbof::result_bad_version)
            << version;
        EXPECT_TRUE(header_reader.events.empty()) << version;

        RecordingReader fed;
        EXPECT_EQ(fed.feed(to_data(cat({kMagic, {hi, lo}, record}))), zbof::result_bad_version) << version;
        // A head that was refused must not count as read.
        EXPECT_FALSE(fed.is_header_read()) << version;
        EXPECT_TRUE(fed.events.empty()) << version;
    }
}

TEST(ZBOFStreamReaderTest, OtherMagicIsAcceptedOnlyWhenNotChecked)
{
    // Only the magic differs; the version and the end packet are valid, so the unchecked reading
    // can reach 0.
    const Bytes stream = cat({Bytes{'!', '#', 'O', 'V', 'P', ' ', '\n', 0}, {0, 0}, kEnd});
    RecordingReader checked;
    EXPECT_EQ(checked.read_bytes(stream), zbof::result_bad_magic);
    EXPECT_TRUE(checked.events.empty());
    RecordingReader unchecked;
    EXPECT_EQ(unchecked.read_bytes(stream, false), 0);
    EXPECT_EQ(unchecked.events, (std::vector<std::string>{"end", "finished"}));
}

TEST(ZBOFStreamReaderTest, UnknownPacketsAndDeclinedRecordsAreSkipped)
{
    const Bytes stream = cat({
        head(),
        {0x00, 0x64, 0x07}, Bytes(7, 0xAB),               // type 100, 7 bytes
        {0x01, 0x2C, 0x05}, {1, 2, 3, 4, 5},              // record 300, declined after 2 bytes
        {0x01, 0x2D, 0x04}, {6, 7, 8, 9},                 // record 301, declined untouched
        {0x00, 0x10, 0x02, 'k', 0x00},
        kEnd,
    });
    // Both ways of reading must step over the same packets; feeding single bytes makes each of
    // them arrive in parts.
    for (bool incremental : {false, true}) {
        RecordingReader reader;
        // Two of five bytes are read, so the reader has to step over the other three, or it would
        // take 03 04 as the next packet's type.
        reader.declined[300] = {zbof::result_unhandled, 2};
        reader.declined[301] = {zbof::result_unhandled, 0};
        const int result = incremental ? reader.feed_in_pieces(stream, {1}) : reader.read_bytes(stream);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(without_finished(reader.events),
                  (std::vector<std::string>{"declined 300", "declined 301", "text16 k", "end"}));
    }

    // A format's own result codes are passed up unchanged.
    RecordingReader reader;
    // Not result_unhandled, so reading ends here and the text packet behind it is not reached.
    // Type 300 is not declined this time and is read normally.
    reader.declined[301] = {42, 0};
    EXPECT_EQ(reader.read_bytes(stream), 42);
}

TEST(ZBOFStreamReaderTest, ReaderThatMissesAScrambledPacketLosesTheKeystream)
{
    const Bytes a = patterned(50);
    const Bytes b = patterned(60);
    ScriptWriter writer;
    writer.contents = [&](ScriptWriter& w) {
        w.start_scrambling(99);
        w.record(256, a, false, true);
        w.record(257, b, false, true);
    };
    const Bytes full = writer.write_to_bytes();
    // Ten bytes of head plus the seed packet, which has three bytes in front of its four of seed.
    const size_t first_packet = head().size() + 7;
    Bytes cut = full;
    // Removes the first record whole, three bytes of framing and 50 of payload, so the framing of
    // what remains is intact.
    cut.erase(cut.begin() + static_cast<long>(first_packet), cut.begin() + static_cast<long>(first_packet + 3 + 50));

    RecordingReader whole;
    EXPECT_EQ(whole.read_bytes(full), 0);
    ASSERT_EQ(whole.payloads.size(), 2u);
    EXPECT_EQ(whole.payloads[1], b);

    RecordingReader missing;
    // Still 0, as an uncompressed payload carries no checksum. The second record was scrambled
    // from keystream byte 50 on, but this reader starts at byte 0, so its bytes come out wrong
    // without an error.
    EXPECT_EQ(missing.read_bytes(cut), 0);
    ASSERT_EQ(missing.payloads.size(), 1u);
    EXPECT_NE(missing.payloads[0], b);
}

// --- Damaged and crafted streams ------------------------------------------

namespace {

struct CorruptCase {
    const char* name;
    Bytes bytes;
    int result;
};

std::vector<CorruptCase> corrupt_cases()
{
    const Bytes zeros(1000, 0);
    const Bytes packed = zlib9(zeros);
    // A packet of type 256 with the compressed flag. The 2 is the size field, and the length must
    // fit one byte, so the body has to stay below 126 bytes. n_hi and n_lo claim the inflated
    // size: 83 E8 is 1000.
    const auto compressed_packet = [&](uint8_t n_hi, uint8_t n_lo, const Bytes& body) {
        return cat({{0x81, 0x00, static_cast<uint8_t>(body.size() + 2), n_hi, n_lo}, body});
    };
    const Bytes seed = {0x00, 0x0C, 0x04, 0x00, 0x00, 0x00, 0x07};
    Bytes cut_packet = compressed_packet(0x83, 0xE8, packed);
    // Takes the last four bytes, the zlib checksum, but leaves the length as it was, so the packet
    // promises more than follows.
    cut_packet.resize(cut_packet.size() - 4);
    // Two kinds of damage recur: result_short_input where the data ends before something it
    // announced, and result_corrupt where the bytes are there but contradict each other. In the
    // case of an inflated size beyond the data, length 14 is four size bytes and ten of data that
    // claim 1073741823 bytes, far more than deflate can get out of ten.
    return {
        {"empty input", {}, zbof::result_empty_input},
        {"truncated magic", Bytes(kMagic.begin(), kMagic.begin() + 5), zbof::result_short_input},
        {"magic without version", kMagic, zbof::result_short_input},
        {"wrong magic", cat({{'!', '#', 'K', 'Y', ' ', ' ', '\n', 0}, {0, 0}, kEnd}), zbof::result_bad_magic},
        {"no end packet", head(), zbof::result_short_input},
        {"truncated end packet", cat({head(), {0x00, 0x00}}), zbof::result_short_input},
        {"end packet with a length", cat({head(), {0x00, 0x00, 0x01, 0x00}}), zbof::result_corrupt},
        {"packet length cut short", cat({head(), {0x01, 0x00, 0xC0, 0x00}}), zbof::result_short_input},
        {"header packet of 9 bytes", cat({head(), {0x00, 0x02, 0x09}, Bytes(9, 1), kEnd}),
         zbof::result_bad_length},
        {"seed packet of 3 bytes", cat({head(), {0x00, 0x0C, 0x03, 0, 0, 1}, kEnd}), zbof::result_bad_length},
        {"scrambled before any seed", cat({head(), {0x41, 0x00, 0x01, 0xAA}, kEnd}), zbof::result_no_seed},
        {"compressed length 0", cat({head(), {0x81, 0x00, 0x00}, kEnd}), zbof::result_corrupt},
        {"compressed length shorter than its size field",
         cat({head(), {0x81, 0x00, 0x01, 0x83, 0xE8}, kEnd}), zbof::result_corrupt},
        {"compressed length shorter than a 4-byte size field",
         cat({head(), {0x81, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}, kEnd}), zbof::result_corrupt},
        {"inflated size beyond what the data can give",
         cat({head(), {0x81, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(10, 0x78), kEnd}), zbof::result_corrupt},
        {"compressed payload that is not zlib", cat({head(), compressed_packet(0x83, 0xE8, noise(40, 9)), kEnd}),
         zbof::result_corrupt},
        {"inflated size one short", cat({head(), compressed_packet(0x83, 0xE7, packed), kEnd}),
         zbof::result_corrupt},
        {"inflated size one long", cat({head(), compressed_packet(0x83, 0xE9, packed), kEnd}),
         zbof::result_corrupt},
        {"compressed data cut short", cat({head(), cut_packet}), zbof::result_short_input},
        {"scrambled length beyond the data",
         cat({head(), seed, {0x41, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(20, 1)}), zbof::result_short_input},
        {"compressed length beyond the data",
         cat({head(), {0x81, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x83, 0xE8}, packed}), zbof::result_short_input},
        {"unknown packet beyond the data", cat({head(), {0x00, 0x64, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(30, 2)}),
         zbof::result_short_input},
        // Texts fill exactly their declared length.
        {"text without its zero byte", cat({head(), {0x00, 0x10, 0x03, 'a', 'b', 'c'}, kEnd}),
         zbof::result_corrupt},
        {"text shorter than its length", cat({head(), {0x00, 0x10, 0x05, 'a', 0x00, 0x00, 0x00, 0x00}, kEnd}),
         zbof::result_corrupt},
        {"text of length 0", cat({head(), {0x00, 0x12, 0x00}, kEnd}), zbof::result_corrupt},
        {"text beyond the data", cat({head(), {0x00, 0x10, 0x05, 'a', 'b', 0x00}}), zbof::result_short_input},
        {"pair with one text", cat({head(), {0x00, 0xF0, 0x03, 'a', 'b', 0x00}, kEnd}), zbof::result_corrupt},
        {"pair with a third text", cat({head(), {0x00, 0xF0, 0x04, 'a', 0x00, 0x00, 0x00}, kEnd}),
         zbof::result_corrupt},
        {"compressed end packet",
         cat({head(), {0x80, 0x00, static_cast<uint8_t>(zlib9({}).size() + 1), 0x00}, zlib9({}), kEnd}),
         zbof::result_corrupt},
        {"compressed data with a byte behind the zlib stream",
         cat({head(), {0x81, 0x00, static_cast<uint8_t>(packed.size() + 3), 0x83, 0xE8}, packed, {0x00}, kEnd}),
         zbof::result_corrupt},
    };
}

} // namespace

TEST(ZBOFStreamReaderTest, DamagedStreamsGiveTheirResultCodes)
{
    for (const CorruptCase& c : corrupt_cases()) {
        RecordingReader reader;
        EXPECT_EQ(reader.read_bytes(c.bytes), c.result) << c.name;
        // Nothing after the damage is reported as if it were good.
        EXPECT_TRUE(reader.events.empty() || c.result == 0) << c.name;
    }
}

TEST(ZBOFStreamReaderTest, CompressedPacketsKeepToTheStreamsInflateBudget)
{
    // Zeros deflate about a thousandfold, the most deflate gives.
    const Bytes zeros(200000, 0);
    const Bytes packed = zlib9(zeros);
    // The packed data is thus below 1000 bytes, which the ratios in the table below rest on.
    ASSERT_LT(packed.size() * 200, zeros.size());
    // 0x8100 is type 256 with the compressed flag. The length adds the size field to the data; for
    // 200000, which is above 16383, that field takes four bytes.
    const auto packet = [](const Bytes& compressed, uint32_t n) {
        ZData bytes;
        ZWMemory out(bytes);
        out.write_uint16(0x8100);
        out.write_packed_int(static_cast<int32_t>(packed_int_size(static_cast<int>(n)) + compressed.size()));
        out.write_packed_int(static_cast<int32_t>(n));
        out.write(compressed.data(), static_cast<int>(compressed.size()));
        return to_bytes(bytes);
    };
    const Bytes one = packet(packed, 200000);
    // A stream passes if it keeps to either limit. With 300000 and 4, the first packet fits, but
    // the second brings the total to 400000, and four times the few hundred packed bytes is far
    // less. With 1000 and 64, one packet is already too much: 64 times fewer than 1000 bytes stays
    // below 64000.
    const struct {
        const char* what;
        // -1 leaves the reader's own budget in place.
        int64_t allowance;
        int64_t ratio;
        Bytes stream;
        int result;
    } cases[] = {
        {"within the default budget", -1, -1, cat({head(), one, one, kEnd}), 0},
        {"within the allowance", 400000, 4, cat({head(), one, one, kEnd}), 0},
        {"the second packet beyond the allowance", 300000, 4, cat({head(), one, one, kEnd}), zbof::result_corrupt},
        {"beyond the allowance but within the ratio", 1000, 1000, cat({head(), one, one, kEnd}), 0},
        {"beyond both", 1000, 64, cat({head(), one, kEnd}), zbof::result_corrupt},
    };
    for (const auto& c : cases) {
        RecordingReader reader;
        if (c.allowance >= 0)
            reader.set_inflate_budget(c.allowance, c.ratio);
        EXPECT_EQ(reader.read_bytes(c.stream), c.result) << c.what;
        // All accepted streams hold the packet twice, hence two payloads of zeros.
        if (c.result == 0)
            EXPECT_EQ(reader.payloads, std::vector<Bytes>(2, zeros)) << c.what;
    }
}

TEST(ZBOFStreamReaderTest, ThousandfoldClaimBeyondTheDefaultAllowanceIsRefusedBeforeAllocation)
{
    // 300 MB of zeros deflate to some 300 KB, within deflate's own ratio,
    // but beyond what a stream this small may inflate to.
    const Bytes filler = deflated_zeros(300000000);
    // At least 750 bytes come out of each byte here, which deflate can really do, so the claim is
    // true and only the budget can refuse it.
    ASSERT_LT(filler.size(), 400000u);
    ZData bytes;
    ZWMemory out(bytes);
    out.write(head().data(), static_cast<int>(head().size()));
    out.write_uint16(0x8100);
    // The 4 is the size field: 300000000 is above 16383 and needs the four-byte form.
    out.write_packed_int(static_cast<int32_t>(4 + filler.size()));
    out.write_packed_int(300000000);
    out.write(filler.data(), static_cast<int>(filler.size()));
    out.write(kEnd.data(), static_cast<int>(kEnd.size()));
    int result = 0;
    const long growth = peak_growth_kib([&] {
        RecordingReader reader;
        result = reader.read_bytes(to_bytes(bytes));
    });
    EXPECT_EQ(result, zbof::result_corrupt);
    // 32 MiB, against the roughly 293000 KiB that the inflated payload would take. The reader's
    // copy of the input is part of the measurement, but adds only a few hundred KiB.
    EXPECT_LT(growth, 32 * 1024);
}

TEST(ZBOFStreamReaderTest, FeedWaitsForPacketsThatHaveNotArrived)
{
    RecordingReader reader;
    // Six of the ten head bytes. For feed this is no error but a reason to wait, unlike
    // read_stream, which gives result_short_input for a head cut short.
    EXPECT_EQ(reader.feed(to_data(Bytes(kMagic.begin(), kMagic.begin() + 6))), 0);
    EXPECT_FALSE(reader.is_header_read());
    EXPECT_EQ(reader.inq_pending_size(), 6);

    // The rest of the head and the start of a packet that claims a huge length.
    EXPECT_EQ(reader.feed(to_data(cat({{kMagic[6], kMagic[7], 0, 0}, {0x00, 0x64, 0xFF, 0xFF}}))), 0);
    EXPECT_TRUE(reader.is_header_read());
    EXPECT_EQ(reader.inq_pending_size(), 4);
    EXPECT_EQ(reader.feed(to_data({0xFF, 0xFF, 1, 2, 3})), 0);
    // Two bytes of type, four of length and three of payload; the length claims 1073741823, so the
    // packet stays incomplete.
    EXPECT_EQ(reader.inq_pending_size(), 9);
    EXPECT_TRUE(reader.events.empty());
}

TEST(ZBOFStreamReaderTest, FeedRejectsWrongMagic)
{
    RecordingReader reader;
    // All ten bytes of the head are given, so the magic can be judged at once; only its first byte
    // is wrong.
    EXPECT_EQ(reader.feed(to_data(cat({{'X', '#', 'K', 'X', ' ', ' ', '\n', 0}, {0, 0}}))), zbof::result_bad_magic);
    EXPECT_FALSE(reader.is_header_read());
}

TEST(ZBOFStreamReaderTest, FeedKeepsNothingOfACallThatLeftThePayloadOutOfStep)
{
    // Damage to the framing itself, after which the start of the next packet is not known. For an
    // end packet with a length, feed answers result_bad_length where read_stream gives
    // result_corrupt.
    const struct {
        const char* name;
        Bytes packet;
        int result;
    } cases[] = {
        {"header packet of 9 bytes", cat({{0x00, 0x02, 0x09}, Bytes(9, 1)}), zbof::result_bad_length},
        {"end packet with a length", {0x00, 0x00, 0x01, 0x00}, zbof::result_bad_length},
        {"compressed length shorter than its size field", {0x81, 0x00, 0x01, 0x83, 0xE8}, zbof::result_corrupt},
    };
    for (const auto& c : cases) {
        RecordingReader reader;
        ASSERT_EQ(reader.feed(to_data(head())), 0);
        // Only the type of a text packet, which has to wait for its length.
        ASSERT_EQ(reader.feed(to_data({0x00, 0x10})), 0);
        ASSERT_EQ(reader.inq_pending_size(), 2);
        // The two pending bytes make a text packet with what follows.
        EXPECT_EQ(reader.feed(to_data(cat({{0x03, 'o', 'k', 0x00}, c.packet}))), c.result) << c.name;
        // The count from before the failed call: neither the text packet it completed nor the bad
        // packet changes what is pending.
        EXPECT_EQ(reader.inq_pending_size(), 2) << c.name;
    }
}

TEST(ZBOFStreamReaderTest, FeedCarriesOnPastDamagedPayloadsItCanStepOver)
{
    // Both damaged packets have a sound length, so the next packet can be found: 81 01 is type 257
    // compressed, and its length 6 is two size bytes plus four of noise.
    const Bytes stream = cat({
        head(),
        {0x41, 0x00, 0x02, 0xAA, 0xBB},                          // scrambled, no seed yet
        {0x81, 0x01, 0x06, 0x83, 0xE8}, noise(4, 11),           // does not inflate
        {0x00, 0x10, 0x03, 'o', 'k', 0x00},
        kEnd,
    });
    RecordingReader reader;
    // The code of the second damaged packet; the first one alone would give result_no_seed. Unlike
    // read_stream, which stops at the first, feed handles the rest of the piece before it answers.
    EXPECT_EQ(reader.feed(to_data(stream)), zbof::result_corrupt);
    EXPECT_EQ(reader.events, (std::vector<std::string>{"text16 ok", "end"}));
    EXPECT_TRUE(reader.is_ended());
    // The damaged packets were stepped over as a whole, so none of their bytes remain.
    EXPECT_EQ(reader.inq_pending_size(), 0);
}
