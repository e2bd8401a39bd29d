// Straighten as an operation: the identity while off, the corner mapping of
// the defaults, the verticals that follow the horizon, the crossing guard,
// pass-through for pictures it cannot resample, agreement with OpenCV's
// affine warp (selection layers included), handle drags on the canvas, and
// end to end with a tilted photo through undo and a net file.
#include "operations/advanced/StraightenOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QUndoStack>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

cv::Mat as_mat(const ZGeneralPixelMap& map)
{
    const int type = map.inq_pixel_type() == bgra8 ? CV_8UC4
                     : map.inq_pixel_type() == bgra16 ? CV_16UC4
                     : map.inq_pixel_type() == grey8  ? CV_8UC1
                                                      : CV_16UC1;
    return cv::Mat(map.inq_height(), map.inq_width(), type, map.inq_data(), map.inq_row_stride());
}

std::unique_ptr<ZGeneralPixelMap> from_mat(const cv::Mat& m, int type)
{
    auto map = std::make_unique<ZGeneralPixelMap>(m.cols, m.rows, type);
    m.copyTo(as_mat(*map));
    return map;
}

// A smooth picture (no 127 anywhere near a fill would matter).
std::unique_ptr<ZGeneralPixelMap> smooth_picture(int w, int h, int type)
{
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, type);
    const int scale = type == bgra16 ? 257 : 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            put(*map, x, y, 0, scale * int(128 + 60 * std::sin(x / 9.0) * std::cos(y / 11.0)));
            put(*map, x, y, 1, scale * int(100 + 50 * std::cos((x + y) / 13.0)));
            put(*map, x, y, 2, scale * int(90 + 40 * std::sin((x - y) / 17.0)));
            put(*map, x, y, 3, scale * 255);
        }
    return map;
}

// The sources give opaque pictures: a pattern with full alpha compares
// with their output directly.
std::unique_ptr<ZGeneralPixelMap> opaque_pattern(int w, int h, int type, int seed)
{
    auto map = make_pattern(w, h, type, seed);
    const int full = type == bgra16 ? 65535 : 255;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            put(*map, x, y, 3, full);
    return map;
}

// Channels 0 to 2: the kernel leaves a colour target's alpha alone.
bool same_colours(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height())
        return false;
    for (int y = 0; y < a.inq_height(); ++y)
        for (int x = 0; x < a.inq_width(); ++x)
            for (int ch = 0; ch < 3; ++ch)
                if (sample(a, x, y, ch) != sample(b, x, y, ch))
                    return false;
    return true;
}

double angle_difference(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return d;
}

class StraightenOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_advanced_test_kinds();
        register_general_test_kinds();
    }

    StraightenOp* add_straighten(std::unique_ptr<ZGeneralPixelMap> picture,
                                 const std::map<int, ZGeneralPixelMap*>& selections = {})
    {
        source = add_map_source(net, picture.release(), selections);
        auto* op = static_cast<StraightenOp*>(net.add_operation(OpTypeIds::straighten, 1, 0, nullptr));
        EXPECT_NE(op, nullptr);
        op->set_input(source, 0, 0);
        net.clear_undo_stack();
        return op;
    }

    OperationNet net{"Straighten", 1};
    PixelMapOperation* source = nullptr;
};

} // namespace

TEST_F(StraightenOpTest, AFreshOperationIsTheIdentity)
{
    auto picture = opaque_pattern(40, 30, bgra8, 4);
    const ZGeneralPixelMap copy(*picture);
    StraightenOp* op = add_straighten(std::move(picture));
    EXPECT_TRUE(op->inq_transform(0, 0).isIdentity());
    EXPECT_EQ(op->inq_scale_factor(), 1.0);
    EXPECT_FALSE(op->has_identity_transform());
    EXPECT_FALSE(op->has_effect());
    EXPECT_TRUE(op->is_pass_through(0));
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_TRUE(same_pixels(*out, copy));
    EXPECT_EQ(op->inq_point_items().size(), 0);
}

