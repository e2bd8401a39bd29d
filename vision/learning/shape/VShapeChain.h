#pragma once
// VShapeChain: a shape prior that links every point to the next by a
// four-dimensional Gaussian over the pair's aligned coordinates. A fit
// chooses one estimate of every point's map: the exact maximum of a chain of
// discrete variables (the maps' confidences as evidence, the links as
// transition tables weighted by shape_data_ratio), repeated as long as
// realigning the similarity to the chosen points raises the log probability.
// The links are kept in the side file "<name>_probs.bin".

#include "vision/framework/probability/VProbModelMVarGauss.h"
#include "vision/learning/shape/VShapeGraphBase.h"
#include "vision/segmentation/graphs/VDirModelDiscrete.h"

#include <vector>

namespace TavikVisionLib {

class VShapeChain : public VShapeGraphBase {
public:
    VString inq_component_sub_type() const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_params_from_xml(const VXmlNode& node) override;
    bool train(const VArray& data) override;
    using VShapeBase::train;

    // Per map, 1 x S: the log confidences of its S candidates.
    std::vector<VArray> build_unary_tables() const;
    // Per link, S(i+1) x S(i): log of the link's density of the two
    // candidates, normalised over point i's candidates and floored at the
    // smallest positive double, times shape_data_ratio.
    std::vector<VArray> build_pairwise_tables(const VTransform2DSim& similarity) const;

    const std::vector<VProbModelMVarGauss>& inq_edge_models() const { return edge_models; }

protected:
    bool covers(size_t no_maps) const override { return no_maps <= edge_models.size() + 1; }
    void solve(const VTransform2DSim& similarity, std::vector<int>& chosen, double& chosen_log_prob,
               double& independent_log_prob) override;

private:
    void build_model(const std::vector<VArray>& unary, const std::vector<VArray>& pairwise);
    // The model labels only the points with two or more candidates.
    VArray labelling_of(const std::vector<int>& states) const;

    VDirModelDiscrete model;
    std::vector<VProbModelMVarGauss> edge_models;
};

}  // namespace TavikVisionLib
