/*
 * Turns the slope of a one-channel map into a four-channel picture of normals by subtracting
 * neighbours that lie reach pixels apart on either side of each pixel. create_outputs chooses a
 * kernel for the input's channel depth and sets an output of the same size. compute_area then
 * scales the radius to the requested level, stores it in the kernel's reach and runs
 * apply_to_region over the rectangle. map_input_area and expand_request work from the same radius,
 * unscaled, together with the level.
 */
#include "operations/blur/DifferentiateOp.h"

#include "operations/blur/BlurFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>

using namespace blur_ops;

template <class T>
void DifferentiateInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                    ZGeneralPixelMap* const* output_maps,
                                                    const ZIntPoint& output_position, const ZIntPoint&, int)
{
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    // With 8 bits M is 255 and U is 127, so the encoded components run from 0 to 254 and a zero
    // component is stored as 127.
    constexpr int64_t U = M / 2;
    constexpr int64_t U2 = U * U;
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    // Other channel layouts leave the output untouched: the loops below step one sample per input
    // pixel and four per output pixel.
    if (!in || !out || in->inq_n_channels_of_map() != 1 || out->inq_n_channels_of_map() != 4)
        return;
    const ZIntRect& r = input_rects[0];
    const int w = in->inq_width();
    const int h = in->inq_height();
    const int reach = std::max(0, this->reach);
    auto v = [&](int x, int y) -> int64_t { return reinterpret_cast<const T*>(in->inq_row(y))[x]; };
    for (int y = r.y0; y < r.y1; ++y) {
        T* dst = reinterpret_cast<T*>(out->inq_row(output_position.y + y - r.y0)) +
                 static_cast<size_t>(output_position.x) * 4;
        // A neighbour past the border is replaced by the border pixel, so differences there span a
        // shorter distance. The far side is summed in 64 bits so that a huge reach cannot overflow
        // int.
        const int up = std::max(y - reach, 0);
        const int down = static_cast<int>(std::min<int64_t>(int64_t(y) + reach, h - 1));
        for (int x = r.x0; x < r.x1; ++x) {
            const int left = std::max(x - reach, 0);
            const int right = static_cast<int>(std::min<int64_t>(int64_t(x) + reach, w - 1));
            const int64_t dx = v(left, y) - v(right, y);
            const int64_t dy = v(x, up) - v(x, down);
            // Up to 2 x 65535^2 at 16 bits: formed and rooted in 64 bits.
            const int64_t o = dx * dx + dy * dy;
            int64_t X, Y, Z;
            // A gradient no longer than U is kept as it is and Z fills up the rest of the length.
            // With 8 bits, left 200, right 100 and no vertical difference give dx 100, o 10000 and
            // Z 78, stored as 227, 127, 205.
            if (o <= U2) {
                X = dx;
                Y = dy;
                Z = int_sqrt64(U2 - o);
            } else {
                // A steeper gradient is scaled back to length U with no Z left. As o exceeds U2, n
                // is at least U and never 0; it is also at least as large as dx and dy, so X + U
                // and Y + U stay within 0 and 2U. dx 200 with dy 0 gives X 127, stored as 254,
                // 127, 127.
                const int64_t n = int_sqrt64(o);
                X = dx * U / n;
                Y = dy * U / n;
                Z = 0;
            }
            T* p = dst + static_cast<size_t>(x - r.x0) * 4;
            p[0] = static_cast<T>(X + U);
            p[1] = static_cast<T>(Y + U);
            p[2] = static_cast<T>(Z + U);
            p[3] = static_cast<T>(M);
        }
    }
}

template class DifferentiateInternalTyped<uint8_t>;
template class DifferentiateInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaDifferentiateOp::MetaDifferentiateOp()
    : radius_meta(QObject::tr("Radius"), QObject::tr("Sets the size of the Differentiate area in pixels"), false,
                  0.01f, 0.0f, 10.0f, 0.0f, 10.0f, 0.0f, false, false)
{
}

const MetaParameter* MetaDifferentiateOp::inq_parameter(int index) const
{
    return index == 0 ? &radius_meta : nullptr;
}

int32_t MetaDifferentiateOp::inq_accepted_input_types(int) const
{
    return 1;
}

OpTypeId MetaDifferentiateOp::inq_type_id() const
{
    return OpTypeIds::differentiate;
}

QString MetaDifferentiateOp::inq_name() const
{
    return QObject::tr("Differentiate");
}

QStringList MetaDifferentiateOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaDifferentiateOp::inq_description() const
{
    return QStringLiteral("Differentiates a single channel to blue:x green:y red:.");
}

PixelMapOperation* MetaDifferentiateOp::create_operation()
{
    return new DifferentiateOp(this);
}

DifferentiateOp::DifferentiateOp(MetaDifferentiateOp* meta) : PixelMapOperation(meta), radius(1, &meta->radius_meta, this)
{
}

DifferentiateOp::~DifferentiateOp() = default;

Parameter* DifferentiateOp::inq_parameter(int index)
{
    return index == 0 ? &radius : nullptr;
}

float DifferentiateOp::inq_radius_pixels() const
{
    const ZVirtualGeneralPixelMap* out = inq_output(0);
    return out ? radius.inq_pixels(*out) : 0.0f;
}

void DifferentiateOp::handle_parameter_change(Parameter*)
{
    // The radius enters every pixel's differences, so the whole output is invalidated.
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void DifferentiateOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    forward_input_change(this, input, level, changed, 0);
}

void DifferentiateOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), 4, in->inq_depth(), in->inq_tag(), in));
}

void DifferentiateOp::create_kernel()
{
    // Dropped first, so that without an input no kernel of an earlier depth remains and
    // compute_area returns false.
    kernel.reset();
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel.reset(create_typed_kernel<DifferentiateInternal, DifferentiateInternalTyped>(in->inq_depth()));
}

bool DifferentiateOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r;
    if (!requested_rect(*out, requested, level, r))
        return true;
    // Must be set before run_kernel, because apply_to_region reads it. A reach of 0 makes each
    // pixel its own neighbour and gives the flat normal, 127, 127, 254 at 8 bits.
    kernel->reach = trunc_pixels(at_level(radius.inq_pixels(*out), level));
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void DifferentiateOp::map_input_area(int, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!in || !out || !kernel || changed.bounds.is_empty())
        return;
    // A changed input pixel alters the normals up to one radius away, hence the growth. If the
    // reach of apply_to_region changes, this and expand_request have to follow.
    grow_bounds(changed, trunc_pixels(inq_radius_pixels()), *in, level, out->inq_rect(), 0);
}

void DifferentiateOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (kernel && out)
        shrink_inside(rect, trunc_pixels(inq_radius_pixels()), *out, level);
}
