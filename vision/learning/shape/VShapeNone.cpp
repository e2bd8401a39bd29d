/*
 * Provides a shape model with no learnt state, so training and reading succeed without doing
 * anything and a fit needs no earlier call. The XML elements carry only their names.
 */
#include "vision/learning/shape/VShapeNone.h"

#include "vision/learning/shape/VShapeStarts.h"

namespace TavikVisionLib {

VString VShapeNone::inq_component_sub_type() const { return VString("VShapeNone"); }

VXmlNode VShapeNone::write_config_to_xml(VXmlDoc* destination) const
{
    return VXmlNode(destination, VString("VShapeNone"));
}

VXmlNode VShapeNone::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    return VXmlNode(destination, VString("VShapeNoneParams"));
}

bool VShapeNone::read_config_from_xml(const VXmlNode&) { return true; }

bool VShapeNone::read_params_from_xml(const VXmlNode&) { return true; }

bool VShapeNone::train(const VArray&) { return true; }

VPoint2DVec VShapeNone::predict_missing_points(const VPoint2DVec& shape)
{
    VPoint2DVec result(shape);
    // The flag decides, not the coordinates: a set point lying at (0, 0) counts as present and is
    // left alone.
    for (VPoint2D& p : result)
        if (!p.set_flag)
            p = VPoint2D(0.0, 0.0);
    return result;
}

VPoint2DVec VShapeNone::fit(const std::vector<VConfidenceMapBase*>& maps) { return VShapeBestPositions(maps); }

}  // namespace TavikVisionLib
