#pragma once
// VTopoPatch: a pixel described by the raw grey values of the square patch
// of side 2 x patch_radius + 1 around it, row by row. Only pixels far enough
// from the border to hold a whole patch (the valid rectangle) have one.

#include "vision/framework/features/VTopoBase.h"
#include "vision/geometry/rect/VRect.h"

namespace TavikVisionLib {

class VTopoPatch : public VTopoBase {
public:
    using VTopoBase::inq_descriptor;

    VString inq_component_sub_type() const override { return VString("VTopoPatch"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // image: one or three layers. False (reported) when the image is not
    // wider and higher than two radii; the valid rectangle then stays.
    bool compute(const VArray& image) override;
    VArray inq_descriptor(int x, int y) const override;
    int inq_descriptor_length() const override;
    VRect inq_valid_rect() const override { return valid_rect; }

    unsigned int patch_radius = 5;

private:
    VArray grey;
    VRect valid_rect;
};

}  // namespace TavikVisionLib
