// VTopoSIFT2Scale: patches of the stored image described by the two-scale
// region descriptor.
#include "vision/descriptors/dense/VTopoSIFT2Scale.h"

#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

namespace TavikVisionLib {

// Leaves all work to the query: compute just stores the image, and inq_descriptor cuts a patch and
// passes it to the region descriptor. The patch size is asked of that descriptor each time, so a
// changed configuration acts without a new compute. A const query still changes the descriptor, so
// threads must not share one object without locking.
VXmlNode VTopoSIFT2Scale::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VTopoSIFT2Scale"));
    node.add_child(descriptor.write_config_to_xml(destination));
    return node;
}

bool VTopoSIFT2Scale::read_config_from_xml(const VXmlNode& node)
{
    return descriptor.read_config_from_xml(node.inq_first_child());
}

bool VTopoSIFT2Scale::compute(const VArray& source)
{
    image = source;
    return true;
}

VArray VTopoSIFT2Scale::inq_descriptor(int x, int y) const
{
    const VRect rect(VPoint2D(x, y), descriptor.inq_input_width(), descriptor.inq_input_height(), 0.0);
    return descriptor.compute(image.inq_data_in_rect(rect));
}

}  // namespace TavikVisionLib
