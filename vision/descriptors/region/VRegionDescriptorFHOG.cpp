// VRegionDescriptorFHOG: the FHOG kernel over a prepared region.
#include "vision/descriptors/region/VRegionDescriptorFHOG.h"

#include "vision/descriptors/kernels/VGradientFeatures.h"
#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

// The threshold is kept and stored as a double and narrowed to float only here. The layer count
// reported for 9 orientations is 3 * 9 + 5 = 32.
VArray VRegionDescriptorFHOG::features(const VArray& prepared) const
{
    return fhog_features(prepared, bin_size, n_orients, float(clip_hog_threshold));
}

void VRegionDescriptorFHOG::write_own_config(VXmlNode& node) const
{
    node.add_property("clip_hog_threshold", clip_hog_threshold);
}

// The key must match the one in write_own_config.
void VRegionDescriptorFHOG::read_own_config(const VXmlNode& node)
{
    node.inq_prop_val("clip_hog_threshold", clip_hog_threshold);
}

}  // namespace TavikVisionLib
