#pragma once
// VTopoDaisy: dense DAISY descriptors for every pixel of an image: rings of
// orientation histograms of smoothed gradients around the pixel, computed
// once per image by the engine; a query copies one pixel's descriptor.

#include "vision/descriptors/dense/VDaisyEngine.h"
#include "vision/framework/features/VTopoBase.h"

#include <memory>

namespace TavikVisionLib {

class VTopoDaisy : public VTopoBase {
public:
    using VTopoBase::inq_descriptor;

    VTopoDaisy();
    // Computes the image at once with the default settings.
    explicit VTopoDaisy(const VArray& image);

    VString inq_component_sub_type() const override { return VString("VTopoDaisy"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // image: one or three layers.
    bool compute(const VArray& image) override;
    VArray inq_descriptor(int x, int y) const override;
    // (no_angles x no_radial + 1) x no_grad_hist.
    int inq_descriptor_length() const override { return (no_angles * no_radial + 1) * no_grad_hist; }
    VRect inq_valid_rect() const override;

    double initial_radius = 15.0;
    int no_radial = 3;
    int no_angles = 8;
    int no_grad_hist = 8;

private:
    VArray grey;
    std::unique_ptr<VDaisyEngine> engine;
};

}  // namespace TavikVisionLib
