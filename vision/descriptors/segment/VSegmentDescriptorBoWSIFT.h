#pragma once
// VSegmentDescriptorBoWSIFT: the word histogram of a region over a dense-SIFT
// dictionary (VWordsDenseSift).

#include "vision/descriptors/segment/VSegmentDescriptorBoW.h"

namespace TavikVisionLib {

class VSegmentDescriptorBoWSIFT : public VSegmentDescriptorBoW {
public:
    VSegmentDescriptorBoWSIFT() { renew_dictionary(); }

    VString inq_component_sub_type() const override { return VString("VSegmentDescriptorBoWSIFT"); }

protected:
    std::unique_ptr<VWordsBase> make_words(int no_clusters) const override;
};

}  // namespace TavikVisionLib
