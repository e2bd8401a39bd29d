// Random permutations.
#include "vision/core/numerics/VRandPerm.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"

#include <utility>

namespace TavikVisionLib {

VRandPerm::VRandPerm(unsigned int n)
{
    order.zeros(1, int(n), 1);
    double* p = order.inq_data_ptr();
    for (int i = 0; i < int(n); ++i)
        p[i] = i;
    for (int i = int(n) - 1; i >= 1; --i)
        std::swap(p[i], p[VRandInt(0, i)]);
}

int VRandPerm::inq(unsigned int i) const
{
    if (i >= unsigned(order.inq_count())) {
        VError("VRandPerm::inq -- index out of range");
        return 0;
    }
    return int(order.inq(int(i)));
}

VArray VRandPerm::inq(unsigned int s, unsigned int f) const
{
    const unsigned int n = unsigned(order.inq_count());
    if (s > f || f >= n || s >= n) {
        VError("VRandPerm::inq(s,f) -- indices not valid\n");
        return VArray();
    }
    return VArray(order.inq_data_ptr(int(s)), 1, int(f - s + 1));
}

}  // namespace TavikVisionLib
