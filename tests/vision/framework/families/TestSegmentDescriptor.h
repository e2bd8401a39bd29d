/*
 * Reduces the pixels labelled 1 in a mask to four numbers that a test can check by hand. The image
 * is handed over first through precompute, which stores its size and first layer; descriptors for
 * any number of masks can then be taken from it.
 */
#pragma once
// A small segment descriptor for the tests and benchmarks: the pixel count
// of the region, the mean of the image's first layer over it, and the mean
// row and column of its pixels.
#include "vision/framework/families/VSegmentDescriptorBase.h"
#include "vision/framework/xml/VXmlNode.h"

class TestSegmentDescriptor : public TavikVisionLib::VSegmentDescriptorBase {
public:
    // Matches the four values that are set at the end of the descriptor calculation.
    TestSegmentDescriptor() { descriptor_length = 4; }

    TavikVisionLib::VString inq_component_sub_type() const override { return "TestSegmentDescriptor"; }
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        TavikVisionLib::VXmlNode node(destination, "segment_config");
        node.add_property("grid_step_size", grid_step_size);
        return node;
    }
    bool read_config_from_xml(const TavikVisionLib::VXmlNode& node) override
    {
        return node.inq_prop_val("grid_step_size", grid_step_size);
    }

    void precompute(const TavikVisionLib::VArray& image) override
    {
        set_image_size(image);
        grey = image.inq_layer(0);
    }

    TavikVisionLib::VArray inq_descriptor_binary_mask(const TavikVisionLib::VSegmentation& mask) const override
    {
        // An unsuitable mask gives an empty array, so callers should check before indexing.
        if (!is_valid_mask(mask))
            return TavikVisionLib::VArray();
        const int* labels = mask.inq_segment_map().inq_data_ptr();
        double count = 0.0, sum = 0.0, rows = 0.0, cols = 0.0;
        for (int r = 0; r < image_height; ++r) {
            const double* values = grey.inq_data_ptr(r, 0);
            // Labels lie row after row, image_width to a row, so the mask has to match the image's
            // size.
            const int* row = labels + size_t(r) * size_t(image_width);
            for (int c = 0; c < image_width; ++c)
                if (row[c] == 1) {
                    count += 1.0;
                    sum += values[c];
                    rows += r;
                    cols += c;
                }
        }
        TavikVisionLib::VArray d(4, 1);
        // Pixels (2, 3) and (2, 5) with values 10 and 20 give 2, 15, 2 and 4.
        d.set(0, count);
        d.set(1, sum / count);
        d.set(2, rows / count);
        d.set(3, cols / count);
        return d;
    }

private:
    TavikVisionLib::VArray grey;
};
