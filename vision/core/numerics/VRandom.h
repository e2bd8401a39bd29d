#pragma once
// The vision library's random numbers. One process-wide generator serves
// every draw: state = state x 214013 + 2531011 (mod 2^32), output
// (state >> 16) & 0x7FFF, so values run from 0 to VRandMax; the state is 1
// at start. A lock guards it, so parallel loops may draw; the order in which
// threads receive the values is theirs.

#include <cstdint>

namespace TavikVisionLib {

constexpr int VRandMax = 32767;

// One stream of the library's recurrence, held by value. The shared
// generator below is one of these; a component that needs draws that repeat
// from call to call keeps its own, so that it neither reseeds nor advances
// the stream every other component draws from.
class VRandGenerator {
public:
    explicit VRandGenerator(uint32_t seed = 1) : state(seed) {}
    void seed(uint32_t value) { state = value; }
    // The next raw value, 0 to VRandMax.
    int next_raw()
    {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFFu);
    }
    // Uniform on [0, 1], as VRand draws.
    double next_uniform() { return next_raw() / double(VRandMax); }

private:
    uint32_t state;
};

// The next raw value, 0 to VRandMax.
int VRandRaw();
// Uniform on [0, 1], both ends included (1.0 for the raw value VRandMax).
double VRand();
double VRand(double a, double b);
// a + raw mod (b - a + 1); a itself when b = a - 1.
int VRandInt(int a, int b);
// raw mod (a + 1); 0 when a is 0 or -1.
int VRandInt(int a);
// One standard normal sample (Box-Muller, the second value is dropped).
double VRandn();
// Seeds with the calendar time in seconds.
void VRandSeed();
// Seeds with a given value, for runs that must repeat.
void VRandSeed(unsigned int seed);

}  // namespace TavikVisionLib
