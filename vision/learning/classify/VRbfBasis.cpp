/*
 * Spreads the centres of a Gaussian basis bank and checks its size; a count must pass the check
 * first, since one centre would divide by zero.
 */
#include "vision/learning/classify/VRbfBasis.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

void VRbfCentres(unsigned count, double range, double* centres)
{
    // Count 5 and range 2 give -2, -1, 0, 1, 2.
    for (unsigned r = 0; r < count; ++r)
        centres[r] = r * (2.0 * range / (double(count) - 1.0)) - range;
}

bool VRbfCountAccepted(int count, const char* class_name, const char* method)
{
    if (count >= 2 && count <= max_rbf_count)
        return true;
    if (count < 2)
        VError("%s::%s -- n_rbf must be at least 2, not %d\n", class_name, method, count);
    else
        VError("%s::%s -- n_rbf must be at most %d, not %d\n", class_name, method, max_rbf_count, count);
    return false;
}

}  // namespace TavikVisionLib
