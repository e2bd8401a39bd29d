// Reading packet streams: the stream head, packets with compressed or
// scrambled payloads, the standard packet types, and incremental parsing of
// streams that arrive in pieces.
#include "foundation/packets/ZBOFStreamReader.h"

#include "foundation/packets/ZBOFPacket.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/system/ZRandom.h"
#include "foundation/text/ZString.h"

#include <algorithm>
#include <cstring>

ZBOFStreamReader::ZBOFStreamReader()
    : magic(new ZData(zbof::magic_size)), inflate_allowance(zbof::default_inflate_allowance),
      inflate_ratio(zbof::default_inflate_ratio)
{
}

ZBOFStreamReader::~ZBOFStreamReader()
{
    delete pending;
    delete magic;
    delete scrambler;
}

void ZBOFStreamReader::on_end_packet() {}
void ZBOFStreamReader::on_finished() {}
void ZBOFStreamReader::on_text16(const ZString&) {}
void ZBOFStreamReader::on_text18(const ZString&) {}
void ZBOFStreamReader::on_text20(const ZString&) {}
void ZBOFStreamReader::on_text22(const ZString&) {}
void ZBOFStreamReader::on_text_pair(const ZString&, const ZString&) {}

int ZBOFStreamReader::inq_pending_size() const
{
    return pending ? pending->inq_size() : 0;
}

void ZBOFStreamReader::set_inflate_budget(int64_t allowance, int64_t ratio)
{
    inflate_allowance = std::max<int64_t>(0, allowance);
    inflate_ratio = std::max<int64_t>(0, ratio);
}

int ZBOFStreamReader::read_magic(ZRStream& stream, bool check_magic)
{
    if (magic->inq_size() != zbof::magic_size)
        magic->resize(zbof::magic_size);
    if (!stream.read_data(*magic))
        return zbof::result_short_input;
    if (check_magic && *magic != inq_magic())
        return zbof::result_bad_magic;
    uint16_t v = 0;
    if (!stream.read_uint16(v))
        return zbof::result_short_input;
    version = v;
    // A stream of another layout is not read as if it were this one.
    if (v != zbof::stream_version)
        return zbof::result_bad_version;
    return zbof::result_ok;
}

int ZBOFStreamReader::read_stream(ZRStream& stream, bool check_magic)
{
    if (stream.is_at_end())
        return zbof::result_empty_input;
    int result = read_magic(stream, check_magic);
    if (result != zbof::result_ok)
        return result;
    for (;;) {
        uint16_t flags = 0;
        if (!stream.read_uint16(flags))
            return zbof::result_short_input;
        int32_t length = 0;
        stream.read_packed_int(length);
        if (!stream.is_good())
            return zbof::result_short_input;
        if (flags != 0) {
            result = read_packet(stream, flags, length);
            if (result != zbof::result_ok)
                return result;
            continue;
        }
        if (length != 0)
            return zbof::result_corrupt;
        on_end_packet();
        on_finished();
        return zbof::result_ok;
    }
}

