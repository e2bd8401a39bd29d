#pragma once
// Base64 (RFC 4648, standard alphabet, '=' padding) of bytes and texts.
//
// The plain form breaks lines with CR LF every 76 characters (never at the
// end). The compact form, safe inside file names and on one command line, has
// no line breaks and '-' in place of '/'.

#include <cstddef>

class QString;
class ZData;
class ZString;

ZString base64_encode(const void* bytes, std::size_t length);
ZString base64_encode(const ZData& data);
// The string's bytes, without its terminating zero.
ZString base64_encode(const ZString& text);
// The text's UTF-8 bytes: paths handed to other programs must survive with
// every character they hold.
QString base64_encode(const QString& text);

ZString base64_encode_compact(const ZString& text);
QString base64_encode_compact(const QString& text);
