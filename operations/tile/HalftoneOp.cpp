/*
 * Connects the halftone kernel to the operation framework: it describes the parameters, builds the
 * output map, and says which areas to recompute or request. create_outputs makes a kernel and an
 * output when the two inputs fit together, and compute_area later copies the current parameter
 * values into that kernel and runs it. Because one image pixel affects the average of its whole
 * cell, input_invalidated and map_input_area both widen their rectangles with expand_to_cells; the
 * two must agree, or cells would keep stale averages or be averaged from pixels that were not
 * requested.
 */
#include "operations/tile/HalftoneOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>

namespace {

// Inputs are handed out through this view slot of their maps.
constexpr int input_view_slot = 1;

// Meant for v >= 0: with step 8, 13 becomes 8. The remainder of a negative v is negative, so -5
// would go to 0 rather than -8; expand_to_cells clamps to 0 afterwards.
int64_t round_down(int64_t v, int64_t step)
{
    return v - v % step;
}

// With step 8, 13 becomes 16 and 16 stays 16.
int64_t round_up(int64_t v, int64_t step)
{
    return (v + step - 1) / step * step;
}

} // namespace

// ---- Kind ------------------------------------------------------------------------------------

MetaHalftoneOp::MetaHalftoneOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to halftone"), 0),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("How much the background can be seen through the second image"),
                   true, 1.0f, 0.0f, 1.0f, 0.0f),
      background_mode_meta(QObject::tr("Background mode"), QObject::tr("..."), 0),
      tolerance_meta(QObject::tr("Anti-aliasing tolerance"), QObject::tr("Should there be a hard edge..."), false, 0.0f,
                     0.0f, 1.0f, 0.0f),
      output_mode_meta(QObject::tr("Output mode"), QObject::tr("How many colors should the output have"), 0)
{
    area_meta.inputs.append(1);
    // The order of the items must follow HalftoneBackgroundMode and HalftoneOutputMode, because
    // compute_area passes the chosen values to the kernel without translation.
    background_mode_meta.append_item(QObject::tr("Monitor mode"));
    background_mode_meta.append_item(QObject::tr("Printer mode"));
    output_mode_meta.append_item(QObject::tr("Colorful (RGB)"));
    output_mode_meta.append_item(QObject::tr("Black and white"));
}

const MetaParameter* MetaHalftoneOp::inq_parameter(int index) const
{
    // The indices must match those in HalftoneOp::inq_parameter and the count in inq_n_parameters.
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &opacity_meta;
    case 2:
        return &background_mode_meta;
    case 3:
        return &tolerance_meta;
    case 4:
        return &output_mode_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaHalftoneOp::inq_type_id() const
{
    return OpTypeIds::halftone;
}

QString MetaHalftoneOp::inq_name() const
{
    return QStringLiteral("Halftone");
}

QStringList MetaHalftoneOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::combine)};
}

QString MetaHalftoneOp::inq_description() const
{
    return QStringLiteral("Select an image and a pattern to apply for halftoning ");
}

PixelMapOperation* MetaHalftoneOp::create_operation()
{
    return new HalftoneOp(this);
}

// ---- Operation -------------------------------------------------------------------------------

