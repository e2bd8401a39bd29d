// Fixtures of the colour kernel tests: maps that hold every 8-bit colour
// (in chunks of 2^20) or random 16-bit colours, a mask pattern, and a
// kernel run over whole maps in the calling thread.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <cstdint>
#include <memory>

namespace colour_test {

constexpr int chunk_width = 4096;
constexpr int chunk_height = 256;
constexpr int n_chunks = 16; // 16 x 2^20 = every 8-bit colour
// Under the sanitizers every 8th chunk keeps the sweeps short.
#ifdef ORVENNA_SANITIZE
constexpr int chunk_step = 8;
#else
constexpr int chunk_step = 1;
#endif

// Chunk c of all 2^24 colours: pixel i holds colour c x 2^20 + i as (B, G, R)
// = (low, middle, high byte); the fourth channel is 77.
std::unique_ptr<ZGeneralPixelMap> all_colours_chunk(int c);
// Refills an existing chunk map.
void fill_all_colours_chunk(ZGeneralPixelMap& map, int c);
// A bgra16 map of random colours (fixed seed); fourth channel 4321.
std::unique_ptr<ZGeneralPixelMap> random_colours16(int width, int height, uint32_t seed);
// A one-channel mask of the depth whose values run through the whole range
// (0 and full scale included) in a pattern unrelated to the colours.
std::unique_ptr<ZGeneralPixelMap> mask_pattern(int width, int height, bool wide);
// A map like the other one, with its fourth channel set to 999 / 99 so that
// a kernel that writes it is seen.
std::unique_ptr<ZGeneralPixelMap> output_like(const ZGeneralPixelMap& map);

// Runs apply_to_region over the whole of in (with the mask as input 1 when
// given) into out, in this thread.
void run_whole(PMOInternal& kernel, ZGeneralPixelMap& in, ZGeneralPixelMap* mask, ZGeneralPixelMap& out);
// Two inputs and an optional mask (Color Combine).
void run_whole2(PMOInternal& kernel, ZGeneralPixelMap& in0, ZGeneralPixelMap& in1, ZGeneralPixelMap* mask,
                ZGeneralPixelMap& out);

template <class T>
inline const T* pixel(const ZGeneralPixelMap& m, int x, int y)
{
    return reinterpret_cast<const T*>(m.inq_row(y)) + static_cast<size_t>(x) * (m.inq_bytes_per_pixel() / sizeof(T));
}
template <class T>
inline T* pixel_w(ZGeneralPixelMap& m, int x, int y)
{
    return reinterpret_cast<T*>(m.inq_row(y)) + static_cast<size_t>(x) * (m.inq_bytes_per_pixel() / sizeof(T));
}

} // namespace colour_test
