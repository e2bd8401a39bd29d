/*
 * Presents one selection of the input picture as a picture of its own by wrapping the shared
 * selection layer, so no kernel runs. create_outputs finds the layer and builds the output, and a
 * parameter change repeats that. Changed areas are translated from the input's selection to the
 * output's image, and requested areas the other way.
 */
#include "operations/selections/SelectionToImageOp.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

MetaSelectionToImageOp::MetaSelectionToImageOp()
    : selection_meta(QStringLiteral("Selection"), QStringLiteral("The selection to make into an image"), 0)
{
}

OpTypeId MetaSelectionToImageOp::inq_type_id() const
{
    return OpTypeIds::selection_to_image;
}

QString MetaSelectionToImageOp::inq_name() const
{
    return QObject::tr("Selection To Image");
}

QStringList MetaSelectionToImageOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::selection)};
}

PixelMapOperation* MetaSelectionToImageOp::create_operation()
{
    return new SelectionToImageOp(this);
}

SelectionToImageOp::SelectionToImageOp(MetaSelectionToImageOp* meta)
    : PixelMapOperation(meta), selection(1, &meta->selection_meta, this)
{
}

void SelectionToImageOp::handle_parameter_change(Parameter*)
{
    create_outputs(0, nullptr);
}

void SelectionToImageOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    // Only the chosen selection is this picture.
    const ZIntRect r = changed.inq_selection_area(selection.inq_value(), ZIntRect());
    if (r.is_empty())
        return;
    PixelMapOperation::input_invalidated(input, level, OutputAreaMap(r));
}

void SelectionToImageOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_selection_ids().isEmpty() || in->inq_n_channels() != 4) {
        clear_output(0);
        return;
    }
    // The stored id is not in this picture, so its first selection stands in. With a net the
    // parameter change builds the output in a nested call and this one stops; without a net the
    // value is set directly and this call carries on.
    if (!in->inq_selection(selection.inq_value())) {
        if (OperationNet* net = inq_net()) {
            // The change comes back here through handle_parameter_change.
            net->set_parameter(&selection, in->inq_selection_ids().first());
            return;
        }
        selection.set_value(in->inq_selection_ids().first());
    }
    ZVirtualGeneralPixelMapComponentPtr layer = in->inq_shared_selection(selection.inq_value());
    if (!layer) {
        clear_output(0);
        return;
    }
    set_output(0, new ZVirtualGeneralPixelMap(layer));
}

bool SelectionToImageOp::compute_area(int level, int, const OutputAreaMap&)
{
    // The pixels belong to the input's layer, so nothing is rendered here; just the levels above 0
    // are completed.
    if (level > 0)
        if (ZVirtualGeneralPixelMap* out = inq_output(0))
            out->complete_level(level);
    return true;
}

void SelectionToImageOp::map_input_area(int, int&, OutputAreaMap& requested)
{
    // Taken before the reset, which would lose it; the new request names the chosen selection
    // alone.
    const ZIntRect wanted = requested.inq_bounds();
    requested = OutputAreaMap();
    requested.unite(selection.inq_value(), wanted);
}
