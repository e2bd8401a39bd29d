/*
 * Steps a 31-bit state through a multiplicative generator and cuts bytes, integers, doubles or a
 * keystream out of it. The output methods share state and byte_index: after a 16-bit or 32-bit
 * value, next_byte() still hands out bits 16-23 of the last state. Two generators therefore stay
 * in step only if they get the same calls in the same order.
 */
#include "foundation/system/ZRandom.h"

#include "foundation/streams/ZData.h"
#include "foundation/system/ZDateTime.h"

namespace {

constexpr int32_t modulus = 0x7FFFFFFF; // 2^31 - 1
constexpr int32_t multiplier = 16807;
// Schrage's decomposition of the modulus, modulus = multiplier * q + r, keeps
// the product inside 32 bits.
constexpr int32_t schrage_q = 127773;
constexpr int32_t schrage_r = 2836;

} // namespace

ZRandom::ZRandom(int32_t seed)
    : state(seed & modulus)
    , byte_index(3)
{
    if (state == 0)
        state = clock_seed();
}

int32_t ZRandom::clock_seed()
{
    ZDateTime now;
    now.set_now();
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(now.time));
    const uint32_t rotated = (static_cast<uint32_t>(t) << 16) | static_cast<uint32_t>(t >> 16);
    // The 23 millisecond bits shifted by 8 end at bit 30, so the seed never turns negative.
    int32_t seed = static_cast<int32_t>(rotated & static_cast<uint32_t>(modulus))
                   ^ ((now.millisecond & 0x7FFFFF) << 8);
    // 0 and the modulus itself are fixed points of the generator: a clock
    // reading that lands on one would hand out one value for ever.
    if (seed == 0 || seed == modulus)
        seed = 1;
    return seed;
}

void ZRandom::advance()
{
    // The first product stays below the modulus and the second reaches at most 2836 * 16807, so
    // the difference fits 32 bits but can drop to 0 or below; adding the modulus brings it back.
    // State 1 gives 16807.
    int32_t next = multiplier * (state % schrage_q) - schrage_r * (state / schrage_q);
    if (next <= 0)
        next += modulus;
    state = next;
    byte_index = 0;
}

uint16_t ZRandom::next_uint16()
{
    advance();
    byte_index = 2;
    return static_cast<uint16_t>(state & 0xFFFF);
}

uint32_t ZRandom::next_uint32()
{
    advance();
    const uint32_t a = static_cast<uint32_t>(state) & 0xFFFF;
    advance();
    const uint32_t b = static_cast<uint32_t>(state) & 0xFFFF;
    byte_index = 2;
    return (a << 16) | b;
}

uint8_t ZRandom::next_byte()
{
    if (byte_index > 2)
        advance();
    const uint8_t byte = static_cast<uint8_t>(static_cast<uint32_t>(state) >> (8 * byte_index));
    ++byte_index;
    return byte;
}

double ZRandom::next_double()
{
    advance();
    // The whole state is used up, so the next byte starts a new one.
    byte_index = 3;
    return static_cast<double>(state - 1) * 4.656612875245797e-10;
}

void ZRandom::scramble(ZData& data)
{
    scramble(data.inq_data(), static_cast<std::size_t>(data.inq_size()));
}

void ZRandom::scramble(void* bytes, std::size_t length)
{
    auto* p = static_cast<uint8_t*>(bytes);
    for (std::size_t i = 0; i < length; ++i)
        p[i] ^= next_byte();
}

ZRandom& ZRandom::inq_shared()
{
    static ZRandom shared(0);
    return shared;
}
