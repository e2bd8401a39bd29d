/*
 * Checks an operation that draws borders around a picture and can pad its canvas, by rendering
 * small nets and sampling pixels. Each net has one map source feeding one border operation, whose
 * parameters are set through the net before the render. Sizes are given in per cent, so the
 * expected pixels depend on the picture's size: padding is taken from the height, while 2 per cent
 * of a 500 x 300 picture gives a stroke 10 pixels wide. A stroke that reaches past the picture
 * enlarges the canvas, and the sampled positions include that margin. One test compares with
 * ImageMagick and is skipped where the tool is not installed.
 */
#include "operations/drawing/BorderOp.h"

#include "operations/core/net/OperationNet.h"
#include "operations/drawing/DrawingOpsRegistration.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class BorderOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The kinds must be registered before a net can create them by type id.
        register_source_test_kinds();
        register_drawing_ops();
    }

    static BorderOp* add_border(OperationNet& net, PixelMapOperation* input)
    {
        // The cast is unchecked and relies on the registration giving a BorderOp for this id.
        auto* op = static_cast<BorderOp*>(net.add_operation(OpTypeIds::border, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        return op;
    }
};

// Gives the smooth picture a full fourth channel, so that it can be compared exactly with output
// laid over an opaque canvas.
std::unique_ptr<ZGeneralPixelMap> opaque_smooth(int w, int h, int type)
{
    auto map = make_smooth(w, h, type);
    const int top = type == bgra16 ? 65535 : 255;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are addressed as bytes. At 16 bits the pointer is cast first, so that 4 * x + 3
            // counts components and not bytes.
            if (type == bgra16)
                reinterpret_cast<uint16_t*>(map->inq_row(y))[4 * x + 3] = static_cast<uint16_t>(top);
            else
                map->inq_row(y)[4 * x + 3] = static_cast<uint8_t>(top);
        }
    return map;
}

// Looks for pixel (x, y) of the input at (x + m, y + m) of the output. The margin itself is not
// examined, and the output must be at least m larger than the input on each side.
bool is_inset_copy(const ZGeneralPixelMap& out, const ZGeneralPixelMap& in, int m)
{
    for (int y = 0; y < in.inq_height(); ++y)
        for (int x = 0; x < in.inq_width(); ++x)
            for (int k = 0; k < 4; ++k)
                if (sample(out, x + m, y + m, k) != sample(in, x, y, k))
                    return false;
    return true;
}

} // namespace

TEST_F(BorderOpTest, DefaultsLeaveThePictureAsItIs)
{
    OperationNet net("Border", 1);
    auto* source = add_map_source(net, make_pattern(400, 300, bgra8).release());
    const auto picture = render(net, source);
    ASSERT_TRUE(picture);
    BorderOp* border = add_border(net, source);
    EXPECT_EQ(border->inq_margin(), 0);
    // Three common parameters and eight for each border: 3 + 8 * 1 = 11 with the default single
    // border, and 3 + 8 * 8 = 67 at most.
    EXPECT_EQ(border->inq_n_parameters(), 11);
    EXPECT_EQ(border->inq_max_n_parameters(), 67);
    EXPECT_EQ(border->inq_n_parameter_groups(), 2);
    const auto out = render(net, border);
    ASSERT_TRUE(out);
    // The default border is 0.0004 pixels wide against a threshold of 0.03.
    EXPECT_TRUE(same_pixels(*out, *picture));
}

TEST_F(BorderOpTest, PaddedAreaEnlargesTheCanvasAroundThePicture)
{
    OperationNet net("Border", 1);
    auto picture = opaque_smooth(300, 1000, bgra8);
    // The source gets a copy of its own, because the picture is still needed for the comparison
    // below.
    auto* source = add_map_source(net, new ZGeneralPixelMap(*picture));
    BorderOp* border = add_border(net, source);
    // Without borders only the padding can cause a margin, and only the three common parameters
    // remain.
    net.set_parameter(border->count_parameter(), 0);
    EXPECT_EQ(border->inq_n_parameters(), 3);
    EXPECT_EQ(border->inq_n_parameter_groups(), 1);
    net.set_parameter(border->padded_parameter(), 10.0f);
    // 10 per cent of the 1000 rows. The width of 300 would give 30, so the tall picture shows
    // which side counts.
    EXPECT_EQ(border->inq_margin(), 100);
    const QTransform t = border->inq_transform(0, 0);
    EXPECT_DOUBLE_EQ(t.dx(), 100.0);
    EXPECT_DOUBLE_EQ(t.dy(), 100.0);
    const auto out = render(net, border);
    ASSERT_TRUE(out);
    // The margin is added on both sides: 300 + 2 * 100 = 500 and 1000 + 2 * 100 = 1200.
    ASSERT_EQ(out->inq_width(), 500);
    ASSERT_EQ(out->inq_height(), 1200);
    EXPECT_TRUE(is_inset_copy(*out, *picture, 100));
    // Two canvas corners, then the pixels next to the picture, which covers columns 100 to 399 and
    // rows 100 to 1099. The padding is opaque black.
    for (const auto& [x, y] : {std::pair{0, 0}, {499, 1199}, {99, 600}, {400, 600}, {250, 1100}})
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(sample(*out, x, y, k), k == 3 ? 255 : 0) << x << ", " << y;
    // A coarse level keeps the picture at the margin's place there.
    const auto level2 = render(net, border, 2);
    ASSERT_TRUE(level2);
    EXPECT_EQ(level2->inq_width(), 125);
    // Level 2 is a quarter of the size, so the margin is 100 / 4 = 25 there and (2, 2) lies well
    // inside it.
    EXPECT_EQ(sample(*level2, 2, 2, 1), 0);
}

