// ZVector: construction, arithmetic, changes of shape, smoothing and the
// key-value form.
#include "foundation/math/ZVector.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntArray.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/math/ZMatrix33.h"
#include "foundation/math/ZShortVector.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

ZVector vector_of(std::initializer_list<double> values)
{
    ZVector v(int(values.size()));
    int i = 0;
    for (double x : values)
        v[i++] = x;
    return v;
}

void expect_vector(const ZVector& v, std::initializer_list<double> expected)
{
    ASSERT_EQ(v.inq_count(), int(expected.size()));
    int i = 0;
    for (double x : expected) {
        EXPECT_EQ(v[i], x) << "at " << i;
        ++i;
    }
}

} // namespace

TEST(ZVectorTest, SubVectors)
{
    ZVector v = vector_of({1, 2, 3, 4, 5});
    expect_vector(ZVector(v, 2, -1), {3, 4, 5});
    expect_vector(ZVector(v, 1, 2), {2, 3});
    expect_vector(ZVector(v, 3, 10), {4, 5});
    EXPECT_EQ(ZVector(v, 7, 2).inq_count(), 0);
}

TEST(ZVectorTest, Comparison)
{
    ZVector empty;
    EXPECT_TRUE(empty == ZVector());
    EXPECT_FALSE(empty != ZVector());
    EXPECT_TRUE(empty == vector_of({1}));
    EXPECT_TRUE(vector_of({1, 2}) == vector_of({1, 2}));
    EXPECT_TRUE(vector_of({1, 2}) != vector_of({1, 3}));
}

TEST(ZVectorTest, ArithmeticAndQueries)
{
    ZVector a = vector_of({1, -2, 3});
    ZVector b = vector_of({4, 5, -6});
    expect_vector(a + b, {5, 3, -3});
    expect_vector(a - b, {-3, -7, 9});
    expect_vector(a * 2.0, {2, -4, 6});
    expect_vector(2.0 * a, {2, -4, 6});
    expect_vector(a / 4.0, {0.25, -0.5, 0.75});
    EXPECT_EQ(a.dot(b), -24.0);
    EXPECT_EQ(a.inq_sum(), 2.0);
    EXPECT_EQ(a.inq_length_squared(), 14.0);
    EXPECT_DOUBLE_EQ(a.inq_length(), std::sqrt(14.0));
    EXPECT_EQ(a.inq_first(), 1.0);
    expect_vector(cross_product(vector_of({1, 0, 0}), vector_of({0, 1, 0})), {0, 0, 1});
    expect_vector(cross_product(vector_of({1, 2, 3}), vector_of({4, 5, 6})), {-3, 6, -3});

    ZVector c(a);
    c.add_scaled(b, 0.5);
    expect_vector(c, {3, 0.5, 0});
    c.add_scalar(1);
    expect_vector(c, {4, 1.5, 1});
    c.multiply(vector_of({2, 2, 3}));
    c.divide(vector_of({4, 1, 1}));
    expect_vector(c, {2, 3, 3});
    c -= vector_of({3, 0, 0});
    c += vector_of({0, 1, 0});
    c *= 2;
    c /= 4;
    expect_vector(c, {-0.5, 2, 1.5});
    c.abs();
    expect_vector(c, {0.5, 2, 1.5});
    c.clamp_min(1);
    c.clamp_max(1.75);
    expect_vector(c, {1, 1.75, 1.5});
    c.square();
    c.sqrt();
    expect_vector(c, {1, 1.75, 1.5});
    c.fill(7);
    expect_vector(c, {7, 7, 7});
    c.zero();
    expect_vector(c, {0, 0, 0});
}

TEST(ZVectorTest, NegationFlipsTheSignOfZero)
{
    ZVector v = -vector_of({0.0, -1.0});
    EXPECT_TRUE(std::signbit(v[0]));
    EXPECT_EQ(v[1], 1.0);
    EXPECT_FALSE(std::signbit((-v)[0]));
}

TEST(ZVectorTest, MeanAndDeviation)
{
    double mean = 0;
    double deviation = 0;
    vector_of({2, 4, 4, 4, 5, 5, 7, 9}).inq_mean_and_deviation(mean, deviation);
    EXPECT_EQ(mean, 5.0);
    EXPECT_EQ(deviation, 2.0);
    // Rounding takes the naive variance of this constant vector below 0.
    vector_of({0.1, 0.1, 0.1}).inq_mean_and_deviation(mean, deviation);
    EXPECT_EQ(deviation, 0.0);
    ZVector().inq_mean_and_deviation(mean, deviation);
    EXPECT_EQ(mean, 0.0);
    EXPECT_EQ(deviation, 0.0);
}

