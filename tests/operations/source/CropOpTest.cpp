/*
 * Runs crops over known patterns and compares the result with the input pixel by pixel. A typical
 * test puts a map source and a crop into one net, gives the crop its bottom left and top right
 * corners, switches it on and renders. Bottom left holds the smaller y, so output row 0 is the
 * input row at that corner's rounded y. Further tests look at the corner parameters and their undo
 * steps, at selection layers, at an input whose pixels are paged out, and at ImageMagick's crop as
 * an outside reference.
 */
#include "operations/source/CropOp.h"

#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

class CropOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_source_test_kinds(); }

    // The crop is left inactive with its starting corners. The cast is unchecked, so the type id
    // must be the one that makes a CropOp.
    static CropOp* add_crop(OperationNet& net, PixelMapOperation* input)
    {
        auto* op = static_cast<CropOp*>(net.add_operation(OpTypeIds::crop, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        return op;
    }
    // Sets the two defining corners the way a file or a preset does, then
    // switches the crop on.
    static void activate(OperationNet& net, CropOp* crop, QPointF bottom_left, QPointF top_right)
    {
        // Bottom left is set while top right still has its earlier value, and a corner cannot pass
        // its diagonal partner. Callers therefore pick a bottom left below the starting top right:
        // on a 1000 x 760 input that is near (900, 684), and (7, 3) is well inside.
        net.set_parameter(crop->bottom_left_parameter(), bottom_left.x(), bottom_left.y(), false);
        net.set_parameter(crop->top_right_parameter(), top_right.x(), top_right.y(), false);
        net.set_parameter(crop->active_parameter(), true);
    }
};

// Output pixel (x, y) equals input pixel (x + dx, y + dy) in every channel.
::testing::AssertionResult is_shifted_copy(const ZGeneralPixelMap& out, const ZGeneralPixelMap& in, int dx, int dy)
{
    // The output's own size bounds the loops, so a wrong size has to be caught by the caller, and
    // an empty output would pass. The input must reach as far as the shifted rectangle, since
    // nothing here checks x + dx or y + dy.
    for (int y = 0; y < out.inq_height(); ++y)
        for (int x = 0; x < out.inq_width(); ++x)
            for (int k = 0; k < out.inq_n_channels_of_map(); ++k)
                if (sample(out, x, y, k) != sample(in, x + dx, y + dy, k))
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << k;
    return ::testing::AssertionSuccess();
}

TEST_F(CropOpTest, NewCropIsInactiveAndPassesTheInputThrough)
{
    OperationNet net("Crop", 1);
    auto* source = add_map_source(net, make_pattern(200, 150, bgra8).release());
    const auto picture = render(net, source);
    ASSERT_TRUE(picture);
    CropOp* crop = add_crop(net, source);
    EXPECT_FALSE(crop->active_parameter()->inq_value());
    // The starting corners lie a tenth in from the sides: 200 * 0.1 = 20 and 150 * 0.9 = 135. They
    // do not affect the render until the crop is active.
    EXPECT_NEAR(crop->bottom_left_parameter()->inq_value().x(), 20.0, 1e-4);
    EXPECT_NEAR(crop->top_right_parameter()->inq_value().y(), 135.0, 1e-4);
    EXPECT_TRUE(crop->is_pass_through(0));
    const auto out = render(net, crop);
    ASSERT_TRUE(out);
    EXPECT_TRUE(same_pixels(*out, *picture));
    EXPECT_TRUE(crop->inq_transform(0, 0).isIdentity());
    // Although the transform of this inactive crop is the identity, the operation still answers
    // that it does not have an identity transform, so the two questions cannot stand in for each
    // other.
    EXPECT_FALSE(crop->has_identity_transform());
}

TEST_F(CropOpTest, RoundedCornersGiveTheSizeAndOriginAtBothDepths)
{
    for (int type : {bgra8, bgra16}) {
        OperationNet net("Crop", 1);
        auto* source = add_map_source(net, make_pattern(160, 240, type).release());
        const auto picture = render(net, source);
        ASSERT_TRUE(picture);
        CropOp* crop = add_crop(net, source);
        // Each coordinate is rounded by itself and the size is the difference of the rounded
        // values: 10.4 -> 10 and 110.6 -> 111 give a width of 101, although the corners are 100.2
        // apart.
        activate(net, crop, QPointF(10.4, 20.5), QPointF(110.6, 220.5));
        // Halves go to even: 20.5 -> 20, 220.5 -> 220.
        EXPECT_EQ(crop->inq_crop_rect(), ZIntRect(10, 20, 111, 220));
        const auto out = render(net, crop);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->inq_width(), 101);
        EXPECT_EQ(out->inq_height(), 200);
        EXPECT_TRUE(is_shifted_copy(*out, *picture, 10, 20)) << "type " << type;
        const QTransform t = crop->inq_transform(0, 0);
        // The transform keeps the unrounded corner, while the pixels are copied from the rounded
        // origin (10, 20).
        EXPECT_DOUBLE_EQ(t.dx(), -10.4);
        EXPECT_DOUBLE_EQ(t.dy(), -20.5);
    }
}

