// The lasso method: its levels, the raw map painted from the parts, the
// colour decision of the band, keep-existing, inversion and its undo steps.
#include "selection/LassoMethod.h"

#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "selection/LassoCommand.h"
#include "selection/LassoDisplay.h"
#include "selection/ZGeneralPixelMapSegmenter.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGraphicsRectItem>

namespace {

// A net with a lasso drawn on it and, optionally, its display.
struct LassoNet : SelectionNet {
    // The picture is moved into the base net, whose op then owns the choice of method.
    // keep_existing is false unless asked for, so a test gets a plain new selection by default.
    explicit LassoNet(std::unique_ptr<ZGeneralPixelMap> picture, bool keep_existing = false)
        : SelectionNet(std::move(picture))
    {
        // The flag is set before the method is chosen, so it is already in place when the lasso
        // starts. The lasso is fetched last, because it is asked for through the segmenter once
        // method_lasso is selected.
        op->set_keep_existing(keep_existing);
        op->set_method(method_lasso);
        lasso = op->inq_segmenter()->inq_lasso();
    }

    // One finished lasso step with these parts, as the display asks for it.
    void step(const LassoParts& parts, const LassoKinds& kinds, const ZIntRect& area)
    {
        // The order matters: the command is opened first so that it can hold the state before the
        // change, then the parts are handed over, then the mask is computed from them. The flags
        // false, true mark a finishing update; previews elsewhere pass true, false.
        lasso->start_command(0);
        lasso->set_parts(parts, kinds);
        lasso->update_mask(area, false, true);
    }

