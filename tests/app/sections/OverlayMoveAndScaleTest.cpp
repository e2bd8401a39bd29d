// The move-and-scale overlay over a small net: a cloud picture switched in
// (or the base op's own), scaled to the photo and merged over it. Changes
// go straight to the net, as on the editor thread.
#include "app/sections/OverlayMoveAndScale.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/merge/MergeOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/ScaleOp.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/app/sections/support/SectionTestFixture.h"
#include "tests/operations/core/support/FakeParameterOwner.h"
#include "tests/app/sections/support/SectionNetSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

class OverlayMoveAndScaleTest : public SectionTestFixture {
protected:
    // A photo of photo_w x photo_h, a cloud picture of cloud_w x cloud_h
    // switched in, the overlay keeping keep covered.
    void make(int photo_w, int photo_h, int cloud_w, int cloud_h, const ZIntRect& keep)
    {
        ASSERT_TRUE(folder.isValid());
        net = std::make_unique<OperationNet>("overlay-test", 1);
        photo = load(section_nets::write_grey(folder.path(), photo_w, photo_h, 100));
        cloud = load(section_nets::write_grey(folder.path(), cloud_w, cloud_h, 200));
        base = net->add_operation(OpTypeIds::dummy, 0, 0, nullptr);
        net->set_input(base, photo, 0, 0);
        switcher = net->add_operation(OpTypeIds::dummy, 0, 0, nullptr);
        net->set_input(switcher, cloud, 0, 0);
        scale_op = static_cast<ScaleOp*>(net->add_operation(OpTypeIds::scale, 0, 0, nullptr));
        net->set_input(scale_op, switcher, 0, 0);
        net->set_input(scale_op, photo, 1, 0);
        merge_op = static_cast<MergeOp*>(net->add_operation(OpTypeIds::merge, 0, 0, nullptr));
        net->set_input(merge_op, photo, 0, 0);
        net->set_input(merge_op, scale_op, 1, 0);
        net->clear_undo_stack();
        overlay = std::make_unique<OverlayMoveAndScale>(nullptr, QStringLiteral("prompt"), &editor, scale_op, merge_op,
                                                        keep, 2.0, switcher, base);
    }
    LoadImageOp* load(const QString& path)
    {
        auto* op = static_cast<LoadImageOp*>(net->add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net->set_parameter(op->inq_file_name_parameter(), path);
        op->reload();
        return op;
    }
    QPointF offset() const { return merge_op->offset_parameter()->inq_value(); }
    // Placements go through the scale's float percentages: a build's
    // rounding may leave them a few hundred-thousandths of a pixel off.
    static ::testing::AssertionResult near(const QPointF& at, const QPointF& expected)
    {
        if (std::abs(at.x() - expected.x()) < 1e-3 && std::abs(at.y() - expected.y()) < 1e-3)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << at.x() << ", " << at.y() << ") instead of (" << expected.x()
                                             << ", " << expected.y() << ")";
    }
    double width_percent() const { return scale_op->width_parameter()->inq_value(); }
    double height_percent() const { return scale_op->height_parameter()->inq_value(); }
    // The placed image's size in photo pixels, from the scale op.
    double placed_w(int photo_w) const { return width_percent() * photo_w / 100.0; }
    double placed_h(int photo_h) const { return height_percent() * photo_h / 100.0; }

    QTemporaryDir folder;
    std::unique_ptr<OperationNet> net;
    LoadImageOp* photo = nullptr;
    LoadImageOp* cloud = nullptr;
    PixelMapOperation* base = nullptr;
    PixelMapOperation* switcher = nullptr;
    ScaleOp* scale_op = nullptr;
    MergeOp* merge_op = nullptr;
    std::unique_ptr<OverlayMoveAndScale> overlay;
};

} // namespace

