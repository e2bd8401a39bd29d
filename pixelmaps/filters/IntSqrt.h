// int_sqrt: the integer square root of the pixel kernels (distances of brush
// discs, falloffs, gradient magnitudes). It avoids both a double square root
// and a division: an estimate of 1 / sqrt(n) from the float's bit pattern,
// one or two Newton steps in float, and one integer correction. The result is
// floor(sqrt(n)) for every non-negative int.
#pragma once

#include <cstdint>
#include <cstring>

inline int int_sqrt(int n)
{
    // A negative argument has no root; 0 keeps kernels from reading garbage
    // at the price of one comparison.
    if (n <= 0)
        return 0;
    const float f = static_cast<float>(n);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits = (0xBE6F0000u - bits) >> 1;
    float y;
    std::memcpy(&y, &bits, sizeof y);
    const float half_f = 0.5f * f;
    y = 1.5f * y - y * y * (y * half_f);
    // One step leaves the estimate too coarse from here on.
    if (n > 101123)
        y = 1.5f * y - y * y * (y * half_f);
    const int r = static_cast<int>(y * f + 0.5f);
    return static_cast<int64_t>(r) * r > n ? r - 1 : r;
}

// The same for 64-bit arguments, exact over the whole non-negative range:
// sums of squared 16-bit differences reach 2^33, beyond int_sqrt. A double
// estimate is within one of the root up to 2^64; one correction either way
// makes it exact.
inline int64_t int_sqrt64(int64_t n)
{
    if (n <= 0)
        return 0;
    if (n <= 2147483647)
        return int_sqrt(static_cast<int>(n));
    int64_t r = static_cast<int64_t>(__builtin_sqrt(static_cast<double>(n)));
    // 3037000499 is floor(sqrt(2^63 - 1)): larger roots would overflow the check.
    if (r > 3037000499)
        r = 3037000499;
    while (r * r > n)
        --r;
    while (r < 3037000499 && (r + 1) * (r + 1) <= n)
        ++r;
    return r;
}
