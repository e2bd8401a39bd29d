/*
 * Tests the value types a parameter can hold, mostly through their bytes. Floats and colour
 * components are stored as a fraction of their range with 28 fractional bits, so 0x10000000 is the
 * maximum; ints are stored as they are, bools as one byte, gradients as a count and five words per
 * stop. Writing, reading back and comparing shows what each type clamps, rounds or refuses. The
 * later tests cover the rules for changes: cut input keeps the value, and a notification needs a
 * real difference.
 */
#include "tests/operations/core/support/FakeParameterOwner.h"

#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Most significant byte first: 250 becomes 00 00 00 FA.
QByteArray typed_be32(uint32_t v)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((v >> shift) & 0xFF));
    return bytes;
}

ZGradientStops two_stops()
{
    ZGradientStops stops;
    stops.append(qMakePair(0.25, QColor(10, 20, 30, 40)));
    // 0.9999 is no whole number of thousandths, so it shows how positions are cut when stored:
    // 999, not 1000.
    stops.append(qMakePair(0.9999, QColor(200, 150, 100, 255)));
    return stops;
}

}  // namespace

// ---- float ----------------------------------------------------------------------

struct FloatBytesCase {
    // written is the fraction (value - minimum) / (maximum - minimum) times 2^28, after value has
    // been clamped to the range.
    float minimum, maximum, value;
    uint32_t written;
};

class ParameterTypedFloatBytesTest : public ::testing::TestWithParam<FloatBytesCase> {};

TEST_P(ParameterTypedFloatBytesTest, WritesTheClampedValueAsARangeFraction)
{
    const auto& c = GetParam();
    // The value goes in as the default, so parameters start with values outside the range, such as
    // 150 in 0..100, and the writer has to do the clamping.
    const MetaParameterTyped<float> meta("f", "", false, c.value, c.minimum, c.maximum, c.minimum);
    FakeParameterOwner owner;
    ParameterTyped<float> p(1, &meta, &owner);
    EXPECT_EQ(parameter_bytes(p), typed_be32(c.written));
}

// 25 in 0..100 is a quarter, 0x04000000; 0 in -1..1 is the middle, 0x08000000; 150 is clamped to
// 100 and gives the full 0x10000000.
INSTANTIATE_TEST_SUITE_P(Values, ParameterTypedFloatBytesTest,
                         ::testing::Values(FloatBytesCase{0.f, 100.f, 25.f, 0x04000000u},
                                           FloatBytesCase{0.f, 100.f, 150.f, 0x10000000u},
                                           FloatBytesCase{0.f, 100.f, 100.f, 0x10000000u},
                                           FloatBytesCase{0.f, 100.f, -3.f, 0u},
                                           FloatBytesCase{-1.f, 1.f, 0.f, 0x08000000u},
                                           // A range without width writes 0, not a division by zero.
                                           FloatBytesCase{5.f, 5.f, 5.f, 0u},
                                           FloatBytesCase{5.f, 5.f, 9.f, 0u}));

struct FloatReadCase {
    uint32_t stored;
    float decoded;
};

class ParameterTypedFloatReadTest : public ::testing::TestWithParam<FloatReadCase> {};

TEST_P(ParameterTypedFloatReadTest, DecodesAFractionOfTheRange)
{
    // The default of 50 is not among the expected results, so a read that did nothing would fail.
    const MetaParameterTyped<float> meta("f", "", false, 50.f, 0.f, 100.f, 0.f);
    FakeParameterOwner owner;
    ParameterTyped<float> p(1, &meta, &owner);
    EXPECT_EQ(read_parameter_bytes(p, typed_be32(GetParam().stored)), 4);
    EXPECT_EQ(p.inq_value(), GetParam().decoded);
}

// 0x10100000 is 1 + 1/256 of the range, the first fraction treated as damage. It gives the
// minimum, not the maximum.
INSTANTIATE_TEST_SUITE_P(Values, ParameterTypedFloatReadTest,
                         ::testing::Values(FloatReadCase{0x10000000u, 100.f}, FloatReadCase{0x04000000u, 25.f},
                                           FloatReadCase{0u, 0.f},
                                           // Fractions no writer produces read as the minimum.
                                           FloatReadCase{0x10100000u, 0.f}, FloatReadCase{0xFFFFFFFFu, 0.f}));

