/*
 * Gives kernels their defaults: both compute calls leave the outputs untouched, so a kind has to
 * override the one its is_multithreaded answer selects.
 */
#include "operations/core/kernels/PMOInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"

PMOInternal::~PMOInternal() = default;

void PMOInternal::apply_to_region(ZGeneralPixelMap* const*, const ZIntRect*, ZGeneralPixelMap* const*,
                                  const ZIntPoint&, const ZIntPoint&, int)
{
}

bool PMOInternal::apply_to_region_unthreaded(PixelMapContainerBase* const*, const ZIntRect*,
                                             PixelMapContainerBase* const*, const ZIntPoint&, const ZIntPoint&)
{
    return true;
}

bool PMOInternal::is_multithreaded() const
{
    return true;
}

bool PMOInternal::is_cut_independent() const
{
    return false;
}

ZIntRect PMOInternal::inq_output_band(const ZIntRect* input_rects, const ZIntPoint& output_position)
{
    // Input 0 lends only its size, not its corner: a 10 by 4 rectangle at (5, 8) with
    // output_position (0, 20) gives 10 by 4 at (0, 20).
    return ZIntRect(output_position, input_rects[0].inq_width(), input_rects[0].inq_height());
}
