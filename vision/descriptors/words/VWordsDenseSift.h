#pragma once
// VWordsDenseSift: the visual-word dictionary over dense SIFT descriptors,
// 128 per pixel, not whitened. The extractor is made with the dictionary and
// lives as long as it.

#include "vision/descriptors/dense/VTopoSIFT.h"
#include "vision/framework/features/VWordsBase.h"

namespace TavikVisionLib {

class VWordsDenseSift : public VWordsBase {
public:
    explicit VWordsDenseSift(int no_clusters);

    VString inq_component_sub_type() const override { return VString("VWordsDenseSift"); }
    bool compute(const VArray& image) override { return extractor.compute(image); }
    VArray inq_descriptor(int x, int y) const override { return extractor.inq_descriptor(x, y); }

    const VTopoSIFT& inq_extractor() const { return extractor; }

private:
    VTopoSIFT extractor;
};

}  // namespace TavikVisionLib
