/*
 * Computes a selection from how far each pixel lies from a reference colour, with squared
 * distances compared against an inner and an outer radius. compute_area reads the parameters,
 * hands them to the kernel, which turns them into integer radii and a reference, and then runs it
 * over the requested area. The kernel reads the picture and writes the selection layer that
 * create_outputs inserted under id. Because the result depends on pixels, map_input_area turns a
 * request for the selection into one for the picture, and input_invalidated carries changes the
 * other way.
 */
#include "operations/selections/MakeColourSelectionOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/SelectionOpSupport.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace selection_ops;

MetaMakeColourSelectionOp::MetaMakeColourSelectionOp()
    : name_meta(QObject::tr("Name"), QObject::tr("The name of the selection"), QString()),
      id_meta(QObject::tr("id"), QObject::tr("The id of the selection"), -1),
      colour_meta(QObject::tr("Selection Color"), QObject::tr("Which color to select"), ZF_Pixel(0, 0, 0, 1), false,
                  ZF_Pixel(0, 0, 0, 1)),
      area_meta(QObject::tr("Area"), QObject::tr("How far away from the edge of the color to select"), true, 0.1f,
                0.0f, 1.0f, 0.0f, 0.5f, 0.0f),
      softness_meta(QObject::tr("Softness"), QObject::tr("How soft to make the edges of the selection"), false, 0.5f,
                    0.0f, 1.0f, 0.0f, 1.0f, 0.0f),
      method_meta(QObject::tr("Method"), QObject::tr("How to select the color"), 0)
{
    // A copied operation must make a selection of its own.
    id_meta.set_copied_between_nets(false);
    // The order of the items fixes the numbers the kernel tests: 0 compares red, green and blue, 1
    // hue and saturation, 2 hue alone.
    method_meta.append_item(QObject::tr("By Color"));
    method_meta.append_item(QObject::tr("By Hue and Saturation"));
    method_meta.append_item(QObject::tr("By Hue"));
}

const MetaParameter* MetaMakeColourSelectionOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &name_meta;
    case 1:
        return &id_meta;
    case 2:
        return &colour_meta;
    case 3:
        return &area_meta;
    case 4:
        return &softness_meta;
    case 5:
        return &method_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaMakeColourSelectionOp::inq_type_id() const
{
    return OpTypeIds::make_colour_selection;
}

QString MetaMakeColourSelectionOp::inq_name() const
{
    return QObject::tr("Select by color");
}

QStringList MetaMakeColourSelectionOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::selection)};
}

PixelMapOperation* MetaMakeColourSelectionOp::create_operation()
{
    return new MakeColourSelectionOp(this);
}

// ---- Kernel -------------------------------------------------------------------------------------

template <class T>
void MakeColourSelectionInternalTyped<T>::hue_and_saturation(Wide r, Wide g, Wide b, int& hue, int& saturation)
{
    const Wide mn = std::min({r, g, b});
    const Wide mx = std::max({r, g, b});
    // Grey is handled first, as it would otherwise divide by zero; past this point mx is greater
    // than mn and so above 0.
    if (mn == mx) {
        hue = 0;
        saturation = 0;
        return;
    }
    Wide f;
    int sector;
    // The smallest channel selects a third of the circle, and the difference of the other two
    // shifts the hue by up to 42 steps around its middle. Red 200, green 100, blue 50 has blue
    // smallest: 1 * 42 - 100 * 42 / 150 = 14.
    if (r == mn) {
        f = g - b;
        sector = 3;
    } else if (g == mn) {
        f = b - r;
        sector = 5;
    } else {
        f = r - g;
        sector = 1;
    }
    hue = static_cast<int>(sector * 42 - (f * 42) / (mx - mn));
    // Both results are ratios of channel values, so 8-bit and 16-bit pixels land on the same
    // scales. The colour 200, 100, 50 gives 150 * 255 / 200, cut to 191.
    saturation = static_cast<int>((mx - mn) * 255 / mx);
}