TEST_F(CropOpTest, LargeCropsCopiedInBandsAreExactAtBothDepths)
{
    // Large enough that the copy is cut into bands of rows for the workers.
    for (int type : {bgra8, bgra16}) {
        OperationNet net("Crop", 1);
        auto* source = add_map_source(net, make_pattern(1000, 760, type).release());
        const auto picture = render(net, source);
        ASSERT_TRUE(picture);
        CropOp* crop = add_crop(net, source);
        activate(net, crop, QPointF(7.0, 3.0), QPointF(993.0, 751.0));
        const auto out = render(net, crop);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->inq_width(), 986);
        EXPECT_EQ(out->inq_height(), 748);
        EXPECT_TRUE(is_shifted_copy(*out, *picture, 7, 3)) << "type " << type;
    }
}

TEST_F(CropOpTest, CoarseLevelsUseTheOriginRoundedDownToTheirGrid)
{
    OperationNet net("Crop", 1);
    auto* source = add_map_source(net, make_pattern(256, 256, bgra8).release());
    CropOp* crop = add_crop(net, source);
    activate(net, crop, QPointF(10, 21), QPointF(200, 180));
    EXPECT_EQ(crop->inq_origin(0), ZIntPoint(10, 21));
    // Level 2 has one pixel for 4 x 4 full-size pixels, so the origin goes down to a multiple of
    // 4: 10 -> 8 and 21 -> 20. Divided by 4 that is the shift of (2, 5) expected between the two
    // level 2 renders.
    EXPECT_EQ(crop->inq_origin(2), ZIntPoint(8, 20));
    const auto in2 = render(net, source, 2);
    const auto out2 = render(net, crop, 2);
    ASSERT_TRUE(in2 && out2);
    EXPECT_TRUE(is_shifted_copy(*out2, *in2, 2, 5));
}

TEST_F(CropOpTest, SelectionLayersAreCutWithTheImage)
{
    OperationNet net("Crop", 1);
    auto picture = make_pattern(120, 90, bgra8);
    auto* source = add_map_source(net, new ZGeneralPixelMap(*picture));
    // A selection layer added to the source's output.
    auto layer = make_pattern(120, 90, grey8, 7);
    // The container gets a copy, so the test's own layer stays as the reference.
    source->inq_output(0)->add_selection_from_container(new PixelMapContainer(new ZGeneralPixelMap(*layer), true), 3);
    CropOp* crop = add_crop(net, source);
    crop->create_outputs(0, nullptr);
    activate(net, crop, QPointF(7, 9), QPointF(100, 80));
    ZVirtualGeneralPixelMap* out = crop->inq_output(0);
    ASSERT_TRUE(out && out->inq_selection(3));
    OutputAreaMap wanted;
    // The wanted area is in the crop's coordinates: 100 - 7 = 93 wide and 80 - 9 = 71 high,
    // starting at 0.
    wanted.selection_areas[3] = ZIntRect(0, 0, 93, 71);
    // The kind copies the layer when asked for it.
    EXPECT_TRUE(crop->compute_area(0, 0, wanted));
    LockedPixelMap locked = net.render_to_pixel_map(0, crop, 3);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked.inq_map()->inq_width(), 93);
    EXPECT_TRUE(is_shifted_copy(*locked.inq_map(), *layer, 7, 9));
}

