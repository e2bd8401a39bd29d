#pragma once
// VShapeIndependent: a shape prior of one independent Gaussian per
// coordinate of the Procrustes-aligned shape. Fitting optimises the points
// and the image-to-model similarity against the maps (numerical
// derivatives) from the predicted start and from one two-point start per
// pair of maps, and keeps the cheapest result.
//
// Cost: -sum_i [log L_i(p_i) + shape_data_ratio (log N(T(p_i).x) +
// log N(T(p_i).y))], L_i the probability of map i.

#include "vision/framework/families/VProcrustes.h"
#include "vision/framework/families/VShapeBase.h"
#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/framework/probability/VProbModelGauss.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <vector>

namespace TavikVisionLib {

class VShapeIndependent : public VShapeBase, public VOptNonLin {
public:
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    bool train(const VArray& data) override;
    VPoint2DVec predict_missing_points(const VPoint2DVec& shape) override;
    // Empty, after a report, for fewer than two maps.
    VPoint2DVec fit(const std::vector<VConfidenceMapBase*>& maps) override;
    void copy_config(const VShapeBase& other) override;
    using VShapeBase::fit;
    using VShapeBase::train;

    double compute_cost() override;

    // The Gaussians' means as points.
    VPoint2DVec inq_mean_shape() const;
    const std::vector<VProbModelGauss>& inq_prob_dists() const { return prob_dists; }
    const VTransform2DSim& inq_similarity() const { return similarity; }
    double inq_shape_data_ratio() const { return shape_data_ratio; }
    void set_shape_data_ratio(double r) { shape_data_ratio = r; }

private:
    std::vector<VProbModelGauss> prob_dists;
    VProcrustes procrustes;
    std::vector<VConfidenceMapBase*> maps;
    VTransform2DSim similarity;
    double shape_data_ratio = 1.0;
};

}  // namespace TavikVisionLib
