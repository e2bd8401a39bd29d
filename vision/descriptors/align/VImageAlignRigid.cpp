// VImageAlignRigid: configuration and the plain fit.
#include "vision/descriptors/align/VImageAlignRigid.h"

#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

// Keeps the base class's transform an identity of the type in transform_type until fit replaces
// it; construction, newly taken optimised parameters and a loaded configuration each pass through
// reset_to_identity_of_type, which drops an earlier fit.
VImageAlignRigid::VImageAlignRigid() : VImageAlignPoints(VTransform2DEuclidean) { reset_to_identity_of_type(); }

void VImageAlignRigid::reset_to_identity_of_type()
{
    transform.reset(VTransform2DBase::new_instance(transform_type));
}

bool VImageAlignRigid::define_opt_parameters()
{
    define_common_opt_parameters({"Euclidean", "Similarity", "Affine", "Projective"});
    return true;
}

bool VImageAlignRigid::SetOptParameters()
{
    if (!set_common_opt_parameters())
        return false;
    // Must follow the call above, since the new identity is built from transform_type; if that
    // call fails, the present transform stays.
    reset_to_identity_of_type();
    return true;
}

VXmlNode VImageAlignRigid::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("image_align_rigid_config"));
    write_common_config(node);
    return node;
}

bool VImageAlignRigid::read_config_from_xml(const VXmlNode& node)
{
    read_common_config(node);
    reset_to_identity_of_type();
    return true;
}

void VImageAlignRigid::compute(VPoint2DVec source_points, VPoint2DVec target_points)
{
    fit(source_points, target_points);
}

}  // namespace TavikVisionLib
