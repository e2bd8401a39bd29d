/*
 * Gives the sparkle tests an operation wired into a net, a kernel set up from a SparkleSettings,
 * and a plain sequential rendering to compare them with. The kinds have to be registered before an
 * operation is added. The reference walks the grid in one thread, turns the colour distance at
 * each grid point into a strength, and blends the stamp there with the merge template.
 */
#include "tests/operations/sparkle/SparkleTestSupport.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/merge/MergeInternal.h"
#include "operations/sparkle/SparkleOpsRegistration.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <mutex>

// Fixtures call this before each test, so the sparkle kinds are guarded to register once per
// process.
void register_sparkle_test_kinds()
{
    register_blur_test_kinds();
    static std::once_flag once;
    std::call_once(once, [] { register_sparkle_ops(); });
}

ColourBlurOp* add_sparkle(OperationNet& net, PixelMapOperation* picture, PixelMapOperation* pasted)
{
    auto* op = static_cast<ColourBlurOp*>(net.add_operation(OpTypeIds::colour_blur, 1, 0, nullptr));
    net.set_input(op, picture, 0, 0);
    net.set_input(op, pasted, 1, 0);
    return op;
}

void configure(ColourBlurInternal& kernel, const SparkleSettings& s, int width, int height, bool masked)
{
    kernel.set_fade(s.fade);
    kernel.set_colour(s.target[0], s.target[1], s.target[2], 1.0);
    kernel.set_threshold(s.threshold);
    kernel.set_masked(masked);
    kernel.set_merge_type(s.merge_type);
    kernel.set_step(s.step);
    kernel.set_picture_size(width, height);
}

namespace {

// Distances are read from the untouched picture, while pastes build up in out; overlapping stamps
// therefore depend on the row by row, left to right order.
template <class T, class A>
void reference_typed(const ZGeneralPixelMap& picture, ZGeneralPixelMap& pasted, const ZGeneralPixelMap* mask,
                     const SparkleSettings& s, ZGeneralPixelMap& out)
{
    const int m_max = sizeof(T) == 1 ? 255 : 65535;
    const int width = picture.inq_width();
    const int height = picture.inq_height();
    const int w = pasted.inq_width();
    const int h = pasted.inq_height();
    const int hw = (w + 1) / 2;
    const int hh = (h + 1) / 2;
    const int fade = static_cast<int>(s.fade * 256.0f);
    // The added 1 keeps t2 from being zero at threshold 0. At 8 bits, 0.1 gives 26.5, cut to 26.
    const int64_t t = static_cast<int64_t>(s.threshold * static_cast<float>(m_max) + 1.0f);
    const int64_t t2 = t * t;
    int target[3];
    for (int c = 0; c < 3; ++c)
        target[c] = static_cast<int>(s.target[c] * m_max);
    MergeInternalTyped<T, A> blend(3, 3, 1.0f);
    blend.set_merge_type(s.merge_type);
    ZGeneralPixelMap* maps[4] = {&out, &pasted, nullptr, nullptr};
    ZGeneralPixelMap* outs[1] = {&out};
    for (int y = 0; y < height; y += s.step) {
        // Points near the border are skipped without shifting the grid. A stamp 9 wide has hw = 5,
        // so in 203 columns x runs within 5 to 196.
        if (y < hh || y >= height - hh - 1)
            continue;
        for (int x = 0; x < width; x += s.step) {
            if (x < hw || x >= width - hw - 1)
                continue;
            const T* p = reinterpret_cast<const T*>(picture.inq_row(y)) + 4 * x;
            int64_t d2 = 0;
            for (int c = 0; c < 3; ++c)
                d2 += int64_t(p[c] - target[c]) * (p[c] - target[c]);
            // With t = 26 and full fade, an exact match gives 256, and d2 = 676 gives 256 / 2 =
            // 128.
            int64_t v = fade / (d2 / t2 + 1);
            if (mask) {
                const int m = reinterpret_cast<const T*>(mask->inq_row(y))[x];
                if (m <= (sizeof(T) == 1 ? 3 : 1023))
                    continue;
                v = v * m / m_max;
            }
            // The weakest paste made has strength 17.
            if (v <= 16)
                continue;
            // The weights add up to 256; a fade above 1 could make 256 - v negative and wrap.
            blend.set_weights(static_cast<A>(256 - v), static_cast<A>(v));
            const ZIntRect rects[4] = {ZIntRect(x - hw, y - hh, x - hw + w, y - hh + h), ZIntRect(0, 0, w, h),
                                       ZIntRect(), ZIntRect()};
            blend.apply_to_region(maps, rects, outs, ZIntPoint(x - hw, y - hh), ZIntPoint(0, 0), 0);
        }
    }
}

} // namespace

std::unique_ptr<ZGeneralPixelMap> reference_sparkle(const ZGeneralPixelMap& picture, const ZGeneralPixelMap& pasted,
                                                    const ZGeneralPixelMap* mask, const SparkleSettings& s)
{
    std::unique_ptr<ZGeneralPixelMap> out(picture.clone());
    std::unique_ptr<ZGeneralPixelMap> second(pasted.clone());
    // Other types are read as 16-bit, so picture, stamp and mask must share one depth.
    if (picture.inq_pixel_type() == bgra8)
        reference_typed<uint8_t, uint16_t>(picture, *second, mask, s, *out);
    else
        reference_typed<uint16_t, uint32_t>(picture, *second, mask, s, *out);
    return out;
}