TEST_F(CropOpTest, MovingACornerMovesTheCornersOnItsSidesInOneUndoStep)
{
    OperationNet net("Crop", 1);
    auto* source = add_map_source(net, make_pattern(200, 100, bgra8).release());
    CropOp* crop = add_crop(net, source);
    const int before = net.inq_undo_stack()->count();
    // Bottom right shares this corner's y and top left its x, so those two values follow. The
    // other two stay, as with bottom right's x at 180. The followers add no undo commands of their
    // own, which is why two edits are taken back by two undos.
    net.set_parameter(crop->bottom_left_parameter(), 30.0, 15.0, false);
    EXPECT_EQ(net.inq_undo_stack()->count(), before + 1);
    EXPECT_DOUBLE_EQ(crop->bottom_right_parameter()->inq_value().y(), 15.0);
    EXPECT_DOUBLE_EQ(crop->top_left_parameter()->inq_value().x(), 30.0);
    EXPECT_NEAR(crop->bottom_right_parameter()->inq_value().x(), 180.0, 1e-4);
    net.set_parameter(crop->top_right_parameter(), 150.5, 70.25, false);
    EXPECT_DOUBLE_EQ(crop->top_left_parameter()->inq_value().y(), 70.25);
    EXPECT_DOUBLE_EQ(crop->bottom_right_parameter()->inq_value().x(), 150.5);
    net.undo();
    net.undo();
    EXPECT_NEAR(crop->top_left_parameter()->inq_value().x(), 20.0, 1e-4);
    EXPECT_NEAR(crop->bottom_right_parameter()->inq_value().y(), 10.0, 1e-4);
}

TEST_F(CropOpTest, CornerDraggedPastItsDiagonalPartnerStopsOnePixelShort)
{
    OperationNet net("Crop", 1);
    auto* source = add_map_source(net, make_pattern(200, 100, bgra8).release());
    CropOp* crop = add_crop(net, source);
    const QPointF bottom_left = crop->bottom_left_parameter()->inq_value();
    const int before = net.inq_undo_stack()->count();
    // Bottom left is near (20, 10), so a top right of (5, 3) would turn the rectangle inside out.
    // It is held at (21, 11), and the one undo below takes back the edit together with its
    // correction.
    net.set_parameter(crop->top_right_parameter(), 5.0, 3.0, false);
    EXPECT_EQ(net.inq_undo_stack()->count(), before + 1) << "the correction joins the user's step";
    EXPECT_NEAR(crop->top_right_parameter()->inq_value().x(), bottom_left.x() + 1.0, 1e-4);
    EXPECT_NEAR(crop->top_right_parameter()->inq_value().y(), bottom_left.y() + 1.0, 1e-4);
    // The rectangle stays a rectangle.
    EXPECT_DOUBLE_EQ(crop->top_left_parameter()->inq_value().y(), crop->top_right_parameter()->inq_value().y());
    EXPECT_DOUBLE_EQ(crop->bottom_right_parameter()->inq_value().x(), crop->top_right_parameter()->inq_value().x());
    net.undo();
    EXPECT_NEAR(crop->top_right_parameter()->inq_value().x(), 180.0, 1e-4);
    EXPECT_NEAR(crop->top_left_parameter()->inq_value().y(), 90.0, 1e-4);
}

TEST_F(CropOpTest, EmptyRectangleGivesNoImageAndInactiveEditsKeepThePassThrough)
{
    OperationNet net("Crop", 1);
    auto* source = add_map_source(net, make_pattern(64, 64, bgra8).release());
    CropOp* crop = add_crop(net, source);
    // Inactive: corner edits do not make an image of their own.
    net.set_parameter(crop->bottom_left_parameter(), 3.0, 4.0, false);
    EXPECT_TRUE(crop->is_pass_through(0));
    // A rectangle narrower than a pixel after rounding.
    crop->top_right_parameter()->store_value(3.4, 40.0);
    // The x values 3.0 and 3.4 both round to 3, which leaves a width of 0. The corner was stored
    // directly, because an edit through the net would be held a whole pixel from its partner.
    net.set_parameter(crop->active_parameter(), true);
    EXPECT_EQ(crop->inq_output(0), nullptr);
}

