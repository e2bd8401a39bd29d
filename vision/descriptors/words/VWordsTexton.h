#pragma once
// VWordsTexton: the visual-word dictionary over filter-bank responses, 17
// per pixel, whitened: the words are textons. The extractor is made with the
// dictionary and lives as long as it.

#include "vision/descriptors/dense/VTopoFilterBank.h"
#include "vision/framework/features/VWordsBase.h"

namespace TavikVisionLib {

class VWordsTexton : public VWordsBase {
public:
    explicit VWordsTexton(int no_clusters);

    VString inq_component_sub_type() const override { return VString("VWordsTexton"); }
    bool compute(const VArray& image) override { return extractor.compute(image); }
    VArray inq_descriptor(int x, int y) const override { return extractor.inq_descriptor(x, y); }
    void release_features() override { extractor.release_features(); }

    const VTopoFilterBank& inq_extractor() const { return extractor; }

private:
    VTopoFilterBank extractor;
};

}  // namespace TavikVisionLib
