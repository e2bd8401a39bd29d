#include "operations/source/RotationOp.h"

#include "operations/core/net/OperationNet.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

class RotationOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_source_test_kinds(); }

    static RotationOp* add_rotation(OperationNet& net, PixelMapOperation* input, int angle)
    {
        auto* op = static_cast<RotationOp*>(net.add_operation(OpTypeIds::rotation, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        net.set_parameter(op->angle_parameter(), angle);
        return op;
    }
};

TEST_F(RotationOpTest, ZoomKeepsTheFrameFilledAndStaysFinite)
{
    // 90 degrees on 4000 x 2000: the corners are pulled onto the top and
    // bottom edges, sqrt(500^2 + 1000^2) from the centre.
    EXPECT_NEAR(RotationOp::calc_zoom(4000, 2000, 90), 2.0, 1e-6);
    EXPECT_DOUBLE_EQ(RotationOp::calc_zoom(4000, 2000, 0), 1.0);
    EXPECT_NEAR(RotationOp::calc_zoom(1000, 1000, 45), std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(RotationOp::calc_zoom(300, 200, -30), RotationOp::calc_zoom(300, 200, 30), 1e-9);
    // A tiny image at a coarse level has no pixels left: the kernel still
    // gets a finite geometry.
    RotationInternalTyped<uint8_t> kernel(3);
    kernel.set_geometry(30, 5 >> 8, 3 >> 8);
    EXPECT_TRUE(std::isfinite(kernel.sine));
    EXPECT_TRUE(std::isfinite(kernel.cosine));
    EXPECT_GE(kernel.width, 1);
    EXPECT_GE(kernel.height, 1);
    EXPECT_TRUE(std::isfinite(RotationOp::calc_zoom(0, 0, 30)));
}

TEST_F(RotationOpTest, RectanglesTurnAboutTheCentre)
{
    // Angle 0 leaves a rectangle; a turned one stays inside the frame, and
    // the forward map of the whole frame is the whole frame.
    const ZIntRect r(100, 50, 300, 150);
    EXPECT_EQ(RotationOp::rotate_rect(400, 200, 0, r, false), r);
    const ZIntRect whole(0, 0, 400, 200);
    EXPECT_EQ(RotationOp::rotate_rect(400, 200, 30, whole, false), whole);
    const ZIntRect back = RotationOp::rotate_rect(400, 200, 30, whole, true);
    EXPECT_TRUE(whole.contains(back));
    EXPECT_LT(back.inq_width(), 400);
}

TEST_F(RotationOpTest, AnySplitIntoBandsGivesThePixelsOfOneWholeRun)
{
    // The worker pool cuts a region into bands by the number of threads and
    // the area asked for; the source corners of each band keep their
    // fractions, so where a band starts changes no pixel.
    const int w = 157;
    const int h = 111;
    auto picture = make_smooth(w, h, bgra8);
    for (int angle : {7, -33, 90}) {
        SCOPED_TRACE(angle);
        RotationInternalTyped<uint8_t> kernel(3);
        kernel.set_geometry(angle, w, h);
        ZGeneralPixelMap* inputs[1] = {picture.get()};
        auto run = [&](const std::vector<ZIntRect>& bands) {
            auto out = std::make_unique<ZGeneralPixelMap>(w, h, bgra8);
            ZGeneralPixelMap* outputs[1] = {out.get()};
            for (const ZIntRect& band : bands)
                kernel.apply_to_region(inputs, &band, outputs, ZIntPoint(band.x0, band.y0),
                                       ZIntPoint(band.x0, band.y0), 0);
            return out;
        };
        const auto whole = run({ZIntRect(0, 0, w, h)});
        // Rows of uneven heights, single rows, and columns.
        std::vector<ZIntRect> uneven, single_rows, columns;
        for (int y = 0, step = 1; y < h; y += step, step = step % 13 + 2)
            uneven.emplace_back(0, y, w, std::min(h, y + step));
        for (int y = 0; y < h; ++y)
            single_rows.emplace_back(0, y, w, y + 1);
        for (int x = 0; x < w; x += 10)
            columns.emplace_back(x, 0, std::min(w, x + 10), h);
        for (const auto* bands : {&uneven, &single_rows, &columns}) {
            const auto split = run(*bands);
            // Within one level: the triangle renderer rounds its per-pixel
            // steps from where a band starts. Truncated band corners moved
            // whole bands by up to a pixel.
            EXPECT_LE(max_difference(*split, *whole, 0, 3), 1) << bands->size() << " bands";
        }
    }
}

TEST_F(RotationOpTest, AngleZeroGivesTheInputAndUndoRestoresThePixels)
{
    OperationNet net("Rotation", 1);
    auto* source = add_map_source(net, make_pattern(64, 48, bgra8).release());
    RotationOp* op = add_rotation(net, source, 0);
    const auto input = render(net, source);
    const auto straight = render(net, op);
    ASSERT_TRUE(input && straight);
    EXPECT_EQ(max_difference(*input, *straight, 0, 3), 0);

    net.set_parameter(op->angle_parameter(), 25);
    const auto turned = render(net, op);
    ASSERT_TRUE(turned);
    EXPECT_GT(max_difference(*turned, *straight, 0, 3), 0);
    // The selections and the output map are the same object throughout.
    net.undo();
    EXPECT_EQ(op->angle_parameter()->inq_value(), 0);
    const auto restored = render(net, op);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(same_pixels(*restored, *straight));
    net.redo();
    const auto again = render(net, op);
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_pixels(*again, *turned));
}

#ifdef ORVENNA_HAVE_OPENCV
TEST_F(RotationOpTest, MatchesBilinearWarpAwayFromTheBorder)
{
    for (int angle : {30, -17, 90, 180}) {
        SCOPED_TRACE(angle);
        OperationNet net("Rotation", 1);
        auto picture = make_smooth(401, 301, bgra8);
        const cv::Mat in(picture->inq_height(), picture->inq_width(), CV_8UC4, picture->inq_data(),
                         static_cast<size_t>(picture->inq_row_stride()));
        cv::Mat expected_mat;
        const double zoom = RotationOp::calc_zoom(401, 301, angle);
        const double t = angle * 3.14159265 / 180.0;
        const double c = std::cos(-t) / zoom;
        const double s = std::sin(-t) / zoom;
        const double cx = 401 / 2.0;
        const double cy = 301 / 2.0;
        // Output pixel centre p shows the input at centre + A (p - centre);
        // in pixel indices (centres at + 0.5) for the inverse map.
        cv::Mat m = (cv::Mat_<double>(2, 3) << c, -s, cx - 0.5 + c * (0.5 - cx) - s * (0.5 - cy), s, c,
                     cy - 0.5 + s * (0.5 - cx) + c * (0.5 - cy));
        cv::warpAffine(in, expected_mat, m, in.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        ZGeneralPixelMap expected(401, 301, bgra8);
        for (int y = 0; y < 301; ++y)
            std::memcpy(expected.inq_row(y), expected_mat.ptr(y), 401 * 4);

        auto* source = add_map_source(net, picture.release());
        RotationOp* op = add_rotation(net, source, angle);
        const auto out = render(net, op);
        ASSERT_TRUE(out);
        EXPECT_LE(max_difference(*out, expected, 3, 3), 2);
    }
}
#endif

} // namespace
