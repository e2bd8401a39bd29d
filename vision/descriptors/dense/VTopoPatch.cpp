// VTopoPatch: raw grey patches around pixels.
#include "vision/descriptors/dense/VTopoPatch.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

// Describes a pixel by cutting a square out of a grey copy of the image. compute stores that copy
// and works out valid_rect from the patch_radius of the moment; inq_descriptor tests the pixel
// against this stored rectangle but cuts with the current patch_radius. After a change of radius,
// also through read_config_from_xml, compute must therefore run again before the next query.
VXmlNode VTopoPatch::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VTopoPatchConfig"));
    node.add_property("patch_radius", patch_radius);
    return node;
}

bool VTopoPatch::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("patch_radius", patch_radius);
    return true;
}

int VTopoPatch::inq_descriptor_length() const
{
    const int side = 2 * int(patch_radius) + 1;
    return side * side;
}

bool VTopoPatch::compute(const VArray& image)
{
    const int cols = image.inq_no_cols(), rows = image.inq_no_rows();
    valid_width = cols;
    valid_height = rows;
    grey = image.inq_rgb_to_gray();
    // A signed copy of the unsigned radius: with unsigned arithmetic, cols - 2 * r would wrap to a
    // huge number for a small image and pass the test below.
    const int64_t r = patch_radius;
    // With radius 5 an image 11 pixels wide leaves one valid column, and one 10 wide leaves none
    // and is refused.
    if (cols - 2 * r > 0 && rows - 2 * r > 0) {
        valid_rect.set_from_top_left(VPoint2D(double(r), double(r)), double(cols - 2 * r), double(rows - 2 * r), 0.0);
        return true;
    }
    VError("VTopoPatch::compute -- image too small for radius size\n");
    return false;
}

VArray VTopoPatch::inq_descriptor(int x, int y) const
{
    if (!valid_rect.inq_contains(VPoint2D(x, y))) {
        VError("VTopoPatch::inq_descriptor -- the descriptor cannot be computed as too close to edge of patch\n");
        return VArray();
    }
    const int r = int(patch_radius);
    VArray patch = grey.inq_sub_array(y - r, y + r, x - r, x + r);
    patch.reshape_to_column();
    return patch;
}

}  // namespace TavikVisionLib
