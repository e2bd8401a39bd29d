#pragma once
// VSegmentDescriptorColorHistogram: a region's normalised colour histogram,
// either one joint histogram of B^3 colour cells or three B-bin histograms,
// one per channel, side by side.

#include "vision/framework/families/VSegmentDescriptorBase.h"

#include "vision/core/array/VArrayInt.h"

namespace TavikVisionLib {

class VSegmentDescriptorColorHistogram : public VSegmentDescriptorBase {
public:
    // joint 1: the joint histogram; anything else: per channel.
    explicit VSegmentDescriptorColorHistogram(int joint = 1);

    VString inq_component_sub_type() const override { return VString("VSegmentDescriptorColorHistogram"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // The bin of every pixel of a three-layer image; values are clamped to
    // 0..255 first.
    void precompute(const VArray& image) override;
    bool prepare(const VArray& image);
    VArray inq_descriptor_binary_mask(const VSegmentation& mask) const override;
    // length x segments, every non-empty column summing to 1.
    VArray inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels) override;

    void set_no_bins_per_channel(int bins);
    void set_use_joint_histogram(int joint);
    void update_descriptor_length();

    int no_bins_per_channel = 16;
    bool use_joint_histogram = true;

private:
    VArrayInt bin_map;  // rows x cols x 1 (joint) or x 3 (per channel)
};

}  // namespace TavikVisionLib
