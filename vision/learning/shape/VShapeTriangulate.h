#pragma once
// VShapeTriangulate: a shape prior that links every point to its
// neighbours in the Delaunay triangulation of the mean shape, each link a
// four-dimensional Gaussian over the pair's aligned coordinates. A fit
// chooses one estimate of every point's map by loopy max-product on an
// undirected model whose costs are the negative log confidences and the
// negative log link densities (shape_data_ratio does not enter them),
// repeated as long as realigning the similarity raises the log probability.
// Gaussians are learnt for every ordered pair of points and kept in the side
// file "<name>_probs.bin" (N, then N rows of N).

#include "vision/framework/probability/VProbModelMVarGauss.h"
#include "vision/learning/shape/VShapeGraphBase.h"
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include <utility>
#include <vector>

namespace TavikVisionLib {

class VShapeTriangulate : public VShapeGraphBase {
public:
    VString inq_component_sub_type() const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_params_from_xml(const VXmlNode& node) override;
    bool train(const VArray& data) override;
    using VShapeBase::train;

    // S(i) x 1: minus the log confidences of map i's candidates.
    VArray build_unary_costs(size_t i) const;
    // S(b) x S(a): minus the log density of link [a][b] at every pair of
    // candidates moved by the similarity, the density floored at the
    // smallest positive double.
    VArray build_pairwise_costs(const VTransform2DSim& similarity, int a, int b) const;
    // The links of the mean shape's triangulation (corner edges left out),
    // in the mesh's edge order.
    std::vector<std::pair<int, int>> inq_mesh_links() const;

    const std::vector<std::vector<VProbModelMVarGauss>>& inq_edge_models() const { return edge_models; }
    const VUndirModelDiscrete& inq_model() const { return model; }

protected:
    bool covers(size_t no_maps) const override { return no_maps <= edge_models.size(); }
    void solve(const VTransform2DSim& similarity, std::vector<int>& chosen, double& chosen_log_prob,
               double& independent_log_prob) override;

private:
    void build_model(const VTransform2DSim& similarity);

    VUndirModelDiscrete model{2};
    std::vector<std::vector<VProbModelMVarGauss>> edge_models;
};

}  // namespace TavikVisionLib