TEST_F(BorderOpTest, WideBorderOverhangsIntoItsOwnMargin)
{
    for (int type : {bgra8, bgra16}) {
        OperationNet net("Border", 1);
        auto* source = add_map_source(net, opaque_smooth(500, 300, type).release());
        BorderOp* border = add_border(net, source);
        BorderOp::Border& b = border->inq_border(0);
        net.set_parameter(&b.width, 2.0f);
        net.set_parameter(&b.colour, ZF_Pixel(1.0, 0.0, 0.0, 1.0));
        // 10 pixels wide around the picture's edge: half of it outside.
        EXPECT_EQ(border->inq_margin(), 5);
        const auto out = render(net, border);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->inq_width(), 510);
        const int top = type == bgra16 ? 65535 : 255;
        // The picture's edges lie at x = 5 and 505 and at y = 5 and 305 on the canvas, and the
        // stroke reaches 5 pixels to either side of them. The points take both halves of the left
        // side, (2, 150) outside and (8, 150) over the picture, and one spot on each other side.
        for (const auto& [x, y] : {std::pair{2, 150}, {8, 150}, {255, 1}, {505, 200}, {300, 307}}) {
            // Components are stored blue, green, red, alpha, so index 2 is red.
            EXPECT_EQ(sample(*out, x, y, 2), top) << x << ", " << y;
            EXPECT_EQ(sample(*out, x, y, 1), 0);
            EXPECT_EQ(sample(*out, x, y, 3), top);
        }
        // Inside the stroke the picture shows.
        EXPECT_NE(sample(*out, 250, 150, 2), top);
    }
}

TEST_F(BorderOpTest, CornerAspectSplitsTheRadius)
{
    // The stroke of a fully rounded rectangle leaves the canvas corner
    // untouched; with aspect 1 (no vertical radius) or -1 (no horizontal
    // one) the corner is square again.
    for (float aspect : {0.0f, 1.0f, -1.0f}) {
        OperationNet net("Border", 1);
        auto* source = add_map_source(net, opaque_smooth(200, 200, bgra8).release());
        BorderOp* border = add_border(net, source);
        BorderOp::Border& b = border->inq_border(0);
        // On 200 pixels the stroke is 8 wide and its rectangle is inset by 20, so it covers 16 to
        // 24 along the left and top sides. It stays inside the picture, no margin is added, and
        // canvas and picture coordinates agree.
        net.set_parameter(&b.width, 4.0f);
        net.set_parameter(&b.offset, 10.0f);
        net.set_parameter(&b.colour, ZF_Pixel(0.0, 0.0, 1.0, 1.0));
        net.set_parameter(&b.corner_radius, 1.0f);
        net.set_parameter(&b.corner_aspect, aspect);
        const auto out = render(net, border);
        ASSERT_TRUE(out);
        // The unrounded stroke would cover (20, 20).
        const bool corner_painted = sample(*out, 20, 20, 0) == 255 && sample(*out, 20, 20, 2) == 0;
        // Only aspect 0 keeps both radii and leaves (20, 20) unpainted. Either extreme sets one
        // radius to zero, which is enough to make the corner square.
        EXPECT_EQ(corner_painted, aspect != 0.0f) << "aspect " << aspect;
    }
}

