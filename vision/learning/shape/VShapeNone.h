#pragma once
// VShapeNone: the shape model without a prior. Fitting puts every point at
// its map's best position; missing points become (0, 0). It learns nothing
// and keeps nothing.

#include "vision/framework/families/VShapeBase.h"

namespace TavikVisionLib {

class VShapeNone : public VShapeBase {
public:
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    bool train(const VArray& data) override;
    VPoint2DVec predict_missing_points(const VPoint2DVec& shape) override;
    VPoint2DVec fit(const std::vector<VConfidenceMapBase*>& maps) override;
    using VShapeBase::fit;
    using VShapeBase::train;
};

}  // namespace TavikVisionLib
