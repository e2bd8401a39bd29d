/*
 * Expands a 32-bit seed into a block of state words and serves draws from it. Seeding leaves the
 * index at the block's end, so the next draw first calls generate, which renews the words in place
 * and resets the index. The derived draws all consume this one state, so the order of calls
 * affects later results.
 */
#include "vision/core/numerics/VMersenneTwister.h"

#include "vision/core/array/VArray.h"

#include <cmath>
#include <ctime>

namespace TavikVisionLib {

namespace {

constexpr int middle = 397;
constexpr uint32_t twist = 0x9908b0dfu;
constexpr uint32_t upper_mask = 0x80000000u;
constexpr uint32_t lower_mask = 0x7fffffffu;

inline uint32_t mix(uint32_t upper, uint32_t lower, uint32_t far)
{
    const uint32_t y = (upper & upper_mask) | (lower & lower_mask);
    return far ^ (y >> 1) ^ ((y & 1u) ? twist : 0u);
}

}  // namespace

VMersenneTwister& VMersenneTwister::inq_shared()
{
    static VMersenneTwister shared;
    return shared;
}

void VMersenneTwister::seed(uint32_t value)
{
    state[0] = value;
    for (int i = 1; i < state_size; ++i)
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + uint32_t(i);
    index = state_size;
}

// Two calls within the same second give the same sequence.
void VMersenneTwister::seed_from_time() { seed(uint32_t(std::time(nullptr))); }

void VMersenneTwister::generate()
{
    // Three runs, so that no index needs wrapping inside the loops.
    int i = 0;
    for (; i < state_size - middle; ++i)
        state[i] = mix(state[i], state[i + 1], state[i + middle]);
    // From i = 227 on, i + 397 lies past the block, so the partner is word i - 227, which has
    // already been renewed.
    for (; i < state_size - 1; ++i)
        state[i] = mix(state[i], state[i + 1], state[i + middle - state_size]);
    state[state_size - 1] = mix(state[state_size - 1], state[0], state[middle - 1]);
    index = 0;
}

double VMersenneTwister::inq_normal()
{
    double u1 = inq_uniform();
    // The logarithm of 0 is infinite, so zeros are drawn again.
    while (u1 == 0.0)
        u1 = inq_uniform();
    const double u2 = inq_uniform();
    return std::cos(2.0 * M_PI * u2) * std::sqrt(-2.0 * std::log(u1));
}

int VMersenneTwister::inq_int(int n)
{
    if (n <= 0)
        return 0;
    return int(inq_int(0u, unsigned(n)));
}

unsigned VMersenneTwister::inq_int(unsigned lo, unsigned hi)
{
    const unsigned span = hi - lo + 1u;
    if (span == 0u)
        return lo;
    return lo + inq_uint31() % span;
}

VArray VMersenneTwister::inq_random_subset(int n, int k)
{
    if (k > n || k <= 0)
        return VArray();
    VArray subset(1, k);
    int needed = k;
    int count = 0;
    for (int t = 0; count < k; ++t) {
        // Index t is taken with probability needed / (n - t): for n = 5 and k = 2, index 0 is
        // taken when 5u < 2.
        const double u = inq_uniform();
        // The uniform draw can be exactly 1: when every remaining index is
        // needed it is taken whatever the draw, or the subset would run past
        // n - 1.
        if (n - t > needed && double(n - t) * u >= needed)
            continue;
        subset.set(count, double(t));
        ++count;
        --needed;
    }
    return subset;
}

}  // namespace TavikVisionLib
