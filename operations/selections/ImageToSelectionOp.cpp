/*
 * Turns one picture into a selection of another by inserting input 1's image layer into a copy of
 * input 0's pixel map, under the component number held in the id parameter. create_outputs
 * registers that number with the net and builds the output. No kernel runs, so compute_area has
 * work only at levels above 0. Changes and requests are translated on the way through: plain
 * bounds on input 1 correspond to the area of selection id on the output.
 */
#include "operations/selections/ImageToSelectionOp.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

MetaImageToSelectionOp::MetaImageToSelectionOp()
    : name_meta(QStringLiteral("Name"), QStringLiteral("The name of the selection"), QString()),
      id_meta(QString(), QString(), -1)
{
    id_meta.set_copied_between_nets(false);
}

const MetaParameter* MetaImageToSelectionOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &name_meta;
    case 1:
        return &id_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaImageToSelectionOp::inq_type_id() const
{
    return OpTypeIds::image_to_selection;
}

QString MetaImageToSelectionOp::inq_name() const
{
    return QObject::tr("Image To Selection");
}

QStringList MetaImageToSelectionOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::selection)};
}

PixelMapOperation* MetaImageToSelectionOp::create_operation()
{
    return new ImageToSelectionOp(this);
}

ImageToSelectionOp::ImageToSelectionOp(MetaImageToSelectionOp* meta)
    : PixelMapOperation(meta), name(1, &meta->name_meta, this), id(1, &meta->id_meta, this)
{
}

ImageToSelectionOp::~ImageToSelectionOp()
{
    // An id of 0 means that no component was registered, so there is nothing to take out of the
    // net.
    if (OperationNet* net = inq_net(); net && id.inq_value() != 0)
        net->remove_component(name.inq_value(), id.inq_value());
}

Parameter* ImageToSelectionOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &name;
    case 1:
        return &id;
    default:
        return nullptr;
    }
}

void ImageToSelectionOp::handle_parameter_change(Parameter* parameter)
{
    if (parameter != &name || id.inq_value() == 0)
        return;
    if (OperationNet* net = inq_net()) {
        QString text = name.inq_value();
        net->set_component_name(id.inq_value(), text);
    }
}

void ImageToSelectionOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    if (input != 1) {
        PixelMapOperation::input_invalidated(input, level, changed);
        return;
    }
    // Input 1's picture is the new selection: its change is a selection change.
    OutputAreaMap moved;
    moved.unite(id.inq_value(), changed.inq_bounds());
    PixelMapOperation::input_invalidated(input, level, moved);
}

void ImageToSelectionOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* mask = inq_input_map(1);
    // The layer is inserted without scaling or shifting, so the sizes must agree exactly: 800 by
    // 600 against 800 by 599 clears the output.
    if (!in || !mask || mask->inq_width() != in->inq_width() || mask->inq_height() != in->inq_height()) {
        clear_output(0);
        return;
    }
    auto* out = new ZVirtualGeneralPixelMap(*in);
    // Registration has to come before insert_selection, which reads the id afterwards. An id that
    // is already set is kept, and just its name is put forward again.
    if (OperationNet* net = inq_net()) {
        if (id.inq_value() != 0)
            net->suggest_component_name(&name, &id, false);
        else
            net->add_component(&name, &id, false);
    }
    out->insert_selection(mask->inq_component(), id.inq_value());
    set_output(0, out);
}

bool ImageToSelectionOp::compute_area(int level, int, const OutputAreaMap&)
{
    // Level 0 of the selection is input 1's own layer, so there is nothing to compute there.
    if (level > 0)
        if (ZVirtualGeneralPixelMap* out = inq_output(0))
            out->complete_level(level);
    return true;
}

void ImageToSelectionOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    const int own = id.inq_value();
    if (input == 1) {
        // Input 1 is asked for plain bounds, taken from the area wanted of the selection;
        // returning early skips the base mapping.
        requested = OutputAreaMap(requested.inq_selection_area(own, ZIntRect()));
        if (!inq_input_map(1))
            requested.bounds.set_empty();
        return;
    }
    // This selection is made here, so input 0 must not be asked for it.
    requested.selection_areas.erase(own);
    PixelMapOperation::map_input_area(input, level, requested);
}
