#pragma once
// VConfidenceMapBase: the interface of a confidence map for one point of a
// shape, how likely each image position is to hold the point, summarised as
// a list of candidate estimates: two-dimensional Gaussians whose means
// (2 x 1 columns, x then y) are the candidate positions. The shape models
// read the best position, confidences and probabilities at positions, and
// the estimates, which become the states of their graphical models.
//
// Derived maps supply the virtual operations; add_model must not lengthen
// the list while set_estimate_spread rebuilds it (it walks a copy anyway).

#include "vision/framework/probability/VProbModelMVarGauss.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <vector>

namespace TavikVisionLib {

class VConfidenceMapBase {
public:
    VConfidenceMapBase() = default;
    virtual ~VConfidenceMapBase() = default;

    virtual int update(int value, const VTransform2DSim& similarity) = 0;
    virtual VPoint2D inq_best_position() const = 0;
    // flag is 0 in every call of the shape models.
    virtual double inq_confidence(const VPoint2D& position, int flag) const = 0;
    virtual double inq_probability(const VPoint2D& position) const = 0;
    virtual void reset_models() = 0;
    virtual void add_model(const VProbModelMVarGauss& model) = 0;

    // update with the identity transform (derived maps that override the
    // other form bring this one back with a using-declaration).
    int update(int value);
    // The region mapped through the transform.
    VRect inq_transformed_region() const;
    int inq_no_estimates() const { return int(estimates.size()); }
    // A copy of one estimate; an empty Gaussian after a report for an index
    // out of range.
    VProbModelMVarGauss inq_estimate_model(int index) const;
    // The confidence at the estimate's mean; 1e-20 after a report for an
    // index out of range.
    double inq_estimate(int index) const;
    // The estimate's mean; an unset zero point after a report for an index
    // out of range.
    VPoint2D inq_estimate_position(int index) const;
    double inq_best_confidence() const;
    // The mean of the nearest estimate, the first of equally near ones.
    VPoint2D inq_closest_estimate_position(const VPoint2D& point) const;
    // Resets the models and hands every estimate's mean back with the
    // covariance sigma^2 I, in estimate order.
    void set_estimate_spread(double sigma);

protected:
    std::vector<VProbModelMVarGauss> estimates;
    VRect region;
    VTransform2DSim transform;
};

}  // namespace TavikVisionLib
