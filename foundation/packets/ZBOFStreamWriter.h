#pragma once
// ZBOFStreamWriter: writes a packet stream, the binary container under the
// program's own files. A concrete format derives from it, supplies its 8
// magic bytes and writes its records between begin_packet and end_packet
// from write_contents; write_stream frames them with the magic, the version
// and the end packet.
//
// Payloads may be compressed (kept only when that makes them smaller) and,
// after start_scrambling, XORed with the keystream of a ZRandom seeded in a
// seed packet, so that a reader can follow the same keystream.

#include <cstdint>

class ZData;
class ZRandom;
class ZString;
class ZWMemory;
class ZWStream;

class ZBOFStreamWriter {
public:
    ZBOFStreamWriter();
    virtual ~ZBOFStreamWriter();

    ZBOFStreamWriter(const ZBOFStreamWriter&) = delete;
    ZBOFStreamWriter& operator=(const ZBOFStreamWriter&) = delete;

    // The 8 magic bytes that open the concrete format's streams.
    virtual ZData inq_magic() const = 0;
    // Writes the concrete format's packets.
    virtual void write_contents() = 0;

    // Writes one whole stream: magic, version 0, write_contents, end packet.
    // The target's own failure state is left for the caller to inspect.
    int write_stream(ZWStream& stream);

    // Starts a packet of the type (below 0x4000); the payload is written
    // through the returned stream.
    ZWMemory& begin_packet(int type);
    // Writes the packet begun last. A compression failure, or a payload too
    // large for the format, drops the packet and sets the target's state to
    // refused.
    int end_packet(bool compress, bool scramble);

    void write_end_packet();
    // Text packets; an empty text writes nothing.
    void write_text16_packet(const ZString& text, bool scramble);
    void write_text18_packet(const ZString& text, bool scramble);
    void write_text20_packet(const ZString& text, bool scramble);
    void write_text22_packet(const ZString& text, bool scramble);
    // Both texts are written, even when empty.
    int write_pair_packet(const ZString& first, const ZString& second, bool scramble);

    // Replaces the scrambler by a new generator from the seed and writes the
    // seed packet that lets a reader follow it.
    int start_scrambling(int seed);

    // The magic and the version, straight to the target.
    void write_stream_head();
    // A type-2 packet holding the magic and the version.
    int write_header_packet();

    // XORs the bytes with the scrambler's keystream.
    void scramble(ZData& bytes);

    // The stream packets go to; write_stream sets it for its duration, a
    // format that frames its own streams sets it itself.
    void set_target(ZWStream* stream) { target = stream; }
    ZWStream* inq_target() const { return target; }
    bool is_scrambling() const { return scrambler != nullptr; }

private:
    void write_text_packet(int type, const ZString& text, bool scramble);
    // Refuses the packet begun last: program error, target state refused.
    void refuse_packet(const char16_t* message);

    ZWStream* target = nullptr;
    uint16_t flags = 0;
    ZData* payload = nullptr;
    ZWMemory* payload_stream = nullptr;
    ZRandom* scrambler = nullptr;
};
