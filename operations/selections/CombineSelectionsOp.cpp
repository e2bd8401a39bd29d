/*
 * Adds a selection layer to a picture by summing other layers of that picture, each times its own
 * weight. The metadata class describes the parameters and makes operations, the operation holds
 * their values, and the kernel sums the pixels. create_outputs must come first: it registers the
 * selection with the net, builds a kernel for the input's depth and inserts the new layer.
 * compute_area then hands the weights to that kernel and runs it. map_input_area turns a request
 * for the new layer into requests for its source layers, while input_invalidated carries changes
 * in the sources forward to the new layer.
 */
#include "operations/selections/CombineSelectionsOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/SelectionOpSupport.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>

using namespace selection_ops;

MetaCombineSelectionsOp::MetaCombineSelectionsOp()
    : count_meta(QStringLiteral("Number of Objects"), QStringLiteral("How many objects to process"), false, 0, 0,
                 max_objects, 0),
      name_meta(QStringLiteral("Selection name"), QStringLiteral("What to call the selection"), QString()),
      id_meta(QStringLiteral("Selection id"), QStringLiteral("The id of the selection"), -1)
{
    id_meta.set_copied_between_nets(false);
    // All pairs are built up front, whatever the object count, so position k in both lists belongs
    // to object k. The label counts from 1 but the extra value from 0: the first pair reads
    // "Object 1" and carries 0.
    for (int k = 0; k < max_objects; ++k) {
        auto object = std::make_unique<MetaParameterComponent>(QObject::tr("Object %1").arg(k + 1, 0, 10, QLatin1Char(' ')),
                                                               QString(), 0);
        object->set_extra_value(k);
        auto amount = std::make_unique<MetaParameterTyped<float>>(
            QObject::tr("Amount %1").arg(k + 1, 0, 10, QLatin1Char(' ')),
            QObject::tr("How much of the selection to include"), false, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
        amount->set_extra_value(k);
        object_metas.push_back(std::move(object));
        amount_metas.push_back(std::move(amount));
    }
}

MetaCombineSelectionsOp::~MetaCombineSelectionsOp() = default;

const MetaParameter* MetaCombineSelectionsOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &count_meta;
    case 1:
        return &name_meta;
    case 2:
        return &id_meta;
    default:
        break;
    }
    if (index < first_object_index)
        return nullptr;
    // Indexes from 20 on come in blocks of six: slot 0 is the object, slot 1 its amount, and slots
    // 2 to 5 have no parameter. Index 33 gives 13 / 6 = 2 and 13 % 6 = 1, the amount labelled
    // "Amount 3".
    const int k = (index - first_object_index) / indexes_per_object;
    const int slot = (index - first_object_index) % indexes_per_object;
    if (k >= max_objects)
        return nullptr;
    if (slot == 0)
        return object_metas[static_cast<size_t>(k)].get();
    if (slot == 1)
        return amount_metas[static_cast<size_t>(k)].get();
    return nullptr;
}

QString MetaCombineSelectionsOp::inq_group_name(int group) const
{
    // Groups from 0 up are objects; negative groups are named by the base class.
    if (group < 0)
        return MetaPixelMapOperation::inq_group_name(group);
    return QObject::tr("Object %1").arg(group + 1, 0, 10, QLatin1Char(' '));
}

OpTypeId MetaCombineSelectionsOp::inq_type_id() const
{
    return OpTypeIds::combine_selections;
}

QString MetaCombineSelectionsOp::inq_name() const
{
    return QObject::tr("Combine Selections");
}

QStringList MetaCombineSelectionsOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::selection)};
}

PixelMapOperation* MetaCombineSelectionsOp::create_operation()
{
    return new CombineSelectionsOp(this);
}

// ---- Kernel -------------------------------------------------------------------------------------

void CombineSelectionsInternal::set_weights(int n, const int* w)
{
    // The clamp keeps the copy inside the fixed array. Entries past n_objects keep old values,
    // which do no harm because the kernel stops at n_objects.
    n_objects = std::clamp(n, 0, MetaCombineSelectionsOp::max_objects);
    std::copy(w, w + n_objects, weights);
}

