#pragma once
// Integer key-value value. Every element is kept in 32 bits: signed 8- and
// 16-bit sources are sign-extended, unsigned ones zero-extended; a flag says
// whether the elements are to be read as unsigned.

#include "foundation/kv/ZKV.h"

#include <cstdint>
#include <vector>

class ZIntArray;
class ZShortVector;

class ZKVInteger : public ZKV {
public:
    // How the text writer shows the elements.
    enum Style : int { style_binary = 0, style_decimal = 1, style_hex = 2, style_char = 3 };

    ZKVInteger(const ZString& key, const std::vector<int>& values, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, const int* values, int count, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, const ZIntArray& values, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, const unsigned int* values, int count, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, const short* values, int count, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, const unsigned short* values, int count, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, const char* values, int count, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, const unsigned char* values, int count, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, int value, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, unsigned int value, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, short value, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, unsigned short value, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, char value, int style = 1, int digits = 0);
    ZKVInteger(const ZString& key, unsigned char value, int style = 1, int digits = 0);
    // Readers build values element by element.
    ZKVInteger(const ZString& key, std::vector<int32_t>&& values, bool is_unsigned, int style, int digits);
    ZKVInteger(const ZKVInteger& other) = default;

    ZKV* clone() const override;
    int inq_count() const override;

    int inq_style() const { return style; }
    int inq_digits() const { return digits; }
    bool is_unsigned() const { return unsigned_values; }

    // The elements as signed values; reports a program error (and still
    // answers) when they are unsigned.
    const int* inq_values() const;
    // The elements as unsigned values; reports a program error (and still
    // answers) when they are signed.
    const unsigned int* inq_unsigned_values() const;
    // The single element; a count other than 1 or the wrong signedness
    // reports a program error. Without any element the answer is 0.
    int inq_value() const;
    unsigned int inq_unsigned_value() const;

    // The stored 32-bit patterns, without any signedness check.
    const int32_t* inq_data() const { return values.data(); }
    int32_t inq_element(int index) const { return values[index]; }

    void copy_to_vector(std::vector<int>& out) const;
    // The low 16 bits of each element; the destination takes the count.
    void copy_to_int16(std::vector<int16_t>& out) const;
    void copy_to_int16(ZShortVector& out) const;

private:
    int32_t style = 1;
    int32_t digits = 0;
    bool unsigned_values = false;
    std::vector<int32_t> values;
};
