// The Park-Miller sequence and its output forms. The byte stream is the
// keystream of scrambled packets, so these values pin it down exactly.
#include "foundation/system/ZRandom.h"
#include "foundation/streams/ZData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(ZRandomTest, MinimalStandardSequence)
{
    ZRandom r(1);
    EXPECT_EQ(r.next_uint16(), 16807);
    r.advance();
    EXPECT_EQ(r.inq_state(), 282475249);

    // The published check value: 10,000 steps from 1.
    ZRandom check(1);
    for (int i = 0; i < 10000; ++i)
        check.advance();
    EXPECT_EQ(check.inq_state(), 1043618065);
}

TEST(ZRandomTest, SeedIsMaskedTo31Bits)
{
    ZRandom high(static_cast<int32_t>(0x80000005u));
    EXPECT_EQ(high.inq_state(), 5);

    // The modulus is a fixed point of the step.
    ZRandom stuck(-1);
    EXPECT_EQ(stuck.inq_state(), 0x7FFFFFFF);
    for (int i = 0; i < 3; ++i) {
        stuck.advance();
        EXPECT_EQ(stuck.inq_state(), 0x7FFFFFFF);
    }
}

TEST(ZRandomTest, ZeroLow31BitsSeedFromTheClock)
{
    for (int32_t seed : {0, static_cast<int32_t>(0x80000000u)}) {
        ZRandom r(seed);
        EXPECT_GT(r.inq_state(), 0);
        EXPECT_LT(r.inq_state(), 0x7FFFFFFF);
        // Still a working generator.
        const int32_t before = r.inq_state();
        r.advance();
        EXPECT_NE(r.inq_state(), before);
    }
}

TEST(ZRandomTest, BytesAreTheLowThreeBytesOfEachState)
{
    ZRandom r(1);
    std::vector<int> bytes;
    for (int i = 0; i < 6; ++i)
        bytes.push_back(r.next_byte());
    // 16807 = 0x0041A7, 282475249 = 0x10D63AF1 (bits 24-30 never used).
    EXPECT_EQ(bytes, (std::vector<int>{0xA7, 0x41, 0x00, 0xF1, 0x3A, 0xD6}));
    EXPECT_EQ(r.inq_state(), 282475249);
}

TEST(ZRandomTest, OutputFormsShareTheState)
{
    // next_uint16 leaves the third byte of its state for next_byte.
    ZRandom a(1);
    EXPECT_EQ(a.next_uint16(), 0x41A7);
    EXPECT_EQ(a.next_byte(), 0x00);
    EXPECT_EQ(a.next_byte(), 0xF1); // next state

    // next_uint32 joins the low halves of two states, the first on top.
    ZRandom b(1);
    EXPECT_EQ(b.next_uint32(), 0x41A73AF1u);
    EXPECT_EQ(b.next_byte(), 0xD6);

    // next_double uses up its state.
    ZRandom c(1);
    EXPECT_DOUBLE_EQ(c.next_double(), 16806 * 4.656612875245797e-10);
    EXPECT_EQ(c.next_byte(), 0xF1);
}

TEST(ZRandomTest, DoublesCoverZeroUpToJustBelowOne)
{
    // 739806647 steps to 2^31 - 2, the largest state: (2^31 - 3) / (2^31 - 1).
    ZRandom top(739806647);
    const double largest = top.next_double();
    EXPECT_EQ(top.inq_state(), 0x7FFFFFFE);
    EXPECT_LT(largest, 1.0);
    EXPECT_DOUBLE_EQ(largest, 2147483645.0 / 2147483647.0);

    // 1407677000 (the inverse of the multiplier) steps to 1, giving 0.
    ZRandom bottom(1407677000);
    EXPECT_EQ(bottom.next_double(), 0.0);
    EXPECT_EQ(bottom.inq_state(), 1);

    ZRandom r(12345);
    for (int i = 0; i < 100000; ++i) {
        const double d = r.next_double();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
}

TEST(ZRandomTest, ScrambleTwiceWithTheSameSeedRestores)
{
    std::vector<uint8_t> original(1000);
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<uint8_t>(i * 7);
    ZData data(original.data(), static_cast<int>(original.size()));

    ZRandom writer(0x5EED);
    writer.scramble(data);
    EXPECT_NE(0, std::memcmp(data.inq_data(), original.data(), original.size()));
    // The keystream is exactly the byte stream of a fresh generator.
    ZRandom keys(0x5EED);
    for (std::size_t i = 0; i < original.size(); ++i)
        ASSERT_EQ(data[static_cast<int>(i)], original[i] ^ keys.next_byte()) << i;

    ZRandom reader(0x5EED);
    reader.scramble(data.inq_data(), static_cast<std::size_t>(data.inq_size()));
    EXPECT_EQ(0, std::memcmp(data.inq_data(), original.data(), original.size()));
}

TEST(ZRandomTest, CopiesContinueFromTheSamePlace)
{
    ZRandom a(99);
    a.next_byte();
    ZRandom b = a;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(a.next_byte(), b.next_byte());
}

TEST(ZRandomTest, SharedInstanceIsCreatedOnce)
{
    std::vector<ZRandom*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &ZRandom::inq_shared(); });
    for (auto& t : threads)
        t.join();
    for (ZRandom* p : seen)
        EXPECT_EQ(p, &ZRandom::inq_shared());
}

} // namespace