TEST_F(OverlayMoveAndScaleTest, RefitCoversTheRectangleWithTheBottomEdgesTogether)
{
    make(2000, 600, 1000, 500, ZIntRect(0, 0, 2000, 600));
    QSignalSpy enabled(overlay.get(), &OverlayMoveAndScale::enabled_changed);
    overlay->reset_scale();
    // s = max(2000 / 1000, 600 / 500) = 2: 2000 x 1000, placed at (0, -1000)
    // and clamped to (0, -400).
    EXPECT_NEAR(placed_w(2000), 2000.0, 0.05);
    EXPECT_NEAR(placed_h(600), 1000.0, 0.05);
    EXPECT_TRUE(near(offset(), QPointF(0.0, -400.0)));
    EXPECT_NEAR(overlay->inq_placed_width(), 2000.0, 1e-3);
    EXPECT_NEAR(overlay->inq_placed_height(), 1000.0, 1e-3);
    ASSERT_EQ(enabled.size(), 1);
    EXPECT_TRUE(enabled[0][0].toBool());
    EXPECT_TRUE(overlay->is_enabled());
    EXPECT_EQ(overlay->inq_keep_within(), QRect(0, 0, 2000, 600));
    EXPECT_EQ(overlay->inq_qml_file(), QStringLiteral("MoveAndScaleOverlay.qml"));
    EXPECT_EQ(overlay->inq_prompt(), QStringLiteral("prompt"));
    EXPECT_EQ(overlay->objectName(), QStringLiteral("OverlayMoveAndScale"));
}

TEST_F(OverlayMoveAndScaleTest, ThePhotosOwnCloudsGiveTheNeutralPlacement)
{
    make(2000, 600, 1000, 500, ZIntRect(0, 0, 2000, 600));
    overlay->reset_scale();
    ASSERT_NE(offset(), QPointF(0.0, 0.0));
    // "Original": the switch reads the base op.
    net->set_input(switcher, base, 0, 0);
    QSignalSpy enabled(overlay.get(), &OverlayMoveAndScale::enabled_changed);
    overlay->reset_scale();
    EXPECT_TRUE(near(offset(), QPointF(0.0, 0.0)));
    EXPECT_EQ(width_percent(), 100.0);
    EXPECT_EQ(height_percent(), 100.0);
    ASSERT_EQ(enabled.size(), 1);
    EXPECT_FALSE(enabled[0][0].toBool());
    // Nothing placed: a zoom changes nothing.
    overlay->scale(QPointF(10, 10), 1.5);
    EXPECT_EQ(width_percent(), 100.0);
    EXPECT_TRUE(near(offset(), QPointF(0.0, 0.0)));
}

