#pragma once
// VKeypointDescriptorSIFT: 128-value SIFT descriptors (gradient-orientation
// histograms over 4 x 4 cells) of given keypoints, computed by the engine of
// the SIFT detector handed in (VKeypointDescriptorEngine).

#include "vision/descriptors/keypoints/VKeypointDescriptorEngine.h"
#include "vision/descriptors/keypoints/VKeypointSIFT.h"

namespace TavikVisionLib {

class VKeypointDescriptorSIFT : public VKeypointDescriptorEngine<VKeypointSIFT, &VKeypointSIFT::inq_sift> {
public:
    VKeypointDescriptorSIFT() : VKeypointDescriptorEngine("VKeyPointDescriptorSIFT::inq_descriptors") {}
    VString inq_component_sub_type() const override { return VString("VKeypointDescriptorSIFT"); }
};

}  // namespace TavikVisionLib