int ZBOFStreamReader::read_packet(ZRStream& stream, int flags, int length)
{
    if (length < 0)
        return zbof::result_corrupt;
    // An end packet is three zero bytes; one that comes compressed or
    // scrambled is damage, not the end of the stream.
    if ((flags & zbof::type_mask) == zbof::type_end && (flags & (zbof::flag_compressed | zbof::flag_scrambled)))
        return zbof::result_corrupt;

    if (flags & zbof::flag_compressed) {
        // The payload opens with the inflated size; a length that cannot even
        // hold that field would make the reader run into the next packet.
        const int first = stream.peek();
        if (first < 0)
            return zbof::result_short_input;
        const int field = packed_int_size_from_first_byte(first);
        if (length < field)
            return zbof::result_corrupt;
        int32_t n = 0;
        stream.read_packed_int(n);
        if (!stream.is_good())
            return zbof::result_short_input;
        // The field actually read is skipped, whatever form the writer chose.
        const int compressed_size = length - field;
        ZData compressed;
        if (!stream.read_data(compressed_size, compressed))
            return zbof::result_short_input;
        if (flags & zbof::flag_scrambled) {
            if (!scrambler)
                return zbof::result_no_seed;
            scrambler->scramble(compressed);
        }
        const int type = flags & ((flags & zbof::flag_scrambled) ? 0x3FFF : 0x7FFF);
        // Deflate cannot expand data beyond a fixed ratio: a larger declared
        // size is a damaged packet, refused before anything that large is
        // allocated.
        if (n < 0 || static_cast<int64_t>(n) >
                         static_cast<int64_t>(compressed_size) * zbof::max_inflate_ratio + zbof::max_inflate_slack)
            return zbof::result_corrupt;
        // A deflate bomb stays within the ratio above yet makes a few bytes
        // claim a thousand times as many: the stream as a whole keeps to
        // its inflate budget.
        compressed_total += compressed_size;
        inflated_total += n;
        if (inflated_total > std::max(inflate_allowance, compressed_total * inflate_ratio))
            return zbof::result_corrupt;
        ZData inflated;
        if (!zlib_uncompress_growing(compressed, n, inflated))
            return zbof::result_corrupt;
        ZRMemory payload(inflated);
        return dispatch_packet(payload, type, n);
    }

    if (flags & zbof::flag_scrambled) {
        // Grows as the bytes arrive: a length beyond the data fails as a
        // short input after reading what is there.
        ZData bytes;
        if (!stream.read_data(length, bytes))
            return zbof::result_short_input;
        if (!scrambler)
            return zbof::result_no_seed;
        scrambler->scramble(bytes);
        ZRMemory payload(bytes);
        return dispatch_packet(payload, flags & 0xBFFF, length);
    }

    return dispatch_packet(stream, flags, length);
}

int ZBOFStreamReader::dispatch_packet(ZRStream& stream, int type, int length)
{
    int result = zbof::result_unhandled;
    int64_t handled = 0;
    if (type >= zbof::type_first_record) {
        const int32_t start = stream.inq_consumed();
        result = read_record(stream, type, length);
        handled = std::max<int64_t>(0, static_cast<int64_t>(stream.inq_consumed()) - start);
        // Every packet is consumed by its declared length: a record that was
        // read past its end has taken bytes of the packets after it, and one
        // that was read as good without using all of it does not say what
        // its length says. Either way the stream is no longer what was
        // written. A format that declines a record after looking into it
        // only has the rest of the payload skipped.
        if (handled > length && stream.is_good())
            return zbof::result_corrupt;
        if (result == zbof::result_ok && handled != length)
            return zbof::result_corrupt;
    } else {
        switch (type) {
        case zbof::type_end:
            result = read_end_packet(stream, length);
            break;
        case zbof::type_header:
            result = read_header_packet(stream, length);
            break;
        case zbof::type_seed:
            result = read_seed_packet(stream, length);
            break;
        case zbof::type_text16:
        case zbof::type_text18:
        case zbof::type_text20:
        case zbof::type_text22:
            result = read_text_packet(stream, type, length);
            break;
        case zbof::type_text_pair:
            result = read_pair_packet(stream, length);
            break;
        default:
            break;
        }
    }
    if (result != zbof::result_unhandled)
        return result;
    const int64_t rest = static_cast<int64_t>(length) - handled;
    if (rest > 0 && !stream.skip(rest))
        return zbof::result_short_input;
    return zbof::result_ok;
}

int ZBOFStreamReader::read_end_packet(ZRStream&, int length)
{
    if (length != 0)
        return zbof::result_bad_length;
    ended = true;
    on_end_packet();
    return zbof::result_ok;
}

int ZBOFStreamReader::read_header_packet(ZRStream& stream, int length)
{
    if (length != zbof::header_payload_size)
        return zbof::result_bad_length;
    // The magic in a header packet is not compared: the stream head already was.
    uint8_t ignored[zbof::magic_size];
    uint16_t v = 0;
    if (!stream.read(ignored, zbof::magic_size) || !stream.read_uint16(v))
        return zbof::result_short_input;
    version = v;
    if (v != zbof::stream_version)
        return zbof::result_bad_version;
    return zbof::result_ok;
}

