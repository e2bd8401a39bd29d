#pragma once
// The standard scaling that the regressors fit to their training data: per
// input dimension (row of a D x N data matrix) the mean and the population
// standard deviation, and for a target series its mean and population
// deviation. A deviation that is 0 or not finite becomes 1, so a constant
// dimension or constant targets are only centred, never divided by zero.

namespace TavikVisionLib {

class VArray;

// The means and scales of the rows of data, as D x 1 columns.
void VFitRowScaling(const VArray& data, VArray& means, VArray& scales);

// The mean and scale of the first n values.
void VFitSeriesScaling(const double* values, int n, double& mean, double& scale);

}  // namespace TavikVisionLib
