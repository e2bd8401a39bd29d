#pragma once
// ZPixelOpInvertValues: every byte v of an 8-bit image buffer becomes
// 255 - v (alpha included), in place.

#include "imagefiles/colour/ZPixelOp.h"

class ZPixelOpInvertValues : public ZPixelOp {
public:
    // Every buffer.
    bool accepts(const ZImageBuffer& buffer) const override;
    void apply(ZImageBuffer& buffer) override;
};