    // Borrowed from the op's segmenter and not deleted here. Tests that change the method must not
    // go on using it.
    LassoMethod* lasso = nullptr;
};

TEST(LassoMethodTest, TopLevelAndMargin)
{
    // The expected level leaves about 30 pixels of width: 4000 >> 7 is 31, and 120 >> 2 below is
    // 30.
    EXPECT_EQ(LassoMethod::calc_top_level(4000, 60.9897f), 7);
    // Narrow pictures still get level 1 (a positive margin shift).
    for (int w : {1, 2, 29, 30, 31, 59, 60})
        EXPECT_EQ(LassoMethod::calc_top_level(w, 60.9897f), 1) << w;
    EXPECT_EQ(LassoMethod::calc_top_level(120, 60.9897f), 2);

    // The same width as in the first check, so the top level is 7; the expected margin of 384
    // equals 3 << 7.
    LassoNet s(make_filled(4000, 8, bgra8, 10, 20, 30));
    EXPECT_EQ(s.lasso->inq_margin(), 384);
}

TEST(LassoMethodTest, InsidePartAloneGivesExactlyInsideAndOutside)
{
    LassoNet s(make_pattern(160, 120, bgra8, 3));
    const QPolygonF core({QPointF(30, 20), QPointF(120, 25), QPointF(100, 100), QPointF(40, 90)});
    // The rectangle is given as two corners, not as corner and size: x from 30 to 120 and y from
    // 20 to 100 is the bounding box of the core.
    s.step({core}, {lasso_inside}, ZIntRect(30, 20, 120, 100));
    const QByteArray bytes = s.mask_bytes();
    int others = 0;
    // The cast is needed because char may be signed, in which case a stored 255 would read as -1
    // and be counted as a wrong value.
    for (char b : bytes)
        if (uint8_t(b) != 0 && uint8_t(b) != 255)
            ++others;
    EXPECT_EQ(others, 0);
    EXPECT_EQ(s.mask_at(70, 60), 255);
    EXPECT_EQ(s.mask_at(5, 5), 0);
    EXPECT_EQ(s.mask_at(150, 110), 0);
    // The raw map is the painted parts exactly.
    EXPECT_EQ(grey_bytes(*s.lasso->inq_raw_map()), bytes);
}

TEST(LassoMethodTest, UncertainWindowAloneStaysUncertain)
{
    // A band over the whole picture: at the top level every window holds
    // only 127, which the filter leaves as it is.
    LassoNet s(make_pattern(256, 128, bgra8, 5));
    // The part reaches past the picture on all sides, so its own edges fall outside and no pixel
    // is left undecided by the band's border.
    s.step({rect_part(-2, -2, 260, 130)}, {lasso_band}, ZIntRect(0, 0, 256, 128));
    const int top = s.lasso->inq_top();
    // The blur is called directly at the top level, so its rectangle is in that level's pixels:
    // each shift halves the size, and 256 x 128 at level 3 would be 32 x 16.
    ZIntRect band(0, 0, 256 >> top, 128 >> top);
    s.lasso->blur_mask(band, top, 0);
    int others = 0;
    for (int y = band.y0; y < band.y1; ++y)
        for (int x = band.x0; x < band.x1; ++x)
            if (s.lasso->inq_scratch_map()->inq_row(y)[x] != 127)
                ++others;
    EXPECT_EQ(others, 0);
    // Decided neighbours of the same colour decide it.
    LassoNet half(make_filled(256, 128, bgra8, 50, 60, 70));
    // The inside part settles the columns left of x = 100 and leaves the rest of the band open.
    // The pixel checked at x = 110 is thus ten pixels into the uncertain area, with selected
    // pixels of its own colour as the decided neighbours.
    half.step({rect_part(-2, -2, 260, 130), rect_part(-2, -2, 100, 130)}, {lasso_band, lasso_inside},
              ZIntRect(0, 0, 256, 128));
    EXPECT_GE(half.mask_at(110, 60), 200);
}

TEST(LassoMethodTest, BandIsDecidedByColour)
{
    // Inside colour left of x = 500, outside colour right of it; a band of
    // 40 pixels across the edge, from x = 480 to 520.
    LassoNet s(two_colour_picture(1000, 200, 500));
    // The band comes first and the inside part second, covering it up to x = 480; what remains
    // uncertain is the strip from 480 to 520. Both parts overshoot the picture by 5 so that its
    // borders play no role.
    const LassoParts parts = {rect_part(-5, -5, 520, 205), rect_part(-5, -5, 480, 205)};
    s.step(parts, {lasso_band, lasso_inside}, ZIntRect(0, 0, 520, 200));
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 480; x < 520; ++x) {
            // Four columns around the colour edge, 498 to 501, are left out, since the filter may
            // give in-between values there.
            if (x >= 498 && x < 502)
                continue;
            const int v = s.mask_at(x, y);
            // The limits are symmetric, as 255 - 200 is 55: x = 497 must reach at least 200, and x
            // = 502 must not exceed 55.
            if (x < 500 ? v < 200 : v > 55)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    // These two pixels lie outside the band, one in the inside part and one beyond the updated
    // area, so they must be exact rather than within a limit.
    EXPECT_EQ(s.mask_at(100, 60), 255);
    EXPECT_EQ(s.mask_at(800, 60), 0);
}

TEST(LassoMethodTest, SixteenBitMaskWorksThroughAnEightBitCopy)
{
    LassoNet wide(two_colour_picture(200, 120, 100, bgra16));
    LassoNet narrow(two_colour_picture(200, 120, 100, bgra8));
    const LassoParts parts = {rect_part(-5, -5, 120, 125), rect_part(-5, -5, 80, 125)};
    wide.step(parts, {lasso_band, lasso_inside}, ZIntRect(0, 0, 120, 120));
    narrow.step(parts, {lasso_band, lasso_inside}, ZIntRect(0, 0, 120, 120));
    int differ = 0;
    // Multiplying by 257 widens 8 bits to 16 and keeps both ends: 0 stays 0 and 255 becomes 65535.
    // Equality at each pixel, band included, shows that the wide mask has no values finer than the
    // 8-bit ones.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x)
            if (wide.mask_at(x, y) != narrow.mask_at(x, y) * 257)
                ++differ;
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(wide.mask_at(50, 50), 65535);
}

TEST(LassoMethodTest, KeepExistingKeepsTheEarlierSelection)
{
    for (bool subtract : {false, true}) {
        SCOPED_TRACE(subtract);
        // A plain SelectionNet is used instead of LassoNet, because the mask must be filled before
        // the lasso method is chosen.
        SelectionNet base(make_pattern(80, 60, bgra8, 2));
        // The earlier selection: a left column selected, a top band partial.
        ZGeneralPixelMap* mask = base.op->inq_mask_container()->lock();
        // Three cases at once: 255 in columns 0 to 19, 90 in the top ten rows to the right of
        // them, and 0 elsewhere. The lasso below overlaps all three.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                mask->inq_row(y)[x] = x < 20 ? 255 : (y < 10 ? 90 : 0);
        const QByteArray before = grey_bytes(*mask);
        base.op->inq_mask_container()->unlock();
        base.op->set_keep_existing(true);
        base.op->set_method(method_lasso);
        LassoMethod* lasso = base.op->inq_segmenter()->inq_lasso();
        const QPolygonF core = rect_part(10, 5, 60, 50);
        // The same shapes serve both runs; the kind of the core alone decides between adding and
        // subtracting.
        lasso->set_parts({rect_part(5, 0, 65, 55), core}, {lasso_band, subtract ? lasso_outside : lasso_inside});
        lasso->update_mask(ZIntRect(5, 0, 65, 55), false, true);
        const QByteArray after = base.mask_bytes();
        for (int i = 0; i < before.size(); ++i) {
            const uint8_t b = uint8_t(before[i]);
            const uint8_t a = uint8_t(after[i]);
            // Adding may raise a pixel but must not lower one that was fully selected;
            // subtracting, checked below, must not raise one that was unselected. Partial pixels
            // may change either way and are not checked.
            if (!subtract && b == 255) {
                ASSERT_EQ(a, 255) << i;
            }
            if (subtract && b == 0) {
                ASSERT_EQ(a, 0) << i;
            }
        }
        // The pixel lies in the core and was 0 before, so adding takes it to 255 while subtracting
        // leaves it at 0.
        EXPECT_EQ(base.mask_at(30, 30), subtract ? 0 : 255);
    }
}

TEST(LassoMethodTest, FirstOutsidePartFlipsTheBackgroundAndReportsTheWholeMask)
{
    LassoNet s(make_pattern(90, 70, bgra8, 8));
    const int id = s.op->id_parameter()->inq_value();
    // Level 1 of the selection is valid (and empty) before the step.
    auto coarse = render(s.net, s.op, 1, id);
    ASSERT_TRUE(coarse);
    // Level 1 halves the coordinates, so (40, 30) stands for about (80, 60) in the picture, well
    // away from the lasso at 20 to 40.
    EXPECT_EQ(sample(*coarse, 40, 30), 0);
    const int index = s.undo_index();
    s.step({rect_part(20, 20, 40, 40), rect_part(22, 22, 38, 38)}, {lasso_band, lasso_outside},
           ZIntRect(20, 20, 40, 40));
    EXPECT_TRUE(s.lasso->is_subtractive());
    // Both corners are outside the rectangle passed to the update, yet they must change, because
    // the flip of the background is not limited to that area.
    EXPECT_EQ(s.mask_at(0, 0), 255);
    EXPECT_EQ(s.mask_at(89, 69), 255);
    EXPECT_EQ(s.mask_at(30, 30), 0);
    // The whole selection was reported: its coarse level far from the
    // lasso is computed again.
    coarse = render(s.net, s.op, 1, id);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(sample(*coarse, 40, 30), 255);
    EXPECT_EQ(sample(*coarse, 0, 0), 255);
    // The step saved the whole mask: its undo gives back the empty mask.
    ASSERT_EQ(s.undo_index(), index + 1);
    // A single undo must be enough, including for the pixels far outside the step's own area.
    s.net.undo();
    EXPECT_EQ(s.mask_bytes(), QByteArray(90 * 70, '\0'));
}

TEST(LassoMethodTest, InvertWithoutPartsIsOneStepOfComplements)
{
    LassoNet s(make_pattern(50, 40, bgra8, 9));
    ZGeneralPixelMap* mask = s.op->inq_mask_container()->lock();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            mask->inq_row(y)[x] = static_cast<uint8_t>(x * 5 + y);
    // The values cover a wide range and wrap in the last columns: x = 49, y = 39 gives 284, stored
    // as 28. The bytes are therefore copied from the mask rather than worked out again.
    const QByteArray before = grey_bytes(*mask);
    s.op->inq_mask_container()->unlock();
    const int index = s.undo_index();
    s.op->inq_segmenter()->invert();
    const QByteArray after = s.mask_bytes();
    for (int i = 0; i < before.size(); ++i)
        ASSERT_EQ(uint8_t(after[i]), 255 - uint8_t(before[i])) << i;
    EXPECT_EQ(s.undo_index(), index + 1);
    s.net.undo();
    EXPECT_EQ(s.mask_bytes(), before);
}

TEST(LassoMethodTest, NarrowPicturesWork)
{
    for (int w = 1; w <= 30; ++w) {
        SCOPED_TRACE(w);
        LassoNet s(make_pattern(w, 20, bgra8, w));
        // The inside part ends at half the width: for w = 2 it ends at x = 1 and covers column 0
        // whole, but for w = 1 it ends at 0.5, which is why the check of the selected pixel below
        // starts at two columns.
        const LassoParts parts = {rect_part(-1, -1, w + 1.0, 12), rect_part(-1, -1, w / 2.0, 8)};
        s.lasso->set_parts(parts, {lasso_band, lasso_inside});
        s.lasso->update_mask(ZIntRect(0, 0, w, 12), true, false);
        s.lasso->update_mask(ZIntRect(0, 0, w, 12), false, true);
        EXPECT_EQ(s.mask_at(0, 19), 0);
        if (w >= 2) {
            EXPECT_EQ(s.mask_at(0, 2), 255);
        }
    }
}

TEST(LassoMethodTest, PreviewOfAnEmptyAreaIsSkipped)
{
    LassoNet s(make_pattern(40, 40, bgra8, 1));
    const QByteArray before = s.mask_bytes();
    s.lasso->set_parts({rect_part(5, 5, 30, 30), rect_part(8, 8, 25, 25)}, {lasso_band, lasso_inside});
    // A default rectangle is empty. The parts are valid, so the empty area is the sole reason for
    // the mask to stay as it was.
    s.lasso->update_mask(ZIntRect(), true, false);
    EXPECT_EQ(s.mask_bytes(), before);
}

TEST(LassoMethodTest, StepWithPreviewsUndoesToTheMaskBeforeThem)
{
    LassoNet s(two_colour_picture(200, 120, 100));
    const QByteArray before = s.mask_bytes();
    const LassoParts parts = {rect_part(-5, -5, 120, 125), rect_part(-5, -5, 80, 125)};
    // The command is opened before the first preview, so the undo must lead back past both
    // previews and not to the mask that the last one left.
    s.lasso->start_command(0);
    s.lasso->set_parts(parts, {lasso_band, lasso_inside});
    s.lasso->update_mask(ZIntRect(0, 0, 60, 60), true, false);
    s.lasso->update_mask(ZIntRect(0, 0, 120, 120), true, false);
    s.lasso->update_mask(ZIntRect(0, 0, 120, 120), false, true);
    const QByteArray finished = s.mask_bytes();
    // Without this check the undo comparison would also pass if the step had changed nothing.
    ASSERT_NE(finished, before);
    s.net.undo();
    EXPECT_EQ(s.mask_bytes(), before);
    s.net.redo();
    EXPECT_EQ(s.mask_bytes(), finished);
}

TEST(LassoMethodTest, UndoAndRedoRestoreMaskBytesAndParts)
{
    LassoNet s(two_colour_picture(200, 120, 100));
    // Declared after the net, so it is destroyed before it, while the op still exists.
    QGraphicsRectItem parent(0, 0, 200, 120);
    s.op->create_canvas_items(&parent);
    auto* display = dynamic_cast<LassoDisplay*>(s.op->inq_canvas_link()->side);
    ASSERT_NE(display, nullptr);

    const LassoParts first = {rect_part(-5, -5, 120, 125), rect_part(-5, -5, 80, 125)};
    // A step carries the full list of parts, not just the new ones: the second list holds the
    // first pair followed by another band and inside pair.
    const LassoParts second = first + LassoParts{rect_part(150, 20, 190, 60), rect_part(155, 25, 185, 55)};
    const LassoKinds first_kinds = {lasso_band, lasso_inside};
    const LassoKinds second_kinds = first_kinds + LassoKinds{lasso_band, lasso_inside};

    // The display sends its steps; with no editor they run at once here.
    display->request_start_command();
    display->restore_parts(first, first_kinds);
    display->request_update_mask(ZIntRect(0, 0, 120, 120), false, true);
    const QByteArray after_first = s.mask_bytes();
    display->request_start_command();
    display->restore_parts(second, second_kinds);
    display->request_update_mask(ZIntRect(150, 20, 190, 60), false, true);
    const QByteArray after_second = s.mask_bytes();
    ASSERT_NE(after_first, after_second);
    EXPECT_EQ(s.net.inq_undo_stack()->text(s.undo_index() - 1), QStringLiteral("Change selection"));

    s.net.undo();
    // Events are processed before the display is read, so that parts queued for it have arrived.
    QCoreApplication::processEvents();
    EXPECT_EQ(s.mask_bytes(), after_first);
    EXPECT_EQ(display->inq_parts(), first);
    EXPECT_EQ(display->inq_kinds(), first_kinds);
    s.net.undo();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.mask_bytes(), QByteArray(200 * 120, '\0'));
    EXPECT_TRUE(display->inq_parts().isEmpty());
    // Two redos run before events are processed, so the display must end with the parts of the
    // later step.
    s.net.redo();
    s.net.redo();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.mask_bytes(), after_second);
    EXPECT_EQ(display->inq_parts(), second);
    EXPECT_EQ(display->inq_kinds(), second_kinds);
}

