#pragma once
// VTopoMSDiffEngine: the prepared image of the multi-scale difference
// features. Built once per image: the stretched, blurred 8-bit colour image,
// a stack of increasingly blurred grey levels with padded borders (so every
// sample of every pixel lies inside the stack) and the list of sample pairs
// on discs around a pixel. A query then only reads bytes.

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace TavikVisionLib {

// The settings of the multi-scale difference features besides the
// position flag, which is the feature family's.
struct VTopoMSDiffSettings {
    double blue_factor = 0.01;
    double red_factor = 0.96;
    double clip_black_level = 0.018;
    double clip_white_level = 0.027;
    double first_level_blur = 0.86;
    double second_level_blur = 1.86;
    int first_level_step = 2;
    int window_radius = 2;
    int pyr_levels = 4;

    // False when the first blurred level would need the square root of a
    // negative number (or zero) as its incremental sigma.
    bool is_valid_blur() const;
};

class VTopoMSDiffEngine {
public:
    // colour: 8-bit image of one or three channels, rows x columns; add_xy:
    // the vectors end with the pixel's position.
    VTopoMSDiffEngine(const cv::Mat& colour, const VTopoMSDiffSettings& settings, bool add_xy);

    const VTopoMSDiffSettings& inq_settings() const { return settings; }
    bool inq_add_xy() const { return add_xy; }
    int inq_no_pairs() const { return int(pairs.size()); }
    int inq_rows() const { return colour.rows; }
    int inq_cols() const { return colour.cols; }
    // The P pair values, the three colour-minus-grey values and the grey of
    // pixel (x, y), which must lie inside the image.
    void inq_bytes(int x, int y, unsigned char* out) const;

private:
    void fill_pad(int level);
    void build_pairs(int levels);

    VTopoMSDiffSettings settings;
    bool add_xy = false;
    int pad = 0;
    int origin = 0;
    cv::Mat colour;
    cv::Mat stack;
    std::vector<std::pair<int, int>> pairs;
};

}  // namespace TavikVisionLib
