// The process-wide random generator of the vision library.
#include "vision/core/numerics/VRandom.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace TavikVisionLib {

namespace {

// Held for each single draw or reseed, not for a series, so another thread's draws may fall
// between two of a caller's.
std::mutex generator_lock;
VRandGenerator shared_generator(1);

}  // namespace

int VRandRaw()
{
    std::lock_guard<std::mutex> hold(generator_lock);
    return shared_generator.next_raw();
}

double VRand()
{
    return VRandRaw() / double(VRandMax);
}

double VRand(double a, double b)
{
    return a + (b - a) * VRandRaw() / double(VRandMax);
}

int VRandInt(int a, int b)
{
    // Computed in 64 bits so that extreme bounds do not overflow. With a = 3 and b = 5 the range
    // is 3, and raw 32767 gives 3 + 1 = 4.
    const int64_t range = int64_t(b) - a + 1;
    if (range == 0)
        return a;
    return int(a + VRandRaw() % range);
}

int VRandInt(int a)
{
    const int64_t range = int64_t(a) + 1;
    if (range == 0)
        return 0;
    return int(VRandRaw() % range);
}

double VRandn()
{
    // A zero would make the logarithm infinite, so it is redrawn; the smallest u1 is then 1/32767,
    // which limits samples to about 4.56 either way.
    int r1 = VRandRaw();
    while (r1 == 0)
        r1 = VRandRaw();
    const double u1 = r1 / double(VRandMax);
    const double u2 = VRandRaw() / double(VRandMax);
    return std::cos(6.283185307179586 * u2) * std::sqrt(-2.0 * std::log(u1));
}

void VRandSeed()
{
    VRandSeed(unsigned(std::time(nullptr)));
}

void VRandSeed(unsigned int seed)
{
    std::lock_guard<std::mutex> hold(generator_lock);
    shared_generator.seed(seed);
}

}  // namespace TavikVisionLib
