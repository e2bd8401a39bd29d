#pragma once
// VShapeGraphBase: the common part of the shape models that fit by choosing
// one estimate of every point's confidence map through a discrete graphical
// model (VShapeChain, VShapeTriangulate): the Procrustes frame and mean
// shape, the candidates of every map, the iterated fit that realigns the
// similarity to the chosen points while the model's log probability keeps
// rising, missing points from the mean shape, and the two settings with
// their configuration element (named after the class).
//
// A map with fewer than two estimates is a fixed point: its only estimate,
// or its best position when it has none.

#include "vision/framework/families/VProcrustes.h"
#include "vision/framework/families/VShapeBase.h"

#include <vector>

namespace TavikVisionLib {

class VTransform2DSim;

class VShapeGraphBase : public VShapeBase {
public:
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    VPoint2DVec predict_missing_points(const VPoint2DVec& shape) override;
    // One point per map; empty, after a report, without maps or with a map
    // count other than the model's point count.
    VPoint2DVec fit(const std::vector<VConfidenceMapBase*>& maps) override;
    // Takes the two settings from a model of the same class.
    void copy_config(const VShapeBase& other) override;
    using VShapeBase::fit;
    using VShapeBase::train;

    const VPoint2DVec& inq_mean_shape() const { return mean_shape; }
    double inq_shape_data_ratio() const { return shape_data_ratio; }
    int inq_no_shape_fit_iterations() const { return no_shape_fit_iterations; }
    void set_shape_data_ratio(double r) { shape_data_ratio = r; }
    void set_no_shape_fit_iterations(int n) { no_shape_fit_iterations = n; }

protected:
    // Sets the point count and the mean shape; the data aligned by the
    // trained Procrustes member (a single point stays as it is).
    VArray align_training_data(const VArray& data);
    // The candidate positions of map i.
    std::vector<VPoint2D> candidates(size_t i) const;
    // One candidate index per map from a labelling of the maps with two or
    // more candidates (the others keep their only one).
    std::vector<int> states_of(const VArray& labelling) const;
    // log of the confidence of every candidate of map i.
    VArray log_confidences(size_t i) const;
    // Whether the model covers this many maps.
    virtual bool covers(size_t no_maps) const = 0;
    // One fit iteration: builds the model for the similarity and gives the
    // chosen candidate of every map with the log probabilities of that
    // choice and of every map's most confident candidate.
    virtual void solve(const VTransform2DSim& similarity, std::vector<int>& chosen, double& chosen_log_prob,
                       double& independent_log_prob) = 0;
    // The parameters element: the mean shape and the side file name under
    // "src" (the parameters file name with "_probs.bin"); false when the
    // writer fails.
    VXmlNode write_params_element(VXmlDoc* destination, const VString& file_name,
                                  bool (*write_side)(const VShapeGraphBase&, const VString&)) const;
    // Reads the mean shape (and so the point count); the side file's name
    // into side, false when there is none.
    bool read_params_element(const VXmlNode& node, VString& side);

    VProcrustes procrustes;
    std::vector<VConfidenceMapBase*> maps;
    VPoint2DVec mean_shape;
    double shape_data_ratio = 1.0;
    int no_shape_fit_iterations = 3;
};

}  // namespace TavikVisionLib
