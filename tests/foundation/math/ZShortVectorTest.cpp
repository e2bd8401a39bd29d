// ZShortVector: zero padding, 16-bit arithmetic, fixed-point conversions and
// the binary form with damaged input.
#include "foundation/math/ZShortVector.h"

#include "foundation/streams/ZData.h"
#include "foundation/math/ZIntArray.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/math/ZMatrix33.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/math/ZVector.h"
#include "foundation/streams/ZWMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

ZShortVector shorts(std::initializer_list<int16_t> values)
{
    return ZShortVector(int(values.size()), values.begin());
}

void expect_values(const ZShortVector& v, std::initializer_list<int> expected)
{
    ASSERT_EQ(v.inq_count(), int(expected.size()));
    int i = 0;
    for (int x : expected) {
        EXPECT_EQ(v[i], x) << "at " << i;
        ++i;
    }
}

// The spare elements up to the next multiple of 4.
void expect_zero_padding(const ZShortVector& v)
{
    int padded = (v.inq_count() + 3) & ~3;
    for (int i = v.inq_count(); i < padded; ++i)
        EXPECT_EQ(v.inq_values()[i], 0) << "spare element " << i;
}

ZData bytes(std::initializer_list<int> values)
{
    ZData data;
    for (int v : values)
        data.push_back(uint8_t(v));
    return data;
}

} // namespace

TEST(ZShortVectorTest, SpareElementsReadZero)
{
    const int16_t five[5] = {-1, -1, -1, -1, -1};
    ZShortVector a(5, five);
    expect_zero_padding(a);
    ZShortVector b(5);
    expect_zero_padding(b);
    ZShortVector c = shorts({-1, -1, -1, -1, -1, -1, -1});
    c = a;
    expect_zero_padding(c);
    ZShortVector d = shorts({-1, -1, -1, -1});
    d.insert(2, 1);
    expect_values(d, {-1, -1, 0, -1, -1});
    expect_zero_padding(d);
    ZShortVector e;
    e.set_values(5, five);
    expect_zero_padding(e);
    ZShortVector f = shorts({-1, -1, -1, -1, -1, -1});
    f.resize(5);
    expect_zero_padding(f);
}

TEST(ZShortVectorTest, ArithmeticCutsTo16Bits)
{
    ZShortVector v = shorts({-3, 20000, 7});
    ZShortVector half(v);
    half *= 0.5;
    expect_values(half, {-1, 10000, 3});
    ZShortVector triple(v);
    triple *= 3.0;
    expect_values(triple, {-9, -5536, 21});
    ZShortVector huge(v);
    huge *= 1e300;
    huge *= std::numeric_limits<double>::quiet_NaN();
    expect_values(huge, {0, 0, 0});
    v += shorts({0, 20000, 1});
    expect_values(v, {-3, -25536, 8});
    v -= shorts({32767, 0, 0});
    expect_values(v, {32766, -25536, 8});
}

TEST(ZShortVectorTest, Sums)
{
    EXPECT_EQ(shorts({-3, 20000, 7}).inq_sum(), 20004);
    EXPECT_EQ(ZShortVector().inq_sum(), 0);
    EXPECT_EQ(shorts({-3, 4}).inq_sum_of_squares(), 25);
    // Three squares of -32768 exceed 32 bits; the low 32 bits are answered.
    ZShortVector big(3);
    big.fill(-32768);
    EXPECT_EQ(big.inq_sum_of_squares(), int32_t(uint32_t(3ull * 32768 * 32768)));
}

TEST(ZShortVectorTest, MoveTowards)
{
    ZShortVector v = shorts({10, 10, 10});
    v.move_towards(shorts({13, 11, 7}), 0.5);
    expect_values(v, {12, 10, 8});
    v.move_towards(shorts({0, 0, 0}), 0.0);
    expect_values(v, {12, 10, 8});
    v.move_towards(shorts({0, 0}), 1.0);  // counts differ: nothing
    expect_values(v, {12, 10, 8});
}

TEST(ZShortVectorTest, RangesInsertRemove)
{
    ZShortVector v = shorts({1, 2, 3, 4, 5});
    expect_values(ZShortVector(v, 3, -1), {4, 5});
    EXPECT_EQ(ZShortVector(v, 8, -1).inq_count(), 0);
    v.remove(1, 2);
    expect_values(v, {1, 4, 5});
    v.shrink_to(2);
    expect_values(v, {1, 4});
    v.copy_range_from(shorts({7, 8, 9}), 1, 2);
    expect_values(v, {8, 9});
    int wide[2] = {70000, -1};
    expect_values(ZShortVector(ZIntArray(2, wide)), {70000 - 65536, -1});
}

