// Writing packet streams: framing, compression and scrambling of payloads.
#include "foundation/packets/ZBOFStreamWriter.h"

#include "foundation/packets/ZBOFPacket.h"
#include "foundation/streams/ZData.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/system/ZRandom.h"
#include "foundation/text/ZString.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/text/ZWideString.h"


#include <algorithm>
#include <cstring>

namespace {

// Clears the writer's target when write_stream leaves, also by an exception,
// so that the writer never keeps a pointer to a stream that has gone.
class TargetGuard {
public:
    explicit TargetGuard(ZBOFStreamWriter& writer) : writer(writer) {}
    ~TargetGuard() { writer.set_target(nullptr); }
    TargetGuard(const TargetGuard&) = delete;
    TargetGuard& operator=(const TargetGuard&) = delete;

private:
    ZBOFStreamWriter& writer;
};

void report(const char16_t* message, const char* source_file, int line)
{
    if (report_program_error(ZWideString(message), source_file, line))
        program_error_break();
}

} // namespace

ZBOFStreamWriter::ZBOFStreamWriter() = default;

ZBOFStreamWriter::~ZBOFStreamWriter()
{
    delete payload_stream;
    delete payload;
    delete scrambler;
}

ZWMemory& ZBOFStreamWriter::begin_packet(int type)
{
    if (!payload) {
        payload = new ZData();
        payload_stream = new ZWMemory(*payload);
    }
    if (type < 0 || type > zbof::type_mask) {
        Z_PROGRAM_ERROR(ZWideString(u"Packet type out of range."));
        type &= zbof::type_mask;
    }
    flags = static_cast<uint16_t>(type);
    payload->clear();
    payload_stream->set_state(ZWStream::state_good);
    return *payload_stream;
}

void ZBOFStreamWriter::refuse_packet(const char16_t* message)
{
    if (message)
        Z_PROGRAM_ERROR(ZWideString(message));
    if (target)
        target->set_state(ZWStream::state_write_refused);
}

int ZBOFStreamWriter::end_packet(bool compress, bool scramble_payload)
{
    if (!payload) {
        // end_packet without begin_packet: an empty packet of type 0 would
        // end the stream early, so nothing is written.
        Z_PROGRAM_ERROR(ZWideString(u"Packet ended before it was begun."));
        return 0;
    }
    if (!target) {
        Z_PROGRAM_ERROR(ZWideString(u"No target stream for packet."));
        flags = 0;
        payload->clear();
        return 0;
    }

    if (scramble_payload)
        flags |= zbof::flag_scrambled;

    const int n = payload->inq_size();
    bool written = false;
    if (compress) {
        flags |= zbof::flag_compressed;
        ZData compressed;
        if (!zlib_compress_fitted(*payload, compressed)) {
            // The packet is dropped and the target marked refused; the
            // caller may carry on writing.
            refuse_packet(nullptr);
            written = true;
        } else if (compressed.inq_size() < n) {
            const int64_t length = static_cast<int64_t>(compressed.inq_size()) + packed_int_size(n);
            if (static_cast<uint32_t>(n) > zbof::packed_int_max || length > zbof::packed_int_max) {
                refuse_packet(u"Packet payload too large.");
            } else {
                if (scramble_payload)
                    scramble(compressed);
                target->write_uint16(flags);
                target->write_packed_int(static_cast<uint32_t>(length));
                target->write_packed_int(static_cast<uint32_t>(n));
                target->write_data(compressed);
            }
            written = true;
        } else {
            flags &= static_cast<uint16_t>(~zbof::flag_compressed);
        }
    }
    if (!written) {
        if (static_cast<uint32_t>(n) > zbof::packed_int_max) {
            // Its length cannot be stored; writing it anyway would leave a
            // stream that no reader can follow past this packet.
            refuse_packet(u"Packet payload too large.");
        } else {
            if (scramble_payload)
                scramble(*payload);
            target->write_uint16(flags);
            target->write_packed_int(static_cast<uint32_t>(n));
            target->write_data(*payload);
        }
    }

    flags = 0;
    payload->clear();
    return 0;
}

