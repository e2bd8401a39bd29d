// StraightenInternal: resamples the picture between two source lines. Row 0
// of the frame is sampled along first_row_line, row H along last_row_line,
// the rows between along lines interpolated between the two (evenly, or in
// perspective: see row_ratio), and the columns of a row are spread evenly
// along its line (p1 at column 0, p2 at column W). Samples are bilinear at
// 1/16 pixel. Straighten uses it for the picture
// and each selection layer; object removal copies transformed areas with it.
//
// The owner sets level, n_maps, the frame size and the lines between runs;
// workers only read them.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <QLineF>

class ZGeneralPixelMap;
struct ZIntPoint;
struct ZIntRect;

class StraightenInternal : public PMOInternal {
public:
    StraightenInternal(int frame_width, int frame_height, bool fill_outside);
    ~StraightenInternal() override;

    // Lines in level-0 pixels of the source.
    void set_lines(QLineF last_row_line, QLineF first_row_line);

    // Resamples map triple i (source i, region i, target i) for i < n_maps.
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // Fills the region's width and height of target from output_position on;
    // absolute_position is the region's first pixel in the frame at the
    // level. The source holds the whole picture at the level.
    virtual void resample_region(const ZGeneralPixelMap& source, const ZIntRect& region, ZGeneralPixelMap& target,
                                 const ZIntPoint& output_position, const ZIntPoint& absolute_position) = 0;

    int n_maps = 1;
    int level = 0;
    int frame_width;
    int frame_height;
    // A sample whose 2 x 2 cell leaves the source takes mid grey.
    bool fill_outside;
    // Colour targets: channel 3 is resampled like the others (a picture's
    // alpha) instead of being left as the target held it (object removal
    // copies into a picture that keeps its own).
    bool resample_alpha = false;
    QLineF last_row_line;
    QLineF first_row_line;
    // Where the rows between the two lines lie. 1 spaces them evenly; any
    // other value is the length of the first row's line over the last's,
    // and the rows are spaced as a perspective view spaces evenly spaced
    // lines whose ends run along the two sides, so the whole resampling is
    // the plane projection that maps the four corners onto the frame's.
    double row_ratio = 1.0;
};

// T: the channel type; Sum: holds 256 x the largest channel value.
template <class T, class Sum>
class StraightenInternalTyped : public StraightenInternal {
public:
    using StraightenInternal::StraightenInternal;

    void resample_region(const ZGeneralPixelMap& source, const ZIntRect& region, ZGeneralPixelMap& target,
                         const ZIntPoint& output_position, const ZIntPoint& absolute_position) override;

    // 127 or 32767.
    static constexpr T fill_value = static_cast<T>((T(~T(0))) >> 1);
};

extern template class StraightenInternalTyped<unsigned char, unsigned short>;
extern template class StraightenInternalTyped<unsigned short, unsigned int>;
