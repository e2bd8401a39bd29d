// VTopoRgbXy: colour and position per pixel.
#include "vision/descriptors/dense/VTopoRgbXy.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

// Keeps the image as a matrix with one column per pixel, so that a query is a plain column lookup.
// compute flattens the three layers into three rows and, when asked, appends two rows of grid
// positions below them. It also overwrites with_XY, which inq_descriptor_length reads.
VTopoRgbXy::VTopoRgbXy(const VArray& image, bool with_xy) { compute(image, with_xy); }

VXmlNode VTopoRgbXy::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VTopoRgbXyConfig"));
    node.add_property("with_XY", with_XY);
    return node;
}

bool VTopoRgbXy::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("with_XY", with_XY);
    return true;
}

bool VTopoRgbXy::compute(const VArray& image) { return compute(image, false); }

bool VTopoRgbXy::compute(const VArray& image, bool with_xy)
{
    const int w = image.inq_no_cols(), h = image.inq_no_rows();
    valid_width = w;
    valid_height = h;
    with_XY = with_xy;
    // The layers lie one after another, row by row, so each becomes one row of the matrix: in an
    // image 4 wide, pixel (1, 2) is column 1 + 2 * 4 = 9.
    features = image.reshape(3, w * h, 1, 1, 1);
    // A single column or row has no spacing: its position is 0.
    if (with_xy && !features.inq_is_empty())
        features.concat_below(VArray::grid_xy_array(0.0, double(w - 1), 0.0, double(h - 1), w, h));
    return true;
}

VArray VTopoRgbXy::inq_descriptor(int x, int y) const
{
    const int w = int(valid_width);
    // x needs its own test: with width 4, (4, 0) would give column 4, which exists but belongs to
    // pixel (0, 1).
    if (features.inq_is_empty() || x < 0 || x >= w || y < 0 || y >= int(valid_height)) {
        VError("VTopoRgbXy::inq_descriptor -- x or y are outside the image\n");
        return VArray();
    }
    return features.inq_col(x + y * w);
}

}  // namespace TavikVisionLib