TEST_F(OverlayMoveAndScaleTest, ACloudPictureWithoutPixelsGivesTheNeutralPlacement)
{
    make(400, 300, 200, 100, ZIntRect(0, 0, 400, 300));
    overlay->reset_scale();
    ASSERT_TRUE(overlay->is_enabled());
    // A loader without a file: the switch passes on nothing, or a picture
    // of no pixels; either way nothing is divided by its size.
    auto* empty = static_cast<LoadImageOp*>(net->add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    net->set_input(switcher, empty, 0, 0);
    overlay->reset_scale();
    EXPECT_TRUE(near(offset(), QPointF(0.0, 0.0)));
    EXPECT_EQ(width_percent(), 100.0);
    EXPECT_EQ(height_percent(), 100.0);
    EXPECT_FALSE(overlay->is_enabled());
    overlay->scale(QPointF(5, 5), 1.5);
    EXPECT_EQ(width_percent(), 100.0);
    EXPECT_TRUE(std::isfinite(overlay->inq_placed_width()));
}

TEST_F(OverlayMoveAndScaleTest, ZoomStopsAtTheMaximumScaleAndNeverUncoversTheRectangle)
{
    make(1000, 300, 1000, 500, ZIntRect(0, 0, 1000, 300));
    overlay->reset_scale();
    // s = max(1, 0.6) = 1: the image at its own size, bottom on the bottom.
    EXPECT_NEAR(placed_w(1000), 1000.0, 0.05);
    EXPECT_TRUE(near(offset(), QPointF(0.0, -200.0)));
    struct Step {
        double x, y, amount;
    };
    const Step steps[] = {{500, 250, 1.1},  {0, 0, 1.21},     {990, 490, 1.1}, {100, 400, 1e6},
                          {300, 100, 0.5},  {700, 20, 0.001}, {10, 10, 1.3},   {999, 499, 1.1},
                          {500, 250, 0.91}, {0, 499, 0.8}};
    for (const Step& s : steps) {
        overlay->scale(QPointF(s.x, s.y), s.amount);
        const double w = placed_w(1000);
        const double h = placed_h(300);
        const QPointF o = offset();
        SCOPED_TRACE(testing::Message() << "zoom " << s.amount << " at " << s.x << "," << s.y);
        // f never passes the maximum scale 2 (image 1000 x 500).
        EXPECT_LE(w, 2000.0 + 0.05);
        EXPECT_LE(h, 1000.0 + 0.05);
        // The rectangle stays covered.
        EXPECT_GE(w, 1000.0 - 0.05);
        EXPECT_GE(h, 300.0 - 0.05);
        EXPECT_LE(o.x(), 0.0);
        EXPECT_LE(o.y(), 0.0);
        EXPECT_GE(o.x() + w, 1000.0 - 0.05);
        EXPECT_GE(o.y() + h, 300.0 - 0.05);
        // The image keeps its aspect ratio.
        EXPECT_NEAR(w / h, 2.0, 1e-3);
    }
}

// Wheel steps up until they stop, then down until they stop, over skies
// smaller and larger than the cloud picture. Where the picture covers the
// sky at its own size or less, the clouds grow to twice their own pixels;
// where it must be enlarged to cover, to twice the covering size. Every
// step keeps the sky covered and the picture's shape.
TEST_F(OverlayMoveAndScaleTest, TheWheelGrowsAndShrinksTheCloudsOverSkiesOfAnySizeAndKeepsThemCovered)
{
    struct Case {
        const char* sky;
        int cloud_w, cloud_h;
        int rect_w, rect_h;
        double covering_w;  // the fitted width, just covering
        double largest_w;   // where the steps up stop
    };
    const Case cases[] = {
        {"smaller than the picture", 1000, 500, 600, 200, 600.0, 2000.0},
        {"as large as the picture", 1000, 500, 1000, 500, 1000.0, 2000.0},
        {"one and a half pictures wide", 1000, 500, 1500, 600, 1500.0, 3000.0},
        {"ten pictures wide", 200, 100, 2000, 600, 2000.0, 4000.0},
        {"ten pictures high", 100, 200, 600, 2000, 1000.0, 2000.0},
        // A strip of evening clouds over a high sky: the height decides.
        {"high, under a wide strip", 147, 26, 600, 150, 848.077, 1696.154},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sky);
        make(c.rect_w, c.rect_h, c.cloud_w, c.cloud_h, ZIntRect(0, 0, c.rect_w, c.rect_h));
        overlay->reset_scale();
        const double aspect = double(c.cloud_w) / c.cloud_h;
        auto check_covers = [&](double w, double h) {
            EXPECT_GE(w, c.rect_w - 0.05);
            EXPECT_GE(h, c.rect_h - 0.05);
            EXPECT_LE(offset().x(), 1e-3);
            EXPECT_LE(offset().y(), 1e-3);
            EXPECT_GE(offset().x() + w, c.rect_w - 0.05);
            EXPECT_GE(offset().y() + h, c.rect_h - 0.05);
            EXPECT_NEAR(w / h, aspect, 1e-3 * aspect);
        };
        EXPECT_NEAR(placed_w(c.rect_w), c.covering_w, 0.05);
        const QPointF about(c.covering_w * 0.4, c.covering_w / aspect * 0.6);
        // The first step up grows by the step.
        overlay->scale(about, 1.1);
        EXPECT_NEAR(placed_w(c.rect_w), c.covering_w * 1.1, 0.05);
        double last = placed_w(c.rect_w);
        for (int step = 0; step < 30; ++step) {
            overlay->scale(about, 1.1);
            const double w = placed_w(c.rect_w);
            EXPECT_GE(w, last - 0.05) << "step up " << step;
            EXPECT_LE(w, c.largest_w + 0.05) << "step up " << step;
            check_covers(w, placed_h(c.rect_h));
            last = w;
        }
        EXPECT_NEAR(last, c.largest_w, 0.05);
        for (int step = 0; step < 30; ++step) {
            overlay->scale(about, 1.0 / 1.1);
            const double w = placed_w(c.rect_w);
            EXPECT_LE(w, last + 0.05) << "step down " << step;
            check_covers(w, placed_h(c.rect_h));
            last = w;
        }
        EXPECT_NEAR(last, c.covering_w, 0.05);
    }
}