TEST_F(StraightenOpTest, ActiveDefaultsMapTheSamplingRectangleOntoTheFrame)
{
    const int W = 50;
    const int H = 40;
    auto picture = opaque_pattern(W, H, bgra8, 6);
    const ZGeneralPixelMap copy(*picture);
    StraightenOp* op = add_straighten(std::move(picture));
    net.set_parameter(&op->active, true);
    EXPECT_EQ(op->inq_scale_factor(), 0.1);
    const QTransform t = op->inq_transform(0, 0);
    const QPointF from[4] = {{0, H - 2.0}, {W - 2.0, H - 2.0}, {W - 2.0, 0}, {0, 0}};
    const QPointF to[4] = {{0, double(H)}, {double(W), double(H)}, {double(W), 0}, {0, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(t.map(from[k]).x(), to[k].x(), 1e-9) << k;
        EXPECT_NEAR(t.map(from[k]).y(), to[k].y(), 1e-9) << k;
    }
    // The same row lines as while off: the picture scaled by (W - 2) / W.
    ASSERT_NE(op->inq_kernel(), nullptr);
    EXPECT_EQ(op->inq_kernel()->first_row_line, QLineF(0, 0, W - 2, 0));
    EXPECT_EQ(op->inq_kernel()->last_row_line, QLineF(0, H - 2, W - 2, H - 2));
    auto out = render(net, op);
    ASSERT_TRUE(out);
    StraightenInternalTyped<unsigned char, unsigned short> k(W, H, true);
    k.set_lines(QLineF(0, H - 2, W - 2, H - 2), QLineF(0, 0, W - 2, 0));
    ZGeneralPixelMap expected(copy);
    k.resample_region(copy, ZIntRect(0, 0, W, H), expected, ZIntPoint(0, 0), ZIntPoint(0, 0));
    EXPECT_TRUE(same_colours(*out, expected));
    // The picture's alpha is resampled with it: an opaque picture stays
    // opaque.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(sample(*out, x, y, 3), 255) << x << "," << y;
    // Off again: the input passes through and the transform is the identity.
    net.set_parameter(&op->active, false);
    EXPECT_TRUE(op->inq_transform(0, 0).isIdentity());
    auto off = render(net, op);
    ASSERT_TRUE(off);
    EXPECT_TRUE(same_pixels(*off, copy));
}

// The transform says where each point of the input shows in the output:
// small bright dots on a grid land within half a pixel of where it maps
// them, level, tilted and with converging verticals alike (the rows then
// lie in perspective, and the pixels are that projection).
TEST_F(StraightenOpTest, TheTransformMapsPointsWhereThePixelsShowThem)
{
    const int W = 150;
    const int H = 120;
    struct Case {
        const char* name;
        QPointF horizon[2];
        QPointF left[2];
        QPointF right[2];
    };
    const Case cases[] = {
        {"defaults", {{0, 72}, {150, 72}}, {{15, 96}, {15, 24}}, {{135, 96}, {135, 24}}},
        {"tilted", {{0, 80}, {150, 64}}, {{20, 100}, {22, 20}}, {{130, 100}, {132, 20}}},
        {"converging", {{0, 75}, {150, 70}}, {{12, 110}, {24, 10}}, {{138, 110}, {122, 10}}},
        {"diverging", {{0, 60}, {150, 60}}, {{25, 110}, {15, 10}}, {{125, 110}, {135, 10}}},
    };
    std::vector<QPointF> dots;
    for (int y = 10; y < H - 5; y += 14)
        for (int x = 10; x < W - 5; x += 14)
            dots.emplace_back(x, y);
    auto picture = std::make_unique<ZGeneralPixelMap>(W, H, bgra8);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double v = 0.0;
            for (const QPointF& d : dots)
                v += std::exp(-((x - d.x()) * (x - d.x()) + (y - d.y()) * (y - d.y())) / (2.0 * 1.3 * 1.3));
            for (int ch = 0; ch < 3; ++ch)
                put(*picture, x, y, ch, int(std::lround(std::min(1.0, v) * 250.0)));
            put(*picture, x, y, 3, 255);
        }
    StraightenOp* op = add_straighten(std::move(picture));
    net.set_parameter(&op->active, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Vertical ends first: the verticals then stay as placed when the
        // horizon moves.
        net.set_parameter(&op->left_bottom, c.left[0].x(), c.left[0].y(), false);
        net.set_parameter(&op->left_top, c.left[1].x(), c.left[1].y(), false);
        net.set_parameter(&op->right_bottom, c.right[0].x(), c.right[0].y(), false);
        net.set_parameter(&op->right_top, c.right[1].x(), c.right[1].y(), false);
        net.set_parameter(&op->horizon_left, c.horizon[0].x(), c.horizon[0].y(), false);
        net.set_parameter(&op->horizon_right, c.horizon[1].x(), c.horizon[1].y(), false);
        ASSERT_TRUE(op->is_geometry_valid());
        const QTransform t = op->inq_transform(0, 0);
        auto out = render(net, op);
        ASSERT_TRUE(out);
        int checked = 0;
        double worst = 0.0;
        for (const QPointF& d : dots) {
            const QPointF m = t.map(d);
            const int cx = int(std::lround(m.x()));
            const int cy = int(std::lround(m.y()));
            if (cx < 6 || cy < 6 || cx >= W - 6 || cy >= H - 6)
                continue;
            // The dot's centre of brightness in the output.
            double sum = 0.0, sx = 0.0, sy = 0.0;
            for (int y = cy - 5; y <= cy + 5; ++y)
                for (int x = cx - 5; x <= cx + 5; ++x) {
                    const double v = sample(*out, x, y, 1);
                    sum += v;
                    sx += v * x;
                    sy += v * y;
                }
            ASSERT_GT(sum, 0.0) << "no dot near " << m.x() << ", " << m.y();
            worst = std::max({worst, std::abs(sx / sum - m.x()), std::abs(sy / sum - m.y())});
            ++checked;
        }
        EXPECT_GT(checked, 20);
        EXPECT_LT(worst, 0.5);
    }
}

