/*
 * Runs a two-picture merge, from parameter and input checks down to the pixel loops.
 * create_outputs compares the inputs, has create_kernel pick an 8-bit or 16-bit kernel, and makes
 * the output map. compute_area then puts the current opacity, mode, colour and mask use into that
 * kernel before run_kernel starts it, because the pixel loops read those fields and never the
 * parameters. The selection used as a mask belongs to input 1 and reaches the kernel as a third
 * input, which exists just when the Area value is non-zero.
 */
#include "operations/colour/ColourCombineOp.h"

#include "operations/colour/AreaSelectionSupport.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>

using namespace colour_area;

namespace {

// Each value is the first input's colour channel count times 256 plus the second's, the same sum
// the kernel's constructor stores in layout_pair. Three colour channels and one give 3 * 256 + 1 =
// 0x301.
constexpr int pair_colour_colour = 0x303;
constexpr int pair_colour_grey = 0x301;
constexpr int pair_grey_colour = 0x103;
constexpr int pair_grey_grey = 0x101;

// The tag of a picture made from two that came from different places.
constexpr int mixed_tag = 6;

// A null map gives 0, which forms a pair that matches no case in apply_to_region, so such a kernel
// writes nothing.
int layout_code(const ZVirtualGeneralPixelMap* map)
{
    return map ? map->inq_n_colour_channels() : 0;
}

} // namespace

// ---- Kernel ------------------------------------------------------------------------------------

template <class T, class S, class U>
ColourCombineInternalTyped<T, S, U>::ColourCombineInternalTyped(int layout0, int layout1, float opacity)
    : layout_pair(layout0 * 256 + layout1)
{
    set_opacity(opacity);
}

// Weights are in 256ths, so that combine_rows can divide by a shift of 8. An opacity of 0.25 gives
// 192 for the first input and 64 for the combined value. The largest weight, 256, does not fit in
// 8 bits, hence the wider S.
template <class T, class S, class U>
void ColourCombineInternalTyped<T, S, U>::set_opacity(float o)
{
    inverse_weight = static_cast<S>(static_cast<int>((1.0 - static_cast<double>(o)) * 256.0));
    opacity_weight = static_cast<S>(static_cast<int>(static_cast<double>(o) * 256.0));
}

// Scales components from the range 0 to 1 to channel units, dropping the fraction: 0.5 becomes 127
// at 8 bits and 32767 at 16 bits.
template <class T, class S, class U>
void ColourCombineInternalTyped<T, S, U>::set_colour(const ZF_Pixel& c)
{
    constexpr double M = sizeof(T) == 1 ? 255.0 : 65535.0;
    colour_b = static_cast<S>(static_cast<int>(c.blue * M));
    colour_g = static_cast<S>(static_cast<int>(c.green * M));
    colour_r = static_cast<S>(static_cast<int>(c.red * M));
}

// The layout pair, the mode and the mask use are template arguments, so their tests are settled at
// compile time and cost nothing per pixel. The size comes from input 0's rectangle alone. The
// other rectangles give just a starting corner, so they must cover at least as much.
template <class T, class S, class U>
template <int Pair, bool Ratio, bool Masked>
void ColourCombineInternalTyped<T, S, U>::combine_rows(ZGeneralPixelMap* const* input_maps,
                                                       const ZIntRect* input_rects, ZGeneralPixelMap* out,
                                                       const ZIntPoint& output_position) const
{
    constexpr int64_t M = sizeof(T) == 1 ? 255 : 65535;
    constexpr int mask_shift = sizeof(T) == 1 ? 8 : 16;
    // A colour pixel occupies four stored values, the fourth being alpha, while a grey pixel
    // occupies one. The steps therefore differ from the channel count of 3 used in the loop below.
    constexpr int step0 = (Pair >> 8) == 3 ? 4 : 1;
    constexpr int step1 = (Pair & 0xff) == 3 ? 4 : 1;
    constexpr int out_step = Pair == pair_grey_grey ? 1 : 4;
    constexpr int n_channels = Pair == pair_grey_grey ? 1 : 3;
    const int64_t wi = inverse_weight;
    const int64_t wo = opacity_weight;
    // Blue, green, red is the channel order of the pixels, so cc[c] lines up with a[c] and b[c].
    const int64_t cc[3] = {colour_b, colour_g, colour_r};
    const ZIntRect& r0 = input_rects[0];
    const ZIntRect& r1 = input_rects[1];
    const int w = r0.inq_width();
    for (int y = 0; y < r0.inq_height(); ++y) {
        const T* a = reinterpret_cast<const T*>(input_maps[0]->inq_row(r0.y0 + y)) + static_cast<size_t>(r0.x0) * step0;
        const T* b = reinterpret_cast<const T*>(input_maps[1]->inq_row(r1.y0 + y)) + static_cast<size_t>(r1.x0) * step1;
        const T* m = nullptr;
        if (Masked)
            m = reinterpret_cast<const T*>(input_maps[2]->inq_row(input_rects[2].y0 + y)) + input_rects[2].x0;
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + static_cast<size_t>(output_position.x) * out_step;
        for (int k = 0; k < w; ++k, a += step0, b += step1, d += out_step) {
            int64_t in_weight = wi;
            int64_t out_weight = wo;
            if (Masked) {
                // The mask scales the opacity weight, and the first input takes whatever is left
                // of 256, so the two always sum to 256 here. At 8 bits, full opacity and a mask of
                // 128 give 128 and 128. A full mask of 255 gives 255 and 1.
                out_weight = (static_cast<int64_t>(m[k]) * wo) >> mask_shift;
                in_weight = 256 - out_weight;
            }
            for (int c = 0; c < n_channels; ++c) {
                // A grey input has a single value per pixel, so index 0 serves every channel.
                const int64_t av = a[step0 == 4 ? c : 0];
                const int64_t bv = b[step1 == 4 ? c : 0];
                int64_t v;
                // Adding 1 keeps the divisor above zero when the colour component is 0. With a =
                // 100, b = 200 and a colour of 99 the quotient is 20000 / 100 = 200. Even the
                // largest quotient, 255 * 255 or 65535 * 65535, fits in U.
                if (Ratio)
                    v = static_cast<int64_t>(static_cast<U>(static_cast<uint64_t>(bv * av) / static_cast<uint64_t>(cc[c] + 1)));
                else
                    v = av + bv - cc[c];
                // v may lie outside the channel range, below zero for the difference or above M
                // for both modes, and is clamped only after mixing. With a = 200, b = 200, a
                // colour of 0 and half opacity, v is 400 and the mix is 300, stored as 255.
                // Clamping v first would give 227 instead.
                const int64_t s = (av * in_weight + v * out_weight) >> 8;
                d[c] = static_cast<T>(std::clamp<int64_t>(s, 0, M));
            }
            // A colour output keeps the first input's alpha, or is opaque
            // over a grey one.
            if constexpr (out_step == 4)
                d[3] = step0 == 4 ? a[3] : static_cast<T>(M);
        }
    }
}