TEST(ParameterTypedTest, FloatJustAboveTheMaximumIsNotClampedOnRead)
{
    const MetaParameterTyped<float> meta("f", "", false, 50.f, 0.f, 100.f, 0.f);
    ParameterTyped<float> p(1, &meta, nullptr);
    // The largest fraction still accepted, just under 1 + 1/256, decodes to about 100.39. Code
    // that uses a float it has read cannot rely on the value being within the range.
    read_parameter_bytes(p, typed_be32(0x100FFFFFu));
    EXPECT_GT(p.inq_value(), 100.f);
    EXPECT_LT(p.inq_value(), 100.5f);
}

TEST(ParameterTypedTest, FloatRoundTripsWithinOneStepOfTheRange)
{
    // Includes a range that crosses zero and one that is negative throughout, where the minimum
    // has to be subtracted and added back correctly.
    const float ranges[][2] = {{0.f, 1.f}, {-100.f, 100.f}, {0.5f, 20.f}, {-5.f, -1.f}};
    for (const auto& range : ranges) {
        const MetaParameterTyped<float> meta("f", "", false, range[0], range[0], range[1], range[0]);
        for (float t : {0.f, 0.1f, 0.333f, 0.5f, 0.97f, 1.f}) {
            const float value = range[0] + t * (range[1] - range[0]);
            ParameterTyped<float> source(1, &meta, nullptr);
            source.set_value(value);
            ParameterTyped<float> target(1, &meta, nullptr);
            read_parameter_bytes(target, parameter_bytes(source));
            // One stored step is 2^-28 of the range, about 4e-9. The wider tolerance leaves room
            // for the precision of float itself.
            EXPECT_NEAR(target.inq_value(), value, (range[1] - range[0]) * 1e-6f)
                << "range " << range[0] << ".." << range[1] << " value " << value;
        }
    }
}

// ---- int and bool -----------------------------------------------------------------

TEST(ParameterTypedTest, IntIsBigEndianAndRoundTrips)
{
    const MetaParameterTyped<int> meta("i", "", false, 0, -1000, 1000, 0);
    ParameterTyped<int> p(1, &meta, nullptr);
    // Negative numbers are stored in two's complement, so -2 becomes fffffffe.
    p.set_value(-2);
    EXPECT_EQ(parameter_bytes(p), QByteArray::fromHex("fffffffe"));
    // This is far above the maximum of 1000: neither set_value nor the writer clamps an int.
    p.set_value(0x01020304);
    EXPECT_EQ(parameter_bytes(p), QByteArray::fromHex("01020304"));

    // int values are written as they are, whatever the range says, and
    // read back within the range, so a stored count never indexes past a
    // table sized by it.
    struct Case {
        int written;
        int read;
    };
    // The range is applied on reading: 123456 is written unchanged and comes back as 1000, and the
    // smallest int comes back as -1000.
    for (const Case c : {Case{0, 0}, Case{-1000, -1000}, Case{1000, 1000}, Case{123456, 1000},
                         Case{std::numeric_limits<int>::min(), -1000}, Case{std::numeric_limits<int>::max(), 1000}}) {
        ParameterTyped<int> source(1, &meta, nullptr);
        source.set_value(c.written);
        EXPECT_EQ(parameter_bytes(source), typed_be32(static_cast<uint32_t>(c.written)));
        ParameterTyped<int> target(1, &meta, nullptr);
        EXPECT_EQ(read_parameter_bytes(target, parameter_bytes(source)), 4);
        EXPECT_EQ(target.inq_value(), c.read) << c.written;
    }

    // Metadata without a range keeps what it reads.
    const MetaParameterTyped<int> unranged;
    ParameterTyped<int> loose(1, &unranged, nullptr);
    EXPECT_EQ(read_parameter_bytes(loose, typed_be32(77)), 4);
    EXPECT_EQ(loose.inq_value(), 77);
}

