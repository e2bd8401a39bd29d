#pragma once
// VKeypointDescriptorORB: 32-byte ORB descriptors (oriented BRIEF on the
// scale pyramid) of given keypoints, computed by the engine of the ORB
// detector handed in (VKeypointDescriptorEngine).

#include "vision/descriptors/keypoints/VKeypointDescriptorEngine.h"
#include "vision/descriptors/keypoints/VKeypointORB.h"

namespace TavikVisionLib {

class VKeypointDescriptorORB : public VKeypointDescriptorEngine<VKeypointORB, &VKeypointORB::inq_orb> {
public:
    VKeypointDescriptorORB() : VKeypointDescriptorEngine("VKeyPointDescriptorORB::inq_descriptors") {}
    VString inq_component_sub_type() const override { return VString("VKeypointDescriptorORB"); }
};

}  // namespace TavikVisionLib
