#pragma once
// VTopoColourPrep: the colour preparation shared by the multi-scale feature
// maps. A weighted contrast stretch of each channel of an 8-bit colour image
// (weights favour high-contrast blocks away from the border) and the weighted
// grey conversion. Large images split rows across the workers; results do not
// depend on the number of threads.

#include <opencv2/core.hpp>

#include <cstdint>

namespace TavikVisionLib {

class VTopoColourPrep {
public:
    // Pixel counts above which the passes split rows across the workers.
    static constexpr int64_t parallel_map_pixels = 524288;
    static constexpr int64_t parallel_histogram_pixels = 263680;

    // Stretches every channel of an 8-bit three-channel image in place so
    // that the fractions black and white of its weighted block histogram
    // fall below 0 and above 255.
    static void stretch_channels(cv::Mat& colour, double black, double white);
    // grey = c0 w0 + c1 (1 - w0 - w2) + c2 w2, nearest integer (ties to even),
    // clamped to 0-255, into rows of the 8-bit one-channel target (same size).
    static void weighted_grey(const cv::Mat& colour, double w0, double w2, cv::Mat& grey);
    // True when a pass over that many pixels should run on the workers: only
    // above the threshold and never inside another parallel region.
    static bool is_parallel_worth(int64_t pixels, int64_t threshold);
};

}  // namespace TavikVisionLib