HalftoneOp::HalftoneOp(MetaHalftoneOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      opacity(1, &meta->opacity_meta, this),
      background_mode(1, &meta->background_mode_meta, this),
      tolerance(1, &meta->tolerance_meta, this),
      output_mode(1, &meta->output_mode_meta, this)
{
    opacity.set_value(meta->opacity_meta.default_value);
    background_mode.set_value(meta->background_mode_meta.default_index);
    tolerance.set_value(meta->tolerance_meta.default_value);
    output_mode.set_value(meta->output_mode_meta.default_index);
}

HalftoneOp::~HalftoneOp() = default;

int HalftoneOp::inq_n_inputs() const
{
    // This goes by the chosen id, not by whether the picture holds that selection; if it does not,
    // inq_input_pixel_map answers null for input 2.
    return area.inq_value() != 0 ? 3 : 2;
}

ZVirtualGeneralPixelMapComponent* HalftoneOp::area_selection() const
{
    const int id = area.inq_value();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    // An id of 0 means no area is chosen. Callers must handle null for that case, and also for an
    // absent picture or selection.
    return id != 0 && in0 ? in0->inq_selection(id) : nullptr;
}

bool HalftoneOp::inputs_fit() const
{
    // The depths must be equal because the kernel reads image, pattern, mask and output with one
    // channel type.
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // An empty pattern has no cells: it counts as missing.
    return in0 && in1 && in1->inq_width() > 0 && in1->inq_height() > 0 && in0->inq_depth() == in1->inq_depth();
}

void HalftoneOp::expand_to_cells(ZIntRect& r, int level) const
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // Without both inputs or with an empty pattern there is no grid, and r is left as it is.
    if (!in0 || !in1 || r.is_empty() || in1->inq_width() <= 0 || in1->inq_height() <= 0)
        return;
    const int64_t pw = in1->inq_width();
    const int64_t ph = in1->inq_height();
    const int w = in0->inq_width();
    const int h = in0->inq_height();
    // The kernel's cell at a level is the pattern at that level: ceil(pw /
    // 2^level) pixels, so (that << level) level-0 pixels.
    int64_t x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
    // A negative level collects the cells of one level after another, starting at 0.
    const int first = level < 0 ? 0 : level;
    const int last = level < 0 ? 30 : level;
    for (int l = first; l <= last; ++l) {
        // A pattern 10 wide at level 2 is (10 + 3) >> 2 = 3 pixels, or 12 at level 0, so a span of
        // 13 to 20 grows to 12 to 24. At level 0 the cell is 10 and the same span grows to 10 to
        // 20.
        const int64_t cw = ((pw + (int64_t(1) << l) - 1) >> l) << l;
        const int64_t cell_h = ((ph + (int64_t(1) << l) - 1) >> l) << l;
        // Rounding starts from the original r at each level, so growth from one level does not
        // feed into the next.
        x0 = std::min(x0, round_down(r.x0, cw));
        y0 = std::min(y0, round_down(r.y0, cell_h));
        x1 = std::max(x1, round_up(r.x1, cw));
        y1 = std::max(y1, round_up(r.y1, cell_h));
        // At this point one cell is at least as large as the picture. A non-empty r inside the
        // picture, given with a negative level, therefore ends up as the whole picture.
        if ((int64_t(1) << l) >= std::max<int64_t>({pw, ph, w, h}))
            break;
    }
    // Cells that stick out past the picture are cut back to it, which also brings the 64-bit
    // values into int range.
    r = ZIntRect(static_cast<int>(std::max<int64_t>(0, x0)), static_cast<int>(std::max<int64_t>(0, y0)),
                 static_cast<int>(std::min<int64_t>(w, x1)), static_cast<int>(std::min<int64_t>(h, y1)));
}

PixelMapContainerBase* HalftoneOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    // The mask is refused as well when either main input is absent. On failure covered is emptied,
    // so the caller is not left with an old rectangle.
    if (!inq_input_map(0) || !inq_input_map(1)) {
        covered.set_empty();
        return nullptr;
    }
    if (input <= 1)
        return PixelMapOperation::inq_input_pixel_map(input, level, covered);
    // Input 2 is not a connected picture but a selection layer of input 0.
    ZVirtualGeneralPixelMapComponent* layer = area_selection();
    if (!layer) {
        covered.set_empty();
        return nullptr;
    }
    return layer->inq_level_container(level, covered, input_view_slot);
}

Parameter* HalftoneOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &opacity;
    case 2:
        return &background_mode;
    case 3:
        return &tolerance;
    case 4:
        return &output_mode;
    default:
        return nullptr;
    }
}

void HalftoneOp::handle_parameter_change(Parameter* changed)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    ZIntRect r = out->inq_rect();
    // Nothing outside the mask can change, as long as the picture holds it.
    ZVirtualGeneralPixelMapComponent* layer = area_selection();
    // A change of the area itself takes the full output, because pixels under the previous
    // selection have to be redone too. For other parameters, an empty mask means there is nothing
    // to redo.
    if (layer && changed != &area) {
        layer->inq_mass_bounds(r, 0);
        r.intersect(out->inq_rect());
        if (r.is_empty())
            return;
    }
    invalidate_output(OutputAreaMap(r), -1, -1);
}

void HalftoneOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    // A new pattern can change the cell size and the dots anywhere, so the whole picture is passed
    // on. Without a picture there is nothing to pass on.
    if (input != 0) {
        if (in0)
            PixelMapOperation::input_invalidated(input, level, OutputAreaMap(in0->inq_rect()));
        return;
    }
    OutputAreaMap copy = changed;
    // A changed pixel changes its whole cell's average.
    expand_to_cells(copy.bounds, level);
    const int id = area.inq_value();
    // A changed selection is added after the growth to cells: the mask weights just the pixels it
    // covers and does not enter the averages.
    if (id != 0 && copy.has_selection(id)) {
        const ZIntRect r = copy.inq_selection_area(id, ZIntRect());
        if (!r.is_empty())
            copy.unite_bounds(r);
    }
    PixelMapOperation::input_invalidated(input, level, copy);
}

void HalftoneOp::create_outputs(int, PixelMapOperation*)
{
    // Dropping the kernel first means that inputs that do not fit leave none behind, and
    // compute_area then returns false.
    kernel.reset();
    if (!inputs_fit()) {
        clear_output(0);
        return;
    }
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    const int c0 = in0->inq_n_colour_channels();
    const int c1 = in1->inq_n_colour_channels();
    // The constructor takes the current opacity, so compute_area needs to pass it on again just
    // when it changes.
    const float o = opacity.read_value(0);
    kernel = make_typed_kernel<HalftoneInternal, HalftoneInternalTyped, uint16_t, uint32_t>(
        in0->inq_depth(), c0, c1, o);
    // This must be the same rule as in the kernel's halftone, which writes nothing when the
    // output's bytes per pixel differ from what it expects.
    const bool colour = c0 == 3 || c1 == 3;
    const int tag = in0->inq_tag() == in1->inq_tag() ? in0->inq_tag() : 6;
    set_output(0, new ZVirtualGeneralPixelMap(in0->inq_width(), in0->inq_height(), colour ? 4 : 1, in0->inq_depth(),
                                              tag, in0));
}

void HalftoneOp::check_components()
{
    reset_missing_area(this, area, inq_input_map(0));
}

bool HalftoneOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* pattern = inq_input_map(1);
    if (!kernel || !out || !pattern)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    // An empty request counts as done, whereas false above means that there was nothing to compute
    // with.
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    if (opacity.has_changed(0))
        kernel->set_opacity(opacity.read_value(0));
    // When the chosen id has no selection in the picture, the kernel runs unmasked; with the flag
    // set and a null mask it would write nothing.
    kernel->set_has_mask(area_selection() != nullptr);
    area.read_value(0);
    // Set on each call without a change test; the kernel converts the fraction to channel units of
    // its own depth.
    kernel->set_tolerance(tolerance.read_value(0));
    kernel->set_background_mode(background_mode.read_value(0));
    kernel->set_output_mode(output_mode.read_value(0));
    // The cell is the whole pattern at the level.
    ZIntRect covered;
    // Dots anywhere in the area may need any part of the pattern, so the computation waits until
    // the pattern is covered completely at this level.
    if (!pattern->inq_level_container(level, covered, input_view_slot) || !covered.contains(pattern->inq_rect()))
        return false;
    // Indexed by input: the pattern is marked whole because its map size is the kernel's cell
    // size.
    static const bool whole[4] = {false, true, false, false};
    return run_kernel(kernel.get(), r, level, KIM_SOME_WHOLE, whole);
}

void HalftoneOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in0 || !in1)
        return;
    if (input == 0) {
        // The kernel averages complete cells, including pixels outside the area being computed, so
        // these must be requested too.
        expand_to_cells(requested.bounds, level);
        const int id = area.inq_value();
        // The mask is a selection of the picture, so it is requested along with it, over the same
        // rectangle.
        if (id != 0 && !requested.bounds.is_empty())
            requested.unite(id, requested.bounds);
    } else if (input == 1) {
        // The selection areas refer to the picture, not the pattern, so they are dropped and the
        // full pattern is requested whatever the area.
        requested.selection_areas.clear();
        requested.bounds = in1->inq_rect();
    }
}
