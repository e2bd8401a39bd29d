// The smart brush method on the editor side: the help count, Shift keeping
// the inner samples, the dabs of a drag, the preview after a release, a
// stroke ended by a hover, the fill markers' points and their count, and,
// through the make-selection operation, inversion and a fill click undone.
#include "selection/BrushMethod.h"

#include "operations/core/net/OperationNet.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/ZGeneralPixelMapSegmenter.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A 200 x 150 picture, grey 90 left of x = 100 and grey 200 right of it,
// with an empty mask and a brush over them (no operation, no canvas).
struct BrushScene {
    BrushScene() : image(200, 150, bgra8), mask(200, 150, grey8)
    {
        for (int y = 0; y < 150; ++y) {
            uint8_t* row = image.inq_row(y);
            for (int x = 0; x < 200; ++x) {
                const uint8_t v = x < 100 ? 90 : 200;
                // The three colour channels get the same value, so a sample of this picture reads
                // 90 or 200 whichever channel is looked at.
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
                row[4 * x + 3] = 255;
            }
        }
        mask.clear();
        pyramid = std::make_unique<MipPyramid>(&image, true, false);
        brush = std::make_unique<BrushMethod>(nullptr, &mask, pyramid.get(), nullptr);
        brush->set_mode(1);
    }
    // Kept out of the constructor because NothingIsPaintedBeforeTheSettings needs a brush whose
    // parameters were not set. The tests that paint with a BrushScene call this first, directly or
    // through plain_stroke.
    void set_brush(float radius, float inner_fraction, bool smart)
    {
        ZIntRect changed;
        brush->set_brush_parameters(radius, inner_fraction, 1.0f, smart, false, changed);
    }
    // A plain brush pressed at (30, 30) and dragged to (60, 30), not
    // released.
    void plain_stroke()
    {
        set_brush(10.0f, 0.3f, false);
        ZIntRect changed;
        brush->mouse_press(30, 30, changed);
        bool started = true;
        brush->mouse_move(60, 30, changed, started);
    }
    // Returns a copy, 200 bytes a row and row after row, so pixel (x, y) sits at 200 * y + x and
    // later painting does not change a snapshot taken earlier.
    std::vector<uint8_t> mask_values() const
    {
        std::vector<uint8_t> v;
        for (int y = 0; y < 150; ++y)
            v.insert(v.end(), mask.inq_row(y), mask.inq_row(y) + 200);
        return v;
    }

    // The order of these members matters: the pyramid points at the image and the brush at the
    // mask and the pyramid, so they are built after what they point at and destroyed before it.
    ZGeneralPixelMap image;
    ZGeneralPixelMap mask;
    std::unique_ptr<MipPyramid> pyramid;
    std::unique_ptr<BrushMethod> brush;
};

// Reads a counter from the settings, where a missing key reads as 0. The settings outlive a test,
// so tests that compare a count first remove the whole "useage" group.
int stored_usage(const char* id)
{
    return QSettings().value(QStringLiteral("useage/") + id, 0).toInt();
}

TEST(BrushMethod, HelpShowsDuringTheFirstFourUses)
{
    // The count is kept in the settings across brushes and program runs. Without this the first
    // brush below would not find it at 0 and the uses would not run from 1 to 5.
    QSettings().remove(QLatin1String(BrushMethod::help_count_key));
    ZGeneralPixelMap mask(8, 8, grey8);
    mask.clear();
    for (int use = 1; use <= 5; ++use) {
        // Constructing a brush is what counts as a use, since nothing else is called on it before
        // the check. Counts 1 to 4 show the help and 5 does not.
        BrushMethod brush(nullptr, &mask, nullptr, nullptr);
        EXPECT_EQ(QSettings().value(QLatin1String(BrushMethod::help_count_key)).toInt(), use);
        EXPECT_EQ(brush.is_help_shown(), use < 5) << use;
    }
}

TEST(BrushMethod, NothingIsPaintedBeforeTheSettings)
{
    BrushScene s;
    ZIntRect changed;
    s.brush->hover_enter(50, 50, changed);
    s.brush->mouse_press(50, 50, changed);
    EXPECT_TRUE(changed.is_empty());
    EXPECT_EQ(s.brush->inq_n_dabs(), 0);
}

TEST(BrushMethod, ShiftKeepsTheInnerSamples)
{
    BrushScene s;
    s.set_brush(12.0f, 0.3f, true);
    BrushSegmentationEngine& e = s.brush->inq_engine();
    ZIntRect changed;
    s.brush->hover_enter(40, 75, changed);
    ASSERT_GT(e.n_samples[0], 0);
    const int n = e.n_samples[0];
    // The samples lie one after another, three bytes each, so 3 * n bytes from the first one cover
    // them. They are copied because the engine's array is read again after the next hover.
    std::vector<uint8_t> inner(&e.sample_colour[0][0][0], &e.sample_colour[0][0][0] + 3 * n);
    // Over the other grey with Shift held: the inner samples stay.
    s.brush->set_shift(true);
    // x = 160 lies in the grey 200 half and the first hover at x = 40 in the grey 90 half, so
    // samples taken afresh here would differ from the copy.
    s.brush->hover_move(160, 75, changed);
    EXPECT_EQ(e.n_samples[0], n);
    EXPECT_TRUE(std::equal(inner.begin(), inner.end(), &e.sample_colour[0][0][0]));
    // Without it they follow the pointer.
    s.brush->set_shift(false);
    s.brush->hover_move(161, 75, changed);
    EXPECT_EQ(e.sample_colour[0][0][0], 200);
}

