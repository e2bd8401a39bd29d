/*
 * Common ground for operations that turn one picture into another of the same size, optionally
 * limited by a selection of the input picture. The area parameter holds the selection's id, with 0
 * for none; is_masked decides from it whether the selection is served as a second input. Changes
 * of parameters or input are turned into the output region to be redone.
 */
#include "operations/colour/MaskedOneToOnePMO.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/AreaSelection.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

namespace {

// The view slot through which operations hand out their inputs' levels
// (slot 0 belongs to the output requests of the maker).
constexpr int input_slot = 1;

} // namespace

MetaMaskedOneToOnePMO::MetaMaskedOneToOnePMO()
    : area_meta(QObject::tr("Area"), QObject::tr("Choose an area to limit this effect"), 0)
{
}

MetaMaskedOneToOnePMO::~MetaMaskedOneToOnePMO() = default;

MaskedOneToOnePMO::MaskedOneToOnePMO(MetaMaskedOneToOnePMO* meta)
    : PixelMapOperation(meta), area(1, &meta->area_meta, this)
{
}

MaskedOneToOnePMO::~MaskedOneToOnePMO() = default;

bool MaskedOneToOnePMO::is_masked() const
{
    const int id = area.inq_value();
    if (id == 0)
        return false;
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // An id that the input does not know counts as unmasked, so the operation then covers the
    // whole picture.
    return in && in->inq_selection(id);
}

int MaskedOneToOnePMO::inq_n_inputs() const
{
    return is_masked() ? 2 : 1;
}

PixelMapContainerBase* MaskedOneToOnePMO::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        covered.set_empty();
        return nullptr;
    }
    if (input == 0) {
        // The level is brought up to date before its container is handed out; the selection below
        // follows the same order.
        in->update_level(level);
        return in->inq_level_container(level, covered, input_slot);
    }
    // Any input other than 0 means the selection. Without one the caller gets null and an empty
    // covered rectangle.
    ZVirtualGeneralPixelMapComponent* layer = area.inq_value() != 0 ? in->inq_selection(area.inq_value()) : nullptr;
    if (!layer) {
        covered.set_empty();
        return nullptr;
    }
    layer->update_level(level);
    return layer->inq_level_container(level, covered, input_slot);
}

// Stays empty without an input, with area id 0 or when the selection is not found.
ZIntRect MaskedOneToOnePMO::inq_area_bounds(int level) const
{
    ZIntRect r;
    r.set_empty();
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (in && area.inq_value() != 0)
        if (ZVirtualGeneralPixelMapComponent* layer = in->inq_selection(area.inq_value()))
            layer->inq_mass_bounds(r, level);
    return r;
}

void MaskedOneToOnePMO::handle_parameter_change(Parameter* parameter)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    ZIntRect r = out->inq_rect();
    // With a mask, other parameters only affect pixels inside the area, so only its bounds are
    // redone. A change of the area itself redoes everything, as pixels of the previous area must
    // be restored as well.
    if (parameter != &area && is_masked())
        r = inq_area_bounds(0);
    if (r.is_empty())
        return;
    invalidate_output(OutputAreaMap(r), -1, -1);
}

void MaskedOneToOnePMO::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    OutputAreaMap copy = changed;
    const int id = area.inq_value();
    // A changed selection alters the output even where the picture stayed the same, so its changed
    // area is added to the bounds passed on. The work is done on a copy because the caller's map
    // is const.
    if (id != 0 && copy.has_selection(id))
        copy.unite_bounds(copy.inq_selection_area(id, ZIntRect()));
    PixelMapOperation::input_invalidated(input, level, copy);
}

void MaskedOneToOnePMO::check_components()
{
    reset_missing_area(this, area, inq_input_map(0));
}

void MaskedOneToOnePMO::map_input_area(int, int&, OutputAreaMap& requested)
{
    const int id = area.inq_value();
    // The picture's bounds need no change, as pixels map one to one; the same bounds are requested
    // of the selection so that the mask covers them.
    if (id != 0 && !requested.bounds.is_empty())
        requested.unite(id, requested.bounds);
}

bool MaskedOneToOnePMO::make_output_like_input(int n_channels, int tag)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return false;
    }
    // Reached only with an input; on the early return above the subclass keeps its old kernel and
    // must deal with it.
    create_kernel();
    // A channel count of 0 or less, or a negative tag, means taking the input's own.
    set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(),
                                              n_channels > 0 ? n_channels : in->inq_n_channels(), in->inq_depth(),
                                              tag >= 0 ? tag : in->inq_tag(), in));
    return true;
}