TEST(ParameterTypedTest, BoolIsOneByte)
{
    const MetaParameterTyped<bool> meta("b", "", false, false, false, true, false);
    ParameterTyped<bool> p(1, &meta, nullptr);
    EXPECT_EQ(parameter_bytes(p), QByteArray::fromHex("00"));
    p.set_value(true);
    EXPECT_EQ(parameter_bytes(p), QByteArray::fromHex("01"));

    ParameterTyped<bool> target(1, &meta, nullptr);
    // The off byte is read after this one, so the second check also proves that reading can switch
    // the value back.
    EXPECT_EQ(read_parameter_bytes(target, QByteArray::fromHex("02")), 1);
    EXPECT_TRUE(target.inq_value()) << "any byte but 0 is on";
    read_parameter_bytes(target, QByteArray::fromHex("00"));
    EXPECT_FALSE(target.inq_value());
}

TEST(ParameterTypedTest, ApplyIsABoolWithItsOwnMetadata)
{
    const MetaParameterApply meta("Apply", "", true, true, false);
    ParameterApply apply(1, &meta, nullptr);
    EXPECT_TRUE(apply.inq_value());
    EXPECT_EQ(apply.inq_meta(), &meta);
    EXPECT_EQ(parameter_bytes(apply), QByteArray::fromHex("01"));
    Parameter* base = &apply;
    // Code that handles switches through the bool parameter class also finds an apply parameter
    // this way.
    EXPECT_NE(dynamic_cast<ParameterTyped<bool>*>(base), nullptr);
}

// ---- colour -----------------------------------------------------------------------

TEST(ParameterTypedTest, ColourWritesRedGreenBlueOnly)
{
    const MetaParameterColour meta("c", "", ZF_Pixel(1.0, 0.5, 0.0, 0.3), false, ZF_Pixel(0, 0, 0, 1));
    ParameterTyped<ZF_Pixel> p(1, &meta, nullptr);
    const QByteArray bytes = parameter_bytes(p);
    // Twelve bytes for three components; the alpha of 0.3 is not among them and is lost.
    EXPECT_EQ(bytes, typed_be32(0x10000000u) + typed_be32(0x08000000u) + typed_be32(0u));

    ParameterTyped<ZF_Pixel> target(1, &meta, nullptr);
    // Starts from zero throughout, so red, green and alpha each have to be set by the read for the
    // comparison to hold.
    target.set_value(ZF_Pixel(0, 0, 0, 0));
    EXPECT_EQ(read_parameter_bytes(target, bytes), 12);
    EXPECT_EQ(target.inq_value(), ZF_Pixel(1.0, 0.5, 0.0, 1.0)) << "alpha reads back as 1";
}

TEST(ParameterTypedTest, ColourIsClampedPerComponentOnWrite)
{
    MetaParameterTyped<ZF_Pixel> meta("c", "", false, ZF_Pixel(2.0, -1.0, 0.5, 1.0), ZF_Pixel(0, 0, 0, 0),
                                      ZF_Pixel(1, 1, 1, 1), ZF_Pixel(0, 0, 0, 0));
    // The default lies outside the range on purpose: red 2.0 is clamped to 1, green -1.0 to 0, and
    // blue 0.5 stays.
    ParameterTyped<ZF_Pixel> p(1, &meta, nullptr);
    EXPECT_EQ(parameter_bytes(p), typed_be32(0x10000000u) + typed_be32(0u) + typed_be32(0x08000000u));

    // A component whose range has no width writes 0 instead of dividing by it.
    MetaParameterTyped<ZF_Pixel> flat("c", "", false, ZF_Pixel(0.5, 0.5, 0.5, 1.0), ZF_Pixel(0.5, 0, 0, 0),
                                      ZF_Pixel(0.5, 1, 1, 1), ZF_Pixel(0, 0, 0, 0));
    ParameterTyped<ZF_Pixel> q(1, &flat, nullptr);
    EXPECT_EQ(parameter_bytes(q), typed_be32(0u) + typed_be32(0x08000000u) + typed_be32(0x08000000u));
    ParameterTyped<ZF_Pixel> back(1, &flat, nullptr);
    read_parameter_bytes(back, parameter_bytes(q));
    // Any fraction of a range without width gives its minimum, here 0.5 + 0 * 0 = 0.5, so the
    // value survives although 0 was written.
    EXPECT_EQ(back.inq_value().red, 0.5);
}

