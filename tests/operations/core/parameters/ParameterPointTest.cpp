/*
 * Tests points that are kept in pixels of a reference picture and can be re-expressed for another
 * size. normalise moves a point to a 1 x 1 reference and denormalise moves it to a given width and
 * height; the mode decides which side the fractions are measured with. In bytes a point is its
 * normalised position as signed 32-bit numbers with 30 fractional bits, followed by a third word.
 * The last tests cover the coordinate space parameter, which passes its value on as the mode of
 * the points in the same owner.
 */
#include "tests/operations/core/support/FakeParameterOwner.h"

#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterPointCoordSpace.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Four bytes, the most significant first, written by hand so that expected bytes do not depend on
// the code under test or on the machine's byte order.
QByteArray be32(uint32_t v)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((v >> shift) & 0xFF));
    return bytes;
}

// At namespace scope because points are given its address and it has to outlive them.
const MetaParameterPoint centre_meta("Centre", "", false, 0.5, 0.5);

// A point of the given mode expressed at (x, y) on a w x h picture.
void express(ParameterPoint& point, int mode, int w, int h, double x, double y)
{
    // The order matters: the mode decides how denormalise converts, and denormalise would
    // re-express a value that was set before it. Set last, (x, y) are plain pixels of the w x h
    // picture.
    point.set_mode(mode);
    point.denormalise(w, h);
    point.set_value(x, y);
}

}  // namespace

TEST(ParameterPointTest, StartsNormalisedAtTheDefaultPoint)
{
    ParameterPoint point(1, &centre_meta, nullptr);
    EXPECT_EQ(point.inq_value(), QPointF(0.5, 0.5));
    EXPECT_EQ(point.inq_reference_width(), 1);
    EXPECT_EQ(point.inq_reference_height(), 1);
    EXPECT_EQ(point.inq_mode(), 0);
    EXPECT_EQ(point.inq_meta(), &centre_meta);
}

TEST(ParameterPointTest, ChangeAspectRatioScalesEachAxis)
{
    ParameterPoint point(1, &centre_meta, nullptr);
    // Mode 0 divides each axis by its own side: 100 / 400 = 0.25 and 150 / 300 = 0.5.
    express(point, 0, 400, 300, 100, 150);
    point.normalise();
    EXPECT_EQ(point.inq_value(), QPointF(0.25, 0.5));
    EXPECT_EQ(point.inq_reference_width(), 1);

    point.denormalise(400, 300);
    const ZVirtualGeneralPixelMap wider(800, 300, 4, 0, 0);
    // set_reference_size converts in one step, through the same relative place: 0.25 * 800 = 200
    // and 0.5 * 300 = 150.
    point.set_reference_size(wider);
    EXPECT_EQ(point.inq_value(), QPointF(200, 150));
    EXPECT_EQ(point.inq_reference_width(), 800);
    EXPECT_EQ(point.inq_reference_height(), 300);
}

TEST(ParameterPointTest, FixAspectModesCentreTheOtherSide)
{
    ParameterPoint point(1, &centre_meta, nullptr);
    // Mode 1 measures both axes with the longer side, 600, and centres the shorter one: x is (150
    // + 150) / 600 = 0.5 and y is 300 / 600 = 0.5. On the 600 x 300 picture the offset moves to y,
    // giving 300 and 0.5 * 600 - 150 = 150, so the centre stays the centre.
    express(point, 1, 300, 600, 150, 300);
    EXPECT_EQ(point.inq_normalised(), QPointF(0.5, 0.5));
    point.normalise();
    point.denormalise(600, 300);
    EXPECT_EQ(point.inq_value(), QPointF(300, 150));
}