// Sums the weighted source layers into one band of the output. Input i goes with weights[i], so a
// selection chosen for two objects is counted twice, once with each amount.
template <class T>
void CombineSelectionsInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                        const ZIntRect* input_rects,
                                                        ZGeneralPixelMap* const* output_maps,
                                                        const ZIntPoint& output_position, const ZIntPoint&, int)
{
    ZGeneralPixelMap* out = output_maps[0];
    if (!out || out->inq_bytes_per_pixel() != static_cast<int>(sizeof(T)))
        return;
    const ZIntRect band = PMOInternal::inq_output_band(input_rects, output_position);
    struct Contributor {
        const ZGeneralPixelMap* map;
        int x0, y0;
        int64_t weight;
    };
    // Gathers the inputs that count before the pixel loops start, so the tests for a null map, a
    // zero weight or another sample size run once per input and not once per row.
    Contributor used[MetaCombineSelectionsOp::max_objects];
    int n_used = 0;
    for (int i = 0; i < n_objects; ++i) {
        const ZGeneralPixelMap* m = input_maps[i];
        if (!m || weights[i] == 0 || m->inq_bytes_per_pixel() != static_cast<int>(sizeof(T)))
            continue;
        used[n_used++] = {m, input_rects[i].x0, input_rects[i].y0, weights[i]};
    }
    constexpr int64_t full = PMOChannelTraits<T>::max_value;
    const int w = band.inq_width();
    for (int y = 0; y < band.inq_height(); ++y) {
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + output_position.x;
        // With no contributor the row must still be written, or it would keep whatever the output
        // map held before.
        if (n_used == 0) {
            std::fill(d, d + w, T(0));
            continue;
        }
        // 255 full 16-bit samples at weight 255 need more than 32 bits.
        int64_t sums[256];
        // Rows are worked in runs of up to 256 pixels, so the sums fit a small fixed array at any
        // width: a row of 600 takes runs of 256, 256 and 88. Each run adds one layer after another
        // before any result is stored.
        for (int x0 = 0; x0 < w; x0 += 256) {
            const int n = std::min(256, w - x0);
            std::fill(sums, sums + n, 0);
            for (int k = 0; k < n_used; ++k) {
                const T* s = reinterpret_cast<const T*>(used[k].map->inq_row(used[k].y0 + y)) + used[k].x0 + x0;
                const int64_t wk = used[k].weight;
                for (int x = 0; x < n; ++x)
                    sums[x] += s[x] * wk;
            }
            // The shift by 8 scales the weighted sum back to sample range. A sample of 200 at
            // weight 127 gives 25400 >> 8 = 99. Two samples of 200 at weight 255 give 102000 >> 8
            // = 398, which the minimum cuts to full before the cast could wrap it in 8 bits.
            for (int x = 0; x < n; ++x)
                d[x0 + x] = static_cast<T>(std::min(sums[x] >> 8, full));
        }
    }
}

// The template's body is in this source file, so other sources can link only the sample types
// instantiated here.
template class CombineSelectionsInternalTyped<uint8_t>;
template class CombineSelectionsInternalTyped<uint16_t>;

// ---- Operation ----------------------------------------------------------------------------------

CombineSelectionsOp::CombineSelectionsOp(MetaCombineSelectionsOp* meta)
    : PixelMapOperation(meta),
      count(1, &meta->count_meta, this),
      name(1, &meta->name_meta, this),
      id(1, &meta->id_meta, this)
{
    // Parameters exist for all objects from the start. Changing the count only changes how many
    // are in use, so pointers to them stay valid and a dropped object keeps its values.
    for (int k = 0; k < MetaCombineSelectionsOp::max_objects; ++k) {
        objects.push_back(std::make_unique<ParameterComponent>(1, meta->object_metas[static_cast<size_t>(k)].get(), this));
        amounts.push_back(
            std::make_unique<ParameterTyped<float>>(1, meta->amount_metas[static_cast<size_t>(k)].get(), this));
    }
}

CombineSelectionsOp::~CombineSelectionsOp()
{
    // Takes the selection out of the net under the name and id it holds now. An id of 0 means
    // create_outputs has not registered it, so there is nothing to remove.
    if (OperationNet* net = inq_net(); net && id.inq_value() != 0)
        net->remove_component(name.inq_value(), id.inq_value());
    delete kernel;
}

