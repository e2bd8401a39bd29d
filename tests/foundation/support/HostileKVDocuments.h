#pragma once
// ZKVD documents built byte by byte for the hostile-input tests and their
// benchmarks: packed counts, keys, binary arrays that claim counts their
// bytes may not back, and text arrays of many tiny elements.

#include "tests/foundation/support/KVDocumentHelpers.h"

#include "foundation/streams/ZData.h"

#include <cstdint>
#include <string>

inline void push_packed(ZData& bytes, uint32_t value)
{
    if (value < 0x80) {
        bytes.push_back(uint8_t(value));
    } else if (value < 0x4000) {
        bytes.push_back(uint8_t(0x80 | (value >> 8)));
        bytes.push_back(uint8_t(value));
    } else {
        bytes.push_back(uint8_t(0xC0 | (value >> 24)));
        bytes.push_back(uint8_t(value >> 16));
        bytes.push_back(uint8_t(value >> 8));
        bytes.push_back(uint8_t(value));
    }
}

inline void push_key(ZData& bytes, const std::string& key)
{
    for (char c : key)
        bytes.push_back(uint8_t(c));
    bytes.push_back(0);
}

inline ZData binary_array(int type, uint32_t count, int filler, int filler_bytes)
{
    ZData bytes = binary({'k', 0, type});
    push_packed(bytes, count);
    for (int i = 0; i < filler_bytes; ++i)
        bytes.push_back(uint8_t(filler));
    bytes.push_back(0);
    return bytes;
}

inline ZData text_array(const std::string& element, int count)
{
    std::string text = "ZKVD:A0\n{\nk: [";
    text.reserve(text.size() + element.size() * size_t(count) + 8);
    for (int i = 0; i < count; ++i) {
        text += element;
        text += i + 1 < count ? "," : "]\n}\n";
    }
    return ZData(text.data(), int(text.size()));
}