TEST(ZVectorTest, SizeMismatchesAreReported)
{
    RecordingErrorOutput errors;
    EXPECT_EQ(vector_of({1, 2, 3}).dot(vector_of({1, 1})), 3.0);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.reports()[0].verbose);
    EXPECT_TRUE(errors.reports()[0].message.is_empty());
    ZVector a = vector_of({1, 2, 3});
    a += vector_of({1});
    expect_vector(a, {2, 2, 3});
    EXPECT_EQ(errors.count(), 2);
}

TEST(ZVectorTest, Resize)
{
    ZVector v = vector_of({1, 2, 3, 4, 5});
    v.resize(8);
    expect_vector(v, {1, 2, 3, 4, 5, 0, 0, 0});
    ZVector w = vector_of({1, 2, 3, 4, 5});
    const double* before = w.inq_data();
    w.resize(3);
    EXPECT_EQ(w.inq_data(), before);  // shrinking keeps the array
    w.resize(5);
    expect_vector(w, {1, 2, 3, 0, 0});
}

TEST(ZVectorTest, ImpossibleSizesThrowOutOfMemory)
{
    for (int n : {-1, 1 << 29}) {
        try {
            ZVector v(n);
            FAIL() << "no exception for " << n;
        } catch (const ZException& e) {
            EXPECT_EQ(e.inq_text(), z_out_of_memory_text);
            EXPECT_EQ(e.inq_code(), 0);
        }
    }
}

TEST(ZVectorTest, InsertRemoveAppendAndSubVector)
{
    ZVector v = vector_of({1, 2, 3});
    v.insert(1, 9);
    expect_vector(v, {1, 9, 2, 3});
    v.insert(4, 8);
    expect_vector(v, {1, 9, 2, 3, 8});
    v.remove(0);
    expect_vector(v, {9, 2, 3, 8});
    v.remove(1, 2);
    expect_vector(v, {9, 8});
    v.append(vector_of({5, 6}));
    expect_vector(v, {9, 8, 5, 6});
    v.append(v);
    expect_vector(v, {9, 8, 5, 6, 9, 8, 5, 6});
    v.set_sub_vector(vector_of({1, 2, 3}), 2, 2);
    expect_vector(v, {9, 8, 1, 2, 9, 8, 5, 6});
    v.set_sub_vector(vector_of({4, 4, 4}), 6);  // what lands past the end is dropped
    expect_vector(v, {9, 8, 1, 2, 9, 8, 4, 4});
}

TEST(ZVectorTest, SmoothWeightedWindowReachesFourWidths)
{
    ZVector impulse(11);
    impulse[5] = 1.0;
    ZVector weights(11);
    weights.fill(1.0);
    ZVector v(impulse);
    v.smooth_weighted(1.0, weights);
    // Index 0 is five away from the impulse: outside the window of 4.
    EXPECT_EQ(v[0], 0.0);
    double norm1 = 0.0;
    for (int k = 0; k <= 5; ++k)
        norm1 += std::exp(-double((k - 1) * (k - 1)));
    EXPECT_DOUBLE_EQ(v[1], std::exp(-16.0) / norm1);
    EXPECT_GT(v[5], v[4]);
    EXPECT_DOUBLE_EQ(v[4], v[6]);

    // A constant vector stays constant whatever the weights.
    ZVector flat(7);
    flat.fill(3.0);
    ZVector w = vector_of({1, 2, 0.5, 4, 1, 1, 3});
    flat.smooth_weighted(2.0, w);
    for (int i = 0; i < 7; ++i)
        EXPECT_DOUBLE_EQ(flat[i], 3.0);
}

TEST(ZVectorTest, TransformPointsLeavesAnOddLastElement)
{
    ZVector v = vector_of({1, 2, 3, 4, 5});
    v.transform_points(ZMatrix33(0, ZDoublePoint(10, 20)));
    expect_vector(v, {11, 22, 13, 24, 5});
}

TEST(ZVectorTest, FixedPointSources)
{
    int ints[3] = {8, -4, 1};
    expect_vector(ZVector(ZIntArray(3, ints), 2), {2, -1, 0.25});
    expect_vector(ZVector(ZIntArray(3, ints), -1), {16, -8, 2});
    int16_t shorts[2] = {-32768, 3};
    expect_vector(ZVector(ZShortVector(2, shorts), 1), {-16384, 1.5});
}

TEST(ZVectorTest, KeyValueForm)
{
    ZVector v = vector_of({0.5, -1, 1e-9});
    std::unique_ptr<ZKVFloat> kv(v.to_kv("weights"));
    EXPECT_EQ(kv->inq_key(), ZString("weights"));
    EXPECT_EQ(kv->inq_mode(), 0);
    EXPECT_EQ(kv->inq_precision(), 6);
    expect_vector(ZVector(*kv), {0.5, -1, 1e-9});
    ZVector w = vector_of({7});
    w.set_from_kv(*kv);
    expect_vector(w, {0.5, -1, 1e-9});
    ZKVInteger integers("weights", 3);
    EXPECT_THROW(ZVector{integers}, ZKVDException);
}