TEST_F(StraightenOpTest, VerticalsFollowTheHorizonUntilOneIsMoved)
{
    StraightenOp* op = add_straighten(opaque_pattern(200, 100, bgra8, 1));
    const QPointF horizon_right_before = op->horizon_right.inq_value();
    const QLineF left_before(op->left_bottom.inq_value(), op->left_top.inq_value());
    const QLineF right_before(op->right_bottom.inq_value(), op->right_top.inq_value());
    QUndoStack* stack = net.inq_undo_stack();
    ASSERT_EQ(stack->count(), 0);

    net.set_parameter(&op->horizon_right, 200.0, 40.0, false);
    const QLineF horizon(op->horizon_left.inq_value(), op->horizon_right.inq_value());
    for (const auto& [now, before] : {std::make_pair(QLineF(op->left_bottom.inq_value(), op->left_top.inq_value()),
                                                     left_before),
                                      std::make_pair(QLineF(op->right_bottom.inq_value(), op->right_top.inq_value()),
                                                     right_before)}) {
        EXPECT_EQ(now.p1(), before.p1());
        EXPECT_NEAR(now.length(), before.length(), 1e-9);
        EXPECT_NEAR(angle_difference(now.angle(), horizon.angle() + 90.0), 0.0, 1e-9);
    }
    EXPECT_FALSE(op->is_verticals_moved());
    EXPECT_EQ(stack->count(), 1);
    stack->undo();
    EXPECT_EQ(op->horizon_right.inq_value(), horizon_right_before);
    EXPECT_NEAR(horizon_right_before.y(), 60.0, 1e-4);
    EXPECT_EQ(op->left_top.inq_value(), left_before.p2());
    EXPECT_EQ(op->right_top.inq_value(), right_before.p2());

    // Once a vertical end moved, a horizon change moves only that end.
    net.set_parameter(&op->left_bottom, 25.0, 80.0, false);
    EXPECT_TRUE(op->is_verticals_moved());
    const QPointF left_top = op->left_top.inq_value();
    const QPointF right_top = op->right_top.inq_value();
    net.set_parameter(&op->horizon_left, 0.0, 75.0, false);
    EXPECT_EQ(op->left_top.inq_value(), left_top);
    EXPECT_EQ(op->right_top.inq_value(), right_top);
    EXPECT_EQ(op->horizon_left.inq_value(), QPointF(0, 75));
}

