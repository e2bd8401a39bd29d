#pragma once
// Little-endian encoding of the vision library's binary records. On a
// little-endian host the values are copied as they are; elsewhere each value
// is reversed, so the files are the same on every machine.

#include <cstdint>
#include <cstring>

namespace TavikVisionLib {

constexpr bool v_host_is_little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Copies n values of size bytes each from in to out (which may be the same
// buffer), reversing each value's bytes on a big-endian host.
inline void v_to_little_endian(void* out, const void* in, int64_t n, int size)
{
    if (out != in)
        std::memmove(out, in, size_t(n) * size_t(size));
    if (v_host_is_little_endian)
        return;
    auto* bytes = static_cast<unsigned char*>(out);
    for (int64_t i = 0; i < n; ++i) {
        unsigned char* v = bytes + i * size;
        for (int a = 0, b = size - 1; a < b; ++a, --b) {
            unsigned char t = v[a];
            v[a] = v[b];
            v[b] = t;
        }
    }
}

// Decoding is the same reversal.
inline void v_from_little_endian(void* out, const void* in, int64_t n, int size)
{
    v_to_little_endian(out, in, n, size);
}

}  // namespace TavikVisionLib
