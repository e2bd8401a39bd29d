/*
 * Checks the five ways of turning and mirroring a picture, first against a mapping table written
 * out in the test and then against ImageMagick on a photo. Most tests build a net with a source
 * and a flip operation, render it and compare pixels; one asks the mapping class directly for
 * points and rectangles. The quarter turns swap width and height, so a change of mode also changes
 * the output's size.
 */
#include "operations/source/FlipAndRotateOp.h"

#include "operations/core/net/OperationNet.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FlipAndRotateOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_source_test_kinds(); }

    static FlipAndRotateOp* add_flip(OperationNet& net, PixelMapOperation* input, int mode)
    {
        auto* op = static_cast<FlipAndRotateOp*>(net.add_operation(OpTypeIds::flip_and_rotate, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        net.set_parameter(op->transform_parameter(), mode);
        return op;
    }
};

// Input pixel read for output (x, y) of a W x H input, by the table of modes.
std::pair<int, int> source_of(int mode, int x, int y, int w, int h)
{
    // Here w and h are the input's sizes, also for the quarter turns, where x runs up to h - 1 and
    // y up to w - 1. Modes 0 to 4 are the half turn, counterclockwise, clockwise, top to bottom
    // and left to right. For a 3 x 2 input in mode 2, output (0, 0) reads input (0, 1), the bottom
    // left pixel.
    switch (mode) {
    case 0:
        return {w - 1 - x, h - 1 - y};
    case 1:
        return {w - 1 - y, x};
    case 2:
        return {y, h - 1 - x};
    case 3:
        return {x, h - 1 - y};
    default:
        return {w - 1 - x, y};
    }
}

TEST_F(FlipAndRotateOpTest, EveryModeMapsEveryPixelAndChannelExactly)
{
    // Odd sizes, a pattern in every channel (alpha too: the output carries the
    // input's alpha, never whatever the allocator left).
    for (int type : {int(bgra8), int(bgra16), int(grey8), int(grey16)}) {
        for (int mode = 0; mode < 5; ++mode) {
            SCOPED_TRACE(testing::Message() << "type " << type << " mode " << mode);
            OperationNet net("Flip", 1);
            auto input = make_pattern(37, 23, type, mode + 3 * type);
            // Taken before release() empties the pointer. The reference holds as long as the
            // source in the net keeps this map.
            const ZGeneralPixelMap& in = *input;
            auto* source = add_map_source(net, input.release());
            FlipAndRotateOp* op = add_flip(net, source, mode);
            const auto out = render(net, op);
            ASSERT_TRUE(out);
            // The size is asserted before the pixels are compared, because source_of would give
            // points outside the input for an output of the wrong shape.
            const bool quarter = mode == 1 || mode == 2;
            ASSERT_EQ(out->inq_width(), quarter ? 23 : 37);
            ASSERT_EQ(out->inq_height(), quarter ? 37 : 23);
            // Counts the differences, so a wrong mode gives one number instead of a failure for
            // each sample.
            int wrong = 0;
            for (int y = 0; y < out->inq_height(); ++y)
                for (int x = 0; x < out->inq_width(); ++x) {
                    const auto [sx, sy] = source_of(mode, x, y, 37, 23);
                    for (int k = 0; k < out->inq_n_channels_of_map(); ++k)
                        wrong += sample(*out, x, y, k) != sample(in, sx, sy, k);
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(FlipAndRotateOpTest, SmallCasesOfTheMapping)
{
    FlipAndRotateInternalTyped<uint8_t> ccw(3, 2, 4, FlipAndRotateInternal::rotate_90_ccw);
    EXPECT_EQ(ccw.inq_output_rect(), ZIntRect(0, 0, 2, 3));
    // map_point goes from the output back to the input. Counterclockwise, output (0, 0) comes from
    // the top right pixel (2, 0), and output (1, 2) from (3 - 1 - 2, 1) = (0, 1).
    EXPECT_EQ(ccw.map_point(ZIntPoint(0, 0), 0), ZIntPoint(2, 0));
    EXPECT_EQ(ccw.map_point(ZIntPoint(1, 2), 0), ZIntPoint(0, 1));
    FlipAndRotateInternalTyped<uint8_t> cw(3, 2, 4, FlipAndRotateInternal::rotate_90_cw);
    EXPECT_EQ(cw.map_point(ZIntPoint(0, 0), 0), ZIntPoint(0, 1));
    // Level 1 of a 5-wide input is 3 wide: x 0 mirrors to 2.
    FlipAndRotateInternalTyped<uint16_t> flop(5, 4, 4, FlipAndRotateInternal::flip_horizontal);
    EXPECT_EQ(flop.map_point(ZIntPoint(0, 0), 1), ZIntPoint(2, 0));
    // A 3000 x 2000 input turned clockwise: a dirty column x = 0 is output row 0.
    FlipAndRotateInternalTyped<uint8_t> big(3000, 2000, 4, FlipAndRotateInternal::rotate_90_cw);
    EXPECT_EQ(big.inq_output_rect(), ZIntRect(0, 0, 2000, 3000));
    // This goes the other way from map_point, from a changed input area to the output area it
    // touches.
    EXPECT_EQ(big.map_rect_to_output(ZIntRect(0, 0, 1, 2000), 0), ZIntRect(0, 0, 2000, 1));
    // Damaged stored data: an unknown mode keeps the rectangle.
    FlipAndRotateInternalTyped<uint8_t> bad(30, 20, 4, 9);
    EXPECT_EQ(bad.map_rect(ZIntRect(1, 2, 3, 4), 0), ZIntRect(1, 2, 3, 4));
    // For the same unknown mode a point becomes (0, 0), unlike the rectangle, which comes back
    // unchanged.
    EXPECT_EQ(bad.map_point(ZIntPoint(5, 5), 0), ZIntPoint(0, 0));
}

TEST_F(FlipAndRotateOpTest, TwoHorizontalFlipsGiveTheInputAtEveryLevel)
{
    OperationNet net("Flip", 1);
    auto* source = add_map_source(net, make_pattern(45, 29, bgra8).release());
    FlipAndRotateOp* once = add_flip(net, source, FlipAndRotateInternal::flip_horizontal);
    FlipAndRotateOp* twice = add_flip(net, once, FlipAndRotateInternal::flip_horizontal);
    // Widths round up when halved, so 45 columns become 23 and then 12. A level mirrored about
    // anything but its own width would be off by a column after two flips.
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        const auto a = render(net, source, level);
        const auto b = render(net, twice, level);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(same_pixels(*a, *b));
    }
}

TEST_F(FlipAndRotateOpTest, ChangingTheTransformSwapsTheSizeAndRecomputes)
{
    OperationNet net("Flip", 1);
    auto* source = add_map_source(net, make_pattern(30, 20, bgra8).release());
    FlipAndRotateOp* op = add_flip(net, source, FlipAndRotateInternal::flip_vertical);
    // Rendered once before the change, so that there are finished pixels of the old shape which
    // must not be used again.
    ASSERT_TRUE(render(net, op));
    EXPECT_EQ(op->inq_output(0)->inq_rect(), ZIntRect(0, 0, 30, 20));
    net.set_parameter(op->transform_parameter(), FlipAndRotateInternal::rotate_90_cw);
    const auto turned = render(net, op);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->inq_width(), 20);
    EXPECT_EQ(turned->inq_height(), 30);
    // Takes back the change to the clockwise turn alone, which leaves the top to bottom flip and
    // its 30 x 20 output.
    net.undo();
    const auto back = render(net, op);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inq_width(), 30);
}

// Against ImageMagick on a real photo, loaded from an 8-bit and a 16-bit PNG.
TEST_F(FlipAndRotateOpTest, MatchesImageMagickOnAPhoto)
{
    QTemporaryDir dir;
    const QString photo = make_test_photo(dir.path(), QStringLiteral("photo"), 240);
    if (photo.isEmpty())
        GTEST_SKIP() << "ImageMagick or the photo packages are missing";
    struct Case {
        int mode;
        QStringList arguments;
    };
    // ImageMagick turns clockwise for positive angles, so mode 1, the counterclockwise turn, is
    // -90.
    const Case cases[] = {
        {0, {QStringLiteral("-rotate"), QStringLiteral("180")}},
        {1, {QStringLiteral("-rotate"), QStringLiteral("-90")}},
        {2, {QStringLiteral("-rotate"), QStringLiteral("90")}},
        {3, {QStringLiteral("-flip")}},
        {4, {QStringLiteral("-flop")}},
    };
    for (int bits : {8, 16}) {
        const QString input = dir.filePath(QStringLiteral("in%1.png").arg(bits));
        // The PNG48 and PNG24 prefixes fix the bits per channel; without them a 16-bit file could
        // be written narrower.
        ASSERT_TRUE(run_tool(QStringLiteral("convert"), {photo, QStringLiteral("-depth"), QString::number(bits),
                                                         (bits == 16 ? QStringLiteral("PNG48:") : QStringLiteral("PNG24:")) +
                                                             input}));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << bits << " bits, mode " << c.mode);
            const QString expected_file = dir.filePath(QStringLiteral("expected.png"));
            ASSERT_TRUE(run_tool(QStringLiteral("convert"), QStringList{input} + c.arguments + QStringList{expected_file}));
            const auto expected = read_with_imagemagick(expected_file, bits);
            ASSERT_TRUE(expected);

            OperationNet net("Photo", 1);
            auto* load = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
            net.set_parameter(load->file_name_parameter(), input);
            // The depth is asked for by its code, 1 for 16 bits and 0 for 8, to match the
            // reference.
            load->load(bits == 16 ? 1 : 0);
            FlipAndRotateOp* op = add_flip(net, load, c.mode);
            const auto out = render(net, op);
            ASSERT_TRUE(out);
            EXPECT_EQ(max_difference(*out, *expected, 0, 4), 0);
        }
    }
}

} // namespace