// The move covers 100 pixels, and the dabs it lays are the whole steps that fit: 100 / 5 = 20 for
// the plain brush, and 100 / 8 = 12 with 4 pixels left over for the smart one.
TEST(BrushMethod, DragLaysDabsAStepApart)
{
    const struct {
        float radius, inner_fraction;
        bool smart;
        int reach, inner, dabs;
    } cases[] = {
        {13.5f, 0.3f, false, 20, 4, 20}, // step 20 / 4 = 5
        {17.0f, 0.48f, true, 20, 8, 12}, // step max(5, 8) = 8
    };
    for (const auto& c : cases) {
        BrushScene s;
        s.set_brush(c.radius, c.inner_fraction, c.smart);
        ASSERT_EQ(s.brush->inq_outer_reach(), c.reach);
        ASSERT_EQ(s.brush->inq_inner_radius(), c.inner);
        ZIntRect changed;
        s.brush->mouse_press(20, 60, changed);
        // Counted after the press, so that dabs laid by the press itself do not enter the
        // comparison with the move.
        const int before = s.brush->inq_n_dabs();
        bool started = true;
        s.brush->mouse_move(120, 60, changed, started);
        EXPECT_EQ(s.brush->inq_n_dabs() - before, c.dabs) << c.smart;
        EXPECT_TRUE(started);
        // A move that goes nowhere still lays one dab.
        s.brush->mouse_move(120, 60, changed, started);
        EXPECT_EQ(s.brush->inq_n_dabs() - before, c.dabs + 1) << c.smart;
    }
}

TEST(BrushMethod, ReleaseCommitsAndTheNextEnterDrawsNothing)
{
    BrushScene s;
    s.plain_stroke();
    // The stroke's rectangle holds every painted pixel and reaches no
    // further than the dabs from (30, 30) to (60, 30).
    const ZIntRect stroke = s.brush->inq_stroke_rect();
    // The dab centres run from x = 30 to 60. x1 and y1 are one past the last pixel, so + 2 on that
    // side allows the same single pixel of slack as - 1 does on the other.
    const int reach = s.brush->inq_outer_reach();
    EXPECT_GE(stroke.x0, 30 - reach - 1);
    EXPECT_LE(stroke.x1, 60 + reach + 2);
    EXPECT_GE(stroke.y0, 30 - reach - 1);
    EXPECT_LE(stroke.y1, 30 + reach + 2);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            if (s.mask.inq_row(y)[x] != 0)
                ASSERT_TRUE(stroke.contains(ZIntPoint(x, y))) << x << ", " << y;
    ZIntRect changed;
    s.brush->mouse_release(60, 30, changed);
    EXPECT_FALSE(s.brush->is_stroke_active());
    EXPECT_GT(s.brush->inq_reference_copy()->inq_row(30)[45], 0);
    const std::vector<uint8_t> committed = s.mask_values();
    ZIntRect after;
    // The enter and the move that follows use the same point, so the difference between them comes
    // from the kind of event: the enter after a release leaves the mask alone, and the move draws
    // the preview.
    s.brush->hover_enter(150, 100, after);
    EXPECT_TRUE(after.is_empty());
    EXPECT_EQ(s.mask_values(), committed);
    s.brush->hover_move(150, 100, after);
    EXPECT_FALSE(after.is_empty());
    EXPECT_GT(s.mask.inq_row(100)[150], 0);
}

TEST(BrushMethod, HoverDuringAStrokeCommitsItAsAReleaseWould)
{
    BrushScene s;
    s.plain_stroke();
    ZIntRect changed;
    // While the stroke is open its paint is in the mask but not yet in the reference copy. This
    // zero makes the check after the hover meaningful.
    ASSERT_EQ(s.brush->inq_reference_copy()->inq_row(30)[45], 0);
    s.brush->hover_move(150, 120, changed);
    EXPECT_FALSE(s.brush->is_stroke_active());
    EXPECT_GT(s.brush->inq_reference_copy()->inq_row(30)[45], 0);
    // (45, 30) is halfway along the stroke and far from the hover at (150, 120), so the new
    // preview does not touch it and mask and copy must agree there.
    EXPECT_EQ(s.brush->inq_reference_copy()->inq_row(30)[45], s.mask.inq_row(30)[45]);
}

