/*
 * Supplies the plain cell histogram variant of the gradient descriptors: the base class runs
 * training, XML and compute, and calls the overrides here for the kernel, the layers per cell and
 * two extra settings.
 */
#pragma once
// VRegionDescriptorGradHist: plain orientation histograms of gradient
// magnitude, one per square cell, without block normalisation.

#include "vision/descriptors/region/VRegionDescriptorGradientBase.h"

namespace TavikVisionLib {

class VRegionDescriptorGradHist : public VRegionDescriptorGradientBase {
public:
    // Defaults to cells of 2 x 2 pixels and 6 orientations.
    VRegionDescriptorGradHist() : VRegionDescriptorGradientBase(2, 6) {}

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorGradHist"); }

    int inq_soft_bin() const { return soft_bin; }
    bool inq_or_in_zero_pi() const { return or_in_zero_pi; }
    void set_soft_bin(int soft) { soft_bin = soft; }
    void set_or_in_zero_pi(bool half_turn) { or_in_zero_pi = half_turn; }

protected:
    VArray features(const VArray& prepared) const override;
    // Has to match the layers that features returns, since the base derives the descriptor length
    // from it.
    int inq_layers_per_cell() const override { return n_orients; }
    void write_own_config(VXmlNode& node) const override;
    void read_own_config(const VXmlNode& node) override;

private:
    int soft_bin = 1;
    bool or_in_zero_pi = true;
};

}  // namespace TavikVisionLib
