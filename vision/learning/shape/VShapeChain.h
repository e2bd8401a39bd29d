#pragma once
// VShapeChain: a shape prior that links every point to the next by a
// four-dimensional Gaussian over the pair's aligned coordinates. Fitting
// picks one estimate of every point's map: the exact maximum of a chain of
// discrete variables (map confidences as evidence, the links as transition
// tables), repeated while realigning the similarity to the chosen points
// keeps raising the model's log probability.
//
// A map with fewer than two estimates is a fixed point (its only estimate,
// or its best position when it has none). The links are kept in the side
// file "<name>_probs.bin" beside the parameters file.

#include "vision/framework/families/VProcrustes.h"
#include "vision/framework/families/VShapeBase.h"
#include "vision/framework/probability/VProbModelMVarGauss.h"
#include "vision/segmentation/graphs/VDirModelDiscrete.h"

#include <vector>

namespace TavikVisionLib {

class VTransform2DSim;

class VShapeChain : public VShapeBase {
public:
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    bool train(const VArray& data) override;
    VPoint2DVec predict_missing_points(const VPoint2DVec& shape) override;
    // One point per map; empty, after a report, without maps or with a map
    // count other than the model's point count.
    VPoint2DVec fit(const std::vector<VConfidenceMapBase*>& maps) override;
    void copy_config(const VShapeBase& other) override;
    using VShapeBase::fit;
    using VShapeBase::train;

    // Per map, 1 x S: the log confidences of its S candidate positions.
    std::vector<VArray> build_unary_tables() const;
    // Per link, S(i+1) x S(i): log of the link's density of the two
    // candidates, normalised over point i's candidates and floored at the
    // smallest positive double, times shape_data_ratio.
    std::vector<VArray> build_pairwise_tables(const VTransform2DSim& similarity) const;

    const std::vector<VProbModelMVarGauss>& inq_edge_models() const { return edge_models; }
    const VPoint2DVec& inq_mean_shape() const { return mean_shape; }
    double inq_shape_data_ratio() const { return shape_data_ratio; }
    int inq_no_shape_fit_iterations() const { return no_shape_fit_iterations; }
    void set_shape_data_ratio(double r) { shape_data_ratio = r; }
    void set_no_shape_fit_iterations(int n) { no_shape_fit_iterations = n; }

private:
    // The candidate positions of map i: its estimates, or its best position
    // alone when it has none.
    std::vector<VPoint2D> candidates(size_t i) const;
    void build_model(const std::vector<VArray>& unary, const std::vector<VArray>& pairwise);
    // One state per point from the model's labelling of its free points.
    std::vector<int> states_of(const VArray& labelling) const;
    // The model's labelling of its free points from one state per point.
    VArray labelling_of(const std::vector<int>& states) const;

    VDirModelDiscrete model;
    std::vector<VProbModelMVarGauss> edge_models;
    VProcrustes procrustes;
    std::vector<VConfidenceMapBase*> maps;
    VPoint2DVec mean_shape;
    double shape_data_ratio = 1.0;
    int no_shape_fit_iterations = 3;
};

}  // namespace TavikVisionLib
