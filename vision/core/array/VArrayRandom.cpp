// VArray random fillers: uniform, normal and the seeded recurrence.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"

namespace TavikVisionLib {

// Sizes an array and fills it with random values in storage order. The rand and randn members draw
// one value per element from VRand and VRandn, and the forms that return an array run them on a
// local one. The seeded form carries its own state through the loop instead.
bool VArray::rand(int rows, int cols, int layers)
{
    create_array(rows, cols, layers);
    for (int i = 0; i < count; ++i)
        data[i] = VRand();
    return true;
}

bool VArray::randn(int rows, int cols, int layers)
{
    create_array(rows, cols, layers);
    for (int i = 0; i < count; ++i)
        data[i] = VRandn();
    return true;
}

VArray VArray::rand_array(int n)
{
    VArray a;
    a.rand(n, n, 1);
    return a;
}

VArray VArray::rand_array(int rows, int cols, int layers)
{
    VArray a;
    a.rand(rows, cols, layers);
    return a;
}

VArray VArray::rand_array(const VArray& like)
{
    // The fillers take three sizes, so a shape with a fourth or fifth dimension cannot be
    // reproduced. Those slots are consulted just for an array that has elements.
    if (like.count != 0 && (like.sizes[3] > 1 || like.sizes[4] > 1)) {
        VError("VArray::rand_array -- the number of dimensions must be less than or equal to three\n");
        return VArray();
    }
    // Slot 0 holds the columns, hence the swapped order of the first two arguments.
    return rand_array(like.sizes[1], like.sizes[0], like.sizes[2]);
}

VArray VArray::randn_array(int n)
{
    VArray a;
    a.randn(n, n, 1);
    return a;
}

VArray VArray::randn_array(int rows, int cols, int layers)
{
    VArray a;
    a.randn(rows, cols, layers);
    return a;
}

VArray VArray::randn_array(const VArray& like)
{
    if (like.count != 0 && (like.sizes[3] > 1 || like.sizes[4] > 1)) {
        VError("VArray::randn_array -- the number of dimensions must be less than or equal to three\n");
        return VArray();
    }
    return randn_array(like.sizes[1], like.sizes[0], like.sizes[2]);
}

bool VArray::rand_seeded(int rows, int cols, double seed)
{
    // A linear congruential recurrence on doubles with the modulus 2 x 10^32,
    // independent of the shared generator.
    constexpr double modulus = 2e32;
    create_array(rows, cols, 1);
    // The seed goes through one step here and another before the first element is stored, so that
    // element comes from the second state.
    double s = VMod(seed * 214013.0 + 2531011.0, modulus);
    // One sequence runs through the buffer: 2 x 3 and 3 x 2 with the same seed hold the same six
    // values in storage order.
    for (int i = 0; i < count; ++i) {
        s = VMod(s * 214013.0 + 2531011.0, modulus);
        data[i] = s / modulus;
    }
    return true;
}

VArray VArray::rand_seeded_array(int rows, int cols, double seed)
{
    VArray a;
    a.rand_seeded(rows, cols, seed);
    return a;
}

}  // namespace TavikVisionLib
