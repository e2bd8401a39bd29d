// Exact integer division by a divisor fixed over many pixels, in a form the
// row loops vectorise.
#pragma once

#include <cstdint>

// floor(n / d) for every n below 2^31 by one multiplication and a shift
// (Granlund and Montgomery), for the blur kernels whose weighted sums stay
// below 2^31 and whose divisions would otherwise be the pixel loops' main
// cost. With 2^(l-1) < d <= 2^l the multiplier floor(2^(31+l) / d) + 1 is below
// 2^32, so the product is one of 32 x 32 bits, which the row loops
// vectorise.
struct ExactDivider {
    explicit ExactDivider(uint32_t d = 1)
    {
        int l = 0;
        while ((uint64_t(1) << l) < d)
            ++l;
        shift = 31 + l;
        multiplier = static_cast<uint32_t>(((uint64_t(1) << shift) / d) + 1);
    }
    uint32_t operator()(uint32_t n) const { return static_cast<uint32_t>((uint64_t(n) * multiplier) >> shift); }

    uint32_t multiplier;
    int shift;
};
