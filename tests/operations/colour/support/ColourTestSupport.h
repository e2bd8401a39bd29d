// Shared fixtures of the colour-kind tests: the colour kinds registered with
// the general test kinds, sweep pictures (every 8-bit colour, a million
// random 16-bit colours), masks, and running a kernel band by band the way
// the worker pool does, on this thread.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>
#include <memory>
#include <vector>

class PMOInternal;

// The general test kinds plus the colour kinds.
void register_colour_test_kinds();

// 4096 x 4096 bgra8: pixel i has blue i & 255, green (i >> 8) & 255, red
// i >> 16, alpha 77. Under the sanitizers a 512 x 512 sample of the cube
// (every 32nd value of each channel, both ends included) keeps runs short.
std::unique_ptr<ZGeneralPixelMap> make_colour_sweep8();
// 1024 x 1024 bgra16 of random channels (the extremes and greys included),
// alpha 4321.
std::unique_ptr<ZGeneralPixelMap> make_colour_sweep16(uint32_t seed);
// A one-channel map of the given size and depth: 0 and full scale on every
// 8th pixel each, random elsewhere.
std::unique_ptr<ZGeneralPixelMap> make_sweep_mask(int width, int height, int type, uint32_t seed);
// A picture of the other channel count: every pixel's channel 0 only.
std::unique_ptr<ZGeneralPixelMap> first_channel_of(const ZGeneralPixelMap& map);

// Runs the kernel over the whole of in (and mask, when given) into out in
// n bands, band t with thread index t.
void run_bands(PMOInternal& kernel, ZGeneralPixelMap& in, ZGeneralPixelMap* mask, ZGeneralPixelMap& out,
               int n = 3);

inline int channel(const ZGeneralPixelMap& map, int x, int y, int k)
{
    const int n = map.inq_n_channels_of_map();
    if (map.inq_bytes_per_channel() == 2)
        return reinterpret_cast<const uint16_t*>(map.inq_row(y))[n * x + k];
    return map.inq_row(y)[n * x + k];
}

inline void set_channel(ZGeneralPixelMap& map, int x, int y, int k, int v)
{
    const int n = map.inq_n_channels_of_map();
    if (map.inq_bytes_per_channel() == 2)
        reinterpret_cast<uint16_t*>(map.inq_row(y))[n * x + k] = static_cast<uint16_t>(v);
    else
        map.inq_row(y)[n * x + k] = static_cast<uint8_t>(v);
}

// The masked blend written out again, for the references.
inline int reference_blend(int f, int x, int m, bool wide)
{
    const uint32_t full = wide ? 65535u : 255u;
    return static_cast<int>((static_cast<uint32_t>(f) * static_cast<uint32_t>(m) +
                             (full - static_cast<uint32_t>(m)) * static_cast<uint32_t>(x)) >>
                            (wide ? 16 : 8));
}
