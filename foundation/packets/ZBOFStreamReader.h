#pragma once
// ZBOFStreamReader: reads a packet stream, whole (read_stream) or delivered
// in pieces (feed). A concrete format derives from it, supplies its expected
// magic and receives its records, texts and the end of the stream through the
// virtual operations. Format errors are never thrown: every operation returns
// one of the result codes of ZBOFPacket.h (0 for success), and a concrete
// format's read_record may return codes of its own, passed up unchanged.
//
// The lengths in a stream come from outside: a length shorter than the field
// it must contain, an inflated size that its compressed data cannot yield, or
// a payload that does not inflate gives result 5; payload buffers grow only as
// bytes actually arrive, so a length beyond the data gives result 1 after
// reading what is there. Every packet is consumed by its declared length: a
// text that does not end exactly at its payload's end, compressed data with
// bytes behind its zlib stream, an end packet with flag bits, or a record
// read as good without using exactly its payload gives result 5. What the
// compressed packets inflate to is bounded in total (set_inflate_budget), and
// an inflated payload is allocated as its data really comes out.

#include <cstdint>

class ZData;
class ZRandom;
class ZRStream;
class ZString;

class ZBOFStreamReader {
public:
    ZBOFStreamReader();
    virtual ~ZBOFStreamReader();

    ZBOFStreamReader(const ZBOFStreamReader&) = delete;
    ZBOFStreamReader& operator=(const ZBOFStreamReader&) = delete;

    // The 8 magic bytes the concrete format expects.
    virtual ZData inq_magic() const = 0;
    // Reads one record (type 256 or above) whose payload is the next length
    // bytes of the stream. Result 4 means "not handled": the rest of the
    // payload is skipped and reading carries on.
    virtual int read_record(ZRStream& stream, int type, int length) = 0;
    virtual void on_end_packet();
    // read_stream has read the whole stream (never called by feed).
    virtual void on_finished();
    virtual void on_text16(const ZString& text);
    virtual void on_text18(const ZString& text);
    virtual void on_text20(const ZString& text);
    virtual void on_text22(const ZString& text);
    virtual void on_text_pair(const ZString& first, const ZString& second);

    // Reads a whole stream up to and including its end packet.
    int read_stream(ZRStream& stream, bool check_magic = true);
    // The magic (compared with inq_magic when asked) and the version, which
    // must be zbof::stream_version (result_bad_version otherwise; a header
    // packet's version is held to the same).
    int read_magic(ZRStream& stream, bool check_magic);
    // Parses the newly arrived bytes together with those kept from earlier
    // calls; a packet that has not fully arrived is kept for the next call.
    int feed(const ZData& bytes);
    // Undoes compression and scrambling, then dispatches the packet.
    int read_packet(ZRStream& stream, int flags, int length);
    int dispatch_packet(ZRStream& stream, int type, int length);

    int read_end_packet(ZRStream& stream, int length);
    int read_header_packet(ZRStream& stream, int length);
    int read_seed_packet(ZRStream& stream, int length);
    int read_text_packet(ZRStream& stream, int type, int length);
    int read_pair_packet(ZRStream& stream, int length);

    // What the compressed packets of the stream may inflate to in all: any
    // amount up to allowance bytes, beyond that at most ratio times their
    // compressed bytes (zbof::default_inflate_allowance and _ratio unless
    // set). A packet that would go beyond gives result 5.
    void set_inflate_budget(int64_t allowance, int64_t ratio);
    int64_t inq_inflated_total() const { return inflated_total; }

    uint16_t inq_version() const { return version; }
    bool is_header_read() const { return header_read; }
    bool is_ended() const { return ended; }
    // The magic read from the stream (8 bytes).
    const ZData& inq_read_magic() const { return *magic; }
    bool has_scrambler() const { return scrambler != nullptr; }
    // Bytes received by feed and not yet parsed.
    int inq_pending_size() const;

private:
    uint16_t version = 0;
    bool header_read = false;
    bool ended = false;
    ZData* pending = nullptr;
    ZData* magic = nullptr;
    ZRandom* scrambler = nullptr;
    int64_t inflate_allowance;
    int64_t inflate_ratio;
    int64_t compressed_total = 0;
    int64_t inflated_total = 0;
};
