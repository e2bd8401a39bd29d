// The HSV and HSL look-up tables that the colour kernels share, and the
// smoothing of colour histograms.
//
// Hue is counted in hue steps: 252 make a full turn, 42 one sector of the
// hexagonal model (0 red, 42 yellow, 84 green, 126 cyan, 168 blue, 210
// magenta). Hue indexes 252-255 wrap round to 0-3. Channel indexes are
// memory positions in a blue, green, red pixel (0 blue, 1 green, 2 red).
//
// The tables are built once per process, on the first call of
// init_hsv_lookup_tables from any thread, and only read afterwards; every
// kernel that reads them calls init_hsv_lookup_tables (or
// inq_hsv_rgb_table) in its constructor.
#pragma once

#include <cstdint>

// Row h (hue index), entry s (saturation 0-255): three bytes red, green,
// blue (in that order) of hue h, saturation s / 255 and value 1, each
// truncated from value x 255.
extern const uint8_t* const* hsv_rgb_table;
// The same colours packed for wide loads: entry h x 256 + s holds red |
// green << 8 | blue << 16 of row h, entry s above.
extern const uint32_t* hsv_rgb_packed_table;
// Row L (lightness), entry S (saturation): the highest and the lowest
// channel of that HSL colour.
extern const uint8_t* const* hsl_high_table;
extern const uint8_t* const* hsl_low_table;
// For hue indexes 0-252: the channel holding the highest, lowest and middle
// value. Entries 253-255 are 0.
extern const uint8_t* hue_high_channel;
extern const uint8_t* hue_low_channel;
extern const uint8_t* hue_mid_channel;

// Builds the six tables unless they are built; safe from any thread.
void init_hsv_lookup_tables();
// The HSV table, built first when needed.
const uint8_t* const* inq_hsv_rgb_table();

// Smooths a 256-bin or 65536-bin histogram in place with a bell-shaped
// kernel of the given radius (4 or 16 in practice) that shrinks towards
// both ends of the range. A 65536-bin histogram is smoothed as 256 coarse
// bins (sums of 256 fine ones) and spread back at that coarse scale. Any
// other length is taken as a 256-bin histogram of which the first
// min(length, 256) entries are replaced. A negative radius counts as 0.
void smooth_histogram(int length, int* histogram, int radius);
