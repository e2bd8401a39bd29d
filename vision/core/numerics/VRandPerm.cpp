// Random permutations.
#include "vision/core/numerics/VRandPerm.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"

#include <utility>

namespace TavikVisionLib {

namespace {

// Fisher-Yates from the last position down; draw(i) is uniform on 0 .. i.
template <typename Draw>
VArray shuffled(unsigned int n, Draw draw)
{
    // The loop stops at position 1, since position 0 could only swap with itself. With n at 0 or 1
    // nothing is drawn, so the generator does not advance; otherwise exactly n - 1 values are
    // used.
    VArray order;
    order.zeros(1, int(n), 1);
    double* p = order.inq_data_ptr();
    for (int i = 0; i < int(n); ++i)
        p[i] = i;
    for (int i = int(n) - 1; i >= 1; --i)
        std::swap(p[i], p[draw(i)]);
    return order;
}

}  // namespace

VRandPerm::VRandPerm(unsigned int n) : order(shuffled(n, [](int i) { return VRandInt(0, i); })) {}

// VRandInt(0, i) is the raw value mod (i + 1).
VRandPerm::VRandPerm(unsigned int n, VRandGenerator& generator)
    : order(shuffled(n, [&generator](int i) { return generator.next_raw() % (i + 1); }))
{
}

int VRandPerm::inq(unsigned int i) const
{
    // A negative argument arrives as a huge unsigned value, so this one comparison rejects it too.
    if (i >= unsigned(order.inq_count())) {
        VError("VRandPerm::inq -- index out of range");
        return 0;
    }
    return int(order.inq(int(i)));
}

VArray VRandPerm::inq(unsigned int s, unsigned int f) const
{
    const unsigned int n = unsigned(order.inq_count());
    // Ruling out s > f keeps f - s + 1 below from wrapping; s = 2 and f = 4 give three entries.
    if (s > f || f >= n || s >= n) {
        VError("VRandPerm::inq(s,f) -- indices not valid\n");
        return VArray();
    }
    return VArray(order.inq_data_ptr(int(s)), 1, int(f - s + 1));
}

}  // namespace TavikVisionLib