TEST(ParameterPointTest, NormaliseAndDenormaliseAreInverse)
{
    struct Case {
        int mode, w, h;
    };
    // Covers upright, wide and square pictures and odd differences between the sides: 600 x 301
    // gives an offset of 149.5. On 7 x 3 the point lies far outside the picture, which shows that
    // converting does not clamp; limits apply when the point is written.
    const Case cases[] = {{0, 400, 300}, {1, 300, 600}, {1, 600, 300}, {2, 300, 600},
                          {2, 600, 301}, {1, 500, 500}, {2, 7, 3}};
    for (const Case& c : cases) {
        ParameterPoint point(1, &centre_meta, nullptr);
        express(point, c.mode, c.w, c.h, 123.25, 45.5);
        point.normalise();
        point.denormalise(c.w, c.h);
        EXPECT_NEAR(point.inq_value().x(), 123.25, 1e-9) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_NEAR(point.inq_value().y(), 45.5, 1e-9) << c.mode << " " << c.w << "x" << c.h;
    }
}

TEST(ParameterPointTest, PictureWithoutAreaLeavesThePointAsItIs)
{
    ParameterPoint point(1, &centre_meta, nullptr);
    point.set_value(0.25, 0.75);
    // A side of 0 is refused and the reference stays 1 x 1. Accepting it would make the next
    // normalise divide by zero.
    point.denormalise(0, 300);
    EXPECT_EQ(point.inq_value(), QPointF(0.25, 0.75));
    EXPECT_EQ(point.inq_reference_width(), 1);
    point.normalise();
    EXPECT_EQ(point.inq_value(), QPointF(0.25, 0.75));
    const ZVirtualGeneralPixelMap empty(0, 0, 4, 0, 0);
    point.set_reference_size(empty);
    EXPECT_EQ(point.inq_value(), QPointF(0.25, 0.75));
    EXPECT_TRUE(std::isfinite(point.inq_normalised().x()));
}

TEST(ParameterPointTest, WritesTheNormalisedPointInFixedPoint)
{
    ParameterPoint point(1, &centre_meta, nullptr);
    express(point, 0, 400, 300, 100, 150);
    // 0.25 * 2^30 = 268435456 and 0.5 * 2^30 = 536870912; the third word is written as 0.
    EXPECT_EQ(parameter_bytes(point), be32(268435456u) + be32(536870912u) + be32(0u));
    EXPECT_EQ(point.inq_value(), QPointF(100, 150)) << "writing leaves the point as it was";
    EXPECT_EQ(point.inq_reference_width(), 400);

    // Points far outside the picture saturate instead of wrapping.
    point.set_value(1200, -900);
    EXPECT_EQ(parameter_bytes(point), be32(0x7FFFFFFFu) + be32(0x80000000u) + be32(0u));
}

