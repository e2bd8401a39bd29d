#pragma once
// VSegmentBase: the family of superpixel segmenters, components that cut an
// image into a VSegmentation. Members are configured and saved as XML and
// made by class name through new_instance, which the component factory calls
// for elements whose component_name is "VSegmentBase".

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/families/VFamilyMembers.h"
#include "vision/segmentation/VSegmentation.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VSegmentBase : public VPipelineComponentBase {
public:
    VSegmentBase() = default;

    // "VSegmentBase" for every member.
    VString inq_component_name() const override;

    // The superpixels of the image; what a member needs of the image (its
    // layers, its value range) the member states.
    virtual VSegmentation segment_image(const VArray& image) = 0;

    // "VSegmentSLIC", "VSegmentSEEDS", "VSegmentFH", in this order.
    static std::vector<VString> inq_sub_types();
    // A new member for an exact class name of the list; any other text is
    // reported and gives null.
    static std::unique_ptr<VSegmentBase> new_instance(const VString& type);
    static VFamilyMembers<VSegmentBase>& members();
    // The component factory's creation for this family.
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);
};

}  // namespace TavikVisionLib
