#pragma once
// ZRStream: the one input abstraction of the foundation library. A derived
// stream only hands out its bytes block by block (next_block); this class
// keeps the current block and the position in it, counts consumed bytes and
// newlines, and builds two families of reading on that:
//  - binary reads: big-endian integers, packed integers, zero-terminated
//    strings in three encodings, byte runs;
//  - text reads for hand-editable files: white space and '#' comments
//    skipped, numbers with radix prefixes, words, delimited texts with
//    backslash escapes.
//
// Failures are quiet: a read that cannot be satisfied returns false (or -1,
// or 0) and sets the state; once the state is not good every read fails at
// once and changes nothing. Text numbers read the same under every locale.

#include <cstdint>

class QString;
class ZData;
class ZString;
class ZWideString;
class ZWStream;

class ZRStream {
public:
    enum : int32_t {
        state_good = 0,
        state_end = 1,           // no further block was available
        state_out_of_range = 5,  // a text number did not fit its destination
        state_refused = 6,       // a destination buffer refused bytes
        state_no_seek = 8,       // the stream cannot seek
    };

    ZRStream() noexcept = default;
    ZRStream(const ZRStream&) = delete;
    ZRStream& operator=(const ZRStream&) = delete;
    virtual ~ZRStream() = default;

    virtual void reserved();
    // Moves to an absolute byte position; the base cannot (state 8, -1).
    virtual int64_t seek(int64_t position);
    virtual ZWideString inq_description(bool bytes) const = 0;
    // Hands out the next run of bytes, valid until the next call; false when
    // no bytes are left.
    virtual bool next_block(const uint8_t*& bytes, int32_t& length) = 0;

    int32_t inq_state() const { return state; }
    bool is_good() const { return state == state_good; }
    int32_t inq_consumed() const { return consumed; }
    int32_t inq_line() const { return line; }

    // Binary reads: true when every byte came; a missing byte sets the state
    // to state_end. Multi-byte numbers are big-endian; a number's destination
    // is only written when the read succeeds.
    bool read(void* destination, int length, bool count_newlines = false,
              int* copied = nullptr);
    bool read_uint8(uint8_t& value);
    bool read_int8(int8_t& value);
    bool read_bool(bool& value);
    bool read_uint16(uint16_t& value);
    bool read_int16(int16_t& value);
    bool read_int32(int32_t& value);
    bool read_uint32(uint32_t& value);
    bool read_long(long& value);  // 4 bytes, sign-extended
    // A PackedInt of 1, 2 or 4 bytes. Truncated input gives 0 with the state
    // set to state_end and still returns true.
    bool read_packed_int(int32_t& value);
    // Exactly the ZData's current size of bytes into it.
    bool read_data(ZData& data, bool count_newlines = false);
    // count bytes into the ZData, which ends up with that size. The buffer
    // grows with the bytes that actually arrive, so a count taken from the
    // data itself cannot make it allocate more than the stream holds.
    bool read_data(int64_t count, ZData& data);
    bool read_string(ZString& text, bool count_newlines = false);
    bool read_qstring(QString& text);        // UTF-8 up to a zero byte
    bool read_qstring_utf16(QString& text);  // UTF-16LE up to a zero unit
    bool read_wide_string(ZWideString& text, bool count_newlines = false);
    // Everything left; ends with state_end and true.
    bool read_all(ZData& data);
    bool skip(int64_t n);

    // Peeking and position.
    int peek();  // next byte 0..255, or -1
    int get();   // peek, then consume the byte
    // Up to n bytes of the current block, not consumed: the count, 0 when
    // the end was reached before, -1 on another failure or with no byte left.
    int peek_bytes(void* destination, int n);
    bool is_at_end();
    // "[consumed]" with bytes set, else ":line"; empty when not good.
    ZWideString inq_position_text(bool bytes) const;

    // Text reads; these count newlines as they consume.
    void skip_space();
    void skip_line();
    int skip_space_and_peek();
    void read_word(ZString& word);
    int read_phrase(ZString& phrase);
    int read_until(const char* delimiters, ZWStream& output);
    bool read_line(ZString& text);
    bool read_wide_line(ZWideString& text);
    uint64_t read_unsigned_text();
    int64_t read_signed_text();
    double read_double_text();

    ZRStream& operator>>(char& value);
    ZRStream& operator>>(unsigned char& value);
    ZRStream& operator>>(short& value);
    ZRStream& operator>>(unsigned short& value);
    ZRStream& operator>>(int& value);
    // long has 64 bits here (int64_t is a long): read like long long.
    ZRStream& operator>>(long& value);
    ZRStream& operator>>(unsigned int& value);
    ZRStream& operator>>(unsigned long& value);
    ZRStream& operator>>(long long& value);
    ZRStream& operator>>(unsigned long long& value);
    ZRStream& operator>>(float& value);
    ZRStream& operator>>(double& value);
    ZRStream& operator>>(ZString& value);
    ZRStream& operator>>(bool& value);

protected:
    // Positions for seeks and restores; ignored once the state is not good.
    void set_block(const uint8_t* bytes, int32_t length);
    void reset_position(int32_t new_pos, int32_t new_consumed, int32_t new_line);
    // Clears everything, the state included (a stream opened anew).
    void reset_stream();

    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t pos = 0;
    int32_t consumed = 0;
    int32_t line = 0;
    int32_t state = state_good;

private:
    bool load_block();
    void advance();
    void count_lines(const uint8_t* bytes, int length);
    bool read_big_endian(uint8_t* bytes, int n);
    // Reads 16-bit little-endian units up to a zero unit.
    template <typename Sink> bool read_utf16_units(Sink&& sink, bool count_newlines);
};
