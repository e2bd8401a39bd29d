#pragma once
// ZWideString: a zero-terminated string of UTF-16 code units, the type of every
// file name, path and message of the foundation library.
//
// A null buffer and an allocated empty buffer are both "the empty text" for
// every query; only inq_data tells them apart. Copies keep the form they are
// given, computed empty results are null. Lengths and indices are in code
// units; surrogate pairs get no special treatment.

#include <cstdint>
#include <string>

class QString;

class ZWideString {
public:
    ZWideString() noexcept = default;
    ZWideString(const char16_t* text);                        // null pointer: null
    ZWideString(const char16_t* text, int count);             // <0 whole, 0 null, >0 up to count units
    ZWideString(const char16_t* text, int start, int count);  // substring rule
    ZWideString(const ZWideString& other, int count);
    ZWideString(const ZWideString& other, int start, int count);
    ZWideString(int count, char16_t unit);                    // count copies, always allocated
    ZWideString(const char* latin1);                          // bytes widened, always allocated
    ZWideString(const QString& text);                         // always allocated
    ZWideString(const ZWideString& other);
    ZWideString(ZWideString&& other) noexcept;
    ~ZWideString();

    // Strict UTF-8 decoding; an invalid text or a null pointer gives null,
    // an empty text an allocated empty string.
    static ZWideString from_utf8(const char* text);
    static ZWideString from_utf8(const std::string& text);

    ZWideString& operator=(const ZWideString& other);
    ZWideString& operator=(ZWideString&& other) noexcept;
    ZWideString& operator=(const char16_t* text);

    void clear();

    ZWideString& operator+=(const ZWideString& other);
    ZWideString& operator+=(const char16_t* text);
    ZWideString& operator+=(char16_t unit);
    ZWideString& operator+=(char byte);  // one byte widened (Latin-1)
    ZWideString& operator+=(const char* latin1);
    ZWideString& operator+=(int value);   // decimal

    int compare(const ZWideString& other) const;
    int compare_no_case(const ZWideString& other) const;
    bool equals_no_case(const ZWideString& other) const;

    int inq_length() const;
    bool is_empty() const { return !m_data || !m_data[0]; }
    const char16_t* inq_data() const { return m_data; }
    char16_t inq_char(int index) const;
    ZWideString inq_copy() const { return *this; }
    QString to_qstring() const;
    std::string to_utf8() const;  // what ZString(const ZWideString&) holds

    int find(const ZWideString& pattern, int start = 0) const;
    int find_char(char16_t unit, int start = 0) const;
    int find_last_char(char16_t unit) const;

    ZWideString inq_substring(int start, int count) const;
    ZWideString inq_left(int n) const;
    ZWideString inq_right(int n) const;
    ZWideString inq_middle(int index, int count) const;

    void trim();
    void to_lower();
    void to_upper();
    void replace_all(const ZWideString& pattern, const ZWideString& replacement);
    void convert_newlines_to_crlf();
    void remove_carriage_returns();

    // Parsing leaves the outputs untouched on failure. Numbers are read the
    // same under every locale.
    bool to_double(double& out) const;
    bool to_int64(int64_t& out, int* radix = nullptr) const;
    bool to_int32(int32_t& out) const;
    bool to_uint32(uint32_t& out) const;

private:
    // Takes ownership of an array allocated with new[] (or null).
    static ZWideString adopt(char16_t* buffer);

    char16_t* m_data = nullptr;
};

bool operator==(const ZWideString& a, const ZWideString& b);
bool operator!=(const ZWideString& a, const ZWideString& b);
bool operator==(const ZWideString& a, const char16_t* b);
bool operator!=(const ZWideString& a, const char16_t* b);
bool operator<(const ZWideString& a, const ZWideString& b);
bool operator>(const ZWideString& a, const ZWideString& b);

ZWideString operator+(const ZWideString& a, const ZWideString& b);
ZWideString operator+(const ZWideString& a, const char16_t* b);
ZWideString operator+(const char16_t* a, const ZWideString& b);
ZWideString operator+(const ZWideString& a, char16_t unit);
