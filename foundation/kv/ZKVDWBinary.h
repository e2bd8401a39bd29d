#pragma once
// Writer of the binary form of ZKVD documents (header "ZKVD:B0" and 0x1A):
// big-endian numbers, packed counts, integers in the narrowest width that
// holds every element, floating-point values in single precision.

#include "foundation/kv/ZKVDW.h"

#include <cstdint>

class ZKV;

class ZKVDWBinary : public ZKVDW {
public:
    explicit ZKVDWBinary(ZWStream& out);

    void write_header() override;
    void write_kvd(const ZKVD& dictionary) override;

    // The width code of integer elements: 3 when all are 0 (no bytes), 2
    // below 128 in magnitude (8 bits), 1 below 32768 (16 bits), else 0.
    static int width_code(const int32_t* values, int count);

private:
    void write_dictionary(const ZKVD& dictionary);
    void write_value(const ZKV& value);
};
