// The plain row loops of the selection visualiser's first six ways of
// showing a selection, shared by its kernel and the AVX2 rows' tests.
//
// A channel c under mask value m (both up to full) shows as the view value
// (the tint over two thirds of the channel, the picture against black or
// white, or the mask itself), mixed with the plain channel by the view's
// weight wo and the picture's wi out of 256.
#pragma once

#include "operations/selections/SelectionVisualiserOp.h"

#include <algorithm>
#include <cstring>

namespace selection_rows {

// The view value of one channel; tinted says whether this channel carries
// the tint.
template <int Type, class W>
inline W view_value(W c, W m, W full, bool tinted)
{
    if constexpr (Type <= VisualisationType::blue_overlay)
        return tinted ? std::min<W>(full, m / 3 + (2 * c) / 3) : (2 * c) / 3;
    else if constexpr (Type == VisualisationType::black_background)
        return (c * m) / full;
    else if constexpr (Type == VisualisationType::white_background)
        return (c * m) / full + full - m;
    else
        return m;
}

// One row of n pixels for one layout (256 x image code + mask code), the
// channel steps known at compile time, in W arithmetic. s, m and d point at
// the row's first pixel.
template <class T, int Type, int Layout, class W>
void show_row(const T* s, const T* m, T* d, int n, W wi, W wo, W full)
{
    constexpr int image_step = Layout >> 8 == 3 ? 4 : 1;
    constexpr int mask_step = (Layout & 255) == 3 ? 4 : 1;
    constexpr int out_step = Layout == 257 ? 1 : 4;
    // Which of blue, green, red carries the tint.
    constexpr int tint = Type == VisualisationType::red_overlay     ? 2
                         : Type == VisualisationType::green_overlay ? 1
                                                                    : 0;
    // A run of pixels is shown into a buffer of its own, which neither input
    // can overlap, so the loop takes many pixels at once; then it is copied
    // out.
    constexpr int run = 256;
    T shown[out_step * run];
    for (int start = 0; start < n; start += run) {
        const int len = std::min(run, n - start);
        for (int x = 0; x < len; ++x) {
            const T* sp = s + image_step * (start + x);
            T* dp = shown + out_step * x;
            const W mv = m[mask_step * (start + x)];
            if constexpr (out_step == 1) {
                const W c = sp[0];
                dp[0] = static_cast<T>((view_value<Type, W>(c, mv, full, tint == 0) * wo + c * wi) >> 8);
            } else {
                for (int k = 0; k < 3; ++k) {
                    const W c = sp[image_step == 4 ? k : 0];
                    dp[k] = static_cast<T>((view_value<Type, W>(c, mv, full, tint == k) * wo + c * wi) >> 8);
                }
                // The fourth channel of a four-channel output is always
                // written: the picture's own alpha, or opaque.
                dp[3] = image_step == 4 ? sp[3] : static_cast<T>(full);
            }
        }
        std::memcpy(d + out_step * start, shown, sizeof(T) * static_cast<size_t>(out_step * len));
    }
}

} // namespace selection_rows
