// Fixtures of the Sparkle tests: the kinds registered once, a Sparkle added
// to a net, and a reference that computes a sparkle the plain way: the whole
// picture copied, then every paste blended in grid order, one after the
// other, over the whole picture.
#pragma once

#include "operations/core/net/OperationNet.h"
#include "operations/sparkle/ColourBlurOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <memory>

void register_sparkle_test_kinds();

ColourBlurOp* add_sparkle(OperationNet& net, PixelMapOperation* picture, PixelMapOperation* pasted);

struct SparkleSettings {
    int step = 4;
    float threshold = 0.05f;
    float fade = 1.0f;
    // Blue, green, red, 0..1.
    double target[3] = {0.5, 0.5, 0.5};
    int merge_type = 0;
};

// The kernel's settings pushed in the order the operation pushes them.
void configure(ColourBlurInternal& kernel, const SparkleSettings& s, int width, int height, bool masked = false);

// The sequential reference over four-channel maps of one depth (mask: a
// one-channel map of the picture's size, or null).
std::unique_ptr<ZGeneralPixelMap> reference_sparkle(const ZGeneralPixelMap& picture, const ZGeneralPixelMap& pasted,
                                                    const ZGeneralPixelMap* mask, const SparkleSettings& s);