TEST(ParameterTypedTest, ColourFollowsItsComponentRanges)
{
    // Each component has its own range: -1..1 for red, 0..2 for green, 10..20 for blue. The values
    // set below are stored as the fractions 0.75, 0.75 and 0.25, so mixed up ranges would show.
    MetaParameterTyped<ZF_Pixel> meta("c", "", false, ZF_Pixel(0, 0, 0, 1), ZF_Pixel(-1, 0, 10, 0),
                                      ZF_Pixel(1, 2, 20, 1), ZF_Pixel(0, 0, 0, 0));
    ParameterTyped<ZF_Pixel> p(1, &meta, nullptr);
    p.set_value(ZF_Pixel(0.5, 1.5, 12.5, 1.0));
    ParameterTyped<ZF_Pixel> back(1, &meta, nullptr);
    read_parameter_bytes(back, parameter_bytes(p));
    EXPECT_NEAR(back.inq_value().red, 0.5, 1e-7);
    EXPECT_NEAR(back.inq_value().green, 1.5, 1e-7);
    EXPECT_NEAR(back.inq_value().blue, 12.5, 1e-6);
}

TEST(ParameterTypedTest, ColourFractionsPastTheRangeAreClampedOrTakenForDamage)
{
    // Ranges 0..1, -1..1 and 10..20; each stored fraction goes to all three
    // components at once.
    MetaParameterTyped<ZF_Pixel> meta("c", "", false, ZF_Pixel(0, 0, 0, 1), ZF_Pixel(0, -1, 10, 0),
                                      ZF_Pixel(1, 1, 20, 1), ZF_Pixel(0, 0, 0, 0));
    struct Case {
        uint32_t fraction;
        double red, green, blue;
    };
    const Case cases[] = {
        {0x08000000u, 0.5, 0.0, 15.0},
        {0x10000000u, 1.0, 1.0, 20.0},
        // Within the margin a float fraction has: the maximum.
        {0x10000001u, 1.0, 1.0, 20.0},
        {0x100FFFFFu, 1.0, 1.0, 20.0},
        // Beyond it (0.4 % past, eight times, the largest): the minimum, as
        // for a float.
        {0x10100000u, 0.0, -1.0, 10.0},
        {0x80000000u, 0.0, -1.0, 10.0},
        {0xFFFFFFFFu, 0.0, -1.0, 10.0},
    };
    for (const Case& c : cases) {
        ParameterTyped<ZF_Pixel> p(1, &meta, nullptr);
        // None of these values is an expected result for its component, so a read that left one
        // alone would be caught.
        p.set_value(ZF_Pixel(0.25, 0.25, 12.0, 1.0));
        // A float lets the fractions just above 1 through as values above its maximum; a colour
        // clamps them. From 0x10100000 on, both give the minimum.
        read_parameter_bytes(p, typed_be32(c.fraction) + typed_be32(c.fraction) + typed_be32(c.fraction));
        EXPECT_NEAR(p.inq_value().red, c.red, 1e-7) << std::hex << c.fraction;
        EXPECT_NEAR(p.inq_value().green, c.green, 1e-7) << std::hex << c.fraction;
        EXPECT_NEAR(p.inq_value().blue, c.blue, 1e-6) << std::hex << c.fraction;
        EXPECT_EQ(p.inq_value().alpha, 1.0);
    }
}

