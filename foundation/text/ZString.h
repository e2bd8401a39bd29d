#pragma once
// ZString: a zero-terminated narrow string that is itself an output stream,
// so text is built with the stream operators of ZWStream. Null and an
// allocated empty buffer are both the empty text; copies keep the form they
// are given and computed empty results are null, as for ZWideString.

#include "foundation/streams/ZWStream.h"

#include <cstdint>

class ZRStream;
class ZWideString;

class ZString : public ZWStream {
public:
    ZString() noexcept = default;
    ZString(const char* text);                        // null pointer: null
    ZString(const char* text, int count);             // <0 whole, 0 null, >0 up to count bytes
    ZString(const char* text, int start, int count);  // substring rule
    ZString(const ZString& other, int count);
    ZString(const ZString& other, int start, int count);
    ZString(int count, char c);                       // count copies, always allocated
    ZString(const ZWideString& text);                 // UTF-8, always allocated
    // Units above 255 become '?'; a null text gives an allocated empty string.
    explicit ZString(const char16_t* text);
    // Copies take only the text; the formatting state starts at its default.
    ZString(const ZString& other);
    ZString(ZString&& other) noexcept;
    ~ZString() override;

    // Assignment changes the text only, never the formatting state.
    ZString& operator=(const ZString& other);
    ZString& operator=(ZString&& other) noexcept;
    ZString& operator=(const char* text);

    // Frees the text and resets the formatting state.
    void clear();

    // Stream output appends to the text.
    bool write(const void* bytes, int length) override;
    // Writes the text and a terminating zero byte to a stream.
    void write(ZWStream& stream) const;
    // Reads bytes up to a zero byte (defined with the read streams).
    bool read(ZRStream& stream);

    ZString& operator+=(const ZString& other);
    ZString& operator+=(const char* text);
    ZString& operator+=(char c);

    // Appends up to count bytes or up to the first zero (count < 0: up to the zero).
    void append(const char* bytes, int count);
    // The text becomes exactly n bytes; they may lie inside this string.
    void assign_bytes(const char* bytes, int n);

    int compare(const ZString& other) const;
    int compare_no_case(const ZString& other) const;
    bool equals_no_case(const ZString& other) const;

    int inq_length() const;
    int inq_size() const { return inq_length() + 1; }
    bool is_empty() const { return !m_data || !m_data[0]; }
    const char* inq_data() const { return m_data; }
    char inq_char(int index) const;

    int find(const ZString& pattern, int start = 0) const;
    int find_char(char c, int start = 0) const;
    int find_last_char(char c) const;

    ZString inq_substring(int start, int count) const;
    ZString inq_left(int n) const;
    ZString inq_right(int n) const;
    ZString inq_middle(int index, int count) const;

    void trim();
    void to_lower();
    void to_upper();
    void replace_all(const ZString& pattern, const ZString& replacement);
    void convert_newlines_to_crlf();
    void remove_carriage_returns();

    bool to_double(double& out) const;
    bool to_int64(int64_t& out, int* radix = nullptr) const;
    bool to_int32(int32_t& out) const;
    bool to_uint32(uint32_t& out) const;

private:
    static ZString adopt(char* buffer);
    void replace_buffer(char* buffer);

    char* m_data = nullptr;
};

bool operator==(const ZString& a, const ZString& b);
bool operator!=(const ZString& a, const ZString& b);
bool operator==(const ZString& a, const char* b);
bool operator!=(const ZString& a, const char* b);
bool operator<(const ZString& a, const ZString& b);
bool operator>(const ZString& a, const ZString& b);

ZString operator+(const ZString& a, const ZString& b);
ZString operator+(const ZString& a, const char* b);
ZString operator+(const char* a, const ZString& b);
ZString operator+(const ZString& a, char c);
