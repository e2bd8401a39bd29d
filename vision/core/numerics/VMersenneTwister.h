#pragma once
// VMersenneTwister: the seedable MT19937 generator of the vision library,
// with fixed ways of turning its output into reals, normal deviates,
// integers and random subsets, so that seeded runs repeat everywhere.
//
// The derived draws use the 31-bit draw: the tempered word with its top bit
// cleared. inq_uint32 gives the whole tempered word, as std::mt19937 does.
//
// Apart from the library's 15-bit generator (VRandom.h), and not guarded: one
// object per thread. The shared instance serves one thread at a time.
#include <cstdint>

namespace TavikVisionLib {

class VArray;

class VMersenneTwister {
public:
    static constexpr int state_size = 624;
    static constexpr uint32_t default_seed = 5489u;

    VMersenneTwister() { seed(default_seed); }
    explicit VMersenneTwister(uint32_t value) { seed(value); }
    explicit VMersenneTwister(const uint32_t* value) { seed(*value); }

    // The program-wide instance, made on first use with the default seed.
    static VMersenneTwister& inq_shared();

    void seed(uint32_t value);
    void seed_default() { seed(default_seed); }
    // The calendar time in seconds, truncated to 32 bits.
    void seed_from_time();
    // A new block of 624 words; the next draw takes its first word.
    void generate();

    uint32_t inq_uint32()
    {
        if (index >= state_size)
            generate();
        uint32_t y = state[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }
    // 0 .. 2^31 - 1.
    uint32_t inq_uint31() { return inq_uint32() & 0x7fffffffu; }

    // r / (2^31 - 1) of the 31-bit draw r: both 0 and 1 can occur.
    double inq_uniform() { return double(inq_uint31()) / 2147483647.0; }
    double inq_uniform(double a, double b) { return inq_uniform() * (b - a) + a; }
    // Box-Muller, cosine branch only: at least two draws per call.
    double inq_normal();
    // 0 .. n with both ends; 0 without a draw when n <= 0.
    int inq_int(int n);
    // lo + r mod (hi - lo + 1) in 32-bit arithmetic; lo without a draw when
    // that span wraps to 0 (hi = lo - 1).
    unsigned inq_int(unsigned lo, unsigned hi);
    // k distinct indices of 0 .. n - 1 in increasing order as a 1 x k array
    // (selection sampling); empty when k > n or k <= 0.
    VArray inq_random_subset(int n, int k);

private:
    uint32_t state[state_size];
    int index = state_size;
};

}  // namespace TavikVisionLib
