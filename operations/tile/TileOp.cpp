/*
 * Connects the tile kernels to the operation net: it checks the inputs, creates the output, and
 * says which input pixels each output area needs. When the inputs fit, create_outputs builds a
 * kernel for their depth and channels and an output of the base's size; without a kernel nothing
 * is computed. compute_area then copies the current parameter values into that kernel and runs it
 * over the requested area. The tiles are always needed whole, whereas base and mask are needed
 * only under that area. The mask is a selection of the base, served as a fourth input.
 */
#include "operations/tile/TileOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

namespace {

// Inputs are handed out through this view slot of their maps.
constexpr int input_view_slot = 1;

} // namespace

// ---- Kind ------------------------------------------------------------------------------------

MetaTileOp::MetaTileOp()
    : tiling_method_meta(QObject::tr("Tiling method"), QObject::tr("How to tile the 2nd and 3rd inputs"), 0),
      tile_area_meta(QObject::tr("Area"), QObject::tr("Which area to tile"), 0)
{
    tiling_method_meta.append_item(QObject::tr("Just 1st input"));
    tiling_method_meta.append_item(QObject::tr("Checkerboard"));
    tiling_method_meta.append_item(QObject::tr("Random"));
}

// The index order has to stay the same as in TileOp::inq_parameter, so that a description and its
// value belong together. Opacity and merge type are the members inherited from the Merge kind.
const MetaParameter* MetaTileOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &tile_area_meta;
    case 1:
        return &opacity_meta;
    case 2:
        return &merge_type_meta;
    case 3:
        return &tiling_method_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaTileOp::inq_type_id() const
{
    return OpTypeIds::tile;
}

QString MetaTileOp::inq_name() const
{
    return QStringLiteral("Tile");
}

PixelMapOperation* MetaTileOp::create_operation()
{
    return new TileOp(this);
}

// ---- Operation -------------------------------------------------------------------------------

TileOp::TileOp(MetaTileOp* meta)
    : MergeOp(meta), tile_area(1, &meta->tile_area_meta, this), tiling_method(1, &meta->tiling_method_meta, this)
{
    tiling_method.set_value(meta->tiling_method_meta.default_index);
}

TileOp::~TileOp() = default;

QString TileOp::inq_name() const
{
    // The registered kind is asked first and the operation's own meta serves as the fallback. A
    // merge type outside the list gives an empty mode, leaving just the " Tile" part.
    const auto* meta = static_cast<const MetaTileOp*>(OpRegistry::instance().find(OpTypeIds::tile));
    if (!meta)
        meta = static_cast<const MetaTileOp*>(inq_meta());
    const int type = merge_type.inq_value();
    const QString mode = meta->merge_type_meta.is_valid_index(type) ? meta->merge_type_meta.inq_value_name(type)
                                                                    : QString();
    return mode + tr(" Tile");
}

int TileOp::inq_n_inputs() const
{
    return tile_area.inq_value() != 0 ? 4 : 3;
}

ZVirtualGeneralPixelMapComponent* TileOp::area_selection() const
{
    // An id of 0 stands for no Area, so the base is not searched for a selection then.
    const int id = tile_area.inq_value();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    return id != 0 && in0 ? in0->inq_selection(id) : nullptr;
}

PixelMapContainerBase* TileOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    // "Just 1st input" never asks for the second tile, so it has no pixels
    // to hand over.
    if (input == 2 && tiling_method.inq_value() == tiling_first_only) {
        // The covered area is emptied along with the null result, so the caller does not keep a
        // rectangle for pixels it never got.
        covered.set_empty();
        return nullptr;
    }
    if (input <= 2)
        return PixelMapOperation::inq_input_pixel_map(input, level, covered);
    // A mask the base does not hold is never served: the run goes unmasked
    // until check_components resets the Area.
    ZVirtualGeneralPixelMapComponent* layer = area_selection();
    if (!layer) {
        covered.set_empty();
        return nullptr;
    }
    // The mask comes from the base's own selection at the same level, through the view slot that
    // compute_area also uses for the tiles.
    return layer->inq_level_container(level, covered, input_view_slot);
}

Parameter* TileOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &tile_area;
    case 1:
        return &opacity;
    case 2:
        return &merge_type;
    case 3:
        return &tiling_method;
    default:
        return nullptr;
    }
}

void TileOp::handle_parameter_change(Parameter* parameter)
{
    // The method decides whether the second tile is needed, so whether the
    // inputs fit.
    if (parameter == &tiling_method)
        create_outputs(0, nullptr);
    // Fetched only after create_outputs, which may have replaced or cleared the output.
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void TileOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    if (!tile_kernel)
        return;
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    // A changed spot in a tile shows up in every cell that repeats it, so the whole base area is
    // reported as changed instead of the spot itself.
    if (input == 1 || input == 2) {
        if (in0)
            PixelMapOperation::input_invalidated(input, level, OutputAreaMap(in0->inq_rect()));
        return;
    }
    OutputAreaMap copy = changed;
    const int id = tile_area.inq_value();
    // A change to the selection alters the output even where the base's pixels stay the same, so
    // its area is added to the bounds. This is done on a copy because the caller's area is const.
    if (id != 0 && copy.has_selection(id)) {
        const ZIntRect r = copy.inq_selection_area(id, ZIntRect());
        if (!r.is_empty())
            copy.unite_bounds(r);
    }
    PixelMapOperation::input_invalidated(input, level, copy);
}

