// Pairing two sets of colours so that the total colour distance is least:
// Multi Color Match pairs the colours sampled from the picture with those
// sampled from the source, and the swatch and style recolouring reorder
// their palettes with the same rule.
//
// The distance is the red-mean weighted one: with r the mean red of the two
// colours (on the 0-255 scale) and dB, dG, dR the channel differences,
// ((767 - r) dB^2 >> 8) + ((r + 512) dR^2 >> 8) + 4 dG^2, in 32-bit
// integers. Starting from the identity, partners of two colours are
// exchanged whenever that lowers the total, pass after pass, until a whole
// pass exchanges nothing: a good pairing, not always the best one.
#pragma once

#include <cstdint>

// One colour: blue, green and red, on the 0-255 or the 0-65535 scale.
struct ColourSample {
    int32_t blue;
    int32_t green;
    int32_t red;
};

inline bool operator==(const ColourSample& a, const ColourSample& b)
{
    return a.blue == b.blue && a.green == b.green && a.red == b.red;
}
inline bool operator!=(const ColourSample& a, const ColourSample& b)
{
    return !(a == b);
}

// The distance of two colours on the 0-255 scale.
int32_t colour_set_cost8(const ColourSample& a, const ColourSample& b);
// The same on the 0-65535 scale: each difference is divided by 256
// (towards zero) before squaring, and the red mean is (red a + red b) / 512.
int32_t colour_set_cost16(const ColourSample& a, const ColourSample& b);

// Pairs a[i] with b[perm[i]] for i from 0 to n - 1 (a and b hold n colours
// on the 0-255 scale; perm receives a permutation) and returns the total
// distance of the pairs. The n x n table of distances lives for the call.
int64_t match_colour_sets8(const ColourSample* a, const ColourSample* b, int* perm, int n);
// The same for colours on the 0-65535 scale.
int64_t match_colour_sets16(const ColourSample* a, const ColourSample* b, int* perm, int n);

// Pairs a[i] with b[perm[i]] as match_colour_sets8 does, but with the least
// total distance over every pairing rather than the nearest pairing the
// exchange passes reach from the identity. The exchange passes end where no
// swap of two partners helps, which depends on the order of the swaps made
// on the way there: a colour moved by one level can end in a pairing far
// from the one before. The least total is what the colours themselves give,
// so nearby sets are paired alike. Returns that total.
int64_t match_colour_sets8_least(const ColourSample* a, const ColourSample* b, int* perm, int n);
