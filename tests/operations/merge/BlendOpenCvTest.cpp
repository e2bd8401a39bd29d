// The plain blends against OpenCV on a real-sized pattern: Normal at an
// opacity against cv::addWeighted, Darken and Lighten at full opacity
// against cv::min and cv::max, at both depths.
#ifdef ORVENNA_HAVE_OPENCV

#include "operations/merge/MergeInternal.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/merge/support/MergeKernelHarness.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

cv::Mat as_mat(const ZGeneralPixelMap& map)
{
    const int depth = map.inq_bytes_per_channel() == 2 ? CV_16U : CV_8U;
    return cv::Mat(map.inq_height(), map.inq_width(), CV_MAKETYPE(depth, map.inq_n_channels_of_map()),
                   map.inq_data(), static_cast<size_t>(map.inq_row_stride()));
}

int largest_difference(const cv::Mat& a, const cv::Mat& b)
{
    // Channels 0 .. 2 only: the fourth is the background's by design.
    std::vector<cv::Mat> pa, pb;
    cv::split(a, pa);
    cv::split(b, pb);
    double worst = 0.0;
    for (int c = 0; c < 3; ++c) {
        cv::Mat d;
        cv::absdiff(pa[static_cast<size_t>(c)], pb[static_cast<size_t>(c)], d);
        double mx = 0.0;
        cv::minMaxLoc(d, nullptr, &mx);
        worst = std::max(worst, mx);
    }
    return static_cast<int>(worst);
}

TEST(BlendOpenCvTest, NormalFollowsAddWeightedAndDarkenLightenFollowMinMax)
{
    for (int depth = 0; depth < 2; ++depth) {
        const int type = depth == 0 ? bgra8 : bgra16;
        const auto base = make_pattern(301, 97, type, 11);
        const auto second = make_pattern(301, 97, type, 12);
        for (float opacity : {0.0f, 0.1f, 0.3f, 0.5f, 0.77f, 1.0f}) {
            const BlendSetup s{depth, merge_normal, 771, 0, opacity, 0};
            auto out = make_out_map(s, 301, 97);
            run_blend(s, *base, *second, nullptr, nullptr, *out);
            cv::Mat expected;
            cv::addWeighted(as_mat(*base), 1.0 - opacity, as_mat(*second), opacity, 0.0, expected);
            // The weights are on a scale of 256 at both depths: two levels of
            // 8 bits, 2 x 257 levels of 16 bits.
            EXPECT_LE(largest_difference(as_mat(*out), expected), depth == 0 ? 2 : 2 * 257) << depth << " " << opacity;
        }
        for (int mode : {int(merge_darken), int(merge_lighten)}) {
            const BlendSetup s{depth, mode, 771, 0, 1.0f, 0};
            auto out = make_out_map(s, 301, 97);
            run_blend(s, *base, *second, nullptr, nullptr, *out);
            cv::Mat expected;
            if (mode == merge_darken)
                cv::min(as_mat(*base), as_mat(*second), expected);
            else
                cv::max(as_mat(*base), as_mat(*second), expected);
            EXPECT_EQ(largest_difference(as_mat(*out), expected), 0) << depth << " " << mode;
        }
    }
}

} // namespace

#endif
