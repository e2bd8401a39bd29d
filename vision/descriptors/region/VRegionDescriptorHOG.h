#pragma once
// VRegionDescriptorHOG: histograms of oriented gradients. Every cell's
// orientation histogram appears four times, normalised by each of the four
// 2 x 2 cell blocks around it and clipped at clip_hog_threshold.
// Optimisable: the region size, the cell side, the orientations and the
// clipping; a candidate set is valid when every side of the region holds
// more than one and at most six cells.

#include "vision/descriptors/region/VRegionDescriptorGradientBase.h"

namespace TavikVisionLib {

class VRegionDescriptorHOG : public VRegionDescriptorGradientBase {
public:
    explicit VRegionDescriptorHOG(int bin_size = 8) : VRegionDescriptorGradientBase(bin_size, 9) {}

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorHOG"); }
    int inq_no_opt_parameters() const override { return 5; }
    bool define_opt_parameters() override;
    bool SetOptParameters() override;
    bool is_valid_opt_parameters() const override;

    int inq_soft_bin() const { return soft_bin; }
    bool inq_or_in_zero_pi() const { return or_in_zero_pi; }
    double inq_clip_hog_threshold() const { return clip_hog_threshold; }
    void set_soft_bin(int soft) { soft_bin = soft; }
    void set_or_in_zero_pi(bool half_turn) { or_in_zero_pi = half_turn; }
    void set_clip_hog_threshold(double clip) { clip_hog_threshold = clip; }

protected:
    VArray features(const VArray& prepared) const override;
    int inq_layers_per_cell() const override { return 4 * n_orients; }
    void write_own_config(VXmlNode& node) const override;
    void read_own_config(const VXmlNode& node) override;
    void write_own_params(VXmlNode& node) const override;
    void read_own_params(const VXmlNode& node) override;

private:
    int soft_bin = 1;
    bool or_in_zero_pi = true;
    double clip_hog_threshold = 0.2;
};

}  // namespace TavikVisionLib
