// How sky-like each colour is: one byte per colour cell (blue, green and red
// reduced to 4 bits, cell = blue * 256 + green * 16 + red). 127 means nothing
// is known of the colour, values above it sky-like colours, below it colours
// that are not. Learned by the scene-data tool (tools/scene-data, TABLES)
// from the labelled training photos; the source file is generated.
#pragma once

#include <cstdint>

extern const uint8_t sky_likeness_table[4096];
