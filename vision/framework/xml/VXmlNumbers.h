#pragma once
// The number texts of the vision XML documents: "%d" for integers and "%f"
// (six decimals) for doubles, written and read the same under every locale.
// A Qt application takes its locale from the environment, so the C library's
// printf and atof would write and read "0,100000" under a German locale.

#include <cstdint>

namespace TavikVisionLib {

// Room for any int or "%f" text of a double of magnitude below 1e300; longer
// doubles fall back to a heap text inside the formatting functions.
constexpr int v_xml_number_buffer = 32;

// Writes "%d" of value at out (no terminating zero); returns the length.
int VXmlFormatInt(int value, char* out);

// The shortest text that reads back to the same double (no terminating
// zero); out must hold v_xml_number_buffer bytes. Returns the length.
int VXmlFormatRoundTripDouble(double value, char* out);

// "%f" of value as a text: fixed notation, six digits after the point.
// Returns the length; out must hold v_xml_number_buffer bytes, and values
// whose text does not fit (magnitudes of 1e24 and above) are written to
// the string instead, which then becomes the text to use.
struct VXmlDoubleText {
    char small[v_xml_number_buffer];
    char* text = small;
    int length = 0;
    char* large = nullptr;
    explicit VXmlDoubleText(double value);
    ~VXmlDoubleText();
    VXmlDoubleText(const VXmlDoubleText&) = delete;
    VXmlDoubleText& operator=(const VXmlDoubleText&) = delete;
};

// The text read as a number in the C locale's syntax: leading blanks, an
// optional sign, digits, a decimal point and an exponent (also "inf", "nan"
// and hexadecimal forms); what follows the number is ignored. A text that
// does not start with a number reads as 0.
double VXmlParseDouble(const char* text);

// A parsed number truncated toward zero into an int; values beyond the int
// range are clamped and NaN gives 0.
int VXmlTruncateToInt(double value);

// A parsed number truncated to a 64-bit integer (clamped to its range, NaN
// giving 0) of which the low 32 bits are kept: "-1" reads as 4294967295.
uint32_t VXmlTruncateToUnsigned(double value);

}  // namespace TavikVisionLib