TEST(LassoMethodTest, CommandIsInertOnceItsDisplayIsGone)
{
    LassoNet s(make_pattern(60, 40, bgra8, 2));
    QGraphicsRectItem parent(0, 0, 60, 40);
    s.op->create_canvas_items(&parent);
    auto* display = dynamic_cast<LassoDisplay*>(s.op->inq_canvas_link()->side);
    ASSERT_NE(display, nullptr);
    display->request_start_command();
    display->restore_parts({rect_part(5, 5, 30, 30), rect_part(8, 8, 25, 25)}, {lasso_band, lasso_inside});
    display->request_update_mask(ZIntRect(5, 5, 30, 30), false, true);
    const QByteArray drawn = s.mask_bytes();
    // The commands stay on the undo stack and must cope with the display being gone when they run
    // below.
    delete display;
    s.net.undo();
    s.net.redo();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.mask_bytes(), drawn);
    // A new display of another method gets nothing of the old command.
    s.op->set_method(method_none);
    s.op->set_method(method_lasso);
    QCoreApplication::processEvents();
    // The display is fetched again from the link, since the switch to no method and back has to
    // supply a new one.
    auto* fresh = dynamic_cast<LassoDisplay*>(s.op->inq_canvas_link()->side);
    ASSERT_NE(fresh, nullptr);
    s.net.undo();
    QCoreApplication::processEvents();
    EXPECT_EQ(fresh->inq_n_restores(), 0);
}

TEST(LassoMethodTest, StepEndingWithNoPartsIsRedoneAsNoParts)
{
    LassoNet s(make_pattern(60, 40, bgra8, 2));
    QGraphicsRectItem parent(0, 0, 60, 40);
    s.op->create_canvas_items(&parent);
    auto* display = dynamic_cast<LassoDisplay*>(s.op->inq_canvas_link()->side);
    ASSERT_NE(display, nullptr);
    const LassoParts parts = {rect_part(5, 5, 30, 30), rect_part(8, 8, 25, 25)};
    // The parts are set before the command is opened, so they belong to its starting state and the
    // undo has to bring them back.
    display->restore_parts(parts, {lasso_band, lasso_inside});
    display->request_start_command();
    display->clear_parts(true);
    // The area is that of the parts just cleared, where the mask has to be computed again.
    display->request_update_mask(ZIntRect(5, 5, 30, 30), false, true);
    s.net.undo();
    QCoreApplication::processEvents();
    EXPECT_EQ(display->inq_parts(), parts);
    s.net.redo();
    QCoreApplication::processEvents();
    // An empty list is a valid end state: the redo must clear the display rather than take it as
    // nothing to restore.
    EXPECT_TRUE(display->inq_parts().isEmpty());
}

}  // namespace
