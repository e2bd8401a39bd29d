#pragma once
// VSegmentSLIC: SLIC superpixels seeded on a hexagonal grid. Each centre
// searches a window around the bounding box of its pixels of the previous
// pass; the label map is then cleaned: isolated pixels filled, connected
// components relabelled, and regions smaller than twice the squared grid
// step merged into their most similar neighbour.

#include "vision/segmentation/superpixels/VSegmentBase.h"

#include <cstdint>

namespace TavikVisionLib {

class VSegmentSLIC : public VSegmentBase {
public:
    VSegmentSLIC() = default;

    int inq_no_opt_parameters() const override { return 2; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;

    VString inq_component_sub_type() const override { return VString("VSegmentSLIC"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // The superpixels of a three-layer image (red, green, blue, 0-255).
    // Another layer count, or an image without pixels, is reported and gives
    // an empty segmentation.
    VSegmentation segment_image(const VArray& image) override;

    // The grid step: the side of a regular hexagon covering rows x cols /
    // superpixels pixels, at least 1.
    static int inq_grid_step(int rows, int cols, int superpixels);

    int no_superpixels = 350;
    double compactness = 0.01;
    int no_iterations = 5;
};

// The clustering engine over an interleaved raster of four floats per
// pixel. labels (rows x cols, row-major) receives the final labels 0 .. m-1
// and label_count m. The passes run on bands of rows (bands of them; 0 for
// bands of about 48 rows), on several threads for a large image; the
// result never depends on the threads, and with 8-bit values scaled to
// floats not on the bands either. A cancel point (VCancel.h) comes before
// each pass and before the clean-up; a cancelled call leaves labels without
// a result.
void slic_hex_segment(const float* pixels, int rows, int cols, size_t row_stride_bytes, int step,
                      double compactness, int32_t* labels, uint32_t* label_count, int iterations, int bands = 0);

}  // namespace TavikVisionLib
