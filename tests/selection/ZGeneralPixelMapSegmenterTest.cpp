// The segmenter: its guide image, its method and its add mode.
#include "selection/ZGeneralPixelMapSegmenter.h"

#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/BrushMethod.h"
#include "selection/LassoMethod.h"
#include "selection/PolygonMethod.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The guide image of a picture, through a segmenter built on it.
std::unique_ptr<ZGeneralPixelMap> guide_of(std::unique_ptr<ZGeneralPixelMap> picture)
{
    // The size is read first because release() on the next lines leaves the pointer empty.
    const int w = picture->inq_width();
    const int h = picture->inq_height();
    PixelMapContainer input(picture.release(), true);
    PixelMapContainer mask(w, h, grey8);
    ZGeneralPixelMapSegmenter segmenter(&input, &mask, LassoParameters(), nullptr);
    // The result is a copy, since the segmenter and both containers are locals that end with this
    // call.
    return std::make_unique<ZGeneralPixelMap>(*segmenter.inq_ygb());
}

std::unique_ptr<ZGeneralPixelMap> one_pixel(int type, int b, int g, int r)
{
    // Alpha is set to full scale for the pixel type, 65535 or 255, so that the picture is opaque
    // at either depth.
    return make_filled(1, 1, type, b, g, r, type == bgra16 ? 65535 : 255);
}

TEST(SegmenterGuideTest, PixelsOfKnownValue)
{
    struct Case {
        int type, b, g, r;
        int want_b, want_g, want_r;
    };
    // Each channel c becomes m - m((m - c)/m)^0.8, where m is the pixel's largest channel. A
    // channel equal to m keeps its value and a zero channel stays 0, so greys pass unchanged and
    // only channels in between are lowered.
    const Case cases[] = {
        {bgra8, 0, 0, 0, 0, 0, 0},
        {bgra8, 90, 90, 90, 90, 90, 90},
        {bgra8, 255, 255, 255, 255, 255, 255},
        // The whole expression is truncated: 255 - 255 (127/255)^0.8 = 109.6.
        {bgra8, 0, 128, 255, 0, 109, 255},
        // 16-bit channels divided by 257 first: 65535, 257, 256 read as 255, 1, 0.
        {bgra16, 256, 257, 65535, 0, ZGeneralPixelMapSegmenter::ygb_channel(255, 1), 255},
        {bgra16, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << ": " << c.b << ", " << c.g << ", " << c.r);
        auto guide = guide_of(one_pixel(c.type, c.b, c.g, c.r));
        EXPECT_EQ(sample(*guide, 0, 0, 0), c.want_b);
        EXPECT_EQ(sample(*guide, 0, 0, 1), c.want_g);
        EXPECT_EQ(sample(*guide, 0, 0, 2), c.want_r);
        // The guide's alpha is 255 for 16-bit input too: its samples are on the 8-bit scale
        // whatever the picture's type.
        EXPECT_EQ(sample(*guide, 0, 0, 3), 255);
    }
    EXPECT_EQ(ZGeneralPixelMapSegmenter::ygb_channel(255, 128), 109);
    // This comes to about 0.8 and truncates to 0, so the faint green of the 16-bit case above is
    // expected to vanish.
    EXPECT_EQ(ZGeneralPixelMapSegmenter::ygb_channel(255, 1), static_cast<int>(255 - 255 * std::pow(254.0 / 255, 0.8)));
}