TEST_F(BorderOpTest, ShiftMovesTheRectangleByTheDistanceToTheCanvasEdge)
{
    OperationNet net("Border", 1);
    auto* source = add_map_source(net, opaque_smooth(200, 100, bgra8).release());
    BorderOp* border = add_border(net, source);
    BorderOp::Border& b = border->inq_border(0);
    net.set_parameter(&b.width, 2.0f);
    net.set_parameter(&b.offset, 20.0f);
    net.set_parameter(&b.colour, ZF_Pixel(0.0, 1.0, 0.0, 1.0));
    net.set_parameter(&b.left_right, -1.0f);
    // Offset 40 pixels, margin 0: S = 40, the left side moves onto x = 0.
    const auto out = render(net, border);
    ASSERT_TRUE(out);
    // The rectangle runs from y = 40 to 60, so row 50 crosses its left side. The stroke is 4
    // pixels wide and centred on x = 0, which leaves columns 0 and 1 visible, and column 40, where
    // the side would be without the shift, is free.
    EXPECT_EQ(sample(*out, 1, 50, 1), 255);
    EXPECT_NE(sample(*out, 40, 50, 1), 255);
}

TEST_F(BorderOpTest, MarginEqualsImageMagicksBorderAtBothDepths)
{
    if (!has_tool(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    for (int bits : {8, 16}) {
        OperationNet net("Border", 1);
        // The picture must be opaque, since ImageMagick lays it over the border colour and would
        // blend any transparent pixel. At 240 x 200, 10 per cent is 20 only when taken from the
        // height; the width would give 24.
        auto picture = opaque_smooth(240, 200, bits == 16 ? bgra16 : bgra8);
        const QString in_file = dir.filePath(QStringLiteral("in%1.png").arg(bits));
        const QString out_file = dir.filePath(QStringLiteral("out%1.png").arg(bits));
        ASSERT_TRUE(write_with_imagemagick(*picture, in_file));
        ASSERT_TRUE(run_tool(QStringLiteral("convert"), {in_file, QStringLiteral("-bordercolor"),
                                                         QStringLiteral("black"), QStringLiteral("-border"),
                                                         QStringLiteral("20"), out_file}));
        const auto reference = read_with_imagemagick(out_file, bits);
        ASSERT_TRUE(reference);
        auto* source = add_map_source(net, new ZGeneralPixelMap(*picture));
        BorderOp* border = add_border(net, source);
        net.set_parameter(border->count_parameter(), 0);
        net.set_parameter(border->padded_parameter(), 10.0f);
        const auto out = render(net, border);
        ASSERT_TRUE(out);
        EXPECT_EQ(max_difference(*out, *reference), 0) << bits << " bits";
    }
}

TEST_F(BorderOpTest, ColourChangeRecomputesTheWholeImage)
{
    OperationNet net("Border", 1);
    auto* source = add_map_source(net, opaque_smooth(120, 80, bgra8).release());
    BorderOp* border = add_border(net, source);
    BorderOp::Border& b = border->inq_border(0);
    // 5 per cent of 120 is 6 pixels, half of them outside, so the stroke covers columns 0 to 5 and
    // the sampled column 1 is inside it.
    net.set_parameter(&b.width, 5.0f);
    const auto black = render(net, border);
    ASSERT_TRUE(black);
    EXPECT_EQ(sample(*black, 1, 40, 1), 0);
    net.set_parameter(&b.colour, ZF_Pixel(0.0, 1.0, 0.0, 1.0));
    const auto green = render(net, border);
    ASSERT_TRUE(green);
    EXPECT_EQ(sample(*green, 1, 40, 1), 255);
    // Undo brings the first render back.
    net.undo();
    // Only the colour goes back. The width was set before the first render and stays, so the two
    // images must match.
    const auto again = render(net, border);
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_pixels(*again, *black));
}

TEST_F(BorderOpTest, GroupsKeepTheirValuesWhileTheCountChanges)
{
    OperationNet net("Border", 1);
    auto* source = add_map_source(net, opaque_smooth(60, 60, bgra8).release());
    BorderOp* border = add_border(net, source);
    net.set_parameter(border->count_parameter(), 3);
    net.set_parameter(&border->inq_border(2).opacity, 0.25f);
    EXPECT_EQ(border->inq_n_parameters(), 27);
    EXPECT_TRUE(border->is_parameter_group_active(2));
    // Index 3 + 8 * 2 + 7 = 26 is the last of the 27 active parameters, the eighth of the third
    // border.
    EXPECT_EQ(border->inq_parameter(3 + 8 * 2 + 7), &border->inq_border(2).opacity);
    // The highest index is 66, and the one after it gives null instead of failing.
    EXPECT_EQ(border->inq_parameter(67), nullptr);
    net.set_parameter(border->count_parameter(), 1);
    EXPECT_FALSE(border->is_parameter_group_active(2));
    net.set_parameter(border->count_parameter(), 3);
    // Lowering the count hides a border's parameters but does not reset them, so the opacity
    // returns with the count.
    EXPECT_FLOAT_EQ(border->inq_border(2).opacity.inq_value(), 0.25f);
    // Index 19 is the first parameter of the third border, and its description carries that
    // border's index, 2.
    EXPECT_EQ(border->inq_meta()->inq_parameter(3 + 8 * 2)->inq_extra_value(), 2);
}
