// LassoParameters: the constants that steer the lasso's colour decision,
// built by the make-selection operation and handed on by the segmenter.
#pragma once

struct LassoParameters {
    float colour_offset_fine = 114.987f;   // colour-distance offset at level 0
    float colour_offset_coarse = 134.881f; // from level 3 up
    float gain_fine = 162.962f;            // contrast gain at level 0
    float gain_coarse = 127.959f;          // from level 3 up
    float coarsest_size = 60.9897f;        // width in pixels that fixes the top level
};
