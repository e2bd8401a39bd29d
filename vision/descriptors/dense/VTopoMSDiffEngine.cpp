// VTopoMSDiffEngine: colour preparation, blurred grey levels with padded
// borders, and the sample pairs of the multi-scale difference features.
#include "vision/descriptors/dense/VTopoMSDiffEngine.h"

#include "vision/descriptors/dense/VTopoColourPrep.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TavikVisionLib {

// Turns an image into a prepared colour copy and a stack of grey levels, from which the difference
// bytes of a pixel are read at fixed offsets. The constructor works in a set order: the colour
// image, level 0 from it, further levels each from the one before, and last the sample pairs,
// whose offsets depend on the final stride and padding. The blur check belongs before
// construction: the defaults pass with 1.86 * 1.86 - 0.86 * 0.86 = 2.72, and a second blur of 0
// passes because it asks for a single grey level.
bool VTopoMSDiffSettings::is_valid_blur() const
{
    if (second_level_blur <= 0.0)
        return true;
    return second_level_blur * second_level_blur - first_level_blur * first_level_blur > 0.0;
}

VTopoMSDiffEngine::VTopoMSDiffEngine(const cv::Mat& image, const VTopoMSDiffSettings& s, bool xy)
    : settings(s), add_xy(xy)
{
    const int rows = image.rows, cols = image.cols;
    if (image.channels() == 3) {
        // The 8-bit conversion orders channels blue first; the features keep
        // the array's layer order.
        cv::cvtColor(image, colour, cv::COLOR_BGR2RGB);
    } else {
        cv::cvtColor(image, colour, cv::COLOR_GRAY2RGB);
    }
    if (s.clip_black_level != 0.0 || s.clip_white_level != 0.0)
        VTopoColourPrep::stretch_channels(colour, s.clip_black_level, s.clip_white_level);
    if (s.first_level_blur > 0.0)
        cv::GaussianBlur(colour, colour, cv::Size(0, 0), s.first_level_blur, s.first_level_blur,
                         cv::BORDER_REPLICATE);

    // Without a second blur one grey level serves all sample spacings; build_pairs then uses base
    // 0 for them.
    const int levels = s.second_level_blur > 0.0 ? std::max(s.pyr_levels, 1) : 1;
    // The padding equals the farthest reach of a sample, so lookups need no bounds test: the
    // defaults give 2 * 2 * 8 = 32 pixels on each side.
    pad = s.first_level_step * s.window_radius * (1 << std::max(s.pyr_levels - 1, 0));
    const int level_rows = rows + 2 * pad;
    stack.create(levels * level_rows, cols + 2 * pad, CV_8UC1);
    const int stride = int(stack.step[0]);
    origin = (stride + 1) * pad;

    auto image_part = [&](int level) { return stack(cv::Rect(pad, level * level_rows + pad, cols, rows)); };
    cv::Mat level0 = image_part(0);
    VTopoColourPrep::weighted_grey(colour, s.blue_factor, s.red_factor, level0);
    fill_pad(0);
    if (s.second_level_blur > 0.0) {
        double previous = s.first_level_blur;
        for (int level = 1; level < levels; ++level) {
            // Gaussian variances add, so a level is blurred only by what its predecessor lacks:
            // the defaults aim at totals of 1.86, 3.72 and 7.44, and the first two steps are about
            // 1.65 and 3.22.
            const double sigma = std::ldexp(s.second_level_blur, level - 1);
            const double step = std::sqrt(sigma * sigma - previous * previous);
            cv::Mat target = image_part(level);
            // The target view already has the right size and type, so the result lands in the
            // stack itself. BORDER_ISOLATED keeps the filter from reading stack bytes outside the
            // source view.
            cv::GaussianBlur(image_part(level - 1), target, cv::Size(0, 0), step, step,
                             cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
            fill_pad(level);
            previous = sigma;
        }
    }
    build_pairs(levels);
}

void VTopoMSDiffEngine::fill_pad(int level)
{
    const int rows = colour.rows, cols = colour.cols;
    const int level_rows = rows + 2 * pad;
    const int first = level * level_rows;
    // The sides come first, so that the whole rows copied afterwards carry filled corners with
    // them.
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = stack.ptr<uint8_t>(first + pad + r);
        std::memset(row, row[pad], size_t(pad));
        std::memset(row + pad + cols, row[pad + cols - 1], size_t(pad));
    }
    const size_t width = size_t(cols + 2 * pad);
    for (int r = 0; r < pad; ++r) {
        std::memcpy(stack.ptr<uint8_t>(first + r), stack.ptr<uint8_t>(first + pad), width);
        std::memcpy(stack.ptr<uint8_t>(first + pad + rows + r), stack.ptr<uint8_t>(first + pad + rows - 1), width);
    }
}

void VTopoMSDiffEngine::build_pairs(int levels)
{
    const int m = settings.window_radius;
    const int stride = int(stack.step[0]);
    std::vector<std::pair<int, int>> disc;
    // Radius 2 keeps u * u + v * v <= 6, which drops the four corners and leaves 21 points: 210
    // pairs per level, 840 for four levels.
    for (int u = -m; u <= m; ++u)
        for (int v = -m; v <= m; ++v)
            if (u * u + v * v <= m * (m + 1))
                disc.emplace_back(u, v);
    pairs.clear();
    for (int level = 0; level < settings.pyr_levels; ++level) {
        const int spacing = settings.first_level_step * (1 << level);
        const int base = levels > 1 ? level * (colour.rows + 2 * pad) * stride : 0;
        auto offset = [&](const std::pair<int, int>& p) { return base + (p.first * stride + p.second) * spacing; };
        for (size_t a = 0; a < disc.size(); ++a)
            for (size_t b = a + 1; b < disc.size(); ++b)
                pairs.emplace_back(offset(disc[a]), offset(disc[b]));
    }
}

void VTopoMSDiffEngine::inq_bytes(int x, int y, unsigned char* out) const
{
    const uint8_t* s = stack.ptr<uint8_t>(0);
    const int p = origin + y * int(stack.step[0]) + x;
    const int g = s[p];
    const int count = int(pairs.size());
    // Differences outside the byte range saturate: 200 - 50 + 127 = 277 is stored as 255, while
    // equal samples give 127.
    for (int i = 0; i < count; ++i)
        out[i] = uint8_t(std::clamp(s[p + pairs[size_t(i)].first] - s[p + pairs[size_t(i)].second] + 127, 0, 255));
    const uint8_t* c = colour.ptr<uint8_t>(y) + 3 * x;
    for (int k = 0; k < 3; ++k)
        out[count + k] = uint8_t(std::clamp(c[k] - g + 127, 0, 255));
    out[count + 3] = uint8_t(g);
}

}  // namespace TavikVisionLib