TEST(ParameterTypedTest, ColourChangeBelowTheToleranceIsNoChange)
{
    const MetaParameterColour meta("c", "", ZF_Pixel(0.5, 0.5, 0.5, 1.0), false, ZF_Pixel(0, 0, 0, 1));
    FakeParameterOwner owner;
    ParameterTyped<ZF_Pixel> p(1, &meta, &owner);
    // A difference of 0.000001 in one component is dropped, and the caller learns from false that
    // nothing was set.
    EXPECT_FALSE(p.set_value(ZF_Pixel(0.500001, 0.5, 0.5, 1.0)));
    EXPECT_EQ(owner.n_notifications(), 0);
    EXPECT_TRUE(p.set_value(ZF_Pixel(0.6, 0.5, 0.5, 1.0)));
    EXPECT_EQ(owner.n_notifications(), 1);
}

TEST(ParameterTypedTest, InterpolateColourIncludesAlpha)
{
    // The result is first + t * (second - first) for each component, so t = 0.25 lies a quarter of
    // the way from the first colour: green goes from 1 to 0.75.
    const ZF_Pixel c = interpolate_colour(0.25, ZF_Pixel(0, 1, 0.5, 0), ZF_Pixel(1, 0, 0.5, 1));
    EXPECT_DOUBLE_EQ(c.red, 0.25);
    EXPECT_DOUBLE_EQ(c.green, 0.75);
    EXPECT_DOUBLE_EQ(c.blue, 0.5);
    EXPECT_DOUBLE_EQ(c.alpha, 0.25);
}

// ---- gradient ---------------------------------------------------------------------

TEST(ParameterTypedTest, GradientBytesAreCountThenStopsInRedBlueGreenAlphaOrder)
{
    MetaParameterTyped<ZGradientStops> meta("g", "");
    meta.set_default_value(two_stops());
    ParameterTyped<ZGradientStops> p(1, &meta, nullptr);
    const QByteArray bytes = parameter_bytes(p);
    // Four bytes for the count and five words of four bytes for each of the two stops: 4 + 2 * 20
    // = 44.
    ASSERT_EQ(bytes.size(), 44);
    // A stop is its position in thousandths, then red, blue, green and alpha. QColor(10, 20, 30,
    // 40) therefore appears as 10, 30, 20, 40. Reader and writer have to agree on this order, or
    // green and blue change places.
    EXPECT_EQ(bytes, typed_be32(2) + typed_be32(250) + typed_be32(10) + typed_be32(30) + typed_be32(20) + typed_be32(40) + typed_be32(999) + typed_be32(200) +
                         typed_be32(100) + typed_be32(150) + typed_be32(255));

    const MetaParameterTyped<ZGradientStops> empty_meta("g", "");
    ParameterTyped<ZGradientStops> back(1, &empty_meta, nullptr);
    EXPECT_EQ(read_parameter_bytes(back, bytes), 44);
    const ZGradientStops stops = back.inq_value();
    ASSERT_EQ(stops.size(), 2);
    EXPECT_DOUBLE_EQ(stops[0].first, 0.25);
    EXPECT_EQ(stops[0].second, QColor(10, 20, 30, 40));
    // 0.9999 was written as 999, so it returns as 0.999 and the rest is lost.
    EXPECT_DOUBLE_EQ(stops[1].first, 0.999);
    EXPECT_EQ(stops[1].second, QColor(200, 150, 100, 255));
}

TEST(ParameterTypedTest, GradientDamageKeepsTheCurrentStops)
{
    MetaParameterTyped<ZGradientStops> meta("g", "");
    meta.set_default_value(two_stops());
    // One complete stop of 20 bytes, used to build records whose count does not match the bytes
    // that follow.
    const QByteArray one_stop = typed_be32(250) + typed_be32(1) + typed_be32(2) + typed_be32(3) + typed_be32(4);

    FakeParameterOwner owner;
    ParameterTyped<ZGradientStops> p(1, &meta, &owner);
    // A negative count, a count beyond the bytes present and a cut stop.
    for (const QByteArray& damaged : {typed_be32(0xFFFFFFFFu) + one_stop, typed_be32(0x7FFFFFFFu) + one_stop,
                                      typed_be32(2) + one_stop + one_stop.left(7), typed_be32(1).left(3)}) {
        read_parameter_bytes(p, damaged);
        // This exact match also shows that a default is held as given: the 0.9999 has not been cut
        // to 0.999, as set_value would do.
        EXPECT_EQ(p.inq_value(), two_stops());
    }
    EXPECT_EQ(owner.n_notifications(), 0);

    // Zero is a valid count, so unlike the damaged records it replaces the stops and notifies.
    read_parameter_bytes(p, typed_be32(0));
    EXPECT_TRUE(p.inq_value().isEmpty()) << "a count of 0 is an empty gradient";
    EXPECT_EQ(owner.n_notifications(), 1);
}