TEST(BrushMethod, MarkersOnlyForTwoOrMorePartsCountedOnce)
{
    QSettings().remove(QStringLiteral("useage"));
    BrushScene s;
    s.brush->mask_changed(s.mask.inq_rect());
    EXPECT_TRUE(s.brush->inq_part_points().empty());
    EXPECT_EQ(s.brush->inq_n_parts(), 1) << "the empty mask is one part";
    EXPECT_EQ(stored_usage("area_partitioned"), 0);

    // A selected ring around a hole: two parts, two points.
    s.mask.fill_grey(255, ZIntRect(40, 30, 160, 120));
    s.mask.fill_grey(0, ZIntRect(70, 55, 130, 95));
    s.brush->mask_changed(s.mask.inq_rect());
    ASSERT_EQ(s.brush->inq_part_points().size(), 2u);
    EXPECT_EQ(s.brush->inq_n_parts(), 2);
    EXPECT_EQ(stored_usage("area_partitioned"), 1);
    // The hole's point has index 1. FillClickIsOneUndoStepAndItsReleaseRecordsNothing relies on
    // this order when it passes 1 to the marker calls.
    const ZIntPoint hole = s.brush->inq_part_points()[1];
    EXPECT_GE(hole.x, 70);
    EXPECT_LT(hole.x, 130);
    EXPECT_GE(hole.y, 55);
    EXPECT_LT(hole.y, 95);
}

// The brush through the make-selection operation on one thread (requests
// run at once), over a picture with a selected ring around a hole.
struct OperationBrush {
    OperationBrush() : s(two_colour_picture(200, 150, 100))
    {
        s.op->set_method(method_lasso);
        ZIntRect changed;
        s.op->inq_segmenter()->set_method(s.op, nullptr, method_brush, changed);
        brush = s.op->inq_segmenter()->inq_brush();
        ZGeneralPixelMap* mask = s.op->inq_segmenter()->inq_mask();
        mask->fill_grey(255, ZIntRect(40, 30, 160, 120));
        mask->fill_grey(0, ZIntRect(70, 55, 130, 95));
        // The two fills write straight into the mask, so the operation has to be told. The fill
        // click test expects two part points as soon as this constructor is done.
        s.op->mask_changed(mask->inq_rect(), true);
        s.op->set_brush_parameters(10.0f, 0.3f, 1.0f, false, false);
    }
    SelectionNet s;
    // Points into s and is not deleted here, so it must not be used after s is gone. It is fetched
    // after the segmenter has been switched to the brush.
    BrushMethod* brush = nullptr;
};

TEST(BrushMethod, UndoOfInvertRestoresTheSelection)
{
    OperationBrush o;
    const QByteArray before = o.s.mask_bytes();
    const int index = o.s.undo_index();
    o.s.op->inq_segmenter()->invert();
    // (10, 10) lies outside the ring and goes from 0 to 255, while (50, 40) lies on the ring and
    // goes from 255 to 0.
    EXPECT_EQ(o.s.mask_at(10, 10), 255);
    EXPECT_EQ(o.s.mask_at(50, 40), 0);
    EXPECT_EQ(o.s.undo_index(), index + 1);
    o.s.net.undo();
    EXPECT_EQ(o.s.mask_bytes(), before);
}

TEST(BrushMethod, FillClickIsOneUndoStepAndItsReleaseRecordsNothing)
{
    QSettings().remove(QStringLiteral("useage"));
    OperationBrush o;
    ASSERT_EQ(o.brush->inq_part_points().size(), 2u);
    // Taken before the marker hover, which already fills the hole in the mask. The undo at the end
    // must therefore come back to the state before the preview, not to the preview.
    const QByteArray before = o.s.mask_bytes();
    const int index = o.s.undo_index();
    ZIntRect changed;
    o.brush->marker_hover(1, true, 100, 75, changed);
    EXPECT_EQ(o.s.mask_at(100, 75), 255);
    o.brush->marker_click(1, changed);
    EXPECT_EQ(o.s.undo_index(), index + 1);
    // The undo index before the click is also the position of the command the click pushes, so
    // text(index) names the new step.
    EXPECT_EQ(o.s.net.inq_undo_stack()->text(index), QStringLiteral("Flood fill"));
    EXPECT_EQ(stored_usage("area_filled"), 1);
    const QByteArray filled = o.s.mask_bytes();
    // The release that follows a click must neither push a second step nor change the filled mask.
    o.brush->mouse_release(100, 75, changed);
    EXPECT_EQ(o.s.undo_index(), index + 1);
    EXPECT_EQ(o.s.mask_bytes(), filled);
    // One area left: no markers.
    EXPECT_TRUE(o.brush->inq_part_points().empty());
    o.s.net.undo();
    EXPECT_EQ(o.s.mask_bytes(), before);
    EXPECT_EQ(o.brush->inq_part_points().size(), 2u);
}

} // namespace
