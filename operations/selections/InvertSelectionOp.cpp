/*
 * Adds a selection whose values are the bitwise complement of a chosen selection of the input,
 * leaving the rest of the copied pixel map as it is. create_outputs picks a kernel for the sample
 * depth, registers the component and inserts an empty-handed new layer for it; compute_area then
 * runs the kernel over the requested part of that layer. inq_input_pixel_map and
 * request_output_area direct reading and writing to the two selection layers instead of the
 * picture. The id, selection and name parameters are the state that links these steps with the
 * net.
 */
#include "operations/selections/InvertSelectionOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/SelectionOpSupport.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

using namespace selection_ops;

MetaInvertSelectionOp::MetaInvertSelectionOp()
    : name_meta(QObject::tr("Name"), QObject::tr("The name of the selection"), QString()),
      selection_meta(QObject::tr("Selection"), QObject::tr("The id of the selection to invert"), 0),
      id_meta(QString(), QString(), -1)
{
    id_meta.set_copied_between_nets(false);
}

const MetaParameter* MetaInvertSelectionOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &name_meta;
    case 1:
        return &selection_meta;
    case 2:
        return &id_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaInvertSelectionOp::inq_type_id() const
{
    return OpTypeIds::invert_selection;
}

QString MetaInvertSelectionOp::inq_name() const
{
    return QObject::tr("Invert Selection");
}

QStringList MetaInvertSelectionOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::selection)};
}

PixelMapOperation* MetaInvertSelectionOp::create_operation()
{
    return new InvertSelectionOp(this);
}

template <class T>
void InvertSelectionInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                      ZGeneralPixelMap* const* output_maps,
                                                      const ZIntPoint& output_position, const ZIntPoint&, int)
{
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    // Rows are reinterpreted as T below, so a layer whose pixels are not exactly one T wide is
    // left unwritten.
    if (!in || !out || in->inq_bytes_per_pixel() != static_cast<int>(sizeof(T)) ||
        out->inq_bytes_per_pixel() != static_cast<int>(sizeof(T)))
        return;
    const ZIntRect& r = input_rects[0];
    const int w = r.inq_width();
    for (int y = 0; y < r.inq_height(); ++y) {
        // The source is addressed by the input rectangle and the target by output_position, since
        // the same region can lie at different coordinates in the two maps.
        const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + r.x0;
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + output_position.x;
        // The complement is taken in int and cut back to T, which equals the largest T minus the
        // value: for 8 bits, 200 gives -201, stored as 55, or 255 - 200.
        for (int x = 0; x < w; ++x)
            d[x] = static_cast<T>(~s[x]);
    }
}

// The template bodies are in this source file, so the sample types in use are instantiated here
// for code that sees just the header.
template class InvertSelectionInternalTyped<uint8_t>;
template class InvertSelectionInternalTyped<uint16_t>;

InvertSelectionOp::InvertSelectionOp(MetaInvertSelectionOp* meta)
    : PixelMapOperation(meta),
      name(1, &meta->name_meta, this),
      selection(1, &meta->selection_meta, this),
      id(1, &meta->id_meta, this)
{
}

InvertSelectionOp::~InvertSelectionOp()
{
    // The name and id parameters are still alive in the destructor body, so the component can be
    // withdrawn with both.
    if (OperationNet* net = inq_net(); net && id.inq_value() != 0)
        net->remove_component(name.inq_value(), id.inq_value());
    delete kernel;
}

Parameter* InvertSelectionOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &name;
    case 1:
        return &selection;
    case 2:
        return &id;
    default:
        return nullptr;
    }
}

PixelMapContainerBase* InvertSelectionOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    // There is a single input; any other index yields an empty covered area and no container.
    if (input != 0) {
        covered.set_empty();
        return nullptr;
    }
    // The kernel reads the chosen selection's layer at this level, not the picture's pixels.
    return selection_level_container(inq_input_map(0), selection.inq_value(), level, covered);
}