// Asks for the same things tile_blend checks again per job: one depth throughout, and a second
// tile equal to the first in size and channels when the method uses it. Base and tile may differ
// in channels, since grey and colour can be mixed.
bool TileOp::inputs_fit() const
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    ZVirtualGeneralPixelMap* in2 = inq_input_map(2);
    // An empty tile picture has no grid: it counts as missing.
    if (!in0 || !in1 || in1->inq_width() <= 0 || in1->inq_height() <= 0)
        return false;
    if (in1->inq_depth() != in0->inq_depth())
        return false;
    if (tiling_method.inq_value() != tiling_first_only) {
        if (!in2 || in2->inq_depth() != in1->inq_depth() ||
            in2->inq_n_colour_channels() != in1->inq_n_colour_channels() || in2->inq_width() != in1->inq_width() ||
            in2->inq_height() != in1->inq_height())
            return false;
    }
    return true;
}

void TileOp::create_kernel()
{
    // Dropped before the check, so that inputs that no longer fit leave no kernel built for the
    // earlier ones.
    tile_kernel.reset();
    if (!inputs_fit())
        return;
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    const int c0 = in0->inq_n_colour_channels();
    const int c1 = in1->inq_n_colour_channels();
    // The kernel starts with the current value.
    const float o = opacity.read_value(0);
    // The two weight types belong to the two kernels that are instantiated, uint32_t for 8-bit and
    // uint64_t for 16-bit pixels.
    tile_kernel = make_typed_kernel<TileInternal, TileInternalTyped, uint32_t, uint64_t>(in0->inq_depth(), c0, c1, o);
}

void TileOp::create_outputs(int, PixelMapOperation*)
{
    tile_kernel.reset();
    if (!inputs_fit()) {
        clear_output(0);
        return;
    }
    create_kernel();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // One colour input is enough for a four-channel output; only grey on grey stays at one
    // channel. tile_blend derives its output channels by the same rule and writes nothing if the
    // map differs.
    const bool colour = in0->inq_n_colour_channels() == 3 || in1->inq_n_colour_channels() == 3;
    const int tag = in0->inq_tag() == in1->inq_tag() ? in0->inq_tag() : 6;
    set_output(0, new ZVirtualGeneralPixelMap(in0->inq_width(), in0->inq_height(), colour ? 4 : 1, in0->inq_depth(),
                                              tag, in0));
}

void TileOp::check_components()
{
    reset_missing_area(this, tile_area, inq_input_map(0));
}

// Returns false when the area could not be computed, and true for a request that lies wholly
// outside the output, where there is nothing to do.
bool TileOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!tile_kernel || !out || !in1)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    // create_kernel has already put in the opacity of that moment, so the weights are worked out
    // again only after a change.
    if (opacity.has_changed(0))
        tile_kernel->set_opacity(opacity.read_value(0));
    // Uses the same test as inq_input_pixel_map does for input 3. If the two disagreed, the kernel
    // would wait for a mask that is not delivered and return without writing.
    tile_kernel->set_has_mask(area_selection() != nullptr);
    tile_kernel->set_merge_type(merge_type.read_value(0));
    tile_kernel->set_tiling_method(tiling_method.read_value(0));
    tile_area.read_value(0);
    // The grid's cell is the whole tile picture at the level: a part of it
    // would lay a smaller grid.
    for (int i = 1; i <= (tiling_method.inq_value() != tiling_first_only ? 2 : 1); ++i) {
        ZVirtualGeneralPixelMap* tile = inq_input_map(i);
        ZIntRect covered;
        // The second tile is looked at only when the method uses it; a tile not yet fully there at
        // this level ends the attempt before any pixel is written.
        if (!tile || !tile->inq_level_container(level, covered, input_view_slot) || !covered.contains(tile->inq_rect()))
            return false;
    }
    // Indexed by input: the two tiles are handed over whole, base and mask only for the area.
    static const bool whole[4] = {false, true, true, false};
    return run_kernel(tile_kernel.get(), r, level, KIM_SOME_WHOLE, whole);
}

// Translates an output area into what each input must supply. The base needs the same area, plus
// the same bounds of the selection when an Area is set.
void TileOp::map_input_area(int input, int&, OutputAreaMap& requested)
{
    if (input == 0) {
        const int id = tile_area.inq_value();
        if (id != 0 && !requested.bounds.is_empty())
            requested.unite(id, requested.bounds);
        return;
    }
    // The selection ids refer to the base, so they are dropped for the other inputs.
    requested.selection_areas.clear();
    ZVirtualGeneralPixelMap* in = inq_input_map(input);
    if (input == 1 || (input == 2 && tiling_method.inq_value() != tiling_first_only)) {
        if (in) {
            // Even a small output area may cross a cell boundary and reach any part of the tile,
            // so the full picture is requested.
            requested.bounds = in->inq_rect();
            return;
        }
    }
    // Reached for the mask, whose pixels were already requested through the base, and for a tile
    // that is absent or not used by the method.
    requested.bounds = ZIntRect();
}
