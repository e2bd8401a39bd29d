#pragma once
// ZWStream: the abstract output stream under every persistent record, text
// file and formatted message. Derived streams supply one operation, write,
// that takes a run of bytes; on top of it this class offers text output with
// a small formatting state (radix, one-shot field width, fill, precision,
// fixed or exponent notation) and big-endian binary output.
//
// Text output of numbers is the same under every locale.

#include <cstdint>

class QString;
class ZData;
class ZString;
class ZWideString;
class ZWStreamManip_i;

class ZWStream {
public:
    enum : int32_t {
        state_good = 0,
        state_write_refused = 6,
    };
    enum : uint32_t {
        flag_left_justify = 1,
        flag_scientific = 2,
    };

    constexpr ZWStream() noexcept = default;
    virtual ~ZWStream() = default;

    // Writes the bytes unchanged; false when the destination refused them.
    virtual bool write(const void* bytes, int length) = 0;

    // Text output; every item goes through write_padded.
    ZWStream& operator<<(const ZString& text);
    ZWStream& operator<<(const ZWideString& text);  // as UTF-8
    ZWStream& operator<<(const char* text);         // null writes nothing
    ZWStream& operator<<(char c);
    ZWStream& operator<<(int value);
    ZWStream& operator<<(long value);
    ZWStream& operator<<(long long value);
    ZWStream& operator<<(unsigned int value);
    ZWStream& operator<<(unsigned long value);
    ZWStream& operator<<(unsigned long long value);
    ZWStream& operator<<(double value);
    ZWStream& operator<<(ZWStream& (*function)(ZWStream&));
    ZWStream& operator<<(const ZWStreamManip_i& manipulator);

    void write_padded(const char* bytes, int length);
    void write_unsigned(uint64_t value);
    void write_signed(int64_t value);

    // Binary output, big-endian.
    void write_uint8(uint8_t value);
    void write_int8(int value);  // the low byte
    void write_bool(bool value);
    void write_uint16(uint16_t value);
    void write_int16(int16_t value);
    void write_int32(int32_t value);
    void write_uint32(uint32_t value);
    void write_float(float value);
    void write_uint16_array(const uint16_t* values, int count);
    void write_string(const ZString& text);            // bytes and a zero byte
    void write_wide_string(const ZWideString& text);   // UTF-16LE and a zero unit
    void write_qstring(const QString& text);           // UTF-8 and a zero byte
    void write_qstring_utf16(const QString& text);     // UTF-16LE and a zero unit
    void write_data(const ZData& data);                // the bytes, no length
    void write_packed_int(uint32_t value);
    void write_utf16_newline();

    // Formatting state.
    void set_radix(int radix);  // ignored outside 2..36
    int inq_radix() const { return radix; }
    void set_format_flags(uint32_t flags) { format_flags |= flags; }
    void clear_flags(uint32_t flags) { format_flags &= ~flags; }
    uint32_t inq_format_flags() const { return format_flags; }
    void set_width(int n) { width = n; }
    int inq_width() const { return width; }
    void set_fill(char c) { fill = c; }
    char inq_fill() const { return fill; }
    void set_precision(int n) { precision = n; }
    int inq_precision() const { return precision; }
    void reset_format();

    int32_t inq_state() const { return state; }
    bool is_good() const { return state == state_good; }
    void set_state(int32_t s) { state = s; }

protected:
    int32_t state = state_good;
    int32_t radix = 10;
    uint32_t format_flags = 0;
    int32_t width = 0;
    char fill = ' ';
    int32_t precision = 6;
};

// Stream functions.
ZWStream& zw_dec(ZWStream& s);
ZWStream& zw_hex(ZWStream& s);
ZWStream& zw_oct(ZWStream& s);
ZWStream& zw_left(ZWStream& s);
ZWStream& zw_right(ZWStream& s);
ZWStream& zw_scientific(ZWStream& s);
ZWStream& zw_fixed(ZWStream& s);
ZWStream& zw_endl(ZWStream& s);

// A stream function with one int argument, applied in an output expression.
class ZWStreamManip_i {
public:
    using Function = ZWStream& (*)(ZWStream&, int);
    ZWStreamManip_i(Function function, int argument) : function(function), argument(argument) {}
    virtual ~ZWStreamManip_i() = default;
    virtual void apply(ZWStream& stream) const { function(stream, argument); }

private:
    Function function;
    int argument;
};

ZWStreamManip_i manip_radix(int n);
ZWStreamManip_i manip_width(int n);
ZWStreamManip_i manip_fill(char c);
ZWStreamManip_i manip_precision(int n);
