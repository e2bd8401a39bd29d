// VRegionDescriptorGradHist: the cell histogram kernel over a prepared
// region.
#include "vision/descriptors/region/VRegionDescriptorGradHist.h"

#include "vision/descriptors/kernels/VGradientFeatures.h"
#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

// The cell size and orientation count come from the base class. soft_bin is held as an int, and
// any non-zero value turns soft binning on.
VArray VRegionDescriptorGradHist::features(const VArray& prepared) const
{
    return grad_hist_features(prepared, bin_size, n_orients, soft_bin != 0, or_in_zero_pi);
}

void VRegionDescriptorGradHist::write_own_config(VXmlNode& node) const
{
    node.add_property("soft_bin", soft_bin);
    node.add_property("or_in_zero_pi", or_in_zero_pi);
}

// The base checks n_orients after this returns, so both settings stay as read even when that count
// is refused.
void VRegionDescriptorGradHist::read_own_config(const VXmlNode& node)
{
    node.inq_prop_val("soft_bin", soft_bin);
    node.inq_prop_val("or_in_zero_pi", or_in_zero_pi);
}

}  // namespace TavikVisionLib
