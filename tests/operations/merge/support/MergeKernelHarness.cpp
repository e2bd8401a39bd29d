/*
 * Runs a merge kernel directly on maps, without a net or an operation. The make functions build
 * maps whose pixel types fit a BlendSetup, and run_blend sets up a fresh kernel for each call and
 * applies it. blend_pixel does all of this on 1 x 1 maps and returns the output channels.
 */
#include "tests/operations/merge/support/MergeKernelHarness.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/merge/MergeInternal.h"
#include "pixelmaps/map/ZPixelType.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

namespace {

int type_of(int depth, bool colour)
{
    if (depth == 0)
        return colour ? bgra8 : grey8;
    return colour ? bgra16 : grey16;
}

std::unique_ptr<MergeInternal> make_kernel(const BlendSetup& s)
{
    std::unique_ptr<MergeInternal> k;
    if (s.depth == 0)
        k = std::make_unique<MergeInternalTyped<uint8_t, uint32_t>>(s.layout >> 8, s.layout & 255, s.opacity);
    else
        k = std::make_unique<MergeInternalTyped<uint16_t, uint64_t>>(s.layout >> 8, s.layout & 255, s.opacity);
    // The layout holds the background's channel count in the high byte and the second picture's in
    // the low one: 259 = 1 * 256 + 3 is grey under colour.
    k->layout_code = s.layout;
    k->set_merge_type(s.mode);
    k->set_post_process(s.post);
    k->set_area_flag(s.masks >= 1);
    k->set_area2_flag(s.masks == 2);
    return k;
}

} // namespace

std::unique_ptr<ZGeneralPixelMap> make_base_map(const BlendSetup& s, int width, int height)
{
    return std::make_unique<ZGeneralPixelMap>(width, height, type_of(s.depth, (s.layout >> 8) == 3));
}

std::unique_ptr<ZGeneralPixelMap> make_second_map(const BlendSetup& s, int width, int height)
{
    return std::make_unique<ZGeneralPixelMap>(width, height, type_of(s.depth, (s.layout & 255) == 3));
}

std::unique_ptr<ZGeneralPixelMap> make_out_map(const BlendSetup& s, int width, int height)
{
    // The output is grey only when both inputs are, which is layout 257.
    return std::make_unique<ZGeneralPixelMap>(width, height, type_of(s.depth, s.layout != 257));
}

std::unique_ptr<ZGeneralPixelMap> make_mask_map(const BlendSetup& s, int width, int height)
{
    return std::make_unique<ZGeneralPixelMap>(width, height, type_of(s.depth, false));
}

// The masks passed must agree with s.masks, because the kernel's flags come from that count and
// not from the pointers. Inputs that are not used stay null in the array.
void run_blend(const BlendSetup& s, const ZGeneralPixelMap& base, const ZGeneralPixelMap& second,
               const ZGeneralPixelMap* area, const ZGeneralPixelMap* area2, ZGeneralPixelMap& out)
{
    std::unique_ptr<MergeInternal> k = make_kernel(s);
    ZGeneralPixelMap* inputs[4] = {const_cast<ZGeneralPixelMap*>(&base), const_cast<ZGeneralPixelMap*>(&second),
                                   const_cast<ZGeneralPixelMap*>(area), const_cast<ZGeneralPixelMap*>(area2)};
    // Only the background has a real rectangle here; the other three are left empty, and both
    // offsets are zero.
    const ZIntRect rects[4] = {base.inq_rect(), ZIntRect(0, 0, 0, 0), ZIntRect(0, 0, 0, 0), ZIntRect(0, 0, 0, 0)};
    ZGeneralPixelMap* outs[1] = {&out};
    k->apply_to_region(inputs, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
}

Px blend_pixel(const BlendSetup& s, const Px& a, const Px& b, int m1, int m2, int before)
{
    auto base = make_base_map(s, 1, 1);
    auto second = make_second_map(s, 1, 1);
    auto out = make_out_map(s, 1, 1);
    for (int k = 0; k < base->inq_n_channels_of_map(); ++k)
        set_sample(*base, 0, 0, k, a[static_cast<size_t>(k)]);
    for (int k = 0; k < second->inq_n_channels_of_map(); ++k)
        set_sample(*second, 0, 0, k, b[static_cast<size_t>(k)]);
    // The output is filled beforehand, so a pixel the kernel leaves unwritten comes back as
    // before.
    for (int k = 0; k < out->inq_n_channels_of_map(); ++k)
        set_sample(*out, 0, 0, k, before);
    auto mask1 = make_mask_map(s, 1, 1);
    auto mask2 = make_mask_map(s, 1, 1);
    set_sample(*mask1, 0, 0, 0, m1);
    set_sample(*mask2, 0, 0, 0, m2);
    run_blend(s, *base, *second, s.masks >= 1 ? mask1.get() : nullptr, s.masks == 2 ? mask2.get() : nullptr, *out);
    // Channels the output map lacks stay at -1, which no stored sample can equal.
    Px r{-1, -1, -1, -1};
    for (int k = 0; k < out->inq_n_channels_of_map(); ++k)
        r[static_cast<size_t>(k)] = sample(*out, 0, 0, k);
    return r;
}
