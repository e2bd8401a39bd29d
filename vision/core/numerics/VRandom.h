#pragma once
// The vision library's random numbers. One process-wide generator serves
// every draw: state = state x 214013 + 2531011 (mod 2^32), output
// (state >> 16) & 0x7FFF, so values run from 0 to VRandMax; the state is 1
// at start. A lock guards it, so parallel loops may draw; the order in which
// threads receive the values is theirs.

namespace TavikVisionLib {

constexpr int VRandMax = 32767;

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
