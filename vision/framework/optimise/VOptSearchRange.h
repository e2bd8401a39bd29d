#pragma once
// VOptSearchRange: one dimension of the hyper-parameter search space, the
// grid lower, lower + step, ... up to upper. The optimiser control makes one
// per hyper-parameter (lower 1, step 1, upper the number of candidates), so
// a point of the space holds 1-based candidate indices.

#include "vision/core/text/VString.h"

namespace TavikVisionLib {

struct VOptSearchRange {
    VString name;
    double lower = 1.0;
    double upper = 1.0;
    double step = 1.0;
    // The candidates are ordered numbers: neighbouring indices are
    // neighbouring values. False for labels.
    bool quantitative = true;
};

}  // namespace TavikVisionLib