// Clouds grown over a large sky, then the sky measured smaller (its
// selection made again): they still cover it and stay as placed. A step
// up must not shrink them to the smaller sky's limit at once, and a step
// down shrinks them by the step.
TEST_F(OverlayMoveAndScaleTest, CloudsGrownBeforeTheSkyWasMeasuredSmallerGoOnFromTheirSize)
{
    make(2000, 600, 200, 100, ZIntRect(0, 0, 2000, 600));
    overlay->reset_scale();
    overlay->scale(QPointF(1000.0, 500.0), 2.0);
    ASSERT_NEAR(placed_w(2000), 4000.0, 0.05);
    // Twice the covering size of this sky is 800 x 400.
    overlay->set_keep_within(ZIntRect(0, 0, 400, 100));
    ASSERT_NEAR(overlay->inq_placed_width(), 4000.0, 1e-3);
    overlay->scale(QPointF(100.0, 50.0), 1.1);
    EXPECT_NEAR(placed_w(2000), 4000.0, 0.05);
    overlay->scale(QPointF(100.0, 50.0), 1.0 / 1.1);
    EXPECT_NEAR(placed_w(2000), 4000.0 / 1.1, 0.05);
    EXPECT_LE(offset().x(), 1e-3);
    EXPECT_GE(offset().y() + placed_h(600), 100.0 - 0.05);
}

TEST_F(OverlayMoveAndScaleTest, AWideCloudPictureOverALargeSkyIsPlacedNoLargerThanTheScaleOperationMakes)
{
    // The photo stands 10000 x 4000 (a scaled reference, never drawn) and
    // the clouds are 1000 x 50: covering would take 80000 x 4000 pixels,
    // more than the scale operation makes, which would leave no clouds.
    make(1000, 400, 1000, 50, ZIntRect(0, 0, 10000, 4000));
    auto* large = static_cast<ScaleOp*>(net->add_operation(OpTypeIds::scale, 0, 0, nullptr));
    net->set_input(large, photo, 0, 0);
    net->set_input(large, photo, 1, 0);
    net->set_parameter(large->width_parameter(), 1000.0f);
    net->set_parameter(large->height_parameter(), 1000.0f);
    ASSERT_NE(large->inq_output(0), nullptr);
    ASSERT_EQ(large->inq_output(0)->inq_width(), 10000);
    net->set_input(scale_op, large, 1, 0);
    overlay->reset_scale();
    ZVirtualGeneralPixelMap* placed = scale_op->inq_output(0);
    ASSERT_NE(placed, nullptr);
    EXPECT_LE(double(placed->inq_width()) * placed->inq_height(), 80000000.0);
    // As near covering as it can be, keeping the picture's shape.
    EXPECT_GT(placed->inq_height(), 1990);
    EXPECT_NEAR(double(placed->inq_width()) / placed->inq_height(), 20.0, 0.05);
    overlay->scale(QPointF(10, 10), 1.1);
    ASSERT_NE(scale_op->inq_output(0), nullptr);
}

TEST_F(OverlayMoveAndScaleTest, ZoomKeepsThePointUnderThePointer)
{
    make(1000, 300, 1000, 500, ZIntRect(0, 0, 1000, 300));
    overlay->reset_scale();
    overlay->start_pan();
    overlay->pan(-0.0, 0.0);
    overlay->end_pan();
    const QPointF before = offset();  // (0, -200)
    overlay->scale(QPointF(400, 300), 1.5);
    // 1500 x 750; the point 400, 300 from the top-left stays: offset moves
    // by -(400 * 0.5, 300 * 0.5).
    EXPECT_NEAR(placed_w(1000), 1500.0, 0.05);
    EXPECT_NEAR(offset().x(), before.x() - 200.0, 1e-3);
    EXPECT_NEAR(offset().y(), before.y() - 150.0, 1e-3);
}

