#pragma once
// VSegmentDescriptorBoWTexton: the word histogram of a region over a texton
// dictionary (VWordsTexton).

#include "vision/descriptors/segment/VSegmentDescriptorBoW.h"

namespace TavikVisionLib {

class VSegmentDescriptorBoWTexton : public VSegmentDescriptorBoW {
public:
    VSegmentDescriptorBoWTexton() { renew_dictionary(); }

    VString inq_component_sub_type() const override { return VString("VSegmentDescriptorBoWTexton"); }

protected:
    std::unique_ptr<VWordsBase> make_words(int no_clusters) const override;
};

}  // namespace TavikVisionLib