TEST(ParameterTypedTest, GradientChannelsOutsideTheByteRangeAreClamped)
{
    MetaParameterTyped<ZGradientStops> meta("g", "");
    ParameterTyped<ZGradientStops> p(1, &meta, nullptr);
    // In stored order red is 300, blue is -1, green is 128 and alpha is 1000. Clamped to 0..255
    // they give 255, 0, 128 and 255. Unclamped, QColor would turn into an invalid colour.
    read_parameter_bytes(p, typed_be32(1) + typed_be32(500) + typed_be32(300) + typed_be32(0xFFFFFFFFu) + typed_be32(128) + typed_be32(1000));
    ASSERT_EQ(p.inq_value().size(), 1);
    EXPECT_EQ(p.inq_value()[0].second, QColor(255, 128, 0, 255));
}

// Stops made in a session (slider positions, colours picked in floating
// point) are held as the saved net gives them back, so the reopened project
// maps as the session did; stops the parameter would keep as they are are
// no change.
TEST(ParameterTypedTest, GradientIsHeldAsItsBytesGiveItBack)
{
    MetaParameterTyped<ZGradientStops> meta("g", "");
    FakeParameterOwner owner;
    ParameterTyped<ZGradientStops> p(1, &meta, &owner);
    // A band's lower edge 0.3 - 0.1 / 4 falls just short of 0.275, whose
    // thousandths truncate to 274; fromHsvF and fromHslF hold 16 bits a
    // channel.
    const ZGradientStops session{qMakePair(0.0, QColor::fromHsvF(0, 0, 0.375, 1.0)),
                                 qMakePair(0.3 - 0.1 * 0.25, QColor(0, 0, 0)),
                                 qMakePair(0.6257, QColor::fromHslF(0.1, 0.6, 0.7, 0.5)), qMakePair(1.0, QColor(9, 8, 7))};
    // Rounding happens when the value is set, not when it is saved, so the session already works
    // with what the file will hold.
    ASSERT_TRUE(p.set_value(session));
    EXPECT_EQ(owner.n_notifications(), 1);
    const ZGradientStops held = p.inq_value();
    ASSERT_EQ(held.size(), 4);
    EXPECT_DOUBLE_EQ(held[1].first, 0.274);
    EXPECT_DOUBLE_EQ(held[2].first, 0.625);
    // 0.375 of full scale is 96 in eight bits.
    EXPECT_EQ(held[0].second, QColor(96, 96, 96, 255));
    int r = 0, g = 0, b = 0, a = 0;
    // QColor compares the colour model too, so an HSL colour does not equal the same colour held
    // as RGB. The expected value is therefore rebuilt from its 8-bit RGB channels.
    QColor::fromHslF(0.1, 0.6, 0.7, 0.5).getRgb(&r, &g, &b, &a);
    EXPECT_EQ(held[2].second, QColor(r, g, b, a));
    // A stop that already fits the stored form, with whole thousandths and 8-bit RGB, passes
    // through unchanged.
    EXPECT_EQ(held[3], session[3]);

    const QByteArray bytes = parameter_bytes(p);
    ParameterTyped<ZGradientStops> reopened(1, &meta, nullptr);
    ASSERT_EQ(read_parameter_bytes(reopened, bytes), bytes.size());
    EXPECT_EQ(reopened.inq_value(), held);
    // Saving again must give identical bytes. If the held 0.274 were written as 273, each round of
    // saving and opening would shift the stop.
    EXPECT_EQ(parameter_bytes(reopened), bytes);

    // The session's stops differ from the held ones when compared directly, 0.6257 against 0.625.
    // holds has to compare them in rounded form, or setting the same gradient again would look
    // like a change each time.
    EXPECT_TRUE(p.holds(session));
    EXPECT_FALSE(p.set_value(session));
    EXPECT_EQ(owner.n_notifications(), 1);
    ZGradientStops moved = session;
    // 0.4261 becomes 426 thousandths, a real difference from 274, so this is set and held as
    // 0.426.
    moved[1].first = 0.4261;
    EXPECT_FALSE(p.holds(moved));
    EXPECT_TRUE(p.set_value(moved));
    EXPECT_DOUBLE_EQ(p.inq_value()[1].first, 0.426);
}

