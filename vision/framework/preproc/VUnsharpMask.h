#pragma once
// VUnsharpMask: sharpening by unsharp masking with a low-contrast guard.
// Pixels whose difference from a Gaussian-blurred copy stays below the
// threshold keep their value; all others are pushed away from the blurred
// value by the amount. It works on every channel of the image, or on the
// luma alone of a YCrCb conversion of it.

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/core/array/VArray.h"

#include <opencv2/core.hpp>

namespace TavikVisionLib {

class VUnsharpMask : public VPipelineComponentBase {
public:
    VUnsharpMask() = default;

    VString inq_component_name() const override;
    VString inq_component_sub_type() const override;
    // "VUnsharpMask" with the four settings.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // The sharpened image: one or three layers, 0 to 255, of the input's
    // size (values are truncated into 8 bits first). With only_y_channel a
    // colour image is sharpened in the luma of its YCrCb conversion; a
    // one-layer image is its own luma.
    VArray apply(const VArray& image) const;
    // The sharpening of one 8-bit matrix of one or three channels.
    cv::Mat sharpen(const cv::Mat& image) const;

    double blur_sigma = 1.0;  // in pixels, both directions
    double threshold = 5.0;   // in 8-bit grey levels
    double amount = 1.0;
    bool only_y_channel = false;
};

}  // namespace TavikVisionLib
