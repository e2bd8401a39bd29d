/*
 * Supplies what the keypoint descriptor classes share: a one-layer view of the input image and
 * creation by type text through a single table. The factory entry create_component leads to
 * new_instance, which asks that table.
 */
#include "vision/framework/families/VKeypointDescriptorBase.h"

#include "vision/descriptors/keypoints/VKeypointDescriptorBRIEF.h"
#include "vision/descriptors/keypoints/VKeypointDescriptorFREAK.h"
#include "vision/descriptors/keypoints/VKeypointDescriptorORB.h"
#include "vision/descriptors/keypoints/VKeypointDescriptorSIFT.h"

namespace TavikVisionLib {

namespace {

template <class T>
std::unique_ptr<VKeypointDescriptorBase> make()
{
    return std::make_unique<T>();
}

}  // namespace

VString VKeypointDescriptorBase::inq_component_name() const { return VString("VKeypointDescriptorBase"); }

// A one-layer image comes back as a pointer to the caller's own array, so it lasts no longer than
// that array. A colour image is converted into the member, so a second colour call on the same
// object changes what the first pointer shows.
const VArray* VKeypointDescriptorBase::inq_grey_image(const VArray& image)
{
    if (image.inq_no_dims() > 3)
        return nullptr;
    if (image.inq_no_layers() <= 1)
        return &image;
    grey_image = image.inq_rgb_to_gray();
    return &grey_image;
}

VFamilyMembers<VKeypointDescriptorBase>& VKeypointDescriptorBase::members()
{
    // Created on first use and then shared by all callers; each lower-case key pairs with one
    // listed text.
    static VFamilyMembers<VKeypointDescriptorBase> table(
        {"VKeypointDescriptorBRIEF", "VKeypointDescriptorFREAK", "VKeypointDescriptorORB", "VKeypointDescriptorSIFT"},
        {{"vkeypointdescriptorbrief", &make<VKeypointDescriptorBRIEF>},
         {"vkeypointdescriptorfreak", &make<VKeypointDescriptorFREAK>},
         {"vkeypointdescriptororb", &make<VKeypointDescriptorORB>},
         {"vkeypointdescriptorsift", &make<VKeypointDescriptorSIFT>}});
    return table;
}

std::unique_ptr<VKeypointDescriptorBase> VKeypointDescriptorBase::new_instance(const VString& type)
{
    return members().create(type, "VKeypointDescriptorBase:: new instance -- proposed type is not valid\n");
}

std::vector<VString> VKeypointDescriptorBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VPipelineComponentBase> VKeypointDescriptorBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