TEST_F(OverlayMoveAndScaleTest, ADragIsClampedReturnsToItsStartAndUndoesInOneStep)
{
    make(2000, 600, 1000, 500, ZIntRect(0, 0, 2000, 600));
    overlay->reset_scale();
    const QPointF start = offset();  // (0, -400)
    const int steps = net->inq_undo_stack()->index();
    overlay->start_pan();
    overlay->pan(-30.0, 100.0);
    EXPECT_TRUE(near(offset(), QPointF(0.0, -300.0)));  // x cannot leave the left edge
    overlay->pan(5.0, 1000.0);
    EXPECT_TRUE(near(offset(), QPointF(0.0, 0.0)));  // nor the top
    overlay->pan(0.0, -5000.0);
    EXPECT_TRUE(near(offset(), QPointF(0.0, -400.0)));  // nor the bottom
    overlay->pan(0.0, 250.0);
    EXPECT_TRUE(near(offset(), QPointF(0.0, -150.0)));
    overlay->pan(0.0, 0.0);
    EXPECT_TRUE(near(offset(), start));
    overlay->pan(0.0, 120.0);
    overlay->end_pan();
    EXPECT_TRUE(near(offset(), QPointF(0.0, -280.0)));
    EXPECT_EQ(net->inq_undo_stack()->index(), steps + 1);
    net->inq_undo_stack()->undo();
    EXPECT_TRUE(near(offset(), start));
}

TEST_F(OverlayMoveAndScaleTest, BeforeTheFirstRefitTheImageIsTakenToCoverTheRectangleExactly)
{
    make(400, 300, 200, 100, ZIntRect(0, 0, 400, 300));
    EXPECT_NEAR(overlay->inq_placed_width(), 400.0, 1e-3);
    EXPECT_NEAR(overlay->inq_placed_height(), 300.0, 1e-3);
    // An image just as large as the rectangle cannot move.
    overlay->start_pan();
    overlay->pan(-50.0, -60.0);
    overlay->end_pan();
    EXPECT_TRUE(near(offset(), QPointF(0.0, 0.0)));
}

TEST_F(OverlayMoveAndScaleTest, ASwitchedImageIsRefitOnceTheRequestRuns)
{
    make(2000, 600, 1000, 500, ZIntRect(0, 0, 2000, 600));
    net->set_input(switcher, base, 0, 0);
    editor.run_requests();
    overlay->reset_scale();
    editor.log.clear();
    // The switch's image changes: a re-fit is queued, not run inside the
    // change.
    net->set_input(switcher, cloud, 0, 0);
    EXPECT_TRUE(near(offset(), QPointF(0.0, 0.0)));
    ASSERT_TRUE(editor.log.contains(QStringLiteral("invoke run"))) << editor.log.join(", ").toStdString();
    editor.run_requests();
    EXPECT_TRUE(near(offset(), QPointF(0.0, -400.0)));
    EXPECT_TRUE(overlay->is_enabled());
}

// A tall picture over a low sky covers it from far above the photo. A
// project keeps the "Offset" only within twice the photo's size past its
// edges, so neither the fit nor a drag puts it further: the reopened
// project shows the clouds where the session had them.
TEST_F(OverlayMoveAndScaleTest, ALargeImageIsNeverPlacedWhereAProjectCannotKeepIt)
{
    make(400, 300, 200, 1000, ZIntRect(0, 0, 400, 60));
    overlay->reset_scale();  // 400 x 2000 just covers the width
    ASSERT_NEAR(placed_h(300), 2000.0, 0.05);
    const auto stored_and_read = [&] {
        ParameterPoint back(1, merge_op->offset_parameter()->inq_meta(), nullptr);
        back.set_mode(merge_op->offset_parameter()->inq_mode());
        read_parameter_bytes(back, parameter_bytes(*merge_op->offset_parameter()));
        back.denormalise(400, 300);
        return back.inq_value();
    };
    // Its bottom edge on the sky's would put its top 1940 pixels up.
    EXPECT_TRUE(near(offset(), QPointF(0.0, -600.0)));
    EXPECT_TRUE(near(stored_and_read(), offset()));
    overlay->start_pan();
    overlay->pan(-300.0, -5000.0);
    overlay->end_pan();
    EXPECT_TRUE(near(offset(), QPointF(0.0, -600.0)));
    EXPECT_TRUE(near(overlay->inq_offset(), offset()));
    overlay->start_pan();
    overlay->pan(0.0, 5000.0);
    overlay->end_pan();
    EXPECT_TRUE(near(offset(), QPointF(0.0, 0.0)));
    overlay->start_pan();
    overlay->pan(0.0, -550.0);
    overlay->end_pan();
    EXPECT_TRUE(near(offset(), QPointF(0.0, -550.0)));
    EXPECT_TRUE(near(stored_and_read(), offset()));
}

