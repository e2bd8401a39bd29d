#pragma once
// VKeypointMatcher: pairs the keypoints of two images. Every keypoint of the
// first list goes to the keypoint of the second list whose descriptor is
// closest (least L1 distance) among those inside a rectangular window
// around its position, optionally mapped through a 2-D transform first.
// Partners need not be distinct. The window's half-widths are the
// matcher's two hyper-parameters.

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/geometry/point/VKeypoint.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <vector>

namespace TavikVisionLib {

class VTransform2DBase;

class VKeypointMatcher : public VPipelineComponentBase {
public:
    VKeypointMatcher() = default;

    int inq_no_opt_parameters() const override { return 2; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_name() const override;
    VString inq_component_sub_type() const override;
    // "VKeypointMatcher" with "x_tolerance" and "y_tolerance".
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // A missing attribute leaves its tolerance as it is.
    bool read_config_from_xml(const VXmlNode& node) override;

    void set_tolerances(double x, double y);
    double inq_x_tolerance() const { return x_tolerance; }
    double inq_y_tolerance() const { return y_tolerance; }

    // Matching with the identity.
    void match(const std::vector<VKeypointFeature>& first, const std::vector<VKeypointFeature>& second);
    // Each first keypoint's window is centred on its position mapped through
    // the transform: |dx| < x_tolerance and |dy| < y_tolerance. Keypoints
    // without a candidate are skipped; among equal scores the earliest
    // candidate wins. Candidates whose descriptor length differs from the
    // first keypoint's are not compared (reported once per call).
    void match(const std::vector<VKeypointFeature>& first, const std::vector<VKeypointFeature>& second,
               const VTransform2DBase& transform);

    // Minus the L1 distance of the two descriptors: 0 for equal ones.
    static double inq_similarity(const VKeypointFeature& a, const VKeypointFeature& b);

    VPoint2DVec inq_matched_first() const { return matched_first; }
    VPoint2DVec inq_matched_second() const { return matched_second; }

private:
    double x_tolerance = 50.0;
    double y_tolerance = 50.0;
    VPoint2DVec matched_first;
    VPoint2DVec matched_second;
};

}  // namespace TavikVisionLib
