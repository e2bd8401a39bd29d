/*
 * Checks the solid colour operation in small nets: the pixels it writes, the size it takes from
 * its input or from a default, its active switch, and colours read back from a stored net. Each
 * test sets parameters through the net, then asks the operation for its output or renders it to a
 * plain map and compares samples. The table-driven cases build nets of their own, so no parameter
 * or input carries over from one case to the next.
 */
#include "operations/source/SolidColourOp.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/core/support/StoredColourTestSupport.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <gtest/gtest.h>

namespace {

class SolidColourOpTest : public ::testing::Test {
protected:
    // The kinds must be in the registry before a test body runs, as add_operation creates them by
    // type id.
    void SetUp() override { register_source_test_kinds(); }

    SolidColourOp* add_solid(PixelMapOperation* input = nullptr)
    {
        auto* op = static_cast<SolidColourOp*>(net.add_operation(OpTypeIds::solid_colour, 1, 0, nullptr));
        if (input)
            op->set_input(input, 0, 0);
        return op;
    }

    OperationNet net{"Solid", 1};
};

TEST_F(SolidColourOpTest, ColourIsWidenedBy257AndAlphaIsWritten)
{
    // The same colour through an 8-bit and a 16-bit reference input; the
    // input's pixels do not matter, only its depth.
    for (int type : {int(bgra8), int(bgra16)}) {
        SCOPED_TRACE(type);
        OperationNet n("Solid", 1);
        auto* input = add_map_source(n, make_pattern(40, 20, type).release());
        auto* op = static_cast<SolidColourOp*>(n.add_operation(OpTypeIds::solid_colour, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        // Red, green, blue, alpha. The expected values are rounded to 8 bits first and then
        // multiplied by 257: 0.25 gives 63.75, so 64, and 64 x 257 = 16448 in the wide map.
        // Scaling 0.5 straight to 16 bits would give about 32768, not 32896.
        n.set_parameter(op->colour_parameter(), ZF_Pixel(0.5, 0.25, 1.0, 1.0));
        const auto out = render(n, op);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->inq_pixel_type(), type);
        const bool wide = type == bgra16;
        // Blue, green, red, alpha in memory.
        const int expected[4] = {wide ? 65535 : 255, wide ? 16448 : 64, wide ? 32896 : 128, wide ? 65535 : 255};
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{39, 19}, std::pair{17, 9}})
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(sample(*out, x, y, k), expected[k]) << x << "," << y << " channel " << k;
        // Coarser levels carry the same colour, alpha included.
        const auto level2 = render(n, op, 2);
        ASSERT_TRUE(level2);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(sample(*level2, 3, 2, k), expected[k]);
    }
}

TEST_F(SolidColourOpTest, SizeFollowsTheReferenceAndTheLimits)
{
    struct Case {
        const char* what;
        int input_w, input_h; // 0: no input
        float width, height;
        int out_w, out_h;     // 0: no output
    };
    // Width and height are percentages of the input's size, or of 1000 without an input. 0.05 per
    // cent of 1000 is 0.5, which rounds to 0 and is raised to 1; 0.25 per cent is 2.5 and gives 2.
    // 1000 per cent both ways is 10,000 x 10,000 = 100,000,000 pixels, past the limit.
    const Case cases[] = {
        {"no input: 1000 pixels", 0, 0, 100, 100, 1000, 1000},
        {"half of the input", 3000, 2000, 50, 50, 1500, 1000},
        {"0 per cent gives one pixel", 3000, 2000, 0, 100, 1, 2000},
        {"over 80,000,000 pixels: no output", 0, 0, 1000, 1000, 0, 0},
        {"at least one pixel; 2.5 rounds to even", 0, 0, 0.05f, 0.25f, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OperationNet n("Solid", 1);
        PixelMapOperation* input =
            c.input_w ? add_map_source(n, new ZGeneralPixelMap(c.input_w, c.input_h, bgra8)) : nullptr;
        auto* op = static_cast<SolidColourOp*>(n.add_operation(OpTypeIds::solid_colour, 1, 0, nullptr));
        if (input)
            op->set_input(input, 0, 0);
        n.set_parameter(op->width_parameter(), c.width);
        n.set_parameter(op->height_parameter(), c.height);
        ZVirtualGeneralPixelMap* out = op->inq_output(0);
        if (c.out_w == 0) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->inq_width(), c.out_w);
        EXPECT_EQ(out->inq_height(), c.out_h);
        EXPECT_EQ(op->inq_output_rect(0), ZIntRect(0, 0, c.out_w, c.out_h));
    }
}

