// The pixel loops of the colour kernels that map every channel through a
// lookup table of its own (Posterize, Tone): one inner loop per layout code
// and mask state, chosen once per band, so nothing branches on the layout or
// the depth inside a row. Only the kinds of this folder include it.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/colour/MaskedOneToOnePMO.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>

namespace colour_loops {

// The tables one band reads. Four-channel pixels use blue, green and red by
// their position; one-channel pixels use grey without a mask and
// grey_masked with one (Tone keeps its red and blue tables apart there).
template <class T>
struct ChannelTables {
    const T* blue;
    const T* green;
    const T* red;
    const T* grey;
    const T* grey_masked;
};

// Maps the band of input 0 (rect) through the tables into output 0 at pos.
// layout 3: channels 0-2 of four-channel pixels, channel 3 copied;
// layout 1: one channel per pixel; anything else writes nothing. With a
// mask, the masked blend; copy_where_empty keeps four-channel pixels whose
// mask is 0 exactly as they are instead of blending them.
template <class T, bool copy_where_empty>
void map_band(const ZGeneralPixelMap* in, const ZIntRect& rect, const ZGeneralPixelMap* mask,
              const ZIntRect& mask_rect, ZGeneralPixelMap* out, const ZIntPoint& pos, int layout,
              const ChannelTables<T>& t)
{
    const int w = rect.inq_width();
    const int h = rect.inq_height();
    if (layout == 3) {
        const T* tb = t.blue;
        const T* tg = t.green;
        const T* tr = t.red;
        for (int y = 0; y < h; ++y) {
            const T* s = reinterpret_cast<const T*>(in->inq_row(rect.y0 + y)) + 4 * rect.x0;
            T* d = reinterpret_cast<T*>(out->inq_row(pos.y + y)) + 4 * pos.x;
            if (!mask) {
                for (int x = 0; x < w; ++x) {
                    const T* p = s + 4 * x;
                    T* q = d + 4 * x;
                    q[0] = tb[p[0]];
                    q[1] = tg[p[1]];
                    q[2] = tr[p[2]];
                    q[3] = p[3];
                }
                continue;
            }
            const T* m = reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0 + y)) + mask_rect.x0;
            for (int x = 0; x < w; ++x) {
                const T* p = s + 4 * x;
                T* q = d + 4 * x;
                const uint32_t mv = m[x];
                if (copy_where_empty && mv == 0) {
                    q[0] = p[0];
                    q[1] = p[1];
                    q[2] = p[2];
                    q[3] = p[3];
                    continue;
                }
                q[0] = masked_blend<T>(tb[p[0]], p[0], mv);
                q[1] = masked_blend<T>(tg[p[1]], p[1], mv);
                q[2] = masked_blend<T>(tr[p[2]], p[2], mv);
                q[3] = p[3];
            }
        }
    } else if (layout == 1) {
        for (int y = 0; y < h; ++y) {
            const T* s = reinterpret_cast<const T*>(in->inq_row(rect.y0 + y)) + rect.x0;
            T* d = reinterpret_cast<T*>(out->inq_row(pos.y + y)) + pos.x;
            if (!mask) {
                const T* tg = t.grey;
                for (int x = 0; x < w; ++x)
                    d[x] = tg[s[x]];
                continue;
            }
            const T* tg = t.grey_masked;
            const T* m = reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0 + y)) + mask_rect.x0;
            for (int x = 0; x < w; ++x)
                d[x] = masked_blend<T>(tg[s[x]], s[x], m[x]);
        }
    }
}

} // namespace colour_loops
