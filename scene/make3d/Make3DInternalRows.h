// What the Make 3D kernel's source files share: the row bands of its passes
// and the pixel access of its maps.
#pragma once

#include "scene/make3d/Make3DInternal.h"

#include "foundation/math/ZIntRect.h"
#include "foundation/system/BandRunnerSet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>

// The runners every Make 3D kernel's row passes share: a set takes one call
// at a time, and the operations call their kernels from the editor thread.
BandRunnerSet& make3d_band_runners();

template <class F>
void Make3DInternal::run_rows(int n, F&& f) const
{
    if (n <= 0)
        return;
    const int n_slots = inq_slot_count(n);
    if (n_slots == 1) {
        f(0, n, 0);
        return;
    }
    // Four small bands per thread, claimed one at a time, so that a thread
    // that loses the processor holds up one small band; no row depends on
    // where the bands are cut.
    const int pieces = std::min(n, n_slots * 4);
    make3d_band_runners().run_claimed_bands(ZIntRect(0, 0, 1, n), pieces, n_slots,
                                            [&f](const ZIntRect& band, int slot) { f(band.y0, band.y1, slot); });
}

// Pixel x of row y of a map of channel type T with n channels.
template <class T>
const T* map_pixel(const ZGeneralPixelMap& map, int x, int y, int n = 4)
{
    return reinterpret_cast<const T*>(map.inq_row(y)) + size_t(x) * size_t(n);
}

template <class T>
T* map_pixel(ZGeneralPixelMap& map, int x, int y, int n = 4)
{
    return reinterpret_cast<T*>(map.inq_row(y)) + size_t(x) * size_t(n);
}
