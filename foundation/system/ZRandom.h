#pragma once
// ZRandom: the minimal-standard generator of Park and Miller (multiplier
// 16,807, modulus 2^31 - 1) with a few output forms. Its byte stream is the
// keystream of packet scrambling, so the sequence must never change: the same
// seed gives the same bytes on the writing and the reading side.
//
// A plain value: copying a generator copies its position in the sequence.
// Every output form advances the same state.

#include <cstddef>
#include <cstdint>

class ZData;

class ZRandom
{
public:
    // The low 31 bits of the seed; 0 there asks for a seed from the clock.
    explicit ZRandom(int32_t seed);

    // One step of the generator; the next byte is the low byte of the new state.
    void advance();

    // The low 16 bits of the next state.
    uint16_t next_uint16();
    // The low 16 bits of two successive states, the first in the high half.
    uint32_t next_uint32();
    // Three bytes per state, lowest first; bits 24-30 are never handed out.
    uint8_t next_byte();
    // In [0, 1): (state - 1) / (2^31 - 1).
    double next_double();

    // XORs every byte with successive next_byte values; a generator in the
    // same state undoes it.
    void scramble(ZData& data);
    void scramble(void* bytes, std::size_t length);

    int32_t inq_state() const { return state; }

    // The program-wide generator, seeded from the clock on the first call.
    // Its creation is thread-safe; using it is not: one thread at a time.
    static ZRandom& inq_shared();

private:
    static int32_t clock_seed();

    int32_t state;
    int32_t byte_index; // next byte of state to hand out; 3: advance first
};