// Leaves the output untouched when a needed map is absent or the mode is unknown. The mask map
// counts as needed only while use_mask is set.
template <class T, class S, class U>
void ColourCombineInternalTyped<T, S, U>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                          const ZIntRect* input_rects,
                                                          ZGeneralPixelMap* const* output_maps,
                                                          const ZIntPoint& output_position, const ZIntPoint&, int)
{
    ZGeneralPixelMap* out = output_maps[0];
    if (!input_maps[0] || !input_maps[1] || !out || (use_mask && !input_maps[2]))
        return;
    if (mode != colour_combine_replace && mode != colour_combine_replace_ratio)
        return;
    const bool ratio = mode == colour_combine_replace_ratio;
    // The branch is taken once per band; the pixel loops are specialised.
#define COMBINE_CASE(PAIR)                                                                                            \
    case PAIR:                                                                                                        \
        if (ratio)                                                                                                    \
            use_mask ? combine_rows<PAIR, true, true>(input_maps, input_rects, out, output_position)                  \
                     : combine_rows<PAIR, true, false>(input_maps, input_rects, out, output_position);                \
        else                                                                                                          \
            use_mask ? combine_rows<PAIR, false, true>(input_maps, input_rects, out, output_position)                 \
                     : combine_rows<PAIR, false, false>(input_maps, input_rects, out, output_position);               \
        break;
    // A pair outside the four listed ones falls to the default and writes nothing.
    switch (layout_pair) {
        COMBINE_CASE(pair_colour_colour)
        COMBINE_CASE(pair_colour_grey)
        COMBINE_CASE(pair_grey_colour)
        COMBINE_CASE(pair_grey_grey)
    default:
        break;
    }
#undef COMBINE_CASE
}

// The member templates are defined in this source file, so the two channel types in use have to be
// instantiated here for other sources to link against them.
template class ColourCombineInternalTyped<uint8_t, int16_t, uint16_t>;
template class ColourCombineInternalTyped<uint16_t, int32_t, uint32_t>;

// ---- Kind --------------------------------------------------------------------------------------

MetaColourCombineOp::MetaColourCombineOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to color combine"), 1),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("How much the background can be seen through the second image"),
                   true, 1.0f, 0.0f, 1.0f, 0.0f),
      type_meta(QObject::tr("Color Combine type"), QObject::tr("How to combine the color with the two images"), 0),
      colour_meta(QObject::tr("Original Color"), QObject::tr("The color to use in the merge"), ZF_Pixel(0, 0, 0, 1),
                  false, ZF_Pixel(0, 0, 0, 1))
{
    // The item order must follow ColourCombineType, because compute_area passes the chosen value
    // straight to the kernel's mode.
    type_meta.append_item(QObject::tr("Replace"));
    type_meta.append_item(QObject::tr("Replace ratio"));
}

// The index order must stay the same as in ColourCombineOp::inq_parameter, and the number of cases
// must agree with inq_n_parameters.
const MetaParameter* MetaColourCombineOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &opacity_meta;
    case 2:
        return &type_meta;
    case 3:
        return &colour_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaColourCombineOp::inq_type_id() const
{
    return OpTypeIds::colour_combine;
}

