// MaskedRectSmoother: the rectangle filters of NeighbourhoodFilter. Each reads
// a rectangle of a source map, smooths it with Gaussian weights modulated by
// a mask, and writes the result into the held map at a destination origin;
// the held map keeps everything outside the destination rectangle.
//
// The mask is either a separate grey map (masked_smooth, masked_smooth_grey)
// or the source's own alpha (alpha_weighted_smooth, alpha_ramp_smooth). Mask
// values are soft membership: taps whose mask is below 64 of 255 (16384 of
// 65535) are skipped, and the rest weigh by a function of the mask value:
// the triangle tri(m) = m up to 126 and 256 - m from 127 (tent_weight8;
// 16-bit values enter as m div 257), a ramp, or a ramp that saturates from
// 127 on (capped_weight8/16). A position whose own mask is 0, or whose
// taps all fall away, keeps its unsmoothed value.
//
// Every operation is separable: a horizontal pass over the rectangle's rows
// grown by R = ceil(sigma) into a band, then a vertical pass from the band
// into the destination. A window of 2R + 1 taps uses every U-th tap,
// U = R div 32 + 1, starting at its first column (or row) inside the
// source; the kernel is w(k) = trunc(exp(-1.5 (k - R)^2 / sigma^2) * S) with
// the scale S of the member. All sums are 64-bit; every result is the
// truncating quotient of a channel sum by the weight sum.
//
// Arguments in common: the source map; rect, in source pixels (x1, y1
// exclusive), which must lie inside the source (and, with a separate mask,
// inside the common size of source and mask); the mask and the mask origin,
// the mask pixel that goes with rect's top-left corner; the destination
// origin in the held map, which must hold the whole destination rectangle
// and have the source's pixel type; and a cancel check (or null), asked
// before every row of both passes. When it answers true the call ends:
// destination rows already written stay, no further row is written.
//
// Faults of the caller (a rectangle or mask window outside its map, pixel
// types a member does not read) are program errors and write nothing. A
// source without alpha given to the masked or alpha families, or one with
// alpha given to the grey family, an empty rect and a sigma that is not
// positive are quietly passed over.
//
// The filters run on the caller's thread and take no locks; source, mask and
// held map must not change meanwhile.
#pragma once

#include "pixelmaps/filters/NeighbourhoodFilter.h"

struct ZIntPoint;
struct ZIntRect;
class FilterCancelCheck;

class MaskedRectSmoother : public NeighbourhoodFilter {
public:
    using NeighbourhoodFilter::NeighbourhoodFilter;

    // Colour smoothing of a bgra source under a grey mask. The horizontal
    // pass keeps, in the band's alpha, the weighted mean mask. A tap weighs
    // trunc(w(k) / (softness + (red - c)^2)) * tri(m), c being the source's
    // red at the position: only red enters the colour difference. A grey8
    // mask selects the 8-bit member (bgra8 source,
    // S = 1000 * softness / (R div U)), any other the 16-bit one (bgra16
    // source, grey16 mask, S four times as large, differences and mask taken
    // in 8-bit units and the weight divided by 257). The destination's alpha
    // is never written. A softness of 0 or below gives every tap weight 0, so
    // the rectangle is copied unsmoothed.
    void masked_smooth(double sigma, int softness, const ZGeneralPixelMap& source, const ZIntRect& rect,
                       const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin, const ZIntPoint& destination,
                       FilterCancelCheck* cancel);
    void masked_smooth8(double sigma, int softness, const ZGeneralPixelMap& source, const ZIntRect& rect,
                        const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin, const ZIntPoint& destination,
                        FilterCancelCheck* cancel);
    void masked_smooth16(double sigma, int softness, const ZGeneralPixelMap& source, const ZIntRect& rect,
                         const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin, const ZIntPoint& destination,
                         FilterCancelCheck* cancel);

    // Smoothing of a grey source under a grey mask, the taps weighed by the
    // saturating ramp of their mask (the horizontal pass reads the mask, the
    // vertical pass the band's smoothed mask). A grey8 mask selects the 8-bit
    // member (grey8 source, S = 4,000,000 / R), any other the 16-bit one
    // (grey16 source and mask, S = 15,000 / R).
    void masked_smooth_grey(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                            const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin, const ZIntPoint& destination,
                            FilterCancelCheck* cancel);
    void masked_smooth_grey8(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                             const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin, const ZIntPoint& destination,
                             FilterCancelCheck* cancel);
    void masked_smooth_grey16(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                              const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin, const ZIntPoint& destination,
                              FilterCancelCheck* cancel);

    // Colour smoothing of a bgra source weighted by its own alpha through
    // the triangle: tri(alpha) * w(k). The destination's alpha becomes the
    // source's. A bgra8 source selects the 8-bit member (S = 9,000,000 / R),
    // any other the 16-bit one (bgra16, S = 35,000 / R).
    void alpha_weighted_smooth(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                               const ZIntPoint& destination, FilterCancelCheck* cancel);
    void alpha_weighted_smooth8(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                const ZIntPoint& destination, FilterCancelCheck* cancel);
    void alpha_weighted_smooth16(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                 const ZIntPoint& destination, FilterCancelCheck* cancel);

    // The same weighted by the ramp trunc(alpha * w(k) / 256) (16-bit:
    // trunc(alpha * w(k) / 65536)).
    void alpha_ramp_smooth(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                           const ZIntPoint& destination, FilterCancelCheck* cancel);
    void alpha_ramp_smooth8(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                            const ZIntPoint& destination, FilterCancelCheck* cancel);
    void alpha_ramp_smooth16(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                             const ZIntPoint& destination, FilterCancelCheck* cancel);
};
