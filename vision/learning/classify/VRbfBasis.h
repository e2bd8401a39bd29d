#pragma once
// The bank of Gaussian basis functions that the boosted RBF-projection
// learners (classifier and regressor) pass each stage's projection through:
// count centres spread evenly over [-range, range] and one common width,
//   phi_r(u) = exp(-(u - c_r)^2 / (2 width^2)),
// a stage's output being sum_r w_r phi_r(u). The centre formula divides by
// count - 1, so a count below 2 is refused wherever it is set.

#include <cmath>

namespace TavikVisionLib {

// c_r = r (2 range / (count - 1)) - range for r = 0 .. count - 1.
void VRbfCentres(unsigned count, double range, double* centres);

// The most basis functions a learner takes: every stage keeps one weight
// per function (models use about ten), so a count from a document beyond
// this is damage, not a model.
constexpr int max_rbf_count = 4096;

// False after "<class_name>::<method> -- n_rbf must be at least 2, not
// <count>" when count is below 2, or "... must be at most 4096, not
// <count>" when above max_rbf_count.
bool VRbfCountAccepted(int count, const char* class_name, const char* method);

// sum_r weights[r] phi_r(u) over the count centres.
inline double VRbfOutput(const double* weights, const double* centres, unsigned count, double width, double u)
{
    const double k = -0.5 / (width * width);
    double out = 0.0;
    for (unsigned r = 0; r < count; ++r) {
        const double t = u - centres[r];
        out += weights[r] * std::exp(k * t * t);
    }
    return out;
}

}  // namespace TavikVisionLib
