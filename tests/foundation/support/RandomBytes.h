#pragma once
// Bytes that do not compress: the same for a seed on every run.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace test_bytes {

inline std::vector<uint8_t> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}

} // namespace test_bytes
