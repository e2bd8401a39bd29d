#pragma once
// VTopoSIFT: dense SIFT-like features. compute takes the Sobel gradients of
// the grey image once (magnitude and an orientation bin per pixel, the
// outermost ring left at 0); a query at (x, y) sums the magnitudes of a
// window of no_sub_blocks x no_sub_blocks squares of no_pixels_per_sub_block
// pixels, starting half a window up and left of the pixel, into one
// orientation histogram per square, and normalises the result (unit length,
// clamped at 0.2, unit length again). A square that starts left of or above
// the image is left out; one that runs past the right or bottom edge is cut.

#include "vision/framework/features/VTopoBase.h"

#include "vision/core/image/VImage.h"

namespace TavikVisionLib {

class VTopoSIFT : public VTopoBase {
public:
    using VTopoBase::inq_descriptor;

    VTopoSIFT() { update_derived(); }

    VString inq_component_sub_type() const override { return VString("VTopoSIFT"); }
    // "VRegionDescriptionSIFTParams" with no_pixels_per_sub_block,
    // no_orientations and no_sub_blocks.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // image: rows x cols x 3 (RGB) or one grey layer; true.
    bool compute(const VArray& image) override;
    VArray inq_descriptor(int x, int y) const override { return inq_descriptor(x, y, true); }
    // The histogram of the window of (x, y), normalised when asked; empty
    // after a report outside the last computed image.
    VArray inq_descriptor(int x, int y, bool normalise) const;
    int inq_descriptor_length() const override { return descriptor_length; }
    // descriptor-length x (width x height): column x + y width holds the
    // descriptor of pixel (x, y).
    VArray inq_dense_descriptors() const;

    // 0 pixels per sub-block, 1 sub-blocks, 2 orientations; -1 for any
    // other index. set_parameter sets nothing and answers false for another
    // index, and for an orientation count below 1 (after a report).
    int inq_parameter(int index) const;
    bool set_parameter(int index, int value);
    int inq_half_window() const { return half_window; }
    const VArray& inq_magnitudes() const { return magnitudes; }
    const VImage& inq_orientation_bins() const { return orientation_bins; }

private:
    void update_derived();
    // The unnormalised histogram of (x, y) into d (descriptor_length values,
    // zeroed here).
    void accumulate(int x, int y, double* d) const;

    int no_pixels_per_sub_block = 4;
    int no_sub_blocks = 4;
    int no_orientations = 8;
    int half_window = 8;
    int descriptor_length = 128;
    int image_width = 0;
    int image_height = 0;
    VArray magnitudes;        // rows x cols
    VImage orientation_bins;  // rows x cols x 1
};

}  // namespace TavikVisionLib
