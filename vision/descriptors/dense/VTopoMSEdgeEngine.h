#pragma once
// VTopoMSEdgeEngine: the levels of the multi-scale edge features of one
// image. Level 0 is the prepared colour image (channel stretch, blur); each
// further level blurs the previous one to twice the total sigma.

#include "vision/descriptors/dense/VTopoMSEdgeLevel.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

// The settings of the multi-scale edge features besides the position flag,
// which is the feature family's.
struct VTopoMSEdgeSettings {
    double blue_factor = 0.31;
    double red_factor = 0.72;
    double clip_black_level = 0.006;
    double clip_white_level = 0.026;
    int pyr_levels = 4;
    double image_blur_radius = 0.21;
    double level_blur_radius = 0.6;
    double edgeness_threshold = 5.4;
    double weak_edge_criterion = 0.38;
    bool normalise_gradients_flag = true;

    // False when a level's blur would need the square root of a negative
    // number (or zero) as its incremental sigma.
    bool is_valid_blur() const;
};

class VTopoMSEdgeEngine {
public:
    // colour: 8-bit, one channel or three (channel k = array layer k).
    VTopoMSEdgeEngine(const cv::Mat& colour, const VTopoMSEdgeSettings& settings);

    const VTopoMSEdgeSettings& inq_settings() const { return settings; }
    int inq_rows() const { return rows; }
    int inq_cols() const { return cols; }
    int inq_no_levels() const { return int(levels.size()); }
    const VTopoMSEdgeLevel& inq_level(int level) const { return *levels[size_t(level)]; }
    // The 55 bytes of every level of pixel (x, y), inside the image.
    void inq_bytes(int x, int y, uint8_t* out) const;

private:
    VTopoMSEdgeSettings settings;
    int rows = 0;
    int cols = 0;
    std::vector<std::unique_ptr<VTopoMSEdgeLevel>> levels;
};

}  // namespace TavikVisionLib
