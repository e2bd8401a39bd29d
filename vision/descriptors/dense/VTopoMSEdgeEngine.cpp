// VTopoMSEdgeEngine: colour preparation and the blurred levels.
#include "vision/descriptors/dense/VTopoMSEdgeEngine.h"

#include "vision/descriptors/dense/VTopoColourPrep.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace TavikVisionLib {

// Prepares the colour image, then derives a series of ever more blurred copies and hands each to a
// level object that answers pixel queries. The check compares just the first two radii, because
// later totals double and so always leave a positive step. With the defaults the totals are 0.21,
// 0.6, 1.2 and 2.4.
bool VTopoMSEdgeSettings::is_valid_blur() const
{
    return image_blur_radius > 0.0 && level_blur_radius > image_blur_radius;
}

VTopoMSEdgeEngine::VTopoMSEdgeEngine(const cv::Mat& image, const VTopoMSEdgeSettings& s)
    : settings(s), rows(image.rows), cols(image.cols)
{
    // Channels 0 and 2 exchanged: channel 0 holds layer 2.
    cv::Mat colour;
    if (image.channels() == 3)
        cv::cvtColor(image, colour, cv::COLOR_RGB2BGR);
    else
        cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
    if (s.clip_black_level != 0.0 || s.clip_white_level != 0.0)
        VTopoColourPrep::stretch_channels(colour, s.clip_black_level, s.clip_white_level);
    double sigma = s.image_blur_radius;
    cv::GaussianBlur(colour, colour, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT_101);
    const VTopoMSEdgeWeights weights{s.blue_factor, s.red_factor};
    double threshold = s.edgeness_threshold;
    for (int level = 0; level < s.pyr_levels; ++level) {
        if (level > 0) {
            const double next = std::ldexp(s.level_blur_radius, level - 1);
            const double step = std::sqrt(next * next - sigma * sigma);
            // The new buffer matters: the previous level may still share the pixels of colour, and
            // blurring in place would alter them.
            cv::Mat blurred;
            cv::GaussianBlur(colour, blurred, cv::Size(0, 0), step, step, cv::BORDER_REFLECT_101);
            colour = blurred;
            sigma = next;
            // Blurring flattens edges, so the threshold falls with it: 5.4, about 3.82, 2.7 and
            // 1.91.
            threshold /= std::sqrt(2.0);
        }
        levels.push_back(std::make_unique<VTopoMSEdgeLevel>(colour, weights, sigma, threshold,
                                                            s.weak_edge_criterion, s.normalise_gradients_flag));
    }
}

void VTopoMSEdgeEngine::inq_bytes(int x, int y, uint8_t* out) const
{
    // Levels follow one another in blocks of 55 bytes; out must have room for all of them.
    for (const auto& level : levels) {
        level->inq_bytes(x, y, out);
        out += VTopoMSEdgeLevel::no_bytes;
    }
}

}  // namespace TavikVisionLib