// ---- change rules -----------------------------------------------------------------

TEST(ParameterTypedTest, ReadNotifiesOnlyWhenTheValueDiffers)
{
    const MetaParameterTyped<float> meta("f", "", false, 25.f, 0.f, 100.f, 0.f);
    FakeParameterOwner owner;
    ParameterTyped<float> p(1, &meta, &owner);
    // Decodes to 25, the value the parameter already has, so nothing is reported. The second read
    // gives 50 and is reported.
    read_parameter_bytes(p, typed_be32(0x04000000u));
    EXPECT_EQ(owner.n_notifications(), 0);
    read_parameter_bytes(p, typed_be32(0x08000000u));
    EXPECT_EQ(owner.n_notifications(), 1);
    EXPECT_EQ(p.inq_value(), 50.f);
}

TEST(ParameterTypedTest, TruncatedInputKeepsEveryValue)
{
    FakeParameterOwner owner;
    const MetaParameterTyped<int> int_meta("i", "", false, 7, 0, 10, 0);
    ParameterTyped<int> i(1, &int_meta, &owner);
    // Three of the four bytes. Used as they are they would give 1 or 0, not the 7 that has to
    // stay.
    read_parameter_bytes(i, QByteArray::fromHex("000001"));
    EXPECT_EQ(i.inq_value(), 7);

    const MetaParameterTyped<float> float_meta("f", "", false, 0.5f, 0.f, 1.f, 0.f);
    ParameterTyped<float> f(1, &float_meta, &owner);
    read_parameter_bytes(f, QByteArray());
    EXPECT_EQ(f.inq_value(), 0.5f);

    const MetaParameterTyped<bool> bool_meta("b", "", false, true, false, true, false);
    ParameterTyped<bool> b(1, &bool_meta, &owner);
    read_parameter_bytes(b, QByteArray());
    EXPECT_TRUE(b.inq_value());

    const MetaParameterColour colour_meta("c", "", ZF_Pixel(0.2, 0.4, 0.6, 1.0), false, ZF_Pixel(0, 0, 0, 1));
    ParameterTyped<ZF_Pixel> c(1, &colour_meta, &owner);
    // Red and green are complete and only blue is cut, yet none is applied: a colour is read as a
    // whole or not at all.
    read_parameter_bytes(c, typed_be32(0) + typed_be32(0) + typed_be32(0).left(2));
    EXPECT_EQ(c.inq_value(), ZF_Pixel(0.2, 0.4, 0.6, 1.0));

    // All four parameters share this owner, so a notification from any of them would show here.
    EXPECT_EQ(owner.n_notifications(), 0);
}

TEST(ParameterTypedTest, AssignCopiesAndNotifiesOnlyOnChange)
{
    const MetaParameterTyped<float> meta("f", "", false, 0.5f, 0.f, 1.f, 0.f);
    FakeParameterOwner owner;
    ParameterTyped<float> a(1, &meta, &owner);
    // Without an owner, so that changes to the source are not counted and the counter shows only
    // what assign causes in the target.
    ParameterTyped<float> b(1, &meta, nullptr);
    a.assign(&b);
    EXPECT_EQ(owner.n_notifications(), 0);
    b.set_value(0.9f);
    a.assign(&b);
    EXPECT_EQ(a.inq_value(), 0.9f);
    EXPECT_EQ(owner.n_notifications(), 1);

    MetaParameterTyped<ZGradientStops> gradient_meta("g", "");
    ParameterTyped<ZGradientStops> g(1, &gradient_meta, &owner);
    ParameterTyped<ZGradientStops> h(1, &gradient_meta, nullptr);
    h.set_value(two_stops());
    g.assign(&h);
    EXPECT_EQ(g.inq_value().size(), 2);
    // Compared with the source and not with two_stops(), because set_value has already cut 0.9999
    // to 0.999 there.
    EXPECT_EQ(g.inq_value(), h.inq_value());
    // The count goes on from the float above: one for that and one for the gradient.
    EXPECT_EQ(owner.n_notifications(), 2);
}

