// The inner run of the 8-bit compositing sampler (bilinear bgra8 over the
// destination) in AVX2 instructions, eight samples a step, for processors
// that have them; the programs are built for the x86-64 baseline, so the
// sampler asks at run time. A run takes only the opaque case, the usual one
// in a photo: a step whose eight samples all round to alpha 255 is written as
// the plain bilinear sample, exactly the values of the sampler's own loop;
// at the first step holding a sample that is not opaque the run stops and
// leaves that step to the sampler's loop, which composites it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace composite_avx2 {

// Whether this processor runs opaque_run_bgra8.
bool is_available();

// Samples i = 0 .. n - 1 at (u + i du, v + i dv), 14 fraction bits, of the
// bgra8 map at data (row stride bytes), written to d + 4 i, in whole steps of
// eight while every sample of a step is opaque. Every sample's four bilinear
// neighbours must lie inside the map. Returns the number of samples written
// (a multiple of 8); the destination beyond them is left untouched.
int opaque_run_bgra8(uint8_t* d, int n, int64_t u, int64_t v, int64_t du, int64_t dv, const uint8_t* data,
                     std::ptrdiff_t stride);

} // namespace composite_avx2
