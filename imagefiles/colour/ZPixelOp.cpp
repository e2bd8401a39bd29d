/*
 * Derives the in-place and the copying form of a buffer operation from whichever one a subclass
 * overrides.
 */
#include "imagefiles/colour/ZPixelOp.h"

ZPixelOp::~ZPixelOp() = default;

void ZPixelOp::apply(ZImageBuffer& buffer)
{
    ZImageBuffer result = applied_copy(buffer);
    buffer.assign(result);
    result.release();
}

ZImageBuffer ZPixelOp::applied_copy(const ZImageBuffer& buffer)
{
    ZImageBuffer copy(buffer);
    apply(copy);
    return copy;
}
