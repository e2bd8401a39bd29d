#pragma once
// ZPixelOp: one operation applied to every pixel of a whole 8-bit image
// buffer. As with ZGeneralPixelOp, a member class overrides apply or
// applied_copy, and the base versions are built on each other.

#include "foundation/colour/ZImageBuffer.h"

class ZPixelOp {
public:
    ZPixelOp() = default;
    ZPixelOp(const ZPixelOp&) = delete;
    ZPixelOp& operator=(const ZPixelOp&) = delete;
    virtual ~ZPixelOp();

    virtual bool accepts(const ZImageBuffer& buffer) const = 0;
    // Changes the buffer: the base version computes applied_copy and makes
    // the buffer share the result's storage (other handles of the old
    // storage keep the old pixels).
    virtual void apply(ZImageBuffer& buffer);
    // A new buffer holding the result: the base version makes a deep copy
    // and applies the operation to it.
    virtual ZImageBuffer applied_copy(const ZImageBuffer& buffer);
};