TEST(ZShortVectorTest, RoundToInt16)
{
    EXPECT_EQ(round_to_int16(2.5), 2);
    EXPECT_EQ(round_to_int16(-2.5), -3);
    EXPECT_EQ(round_to_int16(1.5), 1);
    EXPECT_EQ(round_to_int16(1.6), 2);
    EXPECT_EQ(round_to_int16(1e12), 32767);
    EXPECT_EQ(round_to_int16(-1e12), -32768);
    EXPECT_EQ(round_to_int16(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(sqrt_of_int(49), 7.0);
}

TEST(ZShortVectorTest, FixedPointConversions)
{
    ZVector v(4);
    v[0] = 0.25;
    v[1] = -1.0;
    v[2] = 5000.0;
    v[3] = 0.3125;  // 2.5 after scaling: halves go down
    expect_values(ZShortVector(v, 3), {2, -8, 32767, 2});
    ZShortVector s;
    s.set_from_doubles(v, 2, 4);
    expect_values(s, {4, -16});
    ZVector back;
    s.to_vector(back, 4);
    ASSERT_EQ(back.inq_count(), 2);
    EXPECT_EQ(back[0], 0.25);
    EXPECT_EQ(back[1], -1.0);
    ZVector w(1);
    w[0] = 96;
    expect_values(ZShortVector(w, -5), {3});
}

TEST(ZShortVectorTest, TransformPoints)
{
    // (1, 2) and (3, 4) in fixed point with exponent 2; the last value stays.
    ZShortVector v = shorts({4, 8, 12, 16, 99});
    v.transform_points(ZMatrix33(0, ZDoublePoint(0.5, -1)), 2);
    expect_values(v, {6, 4, 14, 12, 99});
}

TEST(ZShortVectorTest, KeyValueForm)
{
    std::unique_ptr<ZKVInteger> kv(shorts({-2, 300}).to_kv("lut"));
    EXPECT_EQ(kv->inq_style(), 1);
    EXPECT_EQ(kv->inq_values()[0], -2);
    expect_values(ZShortVector(*kv), {-2, 300});
    ZKVInteger wide("lut", 70000);
    expect_values(ZShortVector(wide), {70000 - 65536});
    ZKVFloat f("lut", 1.0);
    EXPECT_THROW(ZShortVector{f}, ZKVDException);
}

TEST(ZShortVectorTest, BinaryRoundTrip)
{
    ZShortVector v = shorts({-2, 258, 7});
    EXPECT_EQ(v.inq_stream_size(), 10);
    ZData data;
    {
        ZWMemory out(data);
        v.write(out);
    }
    EXPECT_EQ(data, bytes({0, 0, 0, 3, 0xFF, 0xFE, 1, 2, 0, 7}));
    ZRMemory in(data);
    ZShortVector back;
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back, v);
    expect_zero_padding(back);
}

TEST(ZShortVectorTest, DamagedBinaryForms)
{
    ZData too_many = bytes({0x00, 0x98, 0x96, 0x80, 0, 1});
    ZRMemory in(too_many);
    ZShortVector v = shorts({5});
    EXPECT_FALSE(v.read(in));
    EXPECT_TRUE(in.is_good());  // refused before any value was read

    ZData truncated = bytes({0x00, 0x98, 0x96, 0x7F, 0, 1, 0, 2, 0});
    ZRMemory short_in(truncated);
    EXPECT_FALSE(v.read(short_in));
    expect_values(v, {1, 2});
    expect_zero_padding(v);
}

TEST(ZShortVectorTest, EveryTruncationOfARecordFails)
{
    ZShortVector v = shorts({1, -2, 3, -4, 5});
    ZData full;
    {
        ZWMemory out(full);
        v.write(out);
    }
    ASSERT_EQ(full.inq_size(), v.inq_stream_size());
    for (int length = 0; length < full.inq_size(); ++length) {
        ZData prefix(full.inq_data(), length);
        ZRMemory in(prefix);
        ZShortVector target;
        EXPECT_FALSE(target.read(in)) << "length " << length;
        // The values that arrived whole are kept, in order.
        int whole = length < 4 ? 0 : (length - 4) / 2;
        ASSERT_EQ(target.inq_count(), whole) << "length " << length;
        for (int i = 0; i < whole; ++i)
            EXPECT_EQ(target[i], v[i]);
        expect_zero_padding(target);
    }
}