TEST(SegmenterGuideTest, PhotoEqualsThePerPixelDoubleFormula)
{
    // Without the photo a generated pattern stands in, so the formula is still checked and the
    // test is not skipped.
    std::unique_ptr<ZGeneralPixelMap> photo = load_test_photo(640);
    if (!photo)
        photo = make_pattern(640, 427, bgra8, 7);
    // The copy must be made before the move below, which gives the picture away; the expected
    // values are computed from it.
    const ZGeneralPixelMap copy(*photo);
    auto guide = guide_of(std::move(photo));
    ASSERT_EQ(guide->inq_width(), copy.inq_width());
    // Differences are counted and checked once at the end, as an expectation per channel could
    // print a message for every sample of the image.
    int mismatches = 0;
    for (int y = 0; y < copy.inq_height(); ++y)
        for (int x = 0; x < copy.inq_width(); ++x) {
            const int c[3] = {sample(copy, x, y, 0), sample(copy, x, y, 1), sample(copy, x, y, 2)};
            const int m = std::max({c[0], c[1], c[2]});
            for (int k = 0; k < 3; ++k) {
                // A black pixel has m = 0, which the formula would divide by, so its expected
                // value is set apart as 0.
                int want = 0;
                if (m > 0)
                    want = static_cast<int>(m - m * std::pow(static_cast<double>(m - c[k]) / m, 0.8));
                if (sample(*guide, x, y, k) != want)
                    ++mismatches;
            }
            if (sample(*guide, x, y, 3) != 255)
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(SegmenterGuideTest, PyramidIsBuiltToOnePixel)
{
    PixelMapContainer input(make_pattern(50, 20, bgra8, 3).release(), true);
    PixelMapContainer mask(50, 20, grey8);
    ZGeneralPixelMapSegmenter segmenter(&input, &mask, LassoParameters(), nullptr);
    MipPyramid* pyramid = segmenter.inq_ygb_pyramid();
    // With a single level the loop below would run zero times and the test would pass without
    // checking anything.
    ASSERT_GT(pyramid->inq_n_levels(), 1);
    for (int level = 1; level < pyramid->inq_n_levels(); ++level)
        EXPECT_TRUE(pyramid->is_level_computed(level)) << level;
}

class SegmenterMethodTest : public ::testing::Test {
protected:
    SegmenterMethodTest() : s(make_filled(64, 48, bgra8, 30, 60, 90)) {}

    SelectionNet s;
};

TEST_F(SegmenterMethodTest, SetMethodWithTheCurrentTypeChangesNothing)
{
    s.op->set_method(method_lasso);
    ZGeneralPixelMapSegmenter* segmenter = s.op->inq_segmenter();
    ASSERT_NE(segmenter, nullptr);
    SegmenterMethod* method = segmenter->inq_method();
    ASSERT_NE(method, nullptr);
    ZIntRect changed;
    // The null operation is a probe: had the call gone past its check of the type, the stored
    // operation would now be null instead of s.op.
    segmenter->set_method(nullptr, nullptr, method_lasso, changed);
    EXPECT_EQ(segmenter->inq_method(), method);
    // Not even the stored operation.
    EXPECT_EQ(segmenter->inq_operation(), s.op);
    EXPECT_TRUE(changed.is_empty());
}

TEST_F(SegmenterMethodTest, BrushHasItsMethodAndPolygonNeedsItsCanvas)
{
    s.op->set_method(method_lasso);
    ZGeneralPixelMapSegmenter* segmenter = s.op->inq_segmenter();
    const QByteArray before = s.mask_bytes();
    const int index = s.undo_index();
    // The order matters: each type differs from the one before it, starting from the lasso, so
    // every call is a real switch and not the call that changes nothing. The last type leaves no
    // method at all, and the events below must cope with that.
    for (int type : {method_brush, method_polygon, method_none}) {
        ZIntRect changed;
        segmenter->set_method(s.op, nullptr, type, changed);
        // The brush and the polygon have their methods; without a canvas
        // the polygon has no display.
        if (type == method_brush) {
            ASSERT_NE(segmenter->inq_brush(), nullptr);
            EXPECT_EQ(segmenter->inq_method(), segmenter->inq_brush());
        } else if (type == method_polygon) {
            ASSERT_NE(segmenter->inq_polygon(), nullptr);
            EXPECT_EQ(segmenter->inq_method(), segmenter->inq_polygon());
            EXPECT_FALSE(segmenter->inq_polygon()->has_display());
        } else {
            EXPECT_EQ(segmenter->inq_method(), nullptr) << type;
        }
        EXPECT_EQ(segmenter->inq_method_type(), type);
        // Before its settings the brush paints nothing: events and undo
        // notices change nothing (inversion is the brush's undo step).
        bool started = true;
        segmenter->mouse_move(3, 4, changed, started);
        if (type != method_brush)
            segmenter->invert();
        segmenter->mask_changed(ZIntRect(0, 0, 4, 4));
        EXPECT_TRUE(changed.is_empty());
        // The flag goes in as true. The brush clears it on a move it cannot paint, while the
        // polygon and the empty method leave it as it was.
        EXPECT_EQ(started, type != method_brush);
        EXPECT_EQ(s.mask_bytes(), before) << type;
        EXPECT_EQ(s.undo_index(), index) << type;
    }
}

TEST_F(SegmenterMethodTest, AddModeBackAndForthTakesTheFillBackOut)
{
    s.op->set_method(method_lasso);
    ZGeneralPixelMapSegmenter* segmenter = s.op->inq_segmenter();
    const QByteArray before = s.mask_bytes();
    const int index = s.undo_index();

    segmenter->set_add_mode(false);
    // Leaving add mode fills the whole mask with 255 as one undo step. That step sits at the old
    // index, which is why its text is read there.
    EXPECT_EQ(s.undo_index(), index + 1);
    EXPECT_EQ(s.net.inq_undo_stack()->text(index), QStringLiteral("Brush stroke"));
    EXPECT_EQ(s.mask_at(10, 10), 255);
    EXPECT_EQ(s.mask_at(63, 47), 255);
    EXPECT_FALSE(segmenter->inq_add_mode());

    segmenter->set_add_mode(true);
    // Switching back undoes the fill rather than pushing an opposite one, so the index drops back
    // to its old value.
    EXPECT_EQ(s.undo_index(), index);
    EXPECT_EQ(s.mask_bytes(), before);
    EXPECT_TRUE(segmenter->inq_add_mode());

    // After another step the fill is no longer on top: a new fill is pushed.
    segmenter->set_add_mode(false);
    s.net.add_brush_stroke(s.op, ZIntRect(0, 0, 2, 2), false, false, QString());
    segmenter->set_add_mode(true);
    // The three steps are the fill, the stroke and the second fill, which writes 0. The pixel
    // checked next lies outside the 2 x 2 stroke, so only a fill can have changed it.
    EXPECT_EQ(s.undo_index(), index + 3);
    EXPECT_EQ(s.mask_at(30, 30), 0);
}

TEST_F(SegmenterMethodTest, FillForgottenOnceTheStackDroppedIt)
{
    s.op->set_method(method_lasso);
    ZGeneralPixelMapSegmenter* segmenter = s.op->inq_segmenter();
    segmenter->set_add_mode(false);
    // The history goes (and the fill command with it); a later command must
    // not be taken for the fill.
    s.net.clear_undo_stack();
    s.net.add_brush_stroke(s.op, ZIntRect(0, 0, 2, 2), false, false, QString());
    // Taken after the stroke, so the two outcomes differ: undoing the stroke by mistake would give
    // index - 1, pushing a new fill gives index + 1.
    const int index = s.undo_index();
    segmenter->set_add_mode(true);
    EXPECT_EQ(s.undo_index(), index + 1);
    EXPECT_EQ(s.mask_at(30, 30), 0);
}

TEST_F(SegmenterMethodTest, KeepExistingLeavesTheAddModeAlone)
{
    // Set before the method is chosen, so the segmenter is fetched with the option already on. The
    // request to leave add mode is then ignored as a whole: the mode stays true and no fill
    // reaches the mask or the undo stack.
    s.op->set_keep_existing(true);
    s.op->set_method(method_lasso);
    ZGeneralPixelMapSegmenter* segmenter = s.op->inq_segmenter();
    const QByteArray before = s.mask_bytes();
    const int index = s.undo_index();
    segmenter->set_add_mode(false);
    EXPECT_TRUE(segmenter->inq_add_mode());
    EXPECT_EQ(s.undo_index(), index);
    EXPECT_EQ(s.mask_bytes(), before);
}

}  // namespace