PixelMapContainerBase* InvertSelectionOp::request_output_area(int, const ZIntRect& r, int level, const ZIntRect& limit,
                                                              ZIntRect missing[5], ZIntRect& covered)
{
    return request_selection_area(inq_output(0), id.inq_value(), r, level, limit, missing, covered);
}

void InvertSelectionOp::handle_parameter_change(Parameter* parameter)
{
    OperationNet* net = inq_net();
    if (!net)
        return;
    if (parameter == &name) {
        // Before create_outputs has registered a component there is nothing in the net to rename.
        if (id.inq_value() != 0) {
            QString text = name.inq_value();
            net->set_component_name(id.inq_value(), text);
        }
        return;
    }
    if (parameter != &selection)
        return;
    // The name follows the chosen selection until the user names it.
    const QString prefix = QObject::tr("not ");
    const QString current = name.inq_value();
    // An empty name, or one that begins with the prefix, counts as automatic and may be replaced;
    // any other name is kept. Switching from "Sky" to "Hair" thus turns "not Sky" into "not Hair",
    // while "Background" stays.
    if (!current.isEmpty() && !current.startsWith(prefix, Qt::CaseSensitive))
        return;
    const QString automatic = prefix + net->inq_component_name(selection.inq_value());
    if (automatic == current)
        return;
    net->set_parameter(&name, automatic);
    if (id.inq_value() != 0 && inq_output(0)) {
        QString text = automatic;
        net->set_component_name(id.inq_value(), text);
    }
}

void InvertSelectionOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    OutputAreaMap copy = changed;
    // A change in the chosen selection changes the inverse in the same place; changes elsewhere
    // are passed on without touching it.
    const ZIntRect r = changed.inq_selection_area(selection.inq_value(), ZIntRect());
    if (!r.is_empty())
        copy.unite(id.inq_value(), r);
    PixelMapOperation::input_invalidated(input, level, copy);
}

void InvertSelectionOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // Without a selection in the input there is nothing to invert.
    if (!in || in->inq_selection_ids().isEmpty()) {
        clear_output(0);
        return;
    }
    delete kernel;
    // The depth can differ from the previous input's, so the kernel is rebuilt with each new
    // output.
    kernel = create_typed_kernel<InvertSelectionInternal, InvertSelectionInternalTyped>(in->inq_depth());
    auto* out = new ZVirtualGeneralPixelMap(*in);
    // The component must be registered before insert_selection reads the id below.
    if (OperationNet* net = inq_net()) {
        if (id.inq_value() != 0)
            net->suggest_component_name(&name, &id, false);
        else
            net->add_component(&name, &id, false);
    }
    out->insert_selection(ZVirtualGeneralPixelMapComponentPtr(new_selection_layer(*in)), id.inq_value());
    set_output(0, out);
    // If the chosen id is not in this input, its first selection is taken instead. The list is
    // known not to be empty here, and the output is already in place, which the renaming in
    // handle_parameter_change requires.
    if (!in->inq_selection(selection.inq_value()))
        if (OperationNet* net = inq_net())
            net->set_parameter(&selection, in->inq_selection_ids().first());
}

bool InvertSelectionOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!kernel || !inq_output(0))
        return false;
    const ZIntRect r = requested.inq_selection_area(id.inq_value(), ZIntRect());
    // A request that does not include the inverse needs no work and counts as done.
    if (r.is_empty())
        return true;
    return run_kernel(kernel, r, level, 0, nullptr);
}

void InvertSelectionOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    const int own = id.inq_value();
    // The area wanted of the inverse is needed from its source selection too; uniting keeps
    // whatever was already requested of that one.
    const ZIntRect r = requested.inq_selection_area(own, ZIntRect());
    if (!r.is_empty())
        requested.unite(selection.inq_value(), r);
    // The input does not have the inverse, so its entry is dropped even when the area was empty.
    requested.selection_areas.erase(own);
    PixelMapOperation::map_input_area(input, level, requested);
}
