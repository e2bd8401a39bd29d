// The style sliders: the soft limit of both kinds, the nearest target, the
// limits and decays as the style file stores them.
#include "operations/recolour/SwatchModel.h"
#include "operations/recolour/SwatchModelSlider.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <gtest/gtest.h>

namespace {

ZVector vector_of(std::initializer_list<double> values)
{
    ZVector v(static_cast<int>(values.size()));
    int i = 0;
    for (double x : values)
        v[i++] = x;
    return v;
}

ZMatrix identity(int k)
{
    ZMatrix m(k, k);
    m.set_identity();
    return m;
}

// A model of one style whose column norms are all 1 (three colours, k
// columns each holding one unit blue value).
std::unique_ptr<SwatchModel> unit_model(int k)
{
    auto model = std::make_unique<SwatchModel>();
    ZMatrix basis(9, k);
    for (int j = 0; j < k && j < 9; ++j)
        basis.inq_element(3 * (j % 3), j) = 1.0;
    model->add_style(ZShortVector(9), ZVector(9), basis);
    return model;
}

}  // namespace

TEST(SwatchModelSliderTest, StrengthZeroLeavesTheCoordinatesOfBothKinds)
{
    auto model = unit_model(3);
    SwatchModelSliderAverage average(model.get());
    SwatchModelSliderTarget target(model.get());
    target.targets.push_back({vector_of({1, 1, 1}), identity(3), identity(3)});
    const ZVector c = vector_of({9, -7, 3});
    for (const SwatchModelSlider* slider : {static_cast<const SwatchModelSlider*>(&average),
                                            static_cast<const SwatchModelSlider*>(&target)}) {
        ZVector moved = c;
        slider->apply(0.0, moved);
        EXPECT_EQ(moved, c);
    }
}

TEST(SwatchModelSliderTest, AverageSliderAtFullStrengthClipsByDecayingLimitsThenShrinks)
{
    SwatchModelSliderAverage slider(nullptr);
    ASSERT_DOUBLE_EQ(slider.limit, 2.5);
    ASSERT_DOUBLE_EQ(slider.decay, 0.1);
    ZVector c(11);
    c.fill(0.5);
    c[0] = 5.0;
    c[10] = -4.0;
    slider.apply(1.0, c);
    EXPECT_NEAR(c[0], 2.5 * 0.9, 1e-12);     // clipped to 2.5
    EXPECT_NEAR(c[10], -1.25 * 0.9, 1e-12);  // clipped to 2.5 / (10 x 0.1 + 1)
    EXPECT_NEAR(c[1], 0.5 * 0.9, 1e-12);     // inside its limit: only shrunk

    // Half strength: the limit is (2.5 / 2 + 6 / 2) / g and half the excess stays.
    ZVector h = vector_of({10.0});
    slider.apply(0.5, h);
    EXPECT_NEAR(h[0], ((10.0 - 4.25) * 0.5 + 4.25) * 0.95, 1e-12);
}

TEST(SwatchModelSliderTest, IdentityTargetSliderMovesTowardsItsCentre)
{
    auto model = unit_model(3);
    SwatchModelSliderTarget slider(model.get());
    const ZVector t = vector_of({1.0, -2.0, 0.5});
    slider.targets.push_back({t, identity(3), identity(3)});
    ZVector c = vector_of({9.0, -2.5, 0.5 + 3.0});
    slider.apply(1.0, c);
    // T + 0.9 clip(c - T), limits 2.5 / (j + 1).
    EXPECT_NEAR(c[0], 1.0 + 0.9 * 2.5, 1e-12);
    EXPECT_NEAR(c[1], -2.0 + 0.9 * -0.5, 1e-12);
    EXPECT_NEAR(c[2], 0.5 + 0.9 * (2.5 / 3.0), 1e-12);
}

