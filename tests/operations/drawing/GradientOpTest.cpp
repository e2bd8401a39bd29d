/*
 * Checks a gradient painted over a picture by rendering small nets and comparing the pixels with a
 * formula, with the input, or with the same render at the other bit depth. The fixture registers
 * the operation kinds; the picture tests then build a net from a map source and a gradient wired
 * to it, set parameters through the net and render. Two tests ask the operation directly for its
 * angle and its QGradient, where exact numbers can be compared. The last two look at the area
 * reported after a change and at an input type that gets no output.
 */
#include "operations/drawing/GradientOp.h"

#include "operations/core/net/OperationNet.h"
#include "operations/drawing/DrawingOpsRegistration.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class GradientOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_source_test_kinds();
        register_drawing_ops();
    }

    // Wires input to a new gradient and leaves its parameters at their defaults, so a test sets
    // just what it is about.
    static GradientOp* add_gradient(OperationNet& net, PixelMapOperation* input)
    {
        auto* op = static_cast<GradientOp*>(net.add_operation(OpTypeIds::gradient, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        return op;
    }
};

// The picture's 8-bit values widened by 257 into a 16-bit picture.
std::unique_ptr<ZGeneralPixelMap> widened(const ZGeneralPixelMap& map8)
{
    auto map = std::make_unique<ZGeneralPixelMap>(map8.inq_width(), map8.inq_height(), bgra16);
    // 257 maps full scale to full scale, 255 * 257 = 65535, and 0 to 0. The inner loop runs over
    // width * 4 samples, so alpha is widened too.
    for (int y = 0; y < map8.inq_height(); ++y)
        for (int x = 0; x < map8.inq_width() * 4; ++x)
            reinterpret_cast<uint16_t*>(map->inq_row(y))[x] = static_cast<uint16_t>(map8.inq_row(y)[x] * 257);
    return map;
}

} // namespace

TEST_F(GradientOpTest, OpacityZeroLeavesThePictureAsItIsAtBothDepths)
{
    for (int type : {bgra8, bgra16}) {
        OperationNet net("Gradient", 1);
        auto* source = add_map_source(net, make_pattern(90, 70, type).release());
        // The net's view of the input (sources give opaque images).
        const auto picture = render(net, source);
        ASSERT_TRUE(picture);
        GradientOp* gradient = add_gradient(net, source);
        EXPECT_TRUE(gradient->has_effect());
        // Within 0.01 of the neutral value the kind passes its input on.
        net.set_parameter(gradient->opacity_parameter(), 0.005f);
        EXPECT_FALSE(gradient->has_effect());
        auto out = render(net, gradient);
        ASSERT_TRUE(out);
        EXPECT_TRUE(same_pixels(*out, *picture));
        // Painted through with opacity 0 (an output of its own, as while a
        // change is on its way), the pixels still do not change.
        net.set_parameter(gradient->opacity_parameter(), 0.0f);
        gradient->create_outputs(0, nullptr);
        // Guards the second half: a gradient that still passed its input on would compare the
        // picture with itself.
        ASSERT_FALSE(gradient->is_pass_through(0));
        out = render(net, gradient);
        ASSERT_TRUE(out);
        EXPECT_TRUE(same_pixels(*out, *picture)) << "type " << type;
    }
}

