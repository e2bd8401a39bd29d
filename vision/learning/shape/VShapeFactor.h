#pragma once
// VShapeFactor: a shape prior of a factor analyser over Procrustes-aligned
// shapes, so that plausible shapes lie near a low-dimensional subspace about
// the mean shape. Fitting optimises the image-to-model similarity T together
// with either the points themselves (cost -(lambda log p(T(p)) + sum_i
// log L_i(p_i))) or the factor coordinates h of the shape (cost
// -(lambda log p(z) + sum_i log L_i(T^-1(z_i))), z = phi h + mean), with
// analytic derivatives, from the predicted start and from two-point starts
// on pairs of the most confident maps; the cheapest result is kept.
// VShapePPCA trains the same model in closed form.
//
// The factor analyser is kept in the side file "<name>_FA.bin" beside the
// parameters file.

#include "vision/framework/families/VProcrustes.h"
#include "vision/framework/families/VShapeBase.h"
#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/geometry/transform/VTransform2DSim.h"
#include "vision/learning/shape/VProbModelFactorAnalyser.h"

#include <vector>

namespace TavikVisionLib {

class VShapeFactor : public VShapeBase, public VOptNonLin {
public:
    VShapeFactor() = default;

    int inq_no_opt_parameters() const override { return 1; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // Refuses more factors than 2n - 2 for n points.
    bool train(const VArray& data) override;
    VPoint2DVec predict_missing_points(const VPoint2DVec& shape) override;
    // One optimisation from the start; empty, after a report, for fewer
    // than two maps.
    VPoint2DVec fit(const VPoint2DVec& initial, const std::vector<VConfidenceMapBase*>& maps) override;
    VPoint2DVec fit(const std::vector<VConfidenceMapBase*>& maps) override;
    void copy_config(const VShapeBase& other) override;
    using VShapeBase::fit;
    using VShapeBase::train;

    double compute_cost() override;
    void compute_derivatives() override;

    // The analyser's mean read as points, all set.
    VPoint2DVec inq_mean_shape() const;
    const VProbModelFactorAnalyser& inq_factor_analyser() const { return factor_analyser; }
    const VTransform2DSim& inq_similarity() const { return similarity; }

    double inq_shape_data_ratio() const { return shape_data_ratio; }
    int inq_no_factor_analyser_iterations() const { return no_factor_analyser_iterations; }
    int inq_no_factors() const { return no_factors; }
    bool inq_constrain_to_subspace_flag() const { return constrain_to_subspace_flag; }
    int inq_max_rand_starts() const { return max_rand_starts; }
    bool inq_use_finite_differences() const { return use_finite_differences; }
    bool inq_project_to_subspace_after() const { return project_to_subspace_after; }
    void set_shape_data_ratio(double v) { shape_data_ratio = v; }
    void set_no_factor_analyser_iterations(int v) { no_factor_analyser_iterations = v; }
    void set_no_factors(int v) { no_factors = v; }
    void set_constrain_to_subspace_flag(bool v) { constrain_to_subspace_flag = v; }
    void set_max_rand_starts(int v) { max_rand_starts = v; }
    void set_use_finite_differences(bool v) { use_finite_differences = v; }
    void set_project_to_subspace_after(bool v) { project_to_subspace_after = v; }

protected:
    // Empty data is refused silently, too many factors with the message;
    // otherwise the point count is set and the Procrustes-aligned data
    // returned through aligned.
    bool prepare_training(const VArray& data, const char* too_many_factors, VArray& aligned);
    // The similarity member from the set points of the shape to the mean.
    void align_similarity(const VPoint2DVec& shape);
    // Clears the handles and sets the fit's optimiser settings.
    void reset_fit_optimiser();
    // One optimisation from a start; cost (when given) receives the final
    // objective.
    VPoint2DVec optimise_free_points(const VPoint2DVec& start_shape, double* cost);
    VPoint2DVec optimise_subspace(const VPoint2DVec& start_shape, double* cost);
    void supply_free_point_derivatives();
    void supply_subspace_derivatives();

    VProbModelFactorAnalyser factor_analyser;
    VProcrustes procrustes;
    std::vector<VConfidenceMapBase*> maps;
    VTransform2DSim similarity;
    double shape_data_ratio = 1.0;
    int no_factor_analyser_iterations = 10;
    int no_factors = 3;
    bool constrain_to_subspace_flag = false;
    int max_rand_starts = 10;
    bool use_finite_differences = false;
    bool project_to_subspace_after = false;
};

}  // namespace TavikVisionLib
