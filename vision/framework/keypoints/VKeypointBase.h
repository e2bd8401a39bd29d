#pragma once
// VKeypointBase: the family of the components that find interest points in
// an image (FAST, GFTT, ORB, SIFT and random keypoints). The base offers the
// single grey layer the detectors work on, the keypoint positions alone
// (also of a part of the image), and creation by type text.

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/families/VFamilyMembers.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VKeypoint.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VRect;

class VKeypointBase : public VPipelineComponentBase {
public:
    VKeypointBase() = default;

    // Every detector states its own hyper-parameters and settings.
    int inq_no_opt_parameters() const override = 0;
    bool SetOptParameters() override = 0;
    bool define_opt_parameters() override = 0;
    VString inq_component_name() const override;

    // The detection.
    virtual std::vector<VKeypoint> inq_keypoints(const VArray& image) = 0;

    // The image to detect on: a one-layer image itself, a colour image
    // converted into this detector's grey member (valid until the next
    // conversion); null for arrays of more than three dimensions.
    const VArray* inq_grey_image(const VArray& image);

    // The positions of the keypoints, in the detector's order.
    VPoint2DVec inq_keypoint_positions(const VArray& image);
    // The detection on the part of the image inside the rectangle; positions
    // are shifted by the rectangle's top-left corner (not rotated back).
    VPoint2DVec inq_keypoint_positions(const VArray& image, const VRect& rect);

    // The grey member, for callers that keep the conversion.
    const VArray& inq_grey_member() const { return grey_image; }

    // A detector for one of the listed class names (exact, with case); any
    // other text, or a listed detector not built yet, gives the family's
    // report and null.
    static std::unique_ptr<VKeypointBase> new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();
    static VFamilyMembers<VKeypointBase>& members();
    // The component factory's creation for this family.
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

protected:
    VArray grey_image;  // the last grey conversion
};

}  // namespace TavikVisionLib
