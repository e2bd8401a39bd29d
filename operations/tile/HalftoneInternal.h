// The Halftone kernel: lays a grid of cells the size of the pattern picture
// (input 1) over the image (input 0), anchored at pixel (0, 0) of the level,
// averages the image over each cell and turns every pixel of the cell on
// (full scale) or off (0) by comparing the pattern's value there with the
// cell's average, with a linear ramp of half-width `tolerance` between. The
// result is blended over the image by the opacity or through the Area mask
// (input 2).
//
// A cell's average is its sum divided by the whole cell's area, also for
// cells cut off by the picture's edge (they come out darker). "Black and
// white" compares one lightness, (max(c0, min(c1, c2)) + min(c0, c1, c2)) /
// 2, instead of each channel; on one-channel pictures it compares half the
// pattern value. "Monitor mode" inverts the pattern before comparing.
//
// Channel 3 of a colour output is the image's (full scale over a grey image).
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>

class ZGeneralPixelMap;
struct ZIntPoint;
struct ZIntRect;

enum HalftoneBackgroundMode : int { halftone_monitor = 0, halftone_printer = 1 };
enum HalftoneOutputMode : int { halftone_colour = 0, halftone_black_and_white = 1 };

class HalftoneInternal : public PMOInternal {
public:
    HalftoneInternal() = default;

    // The grid is anchored at the level's origin and each cell averaged over
    // the whole image map, not the band: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    virtual void set_tolerance(float tolerance) = 0;
    virtual void set_opacity(float opacity) = 0;

    void set_has_mask(bool on) { has_mask = on; }
    void set_background_mode(int mode) { background_mode = mode; }
    void set_output_mode(int mode) { output_mode = mode; }

    bool has_mask = false;
    int background_mode = halftone_monitor;
    int output_mode = halftone_colour;
    // Half-width of the ramp in channel units.
    int tolerance = 0;
};

// <uint8_t, uint16_t> and <uint16_t, uint32_t>.
template <class T, class W>
class HalftoneInternalTyped : public HalftoneInternal {
public:
    HalftoneInternalTyped(int colour_channels_0, int colour_channels_1, float opacity);

    // trunc(t x M x 0.5) in single precision: 1 gives 127 (32767 at 16 bits).
    void set_tolerance(float tolerance) override;
    void set_opacity(float opacity) override;

    // Input maps: the image, the pattern (whole), the mask (while has_mask).
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& tile_origin, int thread_index) override;

    // The pattern value v against the level t: full scale where the
    // (inverted in monitor mode) value lies below t, 0 above, ramped within
    // the tolerance.
    T threshold(uint32_t v, uint32_t t) const;

    int colour_channels_0 = 1;
    int colour_channels_1 = 1;
    W base_weight = 0;
    W blend_weight = 0;

private:
    void halftone(const ZGeneralPixelMap& image, const ZIntRect& image_rect, const ZGeneralPixelMap* mask,
                  const ZIntRect& mask_rect, const ZGeneralPixelMap& pattern, ZGeneralPixelMap& out,
                  const ZIntPoint& out_pos, const ZIntPoint& tile_origin) const;
    // The three channel averages of the cell whose first pixel in the image
    // map is (x, y); pixels of the cell outside the map do not count.
    void cell_average(const ZGeneralPixelMap& image, int x, int y, int cw, int ch, uint32_t c[3]) const;
    template <bool Colour>
    void halftone_row(int n, const T* mask, const T* pattern, uint32_t lightness, const uint32_t c[3], T* out,
                      const T* image) const;
};

extern template class HalftoneInternalTyped<uint8_t, uint16_t>;
extern template class HalftoneInternalTyped<uint16_t, uint32_t>;