int CombineSelectionsOp::inq_count() const
{
    // The clamp makes any index below this count valid in objects and amounts.
    return std::clamp(count.inq_value(), 0, MetaCombineSelectionsOp::max_objects);
}

int CombineSelectionsOp::inq_n_inputs() const
{
    return inq_count();
}

PixelMapContainerBase* CombineSelectionsOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    // Each kernel input is a different layer of the same picture, input map 0, picked by the id in
    // objects[input].
    if (input < 0 || input >= inq_count()) {
        covered.set_empty();
        return nullptr;
    }
    return selection_level_container(inq_input_map(0), objects[static_cast<size_t>(input)]->inq_value(), level,
                                     covered);
}

PixelMapContainerBase* CombineSelectionsOp::request_output_area(int, const ZIntRect& r, int level,
                                                                const ZIntRect& limit, ZIntRect missing[5],
                                                                ZIntRect& covered)
{
    return request_selection_area(inq_output(0), id.inq_value(), r, level, limit, missing, covered);
}

int CombineSelectionsOp::inq_n_parameters() const
{
    return MetaCombineSelectionsOp::first_object_index + MetaCombineSelectionsOp::indexes_per_object * inq_count();
}

int CombineSelectionsOp::inq_max_n_parameters()
{
    return MetaCombineSelectionsOp::first_object_index +
           MetaCombineSelectionsOp::indexes_per_object * MetaCombineSelectionsOp::max_objects;
}

int CombineSelectionsOp::inq_n_parameter_groups() const
{
    // With three objects this gives four groups, of which 0 to 2 are active.
    return inq_count() + 1;
}

bool CombineSelectionsOp::is_parameter_group_active(int group) const
{
    return group >= 0 && group < inq_count();
}

Parameter* CombineSelectionsOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &count;
    case 1:
        return &name;
    case 2:
        return &id;
    default:
        break;
    }
    if (index < MetaCombineSelectionsOp::first_object_index)
        return nullptr;
    const int k = (index - MetaCombineSelectionsOp::first_object_index) / MetaCombineSelectionsOp::indexes_per_object;
    const int slot = (index - MetaCombineSelectionsOp::first_object_index) % MetaCombineSelectionsOp::indexes_per_object;
    // The limit is max_objects and not the current count, so parameters of objects not in use can
    // still be reached.
    if (k >= MetaCombineSelectionsOp::max_objects)
        return nullptr;
    if (slot == 0)
        return objects[static_cast<size_t>(k)].get();
    if (slot == 1)
        return amounts[static_cast<size_t>(k)].get();
    return nullptr;
}

void CombineSelectionsOp::invalidate_combined()
{
    // Marks the full picture area, but only under this operation's own selection id, so the layers
    // passed through are not named as changed.
    if (ZVirtualGeneralPixelMap* out = inq_output(0)) {
        OutputAreaMap whole;
        whole.unite(id.inq_value(), out->inq_rect());
        invalidate_output(whole, -1, -1);
    }
}

void CombineSelectionsOp::handle_parameter_change(Parameter* parameter)
{
    // A new name changes no pixels; it only has to reach the net, and only once the selection is
    // registered there.
    if (parameter == &name) {
        if (OperationNet* net = inq_net(); net && id.inq_value() != 0) {
            QString text = name.inq_value();
            net->set_component_name(id.inq_value(), text);
        }
        return;
    }
    if (parameter == &count) {
        emit n_parameters_changed();
        // Fewer objects than the selection was computed with: the dropped
        // objects must leave it. More objects count once their amounts do.
        if (inq_count() < computed_count)
            invalidate_combined();
        return;
    }
    if (parameter == &id)
        return;
    // What is left is an object or an amount, and either can alter every pixel of the sum.
    invalidate_combined();
}

void CombineSelectionsOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    // Only whether touched is empty matters below; its extent is not used. Changes that touch none
    // of the objects in use go on through the base class.
    ZIntRect touched;
    for (int k = 0; k < inq_count(); ++k) {
        const ZIntRect r = changed.inq_selection_area(objects[static_cast<size_t>(k)]->inq_value(), ZIntRect());
        if (!r.is_empty())
            touched.unite(r);
    }
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (touched.is_empty() || !in) {
        PixelMapOperation::input_invalidated(input, level, changed);
        return;
    }
    OutputAreaMap copy = changed;
    copy.unite(id.inq_value(), in->inq_rect());
    // A change in one object redraws the whole combined selection.
    invalidate_output(copy, -1, -1);
}

