// Locale-independent number texts of the vision XML documents.
#include "vision/framework/xml/VXmlNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace TavikVisionLib {

namespace {

// The C locale as an object, for strtod_l; made once, never freed.
locale_t c_locale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

}  // namespace

int VXmlFormatInt(int value, char* out)
{
    auto result = std::to_chars(out, out + v_xml_number_buffer, value);
    return int(result.ptr - out);
}

int VXmlFormatRoundTripDouble(double value, char* out)
{
    // 24 characters hold the longest shortest form ("-2.2250738585072014e-308").
    auto result = std::to_chars(out, out + v_xml_number_buffer, value);
    return int(result.ptr - out);
}

VXmlDoubleText::VXmlDoubleText(double value)
{
    auto result = std::to_chars(small, small + v_xml_number_buffer - 1, value, std::chars_format::fixed, 6);
    if (result.ec == std::errc()) {
        length = int(result.ptr - small);
        small[length] = '\0';
        return;
    }
    // 309 digits before the point at most, then the point and six decimals.
    const int size = 330;
    large = new char[size];
    result = std::to_chars(large, large + size - 1, value, std::chars_format::fixed, 6);
    length = int(result.ptr - large);
    large[length] = '\0';
    text = large;
}

VXmlDoubleText::~VXmlDoubleText() { delete[] large; }

double VXmlParseDouble(const char* text)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    // Plain decimal forms go through from_chars, several times quicker than
    // strtod; everything else ('+', "inf", "nan", hexadecimal, values out of
    // range, texts that are no number) takes the C library's path in the C
    // locale, which gives 0 for a text that is no number.
    const char* digits = (*p == '-') ? p + 1 : p;
    if ((*digits >= '0' && *digits <= '9') || *digits == '.') {
        double value = 0.0;
        auto result = std::from_chars(p, p + std::strlen(p), value, std::chars_format::general);
        if (result.ec == std::errc() && *result.ptr != 'x' && *result.ptr != 'X')
            return value;
    }
    return strtod_l(p, nullptr, c_locale());
}

int VXmlTruncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return int(value);
}

uint32_t VXmlTruncateToUnsigned(double value)
{
    if (std::isnan(value))
        return 0;
    int64_t whole;
    if (value >= 9223372036854775807.0)
        whole = std::numeric_limits<int64_t>::max();
    else if (value <= -9223372036854775808.0)
        whole = std::numeric_limits<int64_t>::min();
    else
        whole = int64_t(value);
    return uint32_t(uint64_t(whole) & 0xFFFFFFFFu);
}

}  // namespace TavikVisionLib
