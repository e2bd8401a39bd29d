// ColourNeighbourhoodFilter: the in-place filters of NeighbourhoodFilter for
// four-channel maps (bgra8, bgra16). The sky model builds one around a map
// of its own for one call: the alpha-masked blur gives each pixel the local
// mean colour of the photo, the edge-preserving smoothing the smoothed colour
// layer of its colour/opacity split.
//
// Every filter is a separable Gaussian of radius R = ceil(sigma) with 2R + 1
// integer taps, w(k) = trunc(exp(-1.5 (k - R)^2 / sigma^2) * S), S being the
// filter's kernel scale (9,000,000 div R for 8-bit maps, 35,000 / R or
// 32,000 div R for 16-bit ones). Sums are unsigned and every result is the
// truncating quotient of a channel sum by the weight sum, without rounding.
// At the map's edges the window is cut off and normalised by the weights it
// used; nothing outside the map is assumed.
//
// Blue, green and red are filtered; alpha only by sparse_blur. Any row
// stride is accepted. A sigma that is not positive leaves the map as it is.
// A held map of a pixel type a filter does not handle is a program error and
// stays unchanged, except for sparse_blur, which passes over such maps
// silently.
//
// The filters run on the caller's thread, start no threads and take no
// locks; the held map must not be touched by another thread meanwhile.
#pragma once

#include "pixelmaps/filters/NeighbourhoodFilter.h"

class ColourNeighbourhoodFilter : public NeighbourhoodFilter {
public:
    using NeighbourhoodFilter::NeighbourhoodFilter;

    // Gaussian blur of blue, green and red that neither changes nor reads
    // pixels whose alpha is 0. bgra16 maps go to alpha_masked_blur16, bgra8
    // maps are blurred here (S = 9,000,000 div R).
    void alpha_masked_blur(double sigma);
    // The same on bgra16 maps (S = 35,000 / R).
    void alpha_masked_blur16(double sigma);

    // Gaussian blur of a bgra16 map whose tap weights shrink with the colour
    // difference from the pixel being computed: with deltas in 8-bit units
    // (difference div 257 per channel), a tap weighs
    // w(k) * softness / (softness + delta_b^2 + delta_g^2 + delta_r^2)
    // (S = 32,000 div R). A softness of 0 counts only taps of the same 8-bit
    // colour; a negative softness is a program error.
    void edge_preserving_smooth(double sigma, int softness);

    // Plain Gaussian blur of blue, green and red. bgra16 maps go to
    // colour_blur16; bgra8 and bgrx8 maps are blurred here
    // (S = 9,000,000 div R).
    void colour_blur(double sigma);
    // The same on bgra16 maps (S = 35,000 / R).
    void colour_blur16(double sigma);

    // Gaussian blur of all four channels of a bgra8 map that uses only every
    // s-th tap, s = max(1, (2R + 1) div 8), counted from the first column (or
    // row) of the window cut to the map. Other maps are left unchanged.
    void sparse_blur(double sigma);
};