TEST_F(StraightenOpTest, CrossingGuardSnapsOntoTheRoundedFrame)
{
    // W = H = 100: the test frame's left and top edges lie at -12.5, the
    // candidates' lines at -12 and 112.
    StraightenOp* op = add_straighten(opaque_pattern(100, 100, bgra8, 2));
    net.set_parameter(&op->left_bottom, 10.0, 80.0, false);
    net.set_parameter(&op->left_top, 10.0, 20.0, false);
    net.set_parameter(&op->right_bottom, 90.0, 80.0, false);
    net.set_parameter(&op->right_top, 90.0, 20.0, false);
    const int before = net.inq_undo_stack()->count();
    // Lines that would meet at (90, 0), inside the frame.
    net.set_parameter(&op->left_top, 50.0, 40.0, false);
    const QPointF moved = op->left_top.inq_value();
    EXPECT_NE(moved, QPointF(50, 40));
    const QLineF left(op->left_bottom.inq_value(), moved);
    const QLineF right(op->right_bottom.inq_value(), op->right_top.inq_value());
    QPointF crossing;
    ASSERT_NE(left.intersects(right, &crossing), QLineF::NoIntersection);
    EXPECT_NEAR(crossing.x(), 90.0, 1e-6);
    EXPECT_NEAR(crossing.y(), -12.0, 1e-6);
    EXPECT_EQ(net.inq_undo_stack()->count(), before + 1);

    // Meeting outside the grown frame (at y = -40): left where it was put.
    net.set_parameter(&op->left_top, 50.0, 20.0, false);
    EXPECT_EQ(op->left_top.inq_value(), QPointF(50, 20));
    // Parallel lines are left alone too.
    net.set_parameter(&op->left_top, 10.0, 30.0, false);
    EXPECT_EQ(op->left_top.inq_value(), QPointF(10, 30));
}

TEST_F(StraightenOpTest, PointsEdgesAndLabels)
{
    StraightenOp* op = add_straighten(opaque_pattern(20, 20, bgra8, 2));
    EXPECT_EQ(op->inq_point_parameter(-1), &op->horizon_left);
    EXPECT_EQ(op->inq_point_parameter(6), &op->horizon_left);
    EXPECT_EQ(op->inq_point_parameter(5), &op->right_top);
    int a = 0, b = 0;
    op->inq_edge(2, &a, &b);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(op->inq_edge_label(0), QStringLiteral("Match with the horizon"));
    EXPECT_EQ(op->inq_edge_label(1), QStringLiteral("Match a line to be made vertical"));
    EXPECT_EQ(op->inq_edge_label(2), op->inq_edge_label(1));
    EXPECT_EQ(op->inq_parameter(6), &op->active);
    EXPECT_EQ(op->inq_parameter(7), nullptr);
}