void ZBOFStreamWriter::write_end_packet()
{
    begin_packet(zbof::type_end);
    if (!target) {
        Z_PROGRAM_ERROR(ZWideString(u"No target stream for packet."));
        return;
    }
    static const uint8_t end_bytes[zbof::end_packet_size] = {0, 0, 0};
    target->write(end_bytes, zbof::end_packet_size);
}

void ZBOFStreamWriter::write_text_packet(int type, const ZString& text, bool scramble_payload)
{
    if (text.is_empty())
        return;
    begin_packet(type).write_string(text);
    end_packet(false, scramble_payload);
}

void ZBOFStreamWriter::write_text16_packet(const ZString& text, bool scramble_payload)
{
    write_text_packet(zbof::type_text16, text, scramble_payload);
}

void ZBOFStreamWriter::write_text18_packet(const ZString& text, bool scramble_payload)
{
    write_text_packet(zbof::type_text18, text, scramble_payload);
}

void ZBOFStreamWriter::write_text20_packet(const ZString& text, bool scramble_payload)
{
    write_text_packet(zbof::type_text20, text, scramble_payload);
}

void ZBOFStreamWriter::write_text22_packet(const ZString& text, bool scramble_payload)
{
    write_text_packet(zbof::type_text22, text, scramble_payload);
}

int ZBOFStreamWriter::write_pair_packet(const ZString& first, const ZString& second, bool scramble_payload)
{
    ZWMemory& out = begin_packet(zbof::type_text_pair);
    out.write_string(first);
    out.write_string(second);
    end_packet(false, scramble_payload);
    return 0;
}

int ZBOFStreamWriter::start_scrambling(int seed)
{
    delete scrambler;
    scrambler = nullptr;
    scrambler = new ZRandom(seed);
    // The state right after construction, which differs from the seed when
    // the seed asked for the clock.
    begin_packet(zbof::type_seed).write_int32(scrambler->inq_state());
    end_packet(false, false);
    return 0;
}

int ZBOFStreamWriter::write_stream(ZWStream& stream)
{
    target = &stream;
    TargetGuard guard(*this);
    write_stream_head();
    write_contents();
    write_end_packet();
    return 0;
}

namespace {

// The format's magic as exactly 8 bytes; a concrete format that supplies
// another count is a program error, and the bytes are cut or zero-padded so
// the stream stays readable.
void magic_bytes(const ZData& magic, uint8_t (&out)[zbof::magic_size])
{
    std::memset(out, 0, sizeof out);
    if (magic.inq_size() != zbof::magic_size)
        report(u"Stream magic is not 8 bytes.", __FILE__, __LINE__);
    const int n = std::min<int>(magic.inq_size(), zbof::magic_size);
    if (n > 0)
        std::memcpy(out, magic.inq_data(), static_cast<size_t>(n));
}

} // namespace

void ZBOFStreamWriter::write_stream_head()
{
    if (!target) {
        Z_PROGRAM_ERROR(ZWideString(u"No target stream for packet."));
        return;
    }
    uint8_t magic[zbof::magic_size];
    magic_bytes(inq_magic(), magic);
    target->write(magic, zbof::magic_size);
    target->write_uint16(zbof::stream_version);
}

int ZBOFStreamWriter::write_header_packet()
{
    uint8_t magic[zbof::magic_size];
    magic_bytes(inq_magic(), magic);
    ZWMemory& out = begin_packet(zbof::type_header);
    out.write(magic, zbof::magic_size);
    out.write_uint16(zbof::stream_version);
    end_packet(false, false);
    return 0;
}

void ZBOFStreamWriter::scramble(ZData& bytes)
{
    if (!scrambler) {
        // The place is the one the program has always reported for this check.
        report(u"No scrambler to scramble packet.", "ZBOFStreamWriter", 313);
        return;
    }
    scrambler->scramble(bytes);
}
