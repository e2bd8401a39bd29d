// The Recolor operation's global tone and colour controls applied to a
// palette: exposure, highlight recovery, fill light, blacks, dehaze, auto
// levels, contrast, hi/low key, vibrance, saturation, colourfulness, white
// balance. All of it works on the few hundred values of the palette; the
// colour cube (SwatchColourCube.h) carries the change to the pixels.
#pragma once

#include "foundation/math/ZShortVector.h"

struct SwatchToneSettings {
    double gamma = 2.2;
    double auto_levels = 0.0;
    double exposure = 0.0;
    double recovery = 0.0;
    double fill_light = 0.0;
    double blacks = 0.0;
    int contrast_method = 0;  // 0 Simple, 1 Adaptive, 2 Super Adaptive
    double contrast = 0.0;
    double dehaze = 0.0;
    double key = 0.0;  // hi/low key
    double vibrance = 0.0;
    double saturation = 0.0;
    double colourfulness = 0.0;
    double auto_white_balance = 0.0;
    double temperature = 0.0;
    double tint = 0.0;
};

// The final palette of the same length as target (blue, green, red per
// colour, 0 to 255). A control at 0 takes no part; flat or black palettes
// give finite values.
ZShortVector adjust_palette(const ZShortVector& target, const SwatchToneSettings& settings);