TEST_F(StraightenOpTest, PicturesItCannotResamplePassThrough)
{
    // Under three pixels there is no sampling rectangle.
    {
        auto picture = opaque_pattern(2, 2, bgra8, 3);
        const ZGeneralPixelMap copy(*picture);
        StraightenOp* op = add_straighten(std::move(picture));
        net.set_parameter(&op->active, true);
        EXPECT_FALSE(op->is_geometry_valid());
        EXPECT_TRUE(op->inq_transform(0, 0).isIdentity());
        auto out = render(net, op);
        ASSERT_TRUE(out);
        EXPECT_TRUE(same_pixels(*out, copy));
    }
    // A horizon of no length collapses the quadrilateral (two corners
    // coincide): Qt finds no transform, and the last good one must not stay.
    {
        auto picture = opaque_pattern(30, 20, bgra8, 5);
        const ZGeneralPixelMap copy(*picture);
        StraightenOp* op = add_straighten(std::move(picture));
        net.set_parameter(&op->active, true);
        EXPECT_TRUE(op->is_geometry_valid());
        EXPECT_FALSE(op->inq_transform(0, 0).isIdentity());
        for (ParameterPoint* p : {&op->horizon_left, &op->horizon_right})
            net.set_parameter(p, 10.0, 10.0, false);
        EXPECT_FALSE(op->is_geometry_valid());
        EXPECT_TRUE(op->inq_transform(0, 0).isIdentity());
        auto out = render(net, op);
        ASSERT_TRUE(out);
        EXPECT_TRUE(same_pixels(*out, copy));
        // A usable horizon again resamples.
        net.set_parameter(&op->horizon_right, 30.0, 12.0, false);
        EXPECT_TRUE(op->is_geometry_valid());
        auto again = render(net, op);
        ASSERT_TRUE(again);
        EXPECT_FALSE(same_colours(*again, copy));
    }
}

TEST_F(StraightenOpTest, TiltedHorizonMatchesOpenCvAffineWarp)
{
    const int W = 200;
    const int H = 150;
    const int id = 7;
    for (int type : {bgra8, bgra16}) {
        SCOPED_TRACE(type);
        auto picture = smooth_picture(W, H, type);
        const ZGeneralPixelMap copy(*picture);
        const int grey = type == bgra8 ? grey8 : grey16;
        auto mask = std::make_unique<ZGeneralPixelMap>(W, H, grey);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                put(*mask, x, y, 0, sample(copy, x, y, 0));
        const ZGeneralPixelMap mask_copy(*mask);
        StraightenOp* op = add_straighten(std::move(picture), {{id, mask.release()}});
        net.set_parameter(&op->active, true);
        // A horizon rising by 5 degrees; the verticals turn with it.
        const double rise = W * std::tan(5.0 * pi / 180.0);
        net.set_parameter(&op->horizon_left, 0.0, 90.0, false);
        net.set_parameter(&op->horizon_right, double(W), 90.0 - rise, false);
        ASSERT_NE(op->inq_kernel(), nullptr);
        const QLineF first = op->inq_kernel()->first_row_line;
        const QLineF last = op->inq_kernel()->last_row_line;
        EXPECT_NEAR(angle_difference(first.angle(), 5.0), 0.0, 1e-9);
        EXPECT_NEAR(angle_difference(last.angle(), 5.0), 0.0, 1e-9);
        // Output (X, Y) reads first.p1 + X / W (first.p2 - first.p1) +
        // Y / H (last.p1 - first.p1): an affine map.
        cv::Mat m = (cv::Mat_<double>(2, 3) << (first.x2() - first.x1()) / W, (last.x1() - first.x1()) / H,
                     first.x1(), (first.y2() - first.y1()) / W, (last.y1() - first.y1()) / H, first.y1());
        cv::Mat expected;
        cv::warpAffine(as_mat(copy), expected, m, cv::Size(W, H), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_REPLICATE);
        auto out = render(net, op);
        ASSERT_TRUE(out);
        auto layer = render(net, op, 0, id);
        ASSERT_TRUE(layer);
        const int tolerance = type == bgra8 ? 2 : 2 * 257;
        const cv::Mat got = as_mat(*out);
        int worst = 0;
        for (int y = 3; y < H - 3; ++y)
            for (int x = 3; x < W - 3; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const int a = type == bgra8 ? got.at<cv::Vec4b>(y, x)[ch] : got.at<cv::Vec4w>(y, x)[ch];
                    const int b =
                        type == bgra8 ? expected.at<cv::Vec4b>(y, x)[ch] : expected.at<cv::Vec4w>(y, x)[ch];
                    worst = std::max(worst, std::abs(a - b));
                }
        EXPECT_LE(worst, tolerance);
        // The selection layer is resampled with the same lines.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(sample(*layer, x, y), sample(*out, x, y, 0)) << x << "," << y;
        net.remove_operation(op);
    }
}

