#pragma once
// VClassifyLogRegOAA: one-against-all of logistic regressions, the
// segmentation's per-label classifier, loaded from one weight file per label.
#include "vision/framework/families/VClassifyOAABase.h"
#include "vision/learning/classify/VClassifyLogReg.h"

namespace TavikVisionLib {

class VClassifyLogRegOAA : public VClassifyOAAOf<VClassifyLogReg, 2> {
public:
    VString inq_component_sub_type() const override;
    std::unique_ptr<VClassifyOAABase> clone() const override;
    // n fresh members, member i loading file_names[i]; every file is tried.
    // False when the counts differ (members unchanged) or any load failed.
    bool load_classifiers(int n, std::vector<VString> file_names);
};

}  // namespace TavikVisionLib