// A full size that is paged out (a photo read in strips) is cut from its
// page file a band of rows at a time, without being brought in: the same
// pixels, the part beyond the picture transparent black, at both depths and
// over more than one band.
TEST_F(CropOpTest, PagedOutInputIsCutFromItsPageFileWithoutBringingItIn)
{
    struct Case {
        int type;
        QPointF bottom_left, top_right;
    };
    // The third rectangle reaches past the 1000 x 760 picture: of its 140 x 100 pixels, columns
    // from 100 and rows from 60 on have no input.
    const Case cases[] = {
        {bgra8, QPointF(7.0, 3.0), QPointF(993.0, 751.0)},
        {bgra16, QPointF(7.0, 3.0), QPointF(993.0, 751.0)},
        {bgra16, QPointF(900.0, 700.0), QPointF(1040.0, 800.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " from " << c.bottom_left.x());
        OperationNet net("Crop", 1);
        auto* source = add_map_source(net, make_pattern(1000, 760, c.type).release());
        const auto picture = render(net, source);
        ASSERT_TRUE(picture);
        PixelMapContainer* base = source->inq_output(0)->inq_component()->inq_base_container();
        // The reference has been rendered by now, so the full size can go out to its page file.
        // The crop must then work without it in memory.
        base->swap_out();
        ASSERT_TRUE(base->is_paged_out());
        CropOp* crop = add_crop(net, source);
        // Stored directly, since the third case's bottom left of (900, 700) lies above the
        // starting top right near (900, 684) and setting one corner after the other could trigger
        // the correction.
        crop->bottom_left_parameter()->store_value(c.bottom_left.x(), c.bottom_left.y());
        crop->top_right_parameter()->store_value(c.top_right.x(), c.top_right.y());
        net.set_parameter(crop->active_parameter(), true);
        const auto out = render(net, crop);
        ASSERT_TRUE(out);
        EXPECT_TRUE(base->is_paged_out()) << "the crop brought the full size in";
        const int x0 = int(c.bottom_left.x());
        const int y0 = int(c.bottom_left.y());
        ASSERT_EQ(out->inq_width(), int(c.top_right.x()) - x0);
        ASSERT_EQ(out->inq_height(), int(c.top_right.y()) - y0);
        // Stops at the first wrong pixel, so a bad case gives one failure instead of one for each
        // pixel.
        bool same = true;
        for (int y = 0; y < out->inq_height() && same; ++y)
            for (int x = 0; x < out->inq_width() && same; ++x)
                for (int k = 0; k < 4 && same; ++k) {
                    const bool inside = x + x0 < 1000 && y + y0 < 760;
                    same = sample(*out, x, y, k) == (inside ? sample(*picture, x + x0, y + y0, k) : 0);
                    EXPECT_TRUE(same) << "pixel (" << x << ", " << y << ") channel " << k;
                }
    }
}

TEST_F(CropOpTest, PartOutsideThePictureIsTransparentBlack)
{
    OperationNet net("Crop", 1);
    auto* source = add_map_source(net, make_pattern(40, 30, bgra8).release());
    const auto picture = render(net, source);
    ASSERT_TRUE(picture);
    CropOp* crop = add_crop(net, source);
    // Stored corners (a file) may lie beyond the picture.
    crop->top_right_parameter()->store_value(50.0, 35.0);
    crop->bottom_left_parameter()->store_value(30.0, 20.0);
    net.set_parameter(crop->active_parameter(), true);
    const auto out = render(net, crop);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->inq_width(), 20);
    // Output (0, 0) is input (30, 20), still inside the 40 x 30 picture. Output (15, 12) would be
    // input (45, 32), beyond both edges, so colour and alpha are 0.
    EXPECT_EQ(sample(*out, 0, 0, 2), sample(*picture, 30, 20, 2));
    EXPECT_EQ(sample(*out, 15, 12, 3), 0);
    EXPECT_EQ(sample(*out, 15, 12, 0), 0);
}

TEST_F(CropOpTest, PixelsEqualImageMagicksCropAtBothDepths)
{
    if (!has_tool(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    for (int bits : {8, 16}) {
        OperationNet net("Crop", 1);
        auto picture = make_smooth(300, 200, bits == 16 ? bgra16 : bgra8);
        // Opaque: ImageMagick's files carry no alpha.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                if (bits == 16)
                    reinterpret_cast<uint16_t*>(picture->inq_row(y))[4 * x + 3] = 65535;
                else
                    picture->inq_row(y)[4 * x + 3] = 255;
            }
        const QString in_file = dir.filePath(QStringLiteral("in%1.png").arg(bits));
        const QString out_file = dir.filePath(QStringLiteral("out%1.png").arg(bits));
        ASSERT_TRUE(write_with_imagemagick(*picture, in_file));
        // The geometry is width x height + left + top, so the matching corners are (17, 33) and
        // (17 + 101, 33 + 150) = (118, 183). +repage drops the offset that -crop would otherwise
        // leave in the file.
        ASSERT_TRUE(run_tool(QStringLiteral("convert"),
                             {in_file, QStringLiteral("-crop"), QStringLiteral("101x150+17+33"),
                              QStringLiteral("+repage"), out_file}));
        const auto reference = read_with_imagemagick(out_file, bits);
        ASSERT_TRUE(reference);
        auto* source = add_map_source(net, new ZGeneralPixelMap(*picture));
        CropOp* crop = add_crop(net, source);
        activate(net, crop, QPointF(17, 33), QPointF(118, 183));
        const auto out = render(net, crop);
        ASSERT_TRUE(out);
        EXPECT_EQ(max_difference(*out, *reference, 0, 3), 0) << bits << " bits";
    }
}

} // namespace