void CombineSelectionsOp::create_outputs(int, PixelMapOperation*)
{
    // The kernel is typed for one sample size, so it is dropped before the new input is looked at.
    // If this returns early, the null kernel makes compute_area report failure.
    delete kernel;
    kernel = nullptr;
    OperationNet* net = inq_net();
    // Registration comes before the input test, so the selection is known to the net even while no
    // picture is connected, and before insert_selection, which files the layer under this id.
    if (id.inq_value() == 0 && net)
        net->add_component(&name, &id, false);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_selection_ids().isEmpty()) {
        clear_output(0);
        return;
    }
    kernel = create_typed_kernel<CombineSelectionsInternal, CombineSelectionsInternalTyped>(in->inq_depth());
    auto* out = new ZVirtualGeneralPixelMap(*in);
    out->insert_selection(ZVirtualGeneralPixelMapComponentPtr(new_selection_layer(*in)), id.inq_value());
    set_output(0, out);
}

bool CombineSelectionsOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!inq_output(0) || !kernel)
        return false;
    const int n = std::clamp(count.read_value(0), 0, MetaCombineSelectionsOp::max_objects);
    int weights[MetaCombineSelectionsOp::max_objects];
    // The cast cuts off the fraction: 0.5 becomes 127, and an amount below 1/255 becomes 0, which
    // the kernel skips.
    for (int i = 0; i < n; ++i)
        weights[i] = static_cast<int>(static_cast<double>(amounts[static_cast<size_t>(i)]->read_value(0)) * 255.0);
    kernel->set_weights(n, weights);
    // Kept so that handle_parameter_change can tell whether a lower count removes objects from the
    // result.
    computed_count = n;
    const ZIntRect r = requested.inq_selection_area(id.inq_value(), ZIntRect());
    // The request does not include the combined selection, so there is nothing to compute and that
    // counts as success.
    if (r.is_empty())
        return true;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    bool any_present = false;
    for (int i = 0; i < n && in; ++i)
        any_present = any_present || in->inq_selection(objects[static_cast<size_t>(i)]->inq_value()) != nullptr;
    // Without any object's layer the kernel would have no input to run over;
    // the selection still exists, and is empty.
    if (!any_present)
        return fill_empty(level, r);
    return run_kernel(kernel, r, level, 0, nullptr);
}

bool CombineSelectionsOp::fill_empty(int level, ZIntRect r)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMapComponent* layer = out ? out->inq_selection(id.inq_value()) : nullptr;
    if (!layer)
        return false;
    layer->expand_rect_to_level(r, level);
    ZIntRect parts[5];
    ZIntRect covered;
    PixelMapContainerWrapper* view = layer->request_area(r, level, out->inq_rect(), parts, covered);
    if (!view)
        return false;
    // Every value of the selection is 0, so the whole valid area may be.
    ZGeneralPixelMap* map = view->lock_without_refresh();
    // Zero bytes are zero samples at any depth, so the fill needs no typed kernel; the length is
    // the row's width in bytes.
    if (map)
        for (int y = 0; y < map->inq_height(); ++y)
            std::fill_n(map->inq_row(y), static_cast<size_t>(map->inq_width()) * map->inq_bytes_per_pixel(), 0);
    // Runs whether or not the lock gave a map, so both outcomes leave through the same unlock.
    view->unlock();
    return map != nullptr;
}

void CombineSelectionsOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    const int own = id.inq_value();
    const ZIntRect r = requested.inq_selection_area(own, ZIntRect());
    if (!r.is_empty())
        for (int k = 0; k < inq_count(); ++k)
            if (const int object = objects[static_cast<size_t>(k)]->inq_value(); object != 0)
                requested.unite(object, r);
    // The input picture does not have this layer, so its id must not travel upstream. It is erased
    // after the loop because its area, held in r, is what the source layers are asked for.
    requested.selection_areas.erase(own);
    PixelMapOperation::map_input_area(input, level, requested);
}
