// libFuzzer target for the packet-stream reader: the bytes are read as a
// whole stream (with and without the magic check) and fed in pieces to the
// incremental reader. Any crash, sanitizer report, oversized allocation or
// timeout is a fault in the reader.
#include "foundation/packets/ZBOFPacket.h"
#include "foundation/packets/ZBOFStreamReader.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/text/ZString.h"

#include <cstddef>
#include <cstdint>

namespace {

const uint8_t kMagic[8] = {0x21, 0x23, 0x4B, 0x58, 0x20, 0x20, 0x0A, 0x00};

// Reads its records the way concrete formats do: a PackedInt, a text and
// the rest of the payload; odd types are declined after a peek.
class FuzzReader : public ZBOFStreamReader {
public:
    ZData inq_magic() const override { return ZData(kMagic, 8); }

    int read_record(ZRStream& stream, int type, int length) override
    {
        if (type & 1) {
            uint8_t first = 0;
            if (length > 0)
                stream.read_uint8(first);
            return zbof::result_unhandled;
        }
        const int32_t start = stream.inq_consumed();
        int32_t value = 0;
        stream.read_packed_int(value);
        ZString text;
        stream.read_string(text);
        checksum += static_cast<uint32_t>(value) + static_cast<uint32_t>(text.inq_length());
        const int64_t rest = static_cast<int64_t>(length) - (stream.inq_consumed() - start);
        if (rest > 0) {
            ZData bytes;
            if (!stream.read_data(rest, bytes))
                return zbof::result_short_input;
            for (int i = 0; i < bytes.inq_size(); ++i)
                checksum += bytes[i];
        }
        return stream.is_good() ? zbof::result_ok : zbof::result_short_input;
    }
    void on_text16(const ZString& text) override { checksum += static_cast<uint32_t>(text.inq_length()); }
    void on_text_pair(const ZString& a, const ZString& b) override
    {
        checksum += static_cast<uint32_t>(a.inq_length() + b.inq_length());
    }

    uint32_t checksum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const ZData input(data, static_cast<int>(size));

    for (bool check_magic : {true, false}) {
        FuzzReader reader;
        ZRMemory stream(input);
        reader.read_stream(stream, check_magic);
    }

    // Piece sizes come from the first byte, so the corpus explores how a
    // stream can be cut.
    FuzzReader reader;
    const size_t step = size > 0 ? 1 + data[0] % 97 : 1;
    for (size_t at = 0; at < size; at += step) {
        const size_t n = size - at < step ? size - at : step;
        const ZData piece(data + at, static_cast<int>(n));
        if (reader.feed(piece) != zbof::result_ok && (data[0] & 0x80) == 0)
            break;
    }
    return 0;
}