TEST_F(SolidColourOpTest, InactiveHasNoImageAndIgnoresOtherChanges)
{
    SolidColourOp* op = add_solid();
    ASSERT_NE(op->inq_output(0), nullptr);
    net.set_parameter(op->active_parameter(), false);
    EXPECT_EQ(op->inq_output(0), nullptr);
    // Changed while switched off: the rectangle must follow at once, 20 per cent of 1000, and the
    // output as soon as it is switched on again.
    net.set_parameter(op->width_parameter(), 20.0f);
    EXPECT_EQ(op->inq_output(0), nullptr);
    // The rectangle is known while inactive too.
    EXPECT_EQ(op->inq_output_rect(0), ZIntRect(0, 0, 200, 1000));
    net.set_parameter(op->active_parameter(), true);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_width(), 200);
}

TEST_F(SolidColourOpTest, StoredColourPastItsRangeIsClampedOrTakenForDamage)
{
    // A white saved by the program, its fractions moved in the file. Within
    // the small margin a stored float has it stays white; beyond, the value
    // is damage and reads as the range's minimum, black. No channel wraps.
    struct Case {
        const char* what;
        uint32_t fraction;
        int channel;
    };
    // 0x10000000 stands for 1.0, so 0x10080000 is 1 + 1/512 and 0x80000000 is 8.0. The accepted
    // margin ends somewhere between the second and the third row.
    const Case cases[] = {
        {"as written", 0x10000000u, 255},
        {"0.2 % past", 0x10080000u, 255},
        {"0.4 % past", 0x10106666u, 0},
        {"8 times the range", 0x80000000u, 0},
        {"16 times the range", 0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OperationNet saved("Solid", 1);
        auto* op = static_cast<SolidColourOp*>(saved.add_operation(OpTypeIds::solid_colour, 1, 0, nullptr));
        // One per cent of 1000 keeps the render at 10 x 10 pixels; the width check after loading
        // shows that this value was read back too.
        saved.set_parameter(op->width_parameter(), 1.0f);
        saved.set_parameter(op->height_parameter(), 1.0f);
        saved.set_parameter(op->colour_parameter(), ZF_Pixel(1.0, 1.0, 1.0, 1.0));
        OperationNet loaded("Solid", 1);
        int n_replaced = 0;
        ASSERT_EQ(stored_colour_test::reread_with_white_replaced(saved, loaded, c.fraction, n_replaced), 0);
        // With nothing replaced the case would only reread an unchanged white.
        ASSERT_EQ(n_replaced, 1);
        ASSERT_EQ(loaded.inq_n_operations(), 1);
        auto* read = static_cast<SolidColourOp*>(loaded.inq_operation(0));
        const ZF_Pixel colour = read->colour_parameter()->inq_value();
        // The parameter is checked as well as the pixels: a value above 1 that was clamped only
        // while rendering would still give 255.
        EXPECT_TRUE(colour.red >= 0.0 && colour.red <= 1.0) << colour.red;
        const auto out = render(loaded, read);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->inq_width(), 10);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(sample(*out, 4, 4, k), c.channel) << "channel " << k;
        EXPECT_EQ(sample(*out, 4, 4, 3), 255);
    }
}

} // namespace
