#pragma once
// VTopoFilterBank: the texton filter bank. Every pixel of a colour image gets
// 17 texture responses: L*a*b* smoothed at sigma 1, 2 and 4 (rows 0-8), the
// Laplacian of the lightness smoothed at sigma 1, 2, 4 and 8 (rows 9-12) and
// the x and y derivatives of the lightness smoothed at sigma 2 and 4 (rows
// 13-16). compute filters the whole image once; inq_descriptor then copies
// one pixel's column.

#include "vision/framework/features/VTopoBase.h"

namespace TavikVisionLib {

class VTopoFilterBank : public VTopoBase {
public:
    using VTopoBase::inq_descriptor;

    VString inq_component_sub_type() const override { return VString("VTopoFilterBank"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // image: rows x cols x 3, red, green, blue 0-255. An image with fewer than
    // two rows or columns is reported and leaves no features (false).
    bool compute(const VArray& image) override;
    VArray inq_descriptor(int x, int y) const override;
    int inq_descriptor_length() const override { return descriptor_length; }
    // 17 x (width x height): column x + y width holds pixel (x, y).
    VArray inq_descriptor_full() const;
    // Frees the features (136 bytes a pixel); the descriptors then report as
    // before compute.
    void release_features();

private:
    int descriptor_length = 17;
    int image_width = 0;
    int image_height = 0;
    VArray features;
};

}  // namespace TavikVisionLib
