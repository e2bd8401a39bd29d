// PackedInt sizes and the zlib helpers of the packet stream.
#include "foundation/packets/ZBOFPacket.h"

#include "foundation/packets/ZDeflateBlocks.h"
#include "foundation/streams/ZData.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <zlib.h>

int packed_int_size(int value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    if (v < 0x80)
        return 1;
    if (v < 0x4000)
        return 2;
    if (v > zbof::packed_int_max) {
        // The place is the one the program has always reported for this check.
        if (report_program_error(ZWideString(u"PackedInt value out of range."), "zpackedint", 49))
            program_error_break();
    }
    return 4;
}

int64_t zlib_compress_bound(int64_t n)
{
    return 12 + static_cast<int64_t>(1.001 * static_cast<double>(n));
}

int zlib_compress_raw(void* target, int capacity, const void* source, int size)
{
    if (capacity < 0 || size < 0 || (size > 0 && !source) || (capacity > 0 && !target))
        return -1;
    if (size >= ZDeflateBlocks::min_blocked_size) {
        ZData blocked;
        if (!ZDeflateBlocks::compress(static_cast<const uint8_t*>(source), size, blocked) ||
            blocked.inq_size() > capacity)
            return -1;
        std::memcpy(target, blocked.inq_data(), size_t(blocked.inq_size()));
        return blocked.inq_size();
    }
    uLongf out = static_cast<uLongf>(capacity);
    const int rc = compress2(static_cast<Bytef*>(target), &out, static_cast<const Bytef*>(source),
                             static_cast<uLong>(size), 9);
    if (rc != Z_OK)
        return -1;
    return static_cast<int>(out);
}

bool zlib_compress_fitted(const ZData& source, ZData& target)
{
    if (source.inq_size() >= ZDeflateBlocks::min_blocked_size)
        return ZDeflateBlocks::compress(source.inq_data(), source.inq_size(), target);
    // zlib's own bound when it is larger than the format's, so that level 9
    // never fails for want of room.
    const int64_t bound = std::max<int64_t>(zlib_compress_bound(source.inq_size()),
                                            static_cast<int64_t>(compressBound(static_cast<uLong>(source.inq_size()))));
    if (bound > INT_MAX || !target.resize(static_cast<int>(bound)))
        return false;
    return zlib_compress(source, target);
}

bool zlib_compress(const ZData& source, ZData& target)
{
    const int n = zlib_compress_raw(target.inq_data(), target.inq_size(), source.inq_data(),
                                    source.inq_size());
    if (n < 0)
        return false;
    target.truncate(n);
    return true;
}

int zlib_uncompress_raw(void* target, int capacity, const void* source, int size)
{
    if (capacity < 0 || size < 0 || (size > 0 && !source) || (capacity > 0 && !target))
        return -1;
    uLongf out = static_cast<uLongf>(capacity);
    uLong in = static_cast<uLong>(size);
    const int rc = uncompress2(static_cast<Bytef*>(target), &out, static_cast<const Bytef*>(source), &in);
    // Bytes behind the end of the zlib stream belong to no payload: the
    // data is not what was compressed.
    if (rc != Z_OK || in != static_cast<uLong>(size))
        return -1;
    return static_cast<int>(out);
}

bool zlib_uncompress(const ZData& source, ZData& target)
{
    const int n = zlib_uncompress_raw(target.inq_data(), target.inq_size(), source.inq_data(),
                                      source.inq_size());
    return n >= 0 && n == target.inq_size();
}

bool zlib_uncompress_growing(const ZData& source, int size, ZData& target)
{
    if (size < 0)
        return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(source.inq_data());
    z.avail_in = static_cast<uInt>(source.inq_size());
    // The first block is what the compressed bytes can plausibly give; it
    // doubles only while the data really yields more.
    int capacity = static_cast<int>(std::min<int64_t>(size, std::max<int64_t>(int64_t(64) << 10,
                                                                               int64_t(source.inq_size()) * 8)));
    bool ok = target.resize(capacity);
    int produced = 0;
    int rc = Z_OK;
    while (ok) {
        if (produced == capacity) {
            if (capacity == size) {
                // All the bytes expected are out: the stream must end here,
                // which inflate tells with no room left only by a probe.
                Bytef probe = 0;
                z.next_out = &probe;
                z.avail_out = 1;
                rc = inflate(&z, Z_FINISH);
                ok = rc == Z_STREAM_END && z.avail_out == 1;
                break;
            }
            capacity = static_cast<int>(std::min<int64_t>(size, int64_t(capacity) * 2));
            if (!target.resize(capacity)) {
                ok = false;
                break;
            }
        }
        z.next_out = target.inq_data() + produced;
        z.avail_out = static_cast<uInt>(capacity - produced);
        rc = inflate(&z, Z_NO_FLUSH);
        produced = capacity - static_cast<int>(z.avail_out);
        if (rc == Z_STREAM_END) {
            ok = produced == size;
            break;
        }
        if (rc != Z_OK) {
            ok = false;
            break;
        }
        if (z.avail_out != 0 && z.avail_in == 0) {
            // Input used up before the stream's end: it stops short.
            ok = false;
            break;
        }
    }
    // Bytes behind the end of the zlib stream belong to no payload.
    ok = ok && z.avail_in == 0;
    inflateEnd(&z);
    if (!ok)
        target.clear();
    return ok;
}
