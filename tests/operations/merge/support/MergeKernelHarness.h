// Runs the merge kernel the way the operation does, on plain maps: the
// background, the second picture and up to two masks, all read from (0, 0)
// over the whole background, written into an output map at (0, 0).
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <array>
#include <memory>

struct BlendSetup {
    int depth = 0;    // 0: 8 bits, 1: 16 bits
    int mode = 0;     // MergeType
    int layout = 771; // MergeLayoutCode
    int masks = 0;    // 0 none, 1 Area, 2 Area and Area 2
    float opacity = 1.0f;
    int post = 0;
};

// A map of the layout's input 0, input 1 or output type at the setup's depth.
std::unique_ptr<ZGeneralPixelMap> make_base_map(const BlendSetup& s, int width, int height);
std::unique_ptr<ZGeneralPixelMap> make_second_map(const BlendSetup& s, int width, int height);
std::unique_ptr<ZGeneralPixelMap> make_out_map(const BlendSetup& s, int width, int height);
std::unique_ptr<ZGeneralPixelMap> make_mask_map(const BlendSetup& s, int width, int height);

// One kernel call over the whole background.
void run_blend(const BlendSetup& s, const ZGeneralPixelMap& base, const ZGeneralPixelMap& second,
               const ZGeneralPixelMap* area, const ZGeneralPixelMap* area2, ZGeneralPixelMap& out);

using Px = std::array<int, 4>;

// One pixel: grey inputs read channel 0 of a and b. The output starts as
// `before` in every channel; the result is its four channels (one for a
// grey output).
Px blend_pixel(const BlendSetup& s, const Px& a, const Px& b, int m1 = 0, int m2 = 0, int before = 7);