template <class T>
void MakeColourSelectionInternalTyped<T>::set_parameters(double blue, double green, double red, double, float area,
                                                         float softness, int m)
{
    // Components outside 0 to 1 are clamped and the product is cut, not rounded: 0.5 becomes 127
    // at 8 bits.
    const auto scaled = [](double c, double top) { return static_cast<Wide>(std::clamp(c, 0.0, 1.0) * top); };
    constexpr double top = PMOChannelTraits<T>::max_value;
    ref_blue = scaled(blue, top);
    ref_green = scaled(green, top);
    ref_red = scaled(red, top);
    hue_and_saturation(ref_red, ref_green, ref_blue, ref_hue, ref_saturation);

    // The soft band is centred on area and reaches area * softness to either side, from area * (1
    // - softness) to area * (1 + softness).
    const float s = static_cast<float>(2.0 * static_cast<double>(area) * static_cast<double>(softness));
    const auto radii = [&](float m_top, Wide& r0, Wide& r0_sq, Wide& w, Wide& outer) {
        // With area 0.1 and softness 0.5 on the 255 scale, s is 0.1, the band width 25 and the
        // inner radius 12, so the squares compared later are 144 and 37 * 37 = 1369.
        w = static_cast<Wide>(s * m_top);
        r0 = static_cast<Wide>(static_cast<float>(area - s * 0.5f) * m_top);
        r0 = std::max<Wide>(r0, 0);
        r0_sq = r0 * r0;
        outer = (r0 + w) * (r0 + w);
    };
    // Two sets are kept because colour distance is measured at the full depth of T, while hue and
    // saturation stay on their small scales at both depths.
    radii(static_cast<float>(top), inner, inner_sq, soft, outer_sq);
    radii(255.0f, hue_inner, hue_inner_sq, hue_soft, hue_outer_sq);
    method = m;
}

template <class T>
void MakeColourSelectionInternalTyped<T>::select_region(const T* s, T* d, int w) const
{
    constexpr Wide full = PMOChannelTraits<T>::max_value;
    const bool by_colour = method == 0;
    // The choice of radii is the same for the whole row, so it is made once, outside the pixel
    // loop.
    const Wide r0 = by_colour ? inner : hue_inner;
    const Wide r0_sq = by_colour ? inner_sq : hue_inner_sq;
    const Wide width = by_colour ? soft : hue_soft;
    const Wide outer = by_colour ? outer_sq : hue_outer_sq;
    const float r0f = static_cast<float>(r0);
    for (int x = 0; x < w; ++x, s += 4) {
        Wide d2;
        if (by_colour) {
            // Samples are widened before subtracting so that differences can be negative. At 16
            // bits a squared difference can exceed 32 bits, which is why Wide is int64_t there.
            const Wide db = static_cast<Wide>(s[0]) - ref_blue;
            const Wide dg = static_cast<Wide>(s[1]) - ref_green;
            const Wide dr = static_cast<Wide>(s[2]) - ref_red;
            d2 = dr * dr + dg * dg + db * db;
        } else {
            int h = 0, sat = 0;
            hue_and_saturation(s[2], s[1], s[0], h, sat);
            int h_ref = ref_hue;
            // Hue is a circle, so a gap of more than half of its 252 steps is measured the other
            // way round: 250 against 10 differs by 240, but with 252 added to the smaller it
            // becomes 262 - 250 = 12. The shift is made on local values, leaving ref_hue intact
            // for the next pixel.
            if (std::abs(h - h_ref) > 126) {
                if (h < h_ref)
                    h += 252;
                else
                    h_ref += 252;
            }
            d2 = static_cast<Wide>(h - h_ref) * (h - h_ref);
            if (method == 1)
                d2 += static_cast<Wide>(sat - ref_saturation) * (sat - ref_saturation);
        }
        Wide value = 0;
        // The comparison is strict, so with both radii at 0 even an exact match stays unselected.
        if (d2 < r0_sq) {
            value = full;
        } else if (d2 < outer) {
            // This branch needs outer to exceed r0_sq, so width cannot be 0 in the division below.
            // With radius 12 and width 25, a pixel that differs by 24 in one channel has t = 12
            // and gets 255 - 12 * 255 / 25 = 133.
            const float dist = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(d2))));
            const Wide t = static_cast<Wide>(dist - r0f);
            value = std::clamp<Wide>(full - t * full / width, 0, full);
        }
        d[x] = static_cast<T>(value);
    }
}

template <class T>
void MakeColourSelectionInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                          const ZIntRect* input_rects,
                                                          ZGeneralPixelMap* const* output_maps,
                                                          const ZIntPoint& output_position, const ZIntPoint&, int)
{
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    // The input must have four samples per pixel and the output one, both of type T; otherwise
    // nothing is written.
    if (!in || !out || method < 0 || method > 2 || in->inq_bytes_per_pixel() != 4 * static_cast<int>(sizeof(T)) ||
        out->inq_bytes_per_pixel() != static_cast<int>(sizeof(T)))
        return;
    const ZIntRect& r = input_rects[0];
    // Columns are multiplied by 4 on the input side alone, because a selection row has a single
    // value per pixel.
    for (int y = 0; y < r.inq_height(); ++y)
        select_region(reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * r.x0,
                      reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + output_position.x, r.inq_width());
}

// Both depths are instantiated here, next to the template bodies they need.
template class MakeColourSelectionInternalTyped<uint8_t>;
template class MakeColourSelectionInternalTyped<uint16_t>;

// ---- Operation ----------------------------------------------------------------------------------