// Another photo or project opened: the net goes before the section that
// holds the overlay, and a re-fit the switch queued before it went runs
// once the new editor is up. It finds no operations; the overlay keeps
// what it published and takes no more steps.
TEST_F(OverlayMoveAndScaleTest, AReFitQueuedBeforeItsNetWentTouchesNothing)
{
    make(2000, 600, 1000, 500, ZIntRect(0, 0, 2000, 600));
    overlay->reset_scale();
    ASSERT_TRUE(overlay->is_enabled());
    const QPointF placed = overlay->inq_offset();
    net->set_input(switcher, base, 0, 0);
    ASSERT_TRUE(editor.log.contains(QStringLiteral("invoke run"))) << editor.log.join(", ").toStdString();
    editor.log.clear();
    net.reset();
    editor.run_requests();
    overlay->reset_scale();
    overlay->start_pan();
    overlay->pan(-10.0, -10.0);
    overlay->end_pan();
    overlay->scale(QPointF(10.0, 10.0), 1.5);
    editor.run_requests();
    // The steps' own markers, and no change asked of a net.
    EXPECT_TRUE(editor.log.filter(QStringLiteral("invoke run")).size() == editor.log.size())
        << editor.log.join(", ").toStdString();
    EXPECT_TRUE(overlay->is_enabled());
    EXPECT_TRUE(near(overlay->inq_offset(), placed));
}

TEST_F(OverlayMoveAndScaleTest, WheelStepsAskedFasterThanTheEditorCarriesThemOutEachCount)
{
    make(2000, 600, 2000, 1000, ZIntRect(0, 0, 2000, 600));
    overlay->reset_scale();  // 2000 x 1000 at (0, -400), at 1 of the 2 it may reach
    // From here on the steps are requests, as from the window.
    editor.request_thread = QThread::currentThread();
    const QPointF about(1000.0, 500.0);
    overlay->scale(about, 1.1);
    const size_t first_step = editor.pending.size();
    overlay->scale(about, 1.1);
    // The editor thread carries out the first step only after the second
    // was asked for; the third is asked for before it reaches the second.
    std::vector<std::function<void()>> first(editor.pending.begin(), editor.pending.begin() + first_step);
    editor.pending.erase(editor.pending.begin(), editor.pending.begin() + first_step);
    for (auto& request : first)
        request();
    overlay->scale(about, 1.1);
    editor.run_requests();
    // Three steps of 1.1, each keeping the point 1000, 500 of the clouds in
    // place: 2662 x 1331 at (-300, -550).
    EXPECT_NEAR(placed_w(2000), 2662.0, 0.05);
    EXPECT_NEAR(placed_h(600), 1331.0, 0.05);
    EXPECT_TRUE(near(offset(), QPointF(-300.0, -550.0)));
    EXPECT_NEAR(overlay->inq_placed_width(), 2662.0, 1e-3);
    EXPECT_TRUE(near(overlay->inq_offset(), QPointF(-300.0, -550.0)));
    // Undone on the editor thread, the overlay goes on from what the net
    // holds again.
    net->inq_undo_stack()->undo();
    EXPECT_NEAR(overlay->inq_placed_width(), 2420.0, 1e-3);
    EXPECT_TRUE(near(overlay->inq_offset(), QPointF(-200.0, -500.0)));
}
