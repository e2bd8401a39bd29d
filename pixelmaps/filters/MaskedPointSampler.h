// Masked point samplers: the mask-weighted mean of a map over a square window
// around one pixel, the single-point counterpart of MaskedRectSmoother's
// masked smoothing. Mask values below 64 of 255 (16384 of 65535) give a tap
// no weight; the others weigh by the triangle tri(m) (tent_weight8; 16-bit
// values enter as m div 257) times a two-dimensional Gaussian table.
//
// The table has n x n entries, n = 2R + 1, R = ceil(sigma), stored row by
// row: entry (j, i) is trunc(exp((-1.5 (i - sigma)^2 - 1.5 (j - sigma)^2) /
// sigma^2) * Q) with Q = 9,000,000 / R^2 (divided by a further 256 for the
// 16-bit sampler). It is centred at sigma rather than at R, so for a
// fractional sigma its peak lies up to one entry before the centre. A
// sampler given a null table pointer allocates the table, fills it and
// stores it in the pointer; from then on the caller owns it (free it with
// delete[]) and passes it to later calls with the same sigma and depth, so
// that many points share one table. A table passed in is used as it is.
//
// The window takes every U-th offset, U = n div 4 + 1, from -R up to but not
// including R, in both directions: at most 16 taps whatever the radius. A
// pixel whose window does not fit (x or y at most R, or at least the width
// or height less R) gives its own value, as does a window whose taps all
// fall away.
//
// The samplers take no locks; a caller that samples from several threads
// builds the table before it shares it.
#pragma once

#include <cstdint>

class ZGeneralPixelMap;

// Blue, green and red of a colour map; a grey map's value in value[0], the
// other two left as they were.
struct LocalMean {
    uint32_t value[3] = {0, 0, 0};
};

// map: grey8 or bgra8; mask: grey8, at least as large as the map, read at
// the same coordinates; (x, y) inside the map. Other maps, masks or
// positions are program errors that give zeros.
void masked_local_mean8(double sigma, const ZGeneralPixelMap& map, const ZGeneralPixelMap& mask, int x, int y,
                        int32_t** table, LocalMean& result);
// The same with grey16 or bgra16 maps and a grey16 mask.
void masked_local_mean16(double sigma, const ZGeneralPixelMap& map, const ZGeneralPixelMap& mask, int x, int y,
                         int32_t** table, LocalMean& result);
