#pragma once
// VRandPerm: a random permutation of 0 .. n - 1, drawn once at construction
// (Fisher-Yates from the last position down, on the library's generator, so
// seeding the generator repeats it, or on a stream of the caller's own).

#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"

namespace TavikVisionLib {

class VRandPerm {
public:
    VRandPerm() = default;
    explicit VRandPerm(unsigned int n);
    // The same draws taken from the given stream; the library's generator
    // is left alone.
    VRandPerm(unsigned int n, VRandGenerator& generator);

    // Entry i; reported and 0 when i is not below n.
    int inq(unsigned int i) const;
    // Entries s to f as a row; reported and empty unless s <= f < n.
    VArray inq(unsigned int s, unsigned int f) const;
    VArray inq_array() const { return order; }

private:
    VArray order;  // 1 x n
};

}  // namespace TavikVisionLib
