/*
 * Turns an image into superpixels by packing its pixels into 24-bit colours, running SeedsEngine
 * on them and wrapping the engine's labels in a VSegmentation. An unusable image gives an empty
 * result, and an image or settings that leave no room for a top-level block give a single segment,
 * so the engine only sees sizes it can divide. The two XML methods carry the four settings under
 * matching names.
 */
#include "vision/segmentation/superpixels/VSegmentSEEDS.h"

#include "vision/segmentation/superpixels/SeedsEngine.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/core/diagnostics/VError.h"

#include <cstdint>
#include <vector>

namespace TavikVisionLib {

namespace {

// One byte of the packed colour; NaN counts as 0.
inline uint32_t to_byte(double v)
{
    // The range is tested before the cast because converting a double outside uint32_t is
    // undefined. Fractions are cut, so 254.9 gives 254.
    return v >= 255.0 ? 255u : (v > 0.0 ? uint32_t(v) : 0u);
}

}  // namespace

VSegmentation VSegmentSEEDS::segment_image(const VArray& image)
{
    if (image.inq_is_empty() || !image.inq_is_image()) {
        VError("VSegmentSEEDS::segment_image -- the input image is not the correct format\n");
        return VSegmentation();
    }
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    // Every level needs at least one block: the top-level block must fit.
    const bool positive = histogram_bins > 0 && seed_width > 0 && seed_height > 0 && no_levels > 0;
    const int64_t scale = positive && no_levels <= 31 ? int64_t(1) << (no_levels - 1) : 0;
    // With the defaults, 4 levels give a scale of 8 and a top-level block of 32 by 24 pixels. The
    // products are 64-bit, so large settings cannot overflow and pass the test.
    if (scale == 0 || int64_t(seed_width) * scale > cols || int64_t(seed_height) * scale > rows) {
        VError("VSegmentSEEDS::segment_image -- the image is smaller than the top-level block or the settings are "
               "not positive; one segment covers the image\n");
        return VSegmentation(VArrayInt(rows, cols));
    }
    const size_t n = size_t(rows) * size_t(cols);
    std::vector<uint32_t> packed(n);
    const double* layer0 = image.inq_data_ptr();
    // Layers lie one after another with n values each, so one offset p reads the same pixel in all
    // three.
    if (image.inq_no_layers() == 3) {
        const double* layer1 = layer0 + n;
        const double* layer2 = layer1 + n;
        for (size_t p = 0; p < n; ++p)
            packed[p] = to_byte(layer0[p]) << 16 | to_byte(layer1[p]) << 8 | to_byte(layer2[p]);
    } else {
        for (size_t p = 0; p < n; ++p) {
            const uint32_t v = to_byte(layer0[p]);
            packed[p] = v << 16 | v << 8 | v;
        }
    }
    // The engine takes width before height, the reverse of VArrayInt.
    SeedsEngine engine(cols, rows, 3, histogram_bins, 0);
    engine.setup(packed.data(), seed_width, seed_height, no_levels);
    engine.run();
    VArrayInt labels(rows, cols);
    std::copy(engine.inq_labels(), engine.inq_labels() + n, labels.inq_data_ptr());
    return VSegmentation(std::move(labels));
}

VXmlNode VSegmentSEEDS::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VSegmentSEEDS"));
    node.add_property("histogram_bins", histogram_bins);
    node.add_property("seed_height", seed_height);
    node.add_property("seed_width", seed_width);
    node.add_property("no_levels", no_levels);
    return node;
}

bool VSegmentSEEDS::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("histogram_bins", histogram_bins);
    node.inq_prop_val("seed_height", seed_height);
    node.inq_prop_val("seed_width", seed_width);
    node.inq_prop_val("no_levels", no_levels);
    return true;
}

}  // namespace TavikVisionLib