TEST(ParameterTypedTest, SimilarityFollowsTheMetadataRange)
{
    const MetaParameterTyped<float> unit("f", "", false, 0.f, 0.f, 1.f, 0.f);
    ParameterTyped<float> f1(1, &unit, nullptr), f2(1, &unit, nullptr);
    f1.set_value(0.5f);
    // On a range of 1 a difference of 0.04 is similar and 0.05 is not.
    f2.set_value(0.54f);
    EXPECT_TRUE(f1.is_similar(&f2));
    f2.set_value(0.55f);
    EXPECT_FALSE(f1.is_similar(&f2));

    const MetaParameterTyped<int> hundred("i", "", false, 0, 0, 100, 0);
    ParameterTyped<int> i1(1, &hundred, nullptr), i2(1, &hundred, nullptr);
    i1.set_value(10);
    // Ints are judged more strictly than floats: on a range of 100 a difference of 1 is similar
    // and 2 is not.
    i2.set_value(11);
    EXPECT_TRUE(i1.is_similar(&i2));
    i2.set_value(12);
    EXPECT_FALSE(i1.is_similar(&i2));
    const MetaParameterTyped<int> wide("i", "", false, 0, std::numeric_limits<int>::min(),
                                       std::numeric_limits<int>::max(), 0);
    ParameterTyped<int> w1(1, &wide, nullptr), w2(1, &wide, nullptr);
    // The true difference is 2^32 - 1, which does not fit an int. Wrapped to 32 bits it would be
    // -1, and the two extremes would pass for similar.
    w1.set_value(std::numeric_limits<int>::min());
    w2.set_value(std::numeric_limits<int>::max());
    EXPECT_FALSE(w1.is_similar(&w2)) << "differences are taken without overflow";

    const MetaParameterColour colour("c", "", ZF_Pixel(0.5, 0.5, 0.5, 0.0), false, ZF_Pixel(0, 0, 0, 1));
    ParameterTyped<ZF_Pixel> c1(1, &colour, nullptr), c2(1, &colour, nullptr);
    c2.set_value(ZF_Pixel(0.5, 0.5, 0.5, 1.0));
    EXPECT_TRUE(c1.is_similar(&c2)) << "alpha is ignored";
    // Alpha is equal again, so the 0.06 in green alone has to decide. One component that is too
    // far off is enough.
    c2.set_value(ZF_Pixel(0.5, 0.56, 0.5, 0.0));
    EXPECT_FALSE(c1.is_similar(&c2));

    const MetaParameterTyped<bool> switch_meta("b", "", false, false, false, true, false);
    ParameterTyped<bool> b1(1, &switch_meta, nullptr), b2(1, &switch_meta, nullptr);
    // A switch has no range to measure a distance against, so similar means equal.
    EXPECT_TRUE(b1.is_similar(&b2));
    b2.set_value(true);
    EXPECT_FALSE(b1.is_similar(&b2));

    MetaParameterTyped<ZGradientStops> gradient_meta("g", "");
    ParameterTyped<ZGradientStops> g1(1, &gradient_meta, nullptr), g2(1, &gradient_meta, nullptr);
    // Two empty gradients are similar, while an empty one and one with stops are not.
    EXPECT_TRUE(g1.is_similar(&g2));
    g2.set_value(two_stops());
    EXPECT_FALSE(g1.is_similar(&g2));

    EXPECT_FALSE(f1.is_similar(&i1)) << "a parameter of another class is never similar";
}
