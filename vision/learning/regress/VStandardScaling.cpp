/*
 * Fits the mean and deviation that centre and scale training data, for matrix rows and for a plain
 * series, with both deviations passing through one guard.
 */
#include "vision/learning/regress/VStandardScaling.h"

#include "vision/core/array/VArray.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

double guarded(double deviation) { return deviation > 0.0 && std::isfinite(deviation) ? deviation : 1.0; }

}  // namespace

void VFitRowScaling(const VArray& data, VArray& means, VArray& scales)
{
    means = data.mean(1);
    means.reshape_to_column();
    scales = data.inq_std(1, means);
    scales.reshape_to_column();
    for (int i = 0; i < scales.inq_count(); ++i)
        scales.set(i, guarded(scales.inq(i)));
}

// Two passes, since the squares need the finished mean: 2, 4, 6 give mean 4 and scale about 1.63,
// while n of 0 gives 0 and 1.
void VFitSeriesScaling(const double* values, int n, double& mean, double& scale)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += values[i];
    mean = n > 0 ? sum / n : 0.0;
    double squares = 0.0;
    for (int i = 0; i < n; ++i)
        squares += (values[i] - mean) * (values[i] - mean);
    scale = guarded(n > 0 ? std::sqrt(squares / n) : 0.0);
}

}  // namespace TavikVisionLib