int ZBOFStreamReader::read_seed_packet(ZRStream& stream, int length)
{
    if (length != zbof::seed_payload_size)
        return zbof::result_bad_length;
    int32_t seed = 0;
    if (!stream.read_int32(seed))
        return zbof::result_short_input;
    ZRandom* next = new ZRandom(seed);
    delete scrambler;
    scrambler = next;
    return zbof::result_ok;
}

namespace {

// Reads a payload of zero-terminated texts that must fill exactly its
// declared length: the last byte ends the last text, and no text is missing
// or left over. Result 1 when the input ends early, 5 for any other shape.
int read_texts(ZRStream& stream, int length, ZString* texts, int n)
{
    if (length < n)
        return zbof::result_corrupt;
    ZData bytes;
    if (!stream.read_data(static_cast<int64_t>(length), bytes))
        return zbof::result_short_input;
    const char* data = reinterpret_cast<const char*>(bytes.inq_data());
    int start = 0;
    for (int k = 0; k < n; ++k) {
        const void* zero = std::memchr(data + start, 0, static_cast<size_t>(length - start));
        if (!zero)
            return zbof::result_corrupt;
        const int end = static_cast<int>(static_cast<const char*>(zero) - data);
        texts[k] = ZString(data + start, end - start);
        start = end + 1;
    }
    return start == length ? zbof::result_ok : zbof::result_corrupt;
}

} // namespace

int ZBOFStreamReader::read_text_packet(ZRStream& stream, int type, int length)
{
    ZString text;
    const int result = read_texts(stream, length, &text, 1);
    if (result != zbof::result_ok)
        return result;
    switch (type) {
    case zbof::type_text16:
        on_text16(text);
        break;
    case zbof::type_text18:
        on_text18(text);
        break;
    case zbof::type_text20:
        on_text20(text);
        break;
    case zbof::type_text22:
        on_text22(text);
        break;
    default:
        break;
    }
    return zbof::result_ok;
}

int ZBOFStreamReader::read_pair_packet(ZRStream& stream, int length)
{
    ZString texts[2];
    const int result = read_texts(stream, length, texts, 2);
    if (result != zbof::result_ok)
        return result;
    on_text_pair(texts[0], texts[1]);
    return zbof::result_ok;
}

int ZBOFStreamReader::feed(const ZData& bytes)
{
    ZRMemory in;
    if (pending)
        in.append_block(pending);
    in.append_block(&bytes);

    if (!header_read) {
        if (in.has_bytes(zbof::head_size)) {
            if (!in.read_data(*magic))
                return zbof::result_short_input;
            if (*magic != inq_magic())
                return zbof::result_bad_magic;
            uint16_t v = 0;
            if (!in.read_uint16(v))
                return zbof::result_short_input;
            version = v;
            if (v != zbof::stream_version)
                return zbof::result_bad_version;
            header_read = true;
        }
    }

    int last = zbof::result_ok;
    if (header_read) {
        while (in.has_bytes(zbof::end_packet_size)) {
            const ZRMemoryMark start = in.mark();
            uint16_t flags = 0;
            in.read_uint16(flags);
            const int first = in.peek();
            if (first < 0 || !in.has_bytes(packed_int_size_from_first_byte(first))) {
                in.restore(start);
                break;
            }
            int32_t length = 0;
            in.read_packed_int(length);
            if (!in.is_good() || length < 0 || !in.has_bytes(length)) {
                in.restore(start);
                break;
            }
            // The payload's end, counted in bytes so that it does not
            // depend on how the pieces fell into blocks.
            const int64_t expected_end = static_cast<int64_t>(in.inq_consumed()) + length;
            const int result = read_packet(in, flags, length);
            if (result != zbof::result_ok)
                last = result;
            // A handler that read more or less than its payload leaves the
            // stream out of step: nothing of this call is kept.
            if (!in.is_good() || in.inq_consumed() != expected_end)
                return last != zbof::result_ok ? last : zbof::result_bad_length;
        }
    }

    if (pending && in.inq_consumed() == 0) {
        // Nothing could be parsed yet: growing the kept bytes in place keeps
        // a stream that arrives in many small pieces from being copied over
        // and over.
        pending->append(bytes);
        return last;
    }
    ZData* rest = new ZData();
    in.take_rest(*rest);
    delete pending;
    pending = rest;
    return last;
}
