// ZIntArray: construction, arithmetic, insertion and removal, the key-value
// form and the binary form with damaged input.
#include "foundation/math/ZIntArray.h"

#include "foundation/streams/ZData.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/math/ZShortVector.h"
#include "foundation/math/ZVector.h"
#include "foundation/streams/ZWMemory.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

ZIntArray ints(std::initializer_list<int> values)
{
    return ZIntArray(int(values.size()), values.begin());
}

// The count is asserted first, so the loop does not index past a shorter array. A failed assertion
// leaves only this helper; the calling test goes on.
void expect_values(const ZIntArray& a, std::initializer_list<int> expected)
{
    ASSERT_EQ(a.inq_count(), int(expected.size()));
    int i = 0;
    for (int v : expected) {
        EXPECT_EQ(a[i], v) << "at " << i;
        ++i;
    }
}

ZData bytes(std::initializer_list<int> values)
{
    ZData data;
    for (int v : values)
        data.push_back(uint8_t(v));
    return data;
}

} // namespace

TEST(ZIntArrayTest, Construction)
{
    ZIntArray a = ints({1, 2, 3, 4});
    // The arguments are start and count: two values from index 1. A count of -1 takes everything
    // up to the end, and a start past the end gives an empty array.
    expect_values(ZIntArray(a, 1, 2), {2, 3});
    expect_values(ZIntArray(a, 2, -1), {3, 4});
    EXPECT_EQ(ZIntArray(a, 9, -1).inq_count(), 0);
    int16_t shorts[2] = {-2, 300};
    expect_values(ZIntArray(ZShortVector(2, shorts)), {-2, 300});
    ZVector v(4);
    v[0] = 1.25;
    v[1] = -0.375;
    v[2] = 0.125;  // 0.5 after scaling: to even, 0
    v[3] = 1e30;   // clamped
    // The second argument scales by a power of two, here 4: 1.25 becomes 5, and -0.375 becomes
    // -1.5, which rounds to the even -2.
    expect_values(ZIntArray(v, 2), {5, -2, 0, INT_MAX});
    ZVector w(1);
    w[0] = 24;
    // A negative exponent divides: 24 / 8 = 3.
    expect_values(ZIntArray(w, -3), {3});
}

TEST(ZIntArrayTest, AssignmentAndComparison)
{
    ZIntArray a = ints({1, 2, 3});
    ZIntArray b = ints({4, 5, 6});
    const int* storage = b.inq_values();
    b = a;
    EXPECT_EQ(b.inq_values(), storage);  // equal counts reuse the array
    EXPECT_TRUE(a == b);
    b[2] = 0;
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(ZIntArray() == ZIntArray());
    EXPECT_FALSE(ints({1}) == ints({1, 2}));
}

TEST(ZIntArrayTest, ArithmeticWrapsAndTruncates)
{
    ZIntArray a = ints({INT_MAX, -7, 9});
    // INT_MAX + 1 wraps to INT_MIN, and the subtraction below wraps back.
    a += ints({1, 0, 1});
    expect_values(a, {INT_MIN, -7, 10});
    a -= ints({1, 0, 0});
    expect_values(a, {INT_MAX, -7, 10});
    // Division truncates towards zero, so -7 / 2 is -3 and not -4.
    a /= 2;
    expect_values(a, {INT_MAX / 2, -3, 5});
    a *= -3;
    // The expected product is computed unsigned, because the signed one would overflow in the test
    // itself. It wraps to 1073741827.
    expect_values(a, {int(uint32_t(INT_MAX / 2) * uint32_t(-3)), 9, -15});
    ZIntArray m = ints({INT_MIN});
    // The true quotient does not fit an int, and plain signed division would be undefined; the
    // array is expected to keep INT_MIN.
    m /= -1;
    expect_values(m, {INT_MIN});
    RecordingErrorOutput errors;
    // Division by zero is reported once and leaves the values alone.
    m /= 0;
    EXPECT_EQ(errors.count(), 1);
    expect_values(m, {INT_MIN});
}

TEST(ZIntArrayTest, InsertRemoveShrinkResize)
{
    ZIntArray a = ints({1, 2, 3});
    // Inserts two zeros before index 1; the arguments are position and count, as for remove below.
    a.insert(1, 2);
    expect_values(a, {1, 0, 0, 2, 3});
    a.remove(0, 2);
    expect_values(a, {0, 2, 3});
    a.shrink_to(2);
    expect_values(a, {0, 2});
    // shrink_to does not grow an array; resize does, and it keeps the old values.
    a.shrink_to(5);
    EXPECT_EQ(a.inq_count(), 2);
    a.resize(3);
    EXPECT_EQ(a.inq_count(), 3);
    EXPECT_EQ(a[1], 2);
    a.fill(4);
    expect_values(a, {4, 4, 4});
    // Copies from index 1 of the source to its end, so 8 and 9 land at the front and the third
    // value stays 4.
    a.copy_range_from(ints({7, 8, 9}), 1, -1);
    expect_values(a, {8, 9, 4});
    // clear sets the values to zero and keeps the count.
    a.clear();
    expect_values(a, {0, 0, 0});
}

TEST(ZIntArrayTest, KeyValueForm)
{
    std::unique_ptr<ZKVInteger> kv(ints({-1, 5}).to_kv("counts"));
    EXPECT_EQ(kv->inq_style(), 1);
    EXPECT_EQ(kv->inq_digits(), 0);
    expect_values(ZIntArray(*kv), {-1, 5});
    ZKVFloat f("counts", 1.0);
    EXPECT_THROW(ZIntArray{f}, ZKVDException);
}

TEST(ZIntArrayTest, BinaryRoundTrip)
{
    ZData data;
    {
        ZWMemory out(data);
        ints({258, -1, 0}).write(out);
    }
    // The count comes first, then the values, each as four bytes with the highest first: 258 is 0,
    // 0, 1, 2.
    EXPECT_EQ(data, bytes({0, 0, 0, 3, 0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    ZRMemory in(data);
    ZIntArray back;
    ASSERT_TRUE(back.read(in));
    expect_values(back, {258, -1, 0});
}

TEST(ZIntArrayTest, DamagedBinaryForms)
{
    // Counts above 9,999,999 (negative ones included) are refused before
    // any value is read.
    for (ZData data : {bytes({0x00, 0x98, 0x96, 0x80, 1, 2, 3, 4}), bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4})}) {
        ZRMemory in(data);
        ZIntArray a = ints({5});
        EXPECT_FALSE(a.read(in));
        // Refusing the count is a decision about its value, not a read failure, so the stream
        // stays good.
        EXPECT_TRUE(in.is_good());
    }
    // A count of 9,999,999 with two values behind it: those two survive.
    ZData truncated = bytes({0x00, 0x98, 0x96, 0x7F, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0});
    ZRMemory in(truncated);
    ZIntArray a;
    EXPECT_FALSE(a.read(in));
    // The two bytes left over are only half of a third value and are dropped.
    expect_values(a, {1, 2});
    ZData empty;
    ZRMemory nothing(empty);
    // With no bytes at all, even the count cannot be read.
    EXPECT_FALSE(a.read(nothing));
}