TEST_F(StraightenOpTest, DraggingALineEndOnTheCanvasIsOneUndoGroup)
{
    // The canvas fixture's picture is 600 x 400.
    StraightenOp* op = add_straighten(opaque_pattern(600, 400, bgra8, 8));
    CanvasScene canvas;
    QueueEditor editor(&net);
    canvas.top->set_editor(&editor);
    op->create_canvas_items(canvas.top);
    ASSERT_EQ(op->inq_point_items().size(), 6);
    ASSERT_EQ(op->inq_edge_items().size(), 3);
    EXPECT_EQ(op->inq_edge_items()[0]->inq_label()->toPlainText(), QStringLiteral("Match with the horizon"));
    const QPointF left_top = op->left_top.inq_value();
    const QPointF right_top = op->right_top.inq_value();
    const QPointF horizon_right = op->horizon_right.inq_value();

    // "Horizon Right" from (600, 240) up to (600, 200).
    canvas.press(QPointF(600, 240));
    canvas.move(QPointF(600, 225));
    canvas.move(QPointF(600, 200));
    canvas.release(QPointF(600, 200));
    editor.wait_idle();
    QApplication::processEvents();
    EXPECT_EQ(op->horizon_right.inq_value(), QPointF(600, 200));
    EXPECT_NE(op->left_top.inq_value(), left_top);
    EXPECT_NE(op->right_top.inq_value(), right_top);
    QUndoStack* stack = net.inq_undo_stack();
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), QStringLiteral("Drag Point"));
    // The handles followed the parameters.
    EXPECT_EQ(op->inq_point_items()[1]->pos(), QPointF(600, 200));
    EXPECT_EQ(op->inq_point_items()[3]->pos(), op->left_top.inq_value());

    editor.post([&] { net.undo(); });
    editor.wait_idle();
    QApplication::processEvents();
    EXPECT_EQ(op->horizon_right.inq_value(), horizon_right);
    EXPECT_EQ(op->left_top.inq_value(), left_top);
    EXPECT_EQ(op->right_top.inq_value(), right_top);
    op->create_canvas_items(nullptr);
    EXPECT_EQ(op->inq_point_items().size(), 0);
}

