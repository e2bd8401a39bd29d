#pragma once
// VTopoRgbXy: a pixel described by its three colour values, optionally
// followed by its column and row.

#include "vision/framework/features/VTopoBase.h"

#include <vector>

namespace TavikVisionLib {

class VTopoRgbXy : public VTopoBase {
public:
    using VTopoBase::inq_descriptor;

    VTopoRgbXy() = default;
    // Computes the image at once, with the position when with_xy is set.
    VTopoRgbXy(const VArray& image, bool with_xy);

    VString inq_component_sub_type() const override { return VString("VTopoRgbXy"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // image: three layers. Runs without the position (and stores with_XY
    // false); the image-taking constructor chooses.
    bool compute(const VArray& image) override;
    bool compute(const VArray& image, bool with_xy);
    VArray inq_descriptor(int x, int y) const override;
    int inq_descriptor_length() const override { return with_XY ? 5 : 3; }

    // 3 (or 5) x (width x height): column x + y width holds pixel (x, y).
    VArray inq_features() const { return features; }
    // The feature columns of the given pixel indices y width + x.
    VArray inq_features(const VArray& indices) const { return features.inq_cols_by_index(indices); }

    bool with_XY = false;

private:
    VArray features;
};

}  // namespace TavikVisionLib