MakeColourSelectionOp::MakeColourSelectionOp(MetaMakeColourSelectionOp* meta)
    : PixelMapOperation(meta),
      name(1, &meta->name_meta, this),
      id(1, &meta->id_meta, this),
      colour(1, &meta->colour_meta, this),
      area(1, &meta->area_meta, this),
      softness(1, &meta->softness_meta, this),
      method(1, &meta->method_meta, this)
{
}

MakeColourSelectionOp::~MakeColourSelectionOp()
{
    // Withdraws the component while the name and id are still available; an id of 0 was not
    // registered.
    if (OperationNet* net = inq_net(); net && id.inq_value() != 0)
        net->remove_component(name.inq_value(), id.inq_value());
    delete kernel;
}

Parameter* MakeColourSelectionOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &name;
    case 1:
        return &id;
    case 2:
        return &colour;
    case 3:
        return &area;
    case 4:
        return &softness;
    case 5:
        return &method;
    default:
        return nullptr;
    }
}

PixelMapContainerBase* MakeColourSelectionOp::request_output_area(int, const ZIntRect& r, int level,
                                                                  const ZIntRect& limit, ZIntRect missing[5],
                                                                  ZIntRect& covered)
{
    // Output goes to the layer of the selection made here, so the picture's own pixels are not
    // written.
    return request_selection_area(inq_output(0), id.inq_value(), r, level, limit, missing, covered);
}

void MakeColourSelectionOp::handle_parameter_change(Parameter* parameter)
{
    // A new name changes no selection value, so it is passed to the net and nothing is recomputed.
    if (parameter == &name) {
        if (OperationNet* net = inq_net(); net && id.inq_value() != 0) {
            QString text = name.inq_value();
            net->set_component_name(id.inq_value(), text);
        }
        return;
    }
    if (parameter == &id)
        return;
    // Colour, area, softness and method can affect any pixel, so the selection is invalidated over
    // the whole output rectangle. The kernel needs no update here because compute_area reads the
    // values afresh.
    if (ZVirtualGeneralPixelMap* out = inq_output(0)) {
        OutputAreaMap whole;
        whole.unite(id.inq_value(), out->inq_rect());
        invalidate_output(whole, -1, -1);
    }
}

void MakeColourSelectionOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    // With no change to the picture itself, for instance when just another selection changed, this
    // selection keeps its values.
    if (changed.inq_bounds().is_empty()) {
        PixelMapOperation::input_invalidated(input, level, changed);
        return;
    }
    // A change anywhere in the picture changes the selection in the same place.
    OutputAreaMap copy = changed;
    copy.unite(id.inq_value(), changed.inq_bounds());
    PixelMapOperation::input_invalidated(input, level, copy);
}

void MakeColourSelectionOp::create_outputs(int, PixelMapOperation*)
{
    delete kernel;
    // Cleared before the early return below, so that compute_area finds no kernel and returns
    // false instead of using a deleted one.
    kernel = nullptr;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // The kernel steps through the pixels four samples at a time, so other channel counts are
    // refused.
    if (!in || in->inq_n_channels() != 4) {
        clear_output(0);
        return;
    }
    kernel = create_typed_kernel<MakeColourSelectionInternal, MakeColourSelectionInternalTyped>(in->inq_depth());
    auto* out = new ZVirtualGeneralPixelMap(*in);
    // The component is registered once and its id reused for later outputs; insert_selection below
    // needs the id to be settled.
    if (id.inq_value() == 0)
        if (OperationNet* net = inq_net())
            net->add_component(&name, &id, false);
    out->insert_selection(ZVirtualGeneralPixelMapComponentPtr(new_selection_layer(*in)), id.inq_value());
    set_output(0, out);
}

bool MakeColourSelectionOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!kernel || !inq_output(0))
        return false;
    const int m = method.read_value(0);
    const float s = softness.read_value(0);
    const float a = area.read_value(0);
    const ZF_Pixel c = colour.read_value(0);
    // The kernel's fields are shared by the jobs of a run, so they must be complete before
    // run_kernel starts.
    kernel->set_parameters(c.blue, c.green, c.red, c.alpha, a, s, m);
    const ZIntRect r = requested.inq_selection_area(id.inq_value(), ZIntRect());
    if (r.is_empty())
        return true;
    return run_kernel(kernel, r, level, 0, nullptr);
}

void MakeColourSelectionOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    const int own = id.inq_value();
    // A selection value depends on the pixel at the same place, so the area wanted of the
    // selection is added to the picture's bounds. It has to be read before the entry is erased,
    // and the entry must go because the input does not have this selection.
    if (requested.has_selection(own)) {
        requested.unite_bounds(requested.inq_selection_area(own, ZIntRect()));
        requested.selection_areas.erase(own);
    }
    PixelMapOperation::map_input_area(input, level, requested);
}