// Where a point may lie and come back from its bytes where it was, for each
// mode: the corners of that area come back, a point past them at the edge.
TEST(ParameterPointTest, TheStorableAreaIsWhatComesBackFromTheBytes)
{
    struct Case {
        int mode;
        int w;
        int h;
        QRectF area;  // -2 and just under 2 of the sides the mode measures with
    };
    // The largest signed 32-bit number divided by 2^30, one step short of 2.
    const double top = 2.0 - 1.0 / 1073741824.0;
    const Case cases[] = {
        {0, 400, 300, QRectF(QPointF(-800, -600), QPointF(400 * top, 300 * top))},
        // Both of the longer side (400), the shorter centred: y offset by (300 - 400) / 2.
        {1, 400, 300, QRectF(QPointF(-800, -50 - 800), QPointF(400 * top, -50 + 400 * top))},
        // Both of the shorter side (300), the longer centred: x offset by (400 - 300) / 2.
        {2, 400, 300, QRectF(QPointF(50 - 600, -600), QPointF(50 + 300 * top, 300 * top))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ParameterPoint point(1, &centre_meta, nullptr);
        express(point, c.mode, c.w, c.h, 0, 0);
        const QRectF area = point.inq_storable_area();
        EXPECT_NEAR(area.left(), c.area.left(), 1e-6);
        EXPECT_NEAR(area.top(), c.area.top(), 1e-6);
        EXPECT_NEAR(area.right(), c.area.right(), 1e-6);
        EXPECT_NEAR(area.bottom(), c.area.bottom(), 1e-6);
        // The point set at `at`, written and read back onto the same picture.
        const auto comes_back = [&](const QPointF& at) {
            point.set_value(at.x(), at.y());
            ParameterPoint back(1, &centre_meta, nullptr);
            // The reader needs the same mode before denormalise, since the fractions mean
            // different pixels in another mode.
            back.set_mode(c.mode);
            read_parameter_bytes(back, parameter_bytes(point));
            back.denormalise(c.w, c.h);
            return back.inq_value();
        };
        for (const QPointF& corner : {area.topLeft(), area.bottomRight()}) {
            EXPECT_NEAR(comes_back(corner).x(), corner.x(), 1e-3);
            EXPECT_NEAR(comes_back(corner).y(), corner.y(), 1e-3);
        }
        // 500 pixels too far left and too far down. Each axis saturates by itself, so the point
        // returns at the bottom left corner of the area.
        const QPointF past = comes_back(QPointF(area.left() - 500.0, area.bottom() + 500.0));
        EXPECT_NEAR(past.x(), area.left(), 1e-3);
        EXPECT_NEAR(past.y(), area.bottom(), 1e-3);
    }
}

TEST(ParameterPointTest, ReadLeavesThePointNormalisedWithoutNotifying)
{
    FakeParameterOwner owner;
    ParameterPoint point(1, &centre_meta, &owner);
    express(point, 0, 400, 300, 10, 20);
    // Drops what express has just reported, so that the count below belongs to the read.
    owner.clear();
    // Twelve bytes are consumed. The 77 in the third word has no influence on the position, and
    // the 400 x 300 reference is replaced by 1 x 1, so the caller has to denormalise again.
    EXPECT_EQ(read_parameter_bytes(point, be32(268435456u) + be32(536870912u) + be32(77u)), 12);
    EXPECT_EQ(point.inq_value(), QPointF(0.25, 0.5));
    EXPECT_EQ(point.inq_reference_width(), 1);
    EXPECT_EQ(point.inq_reference_height(), 1);
    EXPECT_EQ(owner.n_notifications(), 0);

    // As a signed number 0xC0000000 is -2^30, which is -1.0.
    read_parameter_bytes(point, be32(0xC0000000u) + be32(0) + be32(0));
    EXPECT_EQ(point.inq_value(), QPointF(-1.0, 0.0));

    // A cut record changes nothing.
    read_parameter_bytes(point, be32(0) + be32(0) + be32(0).left(3));
    EXPECT_EQ(point.inq_value(), QPointF(-1.0, 0.0));
}

TEST(ParameterPointTest, AssignKeepsTheRelativePlace)
{
    FakeParameterOwner owner;
    ParameterPoint large(1, &centre_meta, nullptr);
    express(large, 0, 4000, 3000, 1000, 2250);
    ParameterPoint small(1, &centre_meta, &owner);
    small.denormalise(400, 300);
    owner.clear();

    // What is copied is the relative place: (1000, 2250) on 4000 x 3000 is (0.25, 0.75), which is
    // (100, 225) on 400 x 300. The target keeps its own reference size.
    small.assign(&large);
    EXPECT_EQ(small.inq_value(), QPointF(100, 225));
    EXPECT_EQ(small.inq_reference_width(), 400);
    EXPECT_EQ(owner.n_notifications(), 1);
    EXPECT_EQ(large.inq_value(), QPointF(1000, 2250)) << "the source is not moved";

    small.assign(&large);
    EXPECT_EQ(owner.n_notifications(), 1) << "the same relative place is no change";
}

TEST(ParameterPointTest, SetValueIgnoresMovesBelowTolerance)
{
    FakeParameterOwner owner;
    ParameterPoint point(1, &centre_meta, &owner);
    // A move of 1e-13 counts as rounding noise: nothing is reported and the return value is false.
    EXPECT_FALSE(point.set_value(0.5 + 1e-13, 0.5));
    EXPECT_EQ(owner.n_notifications(), 0);
    EXPECT_TRUE(point.set_value(0.5, 0.6));
    EXPECT_EQ(owner.n_notifications(), 1);
    EXPECT_EQ(point.read_value(0), QPointF(0.5, 0.6));
    EXPECT_FALSE(point.has_changed(0));
}

TEST(ParameterPointTest, StoreValueTellsNobody)
{
    FakeParameterOwner owner;
    ParameterPoint point(1, &centre_meta, &owner);
    // A new parameter counts as changed for each reader. Reading first clears that mark, so the
    // last check can show that store_value does not set it again.
    point.read_value(0);
    point.store_value(3.0, 4.0);
    EXPECT_EQ(point.inq_value(), QPointF(3.0, 4.0));
    EXPECT_EQ(owner.n_notifications(), 0);
    EXPECT_FALSE(point.has_changed(0));
}

TEST(ParameterPointTest, SimilarWithinATenthOfThePicture)
{
    ParameterPoint a(1, &centre_meta, nullptr), b(1, &centre_meta, nullptr);
    express(a, 0, 100, 100, 50, 50);
    // Moves of 5 and then 10 pixels on both axes give squared distances of 50 and 200, to be held
    // against the picture's 10000 pixels.
    express(b, 0, 100, 100, 55, 55);
    EXPECT_TRUE(a.is_similar(&b));  // 50 / 10000 < 0.01
    b.set_value(60, 60);
    EXPECT_FALSE(a.is_similar(&b));  // 200 / 10000
    const MetaParameterTyped<float> meta("f", "", false, 0.f, 0.f, 1.f, 0.f);
    ParameterTyped<float> other(1, &meta, nullptr);
    EXPECT_FALSE(a.is_similar(&other));
}

TEST(ParameterPointCoordSpaceTest, ChangingTheModeSetsEveryPointOfTheOperation)
{
    FakeParameterOwner owner;
    const MetaParameterPointCoordSpace space_meta;
    const MetaParameterTyped<float> float_meta("f", "", false, 0.f, 0.f, 1.f, 0.f);
    ParameterPoint first(1, &centre_meta, &owner);
    ParameterTyped<float> strength(1, &float_meta, &owner);
    ParameterPoint second(1, &centre_meta, &owner);
    ParameterPointCoordSpace space(1, &space_meta, &owner);
    // The list mixes in a float and a null entry, which applying the mode has to step over to
    // reach the second point.
    owner.parameters = {&first, &strength, nullptr, &second, &space};
    first.denormalise(400, 300);
    first.set_value(100, 150);
    owner.clear();

    // Two points change their mode, but there is a single notification, the one for the mode
    // itself.
    ASSERT_TRUE(space.set_value(2));
    EXPECT_EQ(first.inq_mode(), 2);
    EXPECT_EQ(second.inq_mode(), 2);
    EXPECT_EQ(first.inq_value(), QPointF(100, 150)) << "coordinates wait for the next re-expression";
    EXPECT_FALSE(space.has_changed(0)) << "applying the mode takes the value for reader 0";
    EXPECT_EQ(owner.n_notifications(), 1);

    // Reading the mode applies it too, without a notification.
    owner.clear();
    EXPECT_EQ(read_parameter_bytes(space, be32(1)), 4);
    EXPECT_EQ(space.inq_value(), 1);
    EXPECT_EQ(first.inq_mode(), 1);
    EXPECT_EQ(second.inq_mode(), 1);
    EXPECT_EQ(owner.n_notifications(), 0);
}

TEST(ParameterPointCoordSpaceTest, ModeOutsideTheItemsIsRejectedOnRead)
{
    FakeParameterOwner owner;
    const MetaParameterPointCoordSpace space_meta;
    ParameterPoint point(1, &centre_meta, &owner);
    ParameterPointCoordSpace space(1, &space_meta, &owner);
    owner.parameters = {&point, &space};
    // A valid 1 comes first, so that a rejected value can be told from a fall back to 0. The items
    // run from 0 to 2, which makes 3 the first invalid index; 0xFFFFFFFF is -1.
    read_parameter_bytes(space, be32(1));
    read_parameter_bytes(space, be32(3));
    EXPECT_EQ(space.inq_value(), 1);
    EXPECT_EQ(point.inq_mode(), 1);
    read_parameter_bytes(space, be32(0xFFFFFFFFu));
    EXPECT_EQ(space.inq_value(), 1);
}