TEST_F(GradientOpTest, LinearSpreadsFollowTheRampPosition)
{
    // Start (64, 0), End (128, 0): the ramp position of pixel x is
    // (x + 0.5 - 64) / 64; Pad clamps it, Repeat wraps it, Mirror reflects.
    struct Case {
        int spread;
        // Maps a ramp position t, which may be negative or above 1, to the place in the stops from
        // 0 to 1.
        double (*position)(double);
    };
    const Case cases[] = {
        {GradientOp::pad, [](double t) { return std::clamp(t, 0.0, 1.0); }},
        {GradientOp::repeat, [](double t) { return t - std::floor(t); }},
        {GradientOp::mirror,
         [](double t) {
             // The reflection has a period of 2: t = 1.5 gives 2.0 - 1.5 = 0.5, and fabs makes
             // -0.25 the same as 0.25.
             const double m = std::fmod(std::fabs(t), 2.0);
             return m > 1.0 ? 2.0 - m : m;
         }},
    };
    for (const Case& c : cases) {
        OperationNet net("Gradient", 1);
        // 320 pixels cover t from about -1 to 4, so each spread is seen before Start and over
        // several ramp lengths after End.
        auto* source = add_map_source(net, make_pattern(320, 8, bgra8).release());
        GradientOp* gradient = add_gradient(net, source);
        net.set_parameter(gradient->start_parameter(), 64.0, 0.0, false);
        net.set_parameter(gradient->end_parameter(), 128.0, 0.0, false);
        net.set_parameter(gradient->spread_parameter(), c.spread);
        const auto out = render(net, gradient);
        ASSERT_TRUE(out);
        for (int x = 0; x < 320; ++x) {
            const double t = (x + 0.5 - 64.0) / 64.0;
            // The pixels have frac values of (n + 0.5) / 64, so the limits below cover two pixels
            // on each side of a jump: 0.008 and 0.023 are under 0.03, 0.039 is not.
            const double frac = t - std::floor(t);
            // Skip the jumps of Repeat, where one pixel straddles both ends.
            if (c.spread == GradientOp::repeat && t > 0.0 && (frac < 0.03 || frac > 0.97))
                continue;
            // At x = 160 t is 1.508: Pad expects 255, Repeat 129.5 and Mirror 125.5. The same
            // value in all three channels rests on default stops that run from black to white at
            // full opacity.
            const double expected = 255.0 * c.position(t);
            for (int y : {0, 7})
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(sample(*out, x, y, k), expected, 3.0) << "spread " << c.spread << " x " << x;
        }
    }
}

TEST_F(GradientOpTest, ConicalStartAngleIsMinusTheDirectionAngle)
{
    // The y axis points down in pictures and Qt counts conical angles counter-clockwise, so a
    // handle below the centre gives -90 and one above it 90.
    EXPECT_DOUBLE_EQ(GradientOp::conical_angle(QPointF(10, 10), QPointF(50, 10)), 0.0);
    EXPECT_DOUBLE_EQ(GradientOp::conical_angle(QPointF(10, 10), QPointF(10, 50)), -90.0);
    EXPECT_DOUBLE_EQ(GradientOp::conical_angle(QPointF(10, 10), QPointF(10, -30)), 90.0);
}

TEST_F(GradientOpTest, RadialRadiusIsAPercentOfTheHeightScaledPerLevel)
{
    OperationNet net("Gradient", 1);
    // At 40 x 1000 the two sides cannot be confused: 10 percent is 100 of the height but 4 of the
    // width.
    auto* source = add_map_source(net, make_pattern(40, 1000, bgra8).release());
    GradientOp* gradient = add_gradient(net, source);
    net.set_parameter(gradient->type_parameter(), GradientOp::radial);
    net.set_parameter(gradient->radius_parameter(), 10.0f);
    const float pixels = gradient->radius_parameter()->inq_pixels(*source->inq_output(0));
    EXPECT_FLOAT_EQ(pixels, 100.0f);
    const auto g0 = gradient->make_gradient(QPointF(0, 0), QPointF(0, 0), pixels, 1);
    // The last argument divides lengths for a reduced level: 100 / 4 = 25 pixels.
    const auto g2 = gradient->make_gradient(QPointF(0, 0), QPointF(0, 0), pixels, 4);
    ASSERT_EQ(g0->type(), QGradient::RadialGradient);
    EXPECT_DOUBLE_EQ(static_cast<QRadialGradient*>(g0.get())->radius(), 100.0);
    EXPECT_DOUBLE_EQ(static_cast<QRadialGradient*>(g2.get())->radius(), 25.0);
}

