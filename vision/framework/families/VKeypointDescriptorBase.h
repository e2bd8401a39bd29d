#pragma once
// VKeypointDescriptorBase: the family of the components that describe the
// keypoints found in an image (BRIEF, FREAK, ORB and SIFT descriptors). The
// base offers the grey image the members work on and creation by type text.

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/families/VFamilyMembers.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VKeypoint.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VKeypointBase;

class VKeypointDescriptorBase : public VPipelineComponentBase {
public:
    // Every member states its own hyper-parameters.
    int inq_no_opt_parameters() const override = 0;
    bool SetOptParameters() override = 0;
    bool define_opt_parameters() override = 0;
    VString inq_component_name() const override;

    // One descriptor per keypoint of the image. The detector that found the
    // keypoints may be given; members that need nothing of it ignore it.
    virtual std::vector<VKeypointFeature> inq_descriptors(const VArray& image, const std::vector<VKeypoint>& keypoints,
                                                          VKeypointBase* detector = nullptr) = 0;

    // The image as one grey layer: a one-layer image itself, a colour image
    // converted into this object's grey member (valid until the next
    // conversion); null for arrays of more than three dimensions.
    const VArray* inq_grey_image(const VArray& image);

    static std::unique_ptr<VKeypointDescriptorBase> new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();
    static VFamilyMembers<VKeypointDescriptorBase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

protected:
    VArray grey_image;  // the last grey conversion
};

}  // namespace TavikVisionLib
