// A plain per-pixel model of the merge blends, written from the formulas
// one mode at a time in 64-bit integers, sharing nothing with the kernels:
// the sweeps compare the kernels against it.
#pragma once

#include <array>
#include <cstdint>

struct RefSetup {
    int top = 255; // 255 or 65535
    int mode = 0;
    int layout = 771;
    int masks = 0;
    int64_t w0 = 0;
    int64_t w1 = 256;
    int post = 0;
};

// The weights of an opacity, truncated from the double products.
void ref_weights(float opacity, int64_t& w0, int64_t& w1);

// a and b: channels 0..2 of the background and second pixel (a grey input
// repeats its value). Returns false when the pixel is not written; else
// out holds channels 0..2 (channel 0 alone matters for a grey output).
bool ref_blend(const RefSetup& s, const std::array<int64_t, 3>& a, const std::array<int64_t, 3>& b, int64_t m1,
               int64_t m2, std::array<int64_t, 3>& out);
