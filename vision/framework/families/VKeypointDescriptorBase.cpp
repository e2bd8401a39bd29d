#include "vision/framework/families/VKeypointDescriptorBase.h"

namespace TavikVisionLib {

VString VKeypointDescriptorBase::inq_component_name() const { return VString("VKeypointDescriptorBase"); }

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
    static VFamilyMembers<VKeypointDescriptorBase> table(
        {"VKeypointDescriptorBRIEF", "VKeypointDescriptorFREAK", "VKeypointDescriptorORB", "VKeypointDescriptorSIFT"},
        {{"vkeypointdescriptorbrief", nullptr},
         {"vkeypointdescriptorfreak", nullptr},
         {"vkeypointdescriptororb", nullptr},
         {"vkeypointdescriptorsift", nullptr}});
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