QString MetaColourCombineOp::inq_name() const
{
    return QStringLiteral("Color Combine");
}

QStringList MetaColourCombineOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::colour)};
}

PixelMapOperation* MetaColourCombineOp::create_operation()
{
    return new ColourCombineOp(this);
}

ColourCombineOp::ColourCombineOp(MetaColourCombineOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      opacity(1, &meta->opacity_meta, this),
      combine_type(1, &meta->type_meta, this),
      colour(1, &meta->colour_meta, this)
{
}

ColourCombineOp::~ColourCombineOp() = default;

// The third input is the selection mask. It is counted under the same condition that makes
// compute_area set use_mask, so the kernel finds a mask slot whenever it looks for one.
int ColourCombineOp::inq_n_inputs() const
{
    return area.inq_value() != 0 ? 3 : 2;
}

// Inputs 0 and 1 are the connected pictures. Input 2 has no connection of its own: it is the
// chosen selection of input 1.
PixelMapContainerBase* ColourCombineOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    if (input == 0 || input == 1)
        return PixelMapOperation::inq_input_pixel_map(input, level, covered);
    if (input == 2)
        return selection_container(inq_input_map(1), area.inq_value(), level, covered);
    covered.set_empty();
    return nullptr;
}

Parameter* ColourCombineOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &opacity;
    case 2:
        return &combine_type;
    case 3:
        return &colour;
    default:
        return nullptr;
    }
}

// Without an output there is nothing to redraw, and otherwise the whole picture is the starting
// assumption.
void ColourCombineOp::handle_parameter_change(Parameter* parameter)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    ZIntRect r = out->inq_rect();
    const int id = area.inq_value();
    ZVirtualGeneralPixelMap* second = inq_input_map(1);
    // Outside the selection the output does not depend on the other parameters, so its bounds are
    // enough for them. A change of the Area itself needs the whole picture, since pixels of the
    // former selection must be computed again too.
    if (id != 0 && parameter != &area && second && second->inq_selection(id))
        r = selection_bounds(second, id);
    if (!r.is_empty())
        invalidate_output(OutputAreaMap(r), -1, -1);
}

// If the change touches the selection in use, its changed area is added to the bounds. Pixels
// whose mask changed are then recomputed even where the picture itself did not change.
void ColourCombineOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    OutputAreaMap copy = changed;
    const int id = area.inq_value();
    if (id != 0 && copy.has_selection(id))
        copy.unite_bounds(copy.inq_selection_area(id, ZIntRect()));
    PixelMapOperation::input_invalidated(input, level, copy);
}

void ColourCombineOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // The kernel walks both inputs with one channel type and one size, so any mismatch drops both
    // the kernel and the output. compute_area then returns false.
    if (!in0 || !in1 || in0->inq_depth() != in1->inq_depth() || in0->inq_width() != in1->inq_width() ||
        in0->inq_height() != in1->inq_height()) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    const bool colour_out = layout_code(in0) == 3 || layout_code(in1) == 3;
    const int tag = in0->inq_tag() == in1->inq_tag() ? in1->inq_tag() : mixed_tag;
    // One colour input is enough for a four-channel output; two grey ones give a single channel.
    // This has to agree with out_step in combine_rows.
    auto* map = new ZVirtualGeneralPixelMap(in1->inq_width(), in1->inq_height(), colour_out ? 4 : 1,
                                            in1->inq_depth(), tag, in1);
    map->copy_selections_from(*in0);
    set_output(0, map);
}

void ColourCombineOp::check_components()
{
    reset_missing_area(this, area, inq_input_map(1));
}

// The depth code picks the channel type: 0 for 8 bits, 1 for 16 bits. Any other depth leaves the
// kernel null. Only input 1's depth is read, as create_outputs has already required both to be
// equal.
void ColourCombineOp::create_kernel()
{
    kernel.reset();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in0 || !in1)
        return;
    const float o = opacity.read_value(0);
    switch (in1->inq_depth()) {
    case 0:
        kernel = std::make_unique<ColourCombineInternal8>(layout_code(in0), layout_code(in1), o);
        break;
    case 1:
        kernel = std::make_unique<ColourCombineInternal16>(layout_code(in0), layout_code(in1), o);
        break;
    default:
        break;
    }
}

// An empty request, or one wholly outside the output, counts as done and returns true. False is
// kept for a missing kernel or output.
bool ColourCombineOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    if (opacity.has_changed(0))
        kernel->set_opacity(opacity.read_value(0));
    // Mask use, mode and colour are set on every call, so changing them never requires a new
    // kernel.
    kernel->use_mask = area.inq_value() != 0;
    kernel->mode = combine_type.read_value(0);
    kernel->set_colour(colour.read_value(0));
    area.read_value(0);
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

// The mask is read from input 1's selection, so a request to that input must also ask for the
// selection over the same bounds.
void ColourCombineOp::map_input_area(int input, int&, OutputAreaMap& changed)
{
    const int id = area.inq_value();
    if (input == 1 && id != 0 && !changed.bounds.is_empty())
        changed.unite(id, changed.bounds);
}
