#pragma once
// The stream records shared by the curve and partition classes: doubles go
// out as big-endian IEEE floats and come back widened.
#include "foundation/streams/ZRStream.h"

#include <cstdint>
#include <cstring>

namespace TavikVisionLib {

inline bool v_read_stream_float(ZRStream& stream, double& value)
{
    uint32_t bits = 0;
    if (!stream.read_uint32(bits))
        return false;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    value = double(f);
    return true;
}

}  // namespace TavikVisionLib
