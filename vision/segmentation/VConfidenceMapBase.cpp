/*
 * Answers questions about a confidence map through its list of Gaussian estimates, whose means
 * serve as positions. Confidence is read from the map at such a position, not from the Gaussian
 * itself. Index errors are reported and answered with a default value, so callers get no
 * exception.
 */
#include "vision/segmentation/VConfidenceMapBase.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

namespace {

// The confidence given for an estimate that does not exist.
constexpr double missing_confidence = 1e-20;

}  // namespace

int VConfidenceMapBase::update(int value)
{
    return update(value, VTransform2DSim(0.0, 1.0, 0.0, 0.0));
}

VRect VConfidenceMapBase::inq_transformed_region() const
{
    return transform.apply(region);
}

VProbModelMVarGauss VConfidenceMapBase::inq_estimate_model(int index) const
{
    // The cast turns a negative index into a very large number, so one comparison rejects both
    // ends.
    if (unsigned(index) >= estimates.size()) {
        VError("VConfidenceMapBase::inq_estimate -- index out of range\n");
        return VProbModelMVarGauss();
    }
    return estimates[size_t(index)];
}

double VConfidenceMapBase::inq_estimate(int index) const
{
    if (unsigned(index) >= estimates.size()) {
        VError("VConfidenceMapBase::inq_estimate -- index out of range\n");
        // The fallback is tiny but not zero, so a comparison with zero does not reveal a bad
        // index.
        return missing_confidence;
    }
    return inq_confidence(VPoint2D(estimates[size_t(index)].inq_mean()), 0);
}

VPoint2D VConfidenceMapBase::inq_estimate_position(int index) const
{
    if (unsigned(index) >= estimates.size()) {
        VError("VConfidenceMapBase::inq_estimate_position -- index out of range\n");
        return VPoint2D();
    }
    return VPoint2D(estimates[size_t(index)].inq_mean());
}

double VConfidenceMapBase::inq_best_confidence() const
{
    return inq_confidence(inq_best_position(), 0);
}

VPoint2D VConfidenceMapBase::inq_closest_estimate_position(const VPoint2D& point) const
{
    // Squared distances give the same order as distances. The first of equally close estimates
    // wins; with an empty list index 0 is still asked for, which reports the error and gives a
    // default point.
    double best = 1e100;
    int chosen = 0;
    for (size_t i = 0; i < estimates.size(); ++i) {
        const double d = VPoint2D(estimates[i].inq_mean()).inq_squared_dist(point);
        if (d < best) {
            best = d;
            chosen = int(i);
        }
    }
    return inq_estimate_position(chosen);
}

void VConfidenceMapBase::set_estimate_spread(double sigma)
{
    // A copy: add_model may append to the list being rebuilt.
    const std::vector<VProbModelMVarGauss> previous = estimates;
    reset_models();
    VArray covariance = VArray::zeros_array(2, 2, 1);
    // The diagonal holds variances, so a sigma of 3 is stored as 9; the zeros beside it make the
    // spread equal in all directions. Each estimate keeps its mean and loses its former
    // covariance.
    covariance.set(0, 0, sigma * sigma);
    covariance.set(1, 1, sigma * sigma);
    for (const VProbModelMVarGauss& estimate : previous)
        add_model(VProbModelMVarGauss(estimate.inq_mean(), covariance));
}

}  // namespace TavikVisionLib