TEST_F(GradientOpTest, SixteenBitRenderIsTheEightBitRenderWidened)
{
    auto picture8 = make_smooth(150, 100, bgra8);
    auto picture16 = widened(*picture8);
    struct Case {
        int type;
        float opacity;
        // Replaces the default stops by three, the middle one with alpha 160, so that the paint
        // itself mixes with the picture even at opacity 1.
        bool translucent_stops;
        int tolerance;
    };
    // Opaque paint agrees within one 16-bit step of 257; translucent paint
    // within two, Qt rounding its own 8-bit mix.
    const Case cases[] = {
        {GradientOp::linear, 1.0f, false, 257},  {GradientOp::radial, 1.0f, false, 257},
        {GradientOp::conical, 1.0f, false, 257}, {GradientOp::linear, 1.0f, true, 514},
        {GradientOp::radial, 0.5f, true, 514},   {GradientOp::conical, 0.3f, false, 514},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ZGeneralPixelMap> results[2];
        for (int wide = 0; wide < 2; ++wide) {
            OperationNet net("Gradient", 1);
            // The source gets a copy, since both pictures are needed again for the alpha
            // comparison below.
            auto* source = add_map_source(net, new ZGeneralPixelMap(wide ? *picture16 : *picture8));
            GradientOp* gradient = add_gradient(net, source);
            net.set_parameter(gradient->type_parameter(), c.type);
            net.set_parameter(gradient->radius_parameter(), 40.0f);
            net.set_parameter(gradient->opacity_parameter(), c.opacity);
            if (c.translucent_stops) {
                ZGradientStops stops;
                stops.append(qMakePair(0.0, QColor(250, 20, 0, 255)));
                stops.append(qMakePair(0.6, QColor(0, 128, 255, 160)));
                stops.append(qMakePair(1.0, QColor(255, 255, 255, 255)));
                net.set_parameter(gradient->stops_parameter(), stops);
            }
            results[wide] = render(net, gradient);
            ASSERT_TRUE(results[wide]);
        }
        // An 8-bit value of 100 stands for 25700 here, and with a tolerance of 257 the 16-bit
        // render may lie between 25443 and 25957.
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 150; ++x) {
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(sample(*results[1], x, y, k), sample(*results[0], x, y, k) * 257, c.tolerance)
                        << "type " << c.type << " opacity " << c.opacity << " (" << x << ", " << y << ") " << k;
                // The input's alpha stays at both depths.
                ASSERT_EQ(sample(*results[0], x, y, 3), sample(*picture8, x, y, 3));
                ASSERT_EQ(sample(*results[1], x, y, 3), sample(*picture16, x, y, 3));
            }
    }
}

TEST_F(GradientOpTest, EveryChangeInvalidatesTheWholeOutput)
{
    OperationNet net("Gradient", 1);
    auto* source = add_map_source(net, make_pattern(64, 48, bgra8).release());
    GradientOp* gradient = add_gradient(net, source);
    ASSERT_TRUE(render(net, gradient));
    std::vector<ZIntRect> areas;
    // Connected after the first render, so areas holds just what the parameter change reports.
    QObject::connect(gradient, &PixelMapOperation::output_invalidated,
                     [&](int, ZIntRect area) { areas.push_back(area); });
    net.set_parameter(gradient->end_parameter(), 10.0, 10.0, false);
    ASSERT_FALSE(areas.empty());
    EXPECT_EQ(areas.back(), ZIntRect(0, 0, 64, 48));
}

TEST_F(GradientOpTest, GreyInputGivesNoOutput)
{
    OperationNet net("Gradient", 1);
    auto* source = add_map_source(net, make_pattern(20, 20, grey8).release());
    GradientOp* gradient = add_gradient(net, source);
    // Asks for the output directly, without a render; a grey picture leaves it null.
    gradient->create_outputs(0, nullptr);
    EXPECT_EQ(gradient->inq_output(0), nullptr);
}
