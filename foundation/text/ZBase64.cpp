/*
 * Turns bytes into Base64 text, three bytes into four characters. One encode() does the work for
 * both forms and builds a std::string; the wrappers around it supply the bytes of a ZString, a
 * ZData or a QString's UTF-8 form and convert the result back, throwing if it is too long for a
 * 32-bit length.
 */
#include "foundation/text/ZBase64.h"

#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/text/ZString.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(const uint8_t* bytes, std::size_t length, bool compact)
{
    std::string out;
    // Returning here means bytes is never read for a null text, whose length is 0.
    if (length == 0)
        return out;
    const std::size_t groups = (length + 2) / 3;
    // 19 groups fill a line of 76 characters. The estimate may be 2 too high, since no break
    // follows a last full line: 57 bytes give 76 characters with 78 reserved.
    out.reserve(groups * 4 + (compact ? 0 : groups / 19 * 2));
    const char slash = compact ? '-' : '/';
    std::size_t line = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        // A line that already holds more than 72 characters holds 76.
        if (!compact && line > 72) {
            out += "\r\n";
            line = 0;
        }
        const std::size_t left = length - i;
        const uint8_t b0 = bytes[i];
        // Bytes past the end count as 0, so that the bits left over in the last real character are
        // 0.
        const uint8_t b1 = left > 1 ? bytes[i + 1] : 0;
        const uint8_t b2 = left > 2 ? bytes[i + 2] : 0;
        const unsigned indices[4] = {unsigned(b0 >> 2), unsigned(((b0 & 3) << 4) | (b1 >> 4)),
                                     unsigned(((b1 & 15) << 2) | (b2 >> 6)), unsigned(b2 & 63)};
        for (int k = 0; k < 4; ++k) {
            // One byte left fills two characters, two bytes fill three, and = pads the rest: the
            // single byte 0x4D has indices 19 and 16 and gives TQ==.
            if (k >= 2 && static_cast<std::size_t>(k) > left) {
                out += '=';
                continue;
            }
            const char c = alphabet[indices[k]];
            out += c == '/' ? slash : c;
        }
        line += 4;
    }
    return out;
}

ZString to_zstring(const std::string& text)
{
    // Strings hold 32-bit sizes: a text that cannot be held is a request the
    // program cannot meet, as when a buffer outgrows them.
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        throw ZException(z_out_of_memory_text, 0);
    // An empty result stays the null string.
    return ZString(text.data(), static_cast<int>(text.size()));
}

ZString encode_zstring(const ZString& text, bool compact)
{
    // The length stops at the first zero byte, so that is where the encoded text ends too.
    return to_zstring(encode(reinterpret_cast<const uint8_t*>(text.inq_data()),
                             static_cast<std::size_t>(text.inq_length()), compact));
}

QString encode_qstring(const QString& text, bool compact)
{
    const QByteArray utf8 = text.toUtf8();
    const std::string encoded = encode(reinterpret_cast<const uint8_t*>(utf8.constData()),
                                       static_cast<std::size_t>(utf8.size()), compact);
    if (encoded.size() > static_cast<std::size_t>(INT32_MAX))
        throw ZException(z_out_of_memory_text, 0);
    return QString::fromLatin1(encoded.data(), static_cast<int>(encoded.size()));
}

} // namespace

ZString base64_encode(const void* bytes, std::size_t length)
{
    return to_zstring(encode(static_cast<const uint8_t*>(bytes), length, false));
}

ZString base64_encode(const ZData& data)
{
    return base64_encode(data.inq_data(), static_cast<std::size_t>(data.inq_size()));
}

ZString base64_encode(const ZString& text)
{
    return encode_zstring(text, false);
}

QString base64_encode(const QString& text)
{
    return encode_qstring(text, false);
}

ZString base64_encode_compact(const ZString& text)
{
    return encode_zstring(text, true);
}

QString base64_encode_compact(const QString& text)
{
    return encode_qstring(text, true);
}
