#pragma once
// ZGeneralPixelOpInvertValues: every sample v of a grey or BGRA map becomes
// its complement (255 - v, or 65535 - v at 16 bits), alpha included. The TIFF
// reader turns WhiteIsZero pictures around with it.

#include "imagefiles/colour/ZGeneralPixelOp.h"

class ZGeneralPixelOpInvertValues : public ZGeneralPixelOp {
public:
    // grey8, grey16, bgra8 and bgra16.
    bool accepts(const ZGeneralPixelMap& map) const override;
    // Maps of other types are left as they are.
    void apply(ZGeneralPixelMap& map) override;
};
