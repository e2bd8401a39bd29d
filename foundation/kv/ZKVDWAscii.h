#pragma once
// Writer of the text form of ZKVD documents (header "ZKVD:A0" and a line
// feed). Numbers are written the same under every locale, and every value
// reads back with the same bits: integers that the plain notation could not
// carry (unsigned values above the signed range, binary or hexadecimal
// digits, characters that do not survive as literals) are written so that
// the reader gets the same 32-bit pattern back, and floating-point values
// with the digits their mode and precision ask for, never fewer than it
// takes to give the same double back.

#include "foundation/kv/ZKVDW.h"

class ZKV;
class ZKVFloat;
class ZKVInteger;
class ZData;

class ZKVDWAscii : public ZKVDW {
public:
    explicit ZKVDWAscii(ZWStream& out);

    void write_header() override;
    void write_kvd(const ZKVD& dictionary) override;

private:
    void write_dictionary(const ZKVD& dictionary);
    void write_value(const ZKV& value);
    void write_element(const ZKV& value, int index, bool as_chars);
    void write_integer(const ZKVInteger& value, int index, bool as_chars);
    void write_float(const ZKVFloat& value, int index);
    void write_string(const ZString& text);
    void write_block(const ZData& block);
};