TEST(SwatchModelSliderTest, AtHalfStrengthTheDivisorsGrowWithTheStrength)
{
    // At strength x the limits are (2.5 x + 6 (1 - x)) / g_j: 4.25 / g_j at
    // x = 0.5, and the excess over a limit is halved before all shrink by
    // 1 - x / 10 = 0.95.
    {
        // Average slider, g_j = j x D + 1 = 1 + 0.05 j.
        SwatchModelSliderAverage slider(nullptr);
        ZVector c(11);
        c.fill(0.0);
        c[4] = 3.3;    // limit 4.25 / 1.2 = 3.5417: inside, only shrunk
        c[10] = -4.0;  // limit 4.25 / 1.5 = 17 / 6: (4 - 17/6) / 2 + 17/6 = 41/12
        slider.apply(0.5, c);
        EXPECT_NEAR(c[4], 3.3 * 0.95, 1e-12);
        EXPECT_NEAR(c[10], -41.0 / 12.0 * 0.95, 1e-12);
    }
    {
        // Target slider, g_j = j x + 1 = 1 + 0.5 j; identity matrices, so
        // q = c - T and the result is c / 2 + (T + q') / 2.
        auto model = unit_model(3);
        SwatchModelSliderTarget slider(model.get());
        slider.targets.push_back({vector_of({1.0, -2.0, 0.5}), identity(3), identity(3)});
        ZVector c = vector_of({9.0, -4.5, 3.5});  // q = (8, -2.5, 3)
        slider.apply(0.5, c);
        // j = 0, limit 4.25: q' = ((8 - 4.25) / 2 + 4.25) 0.95 = 5.81875;
        // c = 9 / 2 + (1 + 5.81875) / 2.
        EXPECT_NEAR(c[0], 7.909375, 1e-12);
        // j = 1, limit 4.25 / 1.5 = 2.8333: inside, q' = -2.375;
        // c = -4.5 / 2 + (-2 - 2.375) / 2.
        EXPECT_NEAR(c[1], -4.4375, 1e-12);
        // j = 2, limit 4.25 / 2 = 2.125: q' = ((3 - 2.125) / 2 + 2.125) 0.95
        // = 2.434375; c = 3.5 / 2 + (0.5 + 2.434375) / 2.
        EXPECT_NEAR(c[2], 3.2171875, 1e-12);
    }
}

TEST(SwatchModelSliderTest, NearestTargetByNormWeightedDistanceWinsTheFirstOnTies)
{
    auto model = unit_model(2);
    SwatchModelSliderTarget slider(model.get());
    slider.limit = 100.0;  // no clipping: the result shows the chosen centre
    slider.targets.push_back({vector_of({0, 0}), identity(2), identity(2)});
    slider.targets.push_back({vector_of({4, 4}), identity(2), identity(2)});
    slider.targets.push_back({vector_of({4, 4}), identity(2), identity(2) * 0.0});
    ZVector near_second = vector_of({3, 3});
    slider.apply(1.0, near_second);
    // The second target (not its tie, which would give the centre itself).
    EXPECT_NEAR(near_second[0], 4.0 + 0.9 * -1.0, 1e-12);
    ZVector near_first = vector_of({1, 1});
    slider.apply(1.0, near_first);
    EXPECT_NEAR(near_first[0], 0.9, 1e-12);
}

TEST(SwatchModelSliderTest, TargetSliderWithoutTargetsLeavesTheCoordinates)
{
    auto model = unit_model(2);
    SwatchModelSliderTarget slider(model.get());
    ZVector c = vector_of({3, -3});
    slider.apply(1.0, c);
    EXPECT_EQ(c, vector_of({3, -3}));
}

TEST(SwatchModelSliderTest, FileLimitsAndDecaysAreTimes256)
{
    ZData bytes;
    {
        ZWMemory out(bytes);
        out.write_int32(640);
        out.write_int32(26);
    }
    ZRMemory in(bytes);
    SwatchModelSliderAverage slider(nullptr);
    ASSERT_TRUE(slider.read(in, 0));
    EXPECT_DOUBLE_EQ(slider.limit, 2.5);
    EXPECT_DOUBLE_EQ(slider.decay, 26.0 / 256.0);
    EXPECT_GT(slider.decay, 0.1);

    ZData written;
    ZWMemory out(written);
    slider.write(out);
    ASSERT_EQ(written.inq_size(), bytes.inq_size());
    EXPECT_EQ(0, std::memcmp(written.inq_data(), bytes.inq_data(), bytes.inq_size()));
}