TEST_F(StraightenOpTest, TiltedPhotoIsLevelledUndoneAndSavedInANetFile)
{
    auto photo = load_test_photo(640);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    // Tilt the photo by 4 degrees and cut the middle out, so no corner is
    // empty.
    const cv::Mat original = as_mat(*photo);
    const cv::Point2f centre(original.cols / 2.0f, original.rows / 2.0f);
    cv::Mat tilted;
    cv::warpAffine(original, tilted, cv::getRotationMatrix2D(centre, 4.0, 1.0), original.size(), cv::INTER_LINEAR);
    const cv::Rect middle(original.cols / 6, original.rows / 6, original.cols * 2 / 3, original.rows * 2 / 3);
    auto crop = from_mat(tilted(middle), bgra8);
    const ZGeneralPixelMap crop_copy(*crop);
    const int W = crop->inq_width();
    const int H = crop->inq_height();
    StraightenOp* op = add_straighten(std::move(crop));

    // A level line of the photo now rises by 4 degrees to the right.
    const double half_rise = W / 2.0 * std::tan(4.0 * pi / 180.0);
    net.set_parameter(&op->horizon_left, 0.0, H / 2.0 + half_rise, false);
    net.set_parameter(&op->horizon_right, double(W), H / 2.0 - half_rise, false);
    // Verticals that converge upwards, meeting far above the picture. (Lines
    // turned with the horizon are parallel only up to rounding, and nearly
    // parallel lines meet at a capped point whose side rounding decides,
    // which a stored file need not reproduce.)
    net.set_parameter(&op->left_bottom, 0.1 * W, 0.9 * H, false);
    net.set_parameter(&op->left_top, 0.12 * W, 0.1 * H, false);
    net.set_parameter(&op->right_bottom, 0.9 * W, 0.9 * H, false);
    net.set_parameter(&op->right_top, 0.88 * W, 0.1 * H, false);
    net.set_parameter(&op->active, true);
    const QTransform t = op->inq_transform(0, 0);
    const QPointF a = t.map(op->horizon_left.inq_value());
    const QPointF b = t.map(op->horizon_right.inq_value());
    EXPECT_NEAR(a.y(), b.y(), 1e-6);
    auto straightened = render(net, op);
    ASSERT_TRUE(straightened);
    EXPECT_FALSE(same_pixels(*straightened, crop_copy));

    // Turning the photo back: the straightened picture is closer to the
    // untilted photo than the tilted crop is. Both are compared with the
    // photo sampled through the same lines.
    const QTransform to_crop = t.inverted();
    cv::Mat back = cv::getRotationMatrix2D(centre, -4.0, 1.0);
    double error_straight = 0.0;
    double error_tilted = 0.0;
    int n = 0;
    for (int y = H / 4; y < 3 * H / 4; y += 3)
        for (int x = W / 4; x < 3 * W / 4; x += 3) {
            // Where output (x, y) came from in the crop, then in the photo.
            const QPointF from = to_crop.map(QPointF(x, y));
            const double px = from.x() + middle.x;
            const double py = from.y() + middle.y;
            const double ox = back.at<double>(0, 0) * px + back.at<double>(0, 1) * py + back.at<double>(0, 2);
            const double oy = back.at<double>(1, 0) * px + back.at<double>(1, 1) * py + back.at<double>(1, 2);
            const int ix = int(std::lround(ox));
            const int iy = int(std::lround(oy));
            if (ix < 0 || iy < 0 || ix >= original.cols || iy >= original.rows)
                continue;
            for (int ch = 0; ch < 3; ++ch) {
                const int truth = sample(*photo, ix, iy, ch);
                error_straight += std::abs(sample(*straightened, x, y, ch) - truth);
                error_tilted += std::abs(sample(crop_copy, x, y, ch) - truth);
            }
            ++n;
        }
    ASSERT_GT(n, 100);
    EXPECT_LT(error_straight, 0.5 * error_tilted);

    // Undo switches it off again: the crop passes through.
    net.undo();
    EXPECT_FALSE(op->active.inq_value());
    auto undone = render(net, op);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, crop_copy));
    net.redo();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("straighten.net"));
    save_operation_net(net, ZFilePath(path));
    OperationNetSet loaded = load_operation_net(ZFilePath(path));
    ASSERT_TRUE(loaded.main);
    StraightenOp* again = nullptr;
    for (PixelMapOperation* o : loaded.main->inq_operations()) {
        if (o->inq_type_id() == OpTypeIds::straighten)
            again = static_cast<StraightenOp*>(o);
        else if (o->inq_meta()->inq_n_inputs() == 0)
            set_map_source(o, new ZGeneralPixelMap(crop_copy));
    }
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->active.inq_value());
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(again->inq_point_parameter(i)->inq_value().x(), op->inq_point_parameter(i)->inq_value().x(), 1e-3);
        EXPECT_NEAR(again->inq_point_parameter(i)->inq_value().y(), op->inq_point_parameter(i)->inq_value().y(), 1e-3);
    }
    auto reloaded = render(*loaded.main, again);
    ASSERT_TRUE(reloaded);
    int worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int ch = 0; ch < 3; ++ch)
                worst = std::max(worst, std::abs(sample(*reloaded, x, y, ch) - sample(*straightened, x, y, ch)));
    // The points are stored in 2^30 fixed point: the same picture within a
    // level of rounding.
    EXPECT_LE(worst, 1);
}
