/*
 * Describes the 3 Way Combine to the program and runs it on its input pictures. create_outputs
 * checks that the inputs fit together, then makes the kernel and the output picture; compute_area
 * later passes the current parameters to that kernel and runs it over the requested part. The Area
 * mask can come from input 0 or input 1, and area_input remembers which. locate_area_input must
 * refresh it whenever the Area or the inputs change, since serving the mask, redrawing, computing
 * and requesting input all depend on it.
 */
#include "operations/tile/CombineOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

namespace {

// Inputs are handed out through this view slot of their maps.
constexpr int input_view_slot = 1;

} // namespace

// ---- Kind ------------------------------------------------------------------------------------

MetaCombineOp::MetaCombineOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to combine"), 0),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("How much the background can be seen through the result"), true,
                   1.0f, 0.0f, 1.0f, 0.0f),
      combine_type_meta(QObject::tr("Combine type"), QObject::tr("How to combine the three images"), 0)
{
    // Input 1 is listed too because locate_area_input also looks for the Area there.
    area_meta.inputs.append(1);
    // The order of the items must match the values of CombineType, as compute_area hands the
    // chosen index to the kernel unchanged.
    combine_type_meta.append_item(QObject::tr("Replace"));
    combine_type_meta.append_item(QObject::tr("Replace ratio"));
    combine_type_meta.append_item(QObject::tr("Merge differences"));
    combine_type_meta.append_item(QObject::tr("Minimum"));
    combine_type_meta.append_item(QObject::tr("Maximum"));
}

// The indices must name the same parameters as in CombineOp::inq_parameter.
const MetaParameter* MetaCombineOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &opacity_meta;
    case 2:
        return &combine_type_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaCombineOp::inq_type_id() const
{
    return OpTypeIds::combine;
}

QString MetaCombineOp::inq_name() const
{
    return QStringLiteral("3 Way Combine");
}

QStringList MetaCombineOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::combine)};
}

PixelMapOperation* MetaCombineOp::create_operation()
{
    return new CombineOp(this);
}

// ---- Operation -------------------------------------------------------------------------------

CombineOp::CombineOp(MetaCombineOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      opacity(1, &meta->opacity_meta, this),
      combine_type(1, &meta->combine_type_meta, this)
{
    opacity.set_value(meta->opacity_meta.default_value);
    combine_type.set_value(meta->combine_type_meta.default_index);
}

CombineOp::~CombineOp() = default;

int CombineOp::inq_n_inputs() const
{
    // The fourth input counts as soon as an Area is set, even if no input holds it;
    // inq_input_pixel_map then returns null for it.
    return area.inq_value() != 0 ? 4 : 3;
}

// Looks in input 0 first, so its selection wins when both inputs hold one with the same id.
void CombineOp::locate_area_input()
{
    const int id = area.inq_value();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (id != 0 && in0 && in0->inq_selection(id))
        area_input = 0;
    else if (id != 0 && in1 && in1->inq_selection(id))
        area_input = 1;
    else
        // Neither holds it: no mask is served until the Area is reset.
        area_input = -1;
}

PixelMapContainerBase* CombineOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    if (input <= 2)
        return PixelMapOperation::inq_input_pixel_map(input, level, covered);
    // Input 3 is no connected picture but a selection layer of input 0 or 1, looked up anew at
    // each call.
    ZVirtualGeneralPixelMap* source = area_input >= 0 ? inq_input_map(area_input) : nullptr;
    ZVirtualGeneralPixelMapComponent* layer =
        source && area.inq_value() != 0 ? source->inq_selection(area.inq_value()) : nullptr;
    if (!layer) {
        // An empty rectangle goes with the null result, so the caller is not told of coverage that
        // does not exist.
        covered.set_empty();
        return nullptr;
    }
    return layer->inq_level_container(level, covered, input_view_slot);
}

Parameter* CombineOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &opacity;
    case 2:
        return &combine_type;
    default:
        return nullptr;
    }
}

void CombineOp::handle_parameter_change(Parameter* changed)
{
    // This has to precede the lookup of the mask below, which would otherwise use the holder of
    // the previous Area.
    if (changed == &area)
        locate_area_input();
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    ZIntRect r = out->inq_rect();
    // Only the masked part can change, as long as an input holds the mask.
    ZVirtualGeneralPixelMap* source = area_input >= 0 ? inq_input_map(area_input) : nullptr;
    ZVirtualGeneralPixelMapComponent* layer =
        source && area.inq_value() != 0 ? source->inq_selection(area.inq_value()) : nullptr;
    // A new Area redraws the whole output, since the pixels under the old mask must go back to the
    // background too. Opacity and combine type only affect pixels under the mask, and with none
    // inside the picture nothing is redrawn.
    if (layer && changed != &area) {
        layer->inq_mass_bounds(r, 0);
        r.intersect(out->inq_rect());
        if (r.is_empty())
            return;
    }
    invalidate_output(OutputAreaMap(r), -1, -1);
}

void CombineOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    if (!inq_output(0))
        return;
    OutputAreaMap copy = changed;
    const int id = area.inq_value();
    // A changed mask alters the blended picture as well, so the changed bounds grow to include the
    // mask's changed area before the base class handles them.
    if (id != 0 && copy.has_selection(id)) {
        const ZIntRect r = copy.inq_selection_area(id, ZIntRect());
        if (!r.is_empty())
            copy.unite_bounds(r);
    }
    PixelMapOperation::input_invalidated(input, level, copy);
}

// All three depths must agree, and inputs 1 and 2 must have equally many colour channels, because
// the kernel reads both with one layout. Input 0 may differ in channels, and sizes are not
// compared.
bool CombineOp::inputs_fit() const
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    ZVirtualGeneralPixelMap* in2 = inq_input_map(2);
    return in0 && in1 && in2 && in2->inq_n_colour_channels() == in1->inq_n_colour_channels() &&
           in1->inq_depth() == in0->inq_depth() && in2->inq_depth() == in1->inq_depth();
}

void CombineOp::create_kernel()
{
    // Dropping the old kernel first means that unfit inputs leave none behind, and compute_area
    // then returns false.
    kernel.reset();
    if (!inputs_fit())
        return;
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    const int c0 = in0->inq_n_colour_channels();
    const int c1 = in1->inq_n_colour_channels();
    const float o = opacity.read_value(0);
    kernel = make_typed_kernel<CombineInternal, CombineInternalTyped, uint16_t, uint32_t>(in1->inq_depth(), c0, c1, o);
}

void CombineOp::create_outputs(int, PixelMapOperation*)
{
    if (!inputs_fit()) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // One colour picture among inputs 0 and 1 is enough for a four-channel output; only grey over
    // grey (layout 257) stays at one channel. This must agree with the pixel size the kernel
    // writes.
    const bool colour = in0->inq_n_colour_channels() == 3 || in1->inq_n_colour_channels() == 3;
    const int tag = in0->inq_tag() == in1->inq_tag() ? in1->inq_tag() : 6;
    auto* out = new ZVirtualGeneralPixelMap(in0->inq_width(), in0->inq_height(), colour ? 4 : 1, in0->inq_depth(), tag,
                                            in0);
    // Selections of input 1 are taken over only at equal size, where their pixels match those of
    // the output.
    if (in1->inq_width() == in0->inq_width() && in1->inq_height() == in0->inq_height())
        out->copy_selections_from(*in1);
    set_output(0, out);
    locate_area_input();
}

void CombineOp::check_components()
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // The Area is judged only once input 1 is connected and both maps exist; before that, a
    // selection held by input 1 would look missing.
    if (!inq_input_source(1) || !in0 || !in1)
        return;
    reset_missing_area(this, area, in0, in1);
    locate_area_input();
}

bool CombineOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    // A request wholly outside the picture counts as done, not as a failure.
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    // The kernel got its opacity when it was made, so the weights are worked out again only after
    // a change.
    if (opacity.has_changed(0))
        kernel->set_opacity(opacity.read_value(0));
    ZVirtualGeneralPixelMap* source = area_input >= 0 ? inq_input_map(area_input) : nullptr;
    // An Area that no input holds leaves the flag off, and the blend then covers the whole
    // picture. Were the flag on, the kernel would find no mask map and write nothing.
    kernel->set_has_mask(area.read_value(0) != 0 && source && source->inq_selection(area.inq_value()));
    kernel->set_combine_type(combine_type.read_value(0));
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void CombineOp::map_input_area(int input, int&, OutputAreaMap& requested)
{
    // Neither the mask nor the output's selections come from input 2, so it is asked for picture
    // data alone.
    if (input == 2) {
        requested.selection_areas.clear();
    } else {
        // A selection goes to the input that holds it; the output carries
        // input 0's when both do, so that one is asked of input 0.
        ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
        ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
        for (auto it = requested.selection_areas.begin(); it != requested.selection_areas.end();) {
            const bool in_0 = in0 && in0->inq_selection(it->first);
            const bool in_1 = in1 && in1->inq_selection(it->first);
            // With a selection in both inputs, input 0 keeps the request and input 1 drops it;
            // held by input 1 alone, it is the other way round.
            const bool drop = (input == 0 && in_1 && !in_0) || (input == 1 && in_0);
            if (drop)
                it = requested.selection_areas.erase(it);
            else
                ++it;
        }
    }
    // The kernel reads the mask wherever it blends, so the holder must also supply the Area over
    // the full requested bounds.
    if (input == area_input && area.inq_value() != 0 && !requested.bounds.is_empty())
        requested.unite(area.inq_value(), requested.bounds);
}
