#pragma once
// VShapeFactorClosest: a factor shape model whose analyser is local to the
// shape at hand: it keeps every aligned training shape and, before it
// explains a point set, re-trains the analyser (100 EM iterations) on the
// no_closest training shapes nearest to that point set once it is brought
// into the model frame. Objectives, starts and optimisation are those of
// VShapeFactor.
//
// The training shapes are kept in float records in the side file
// "<name>_FA_CL.bin" beside the parameters file; the analyser is not stored.

#include "vision/learning/shape/VShapeFactor.h"

namespace TavikVisionLib {

class VShapeFactorClosest : public VShapeFactor {
public:
    VShapeFactorClosest() = default;
    // Reads the aligned shapes from a float-record file.
    VShapeFactorClosest(const VString& data_file, int max_rand_starts, bool project_to_subspace_after,
                        bool constrain_to_subspace_flag, double shape_data_ratio, unsigned int no_closest);

    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    // False, after a report, when the side file cannot be read or the
    // factor count of the configuration is not from 1 to below the number
    // of coordinates of the shapes read.
    bool read_params_from_xml(const VXmlNode& node) override;

    bool train(const VArray& data) override;
    VPoint2DVec predict_missing_points(const VPoint2DVec& shape) override;
    // Empty, after a report, unless there is one map per point.
    VPoint2DVec fit(const VPoint2DVec& initial, const std::vector<VConfidenceMapBase*>& maps) override;
    VPoint2DVec fit(const std::vector<VConfidenceMapBase*>& maps) override;
    // Copies no_closest only.
    void copy_config(const VShapeBase& other) override;
    using VShapeBase::train;

    unsigned int inq_no_closest() const { return no_closest; }
    void set_no_closest(unsigned int n) { no_closest = n; }
    const VArray& inq_data() const { return data; }
    const VArray& inq_data_mean() const { return data_mean; }

private:
    bool read_data(const VString& file_name);
    void take_data(const VArray& shapes);
    // Re-trains the analyser on the shapes nearest to the maps' best
    // positions; false, after the report, for a wrong map count.
    bool train_on_closest_to_maps(const std::vector<VConfidenceMapBase*>& maps);

    unsigned int no_closest = 100;
    VArray data;
    VArray data_mean;
};

}  // namespace TavikVisionLib
