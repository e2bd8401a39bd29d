// OperationNet: walks over the graph of a net (pairing two nets of the
// same shape, duplicating an upstream graph, collecting producers and
// consumers), structural queries (fingerprint, user content, the depth at
// which images load) and housekeeping loops over every operation.
//
// The walks stop at null operations and remember what they have seen (in
// the map or the visited set), so no graph can make them loop.
#include "operations/core/net/OperationNet.h"

#include "imagefiles/colour/ColourDisplaySettings.h"
#include "operations/core/operation/ImageLoaderLink.h"
#include "operations/core/parameters/MetaParameter.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OperationProgressScope.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/SelectionMakerLink.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <QPointer>

#include <cstdint>
#include <typeinfo>
#include <vector>

// ---- Walks ------------------------------------------------------------------------------------

void OperationNet::map_matching_operations(PixelMapOperation* a, PixelMapOperation* b, OperationMap& map)
{
    if (!a || !b || a == b || a->inq_meta() != b->inq_meta() || map.contains(a))
        return;
    map.insert(a, b);
    for (int i = 0; i < a->inq_max_n_inputs(); ++i) {
        if (PixelMapOperation* source = a->inq_input_source(i))
            map_matching_operations(source, b->inq_input_source(i), map);
    }
}

void OperationNet::copy_parameter_values(PixelMapOperation* source, PixelMapOperation* destination,
                                         OperationSet& visited)
{
    // Graphs of different shapes can pair an operation with nothing; there is
    // nothing to copy into or from then, and nothing further up that path.
    if (!source || !destination)
        return;
    if (visited.count(source) || source->inq_net() == this)
        return;

    for (int i = 0; i < destination->inq_n_parameters(); ++i) {
        Parameter* to = destination->inq_parameter(i);
        if (!to || !to->inq_meta_parameter() || !to->inq_meta_parameter()->is_copied_between_nets())
            continue;
        const Parameter* from = source->inq_parameter(i);
        // assign expects a parameter of its own class; kinds that differ at
        // this step of the walk may hold another class at the same index.
        if (from && typeid(*from) == typeid(*to))
            to->assign(from);
    }

    visited.insert(source);
    for (int i = 0; i < destination->inq_max_n_inputs(); ++i)
        copy_parameter_values(source->inq_input_source(i), destination->inq_input_source(i), visited);
}

void OperationNet::copy_upstream(PixelMapOperation* source, PixelMapOperation* stop, OperationMap& map)
{
    if (!source || source == stop || map.contains(source))
        return;

    // Hand-made content stays where it was made; a selection maker is the
    // exception because its copy can share the mask instead of duplicating it.
    SelectionMakerLink* maker = SelectionMakerLink::of(source);
    if (!maker && source->inq_meta()->holds_user_content())
        return;

    PixelMapOperation* copy = source->create_same_kind_in(this);
    if (!copy)
        return;
    // Recorded before the recursion so an operation reached along two paths
    // is copied once.
    map.insert(source, copy);

    if (maker) {
        if (SelectionMakerLink* copy_maker = SelectionMakerLink::of(copy))
            copy_maker->set_shared_selection(maker->inq_shared_selection());
    }

    for (int i = 0; i < source->inq_max_n_inputs(); ++i)
        copy_upstream(source->inq_input_source(i), stop, map);

    copy->copy_mapped_from(source, map, nullptr, true, nullptr);
}

void OperationNet::rebuild_from(PixelMapOperation* source, PixelMapOperation* stop, OperationMap& map)
{
    // A source inside this net dies with the clear; copying from it then
    // would read freed memory, so nothing is rebuilt in that case.
    QPointer<PixelMapOperation> guarded_source(source);
    clear();
    if (!guarded_source)
        return;
    copy_upstream(guarded_source.data(), stop, map);
}

void OperationNet::collect_upstream(QVector<PixelMapOperation*>& out, OperationSet& visited, PixelMapOperation* op,
                                    bool all_inputs, const OperationNet* limit)
{
    if (!op || visited.count(op))
        return;
    if (limit && op->inq_net() != limit)
        return;
    visited.insert(op);
    out.append(op);
    int n = op->inq_max_n_inputs();
    if (!all_inputs && n > 1)
        n = 1;
    for (int i = 0; i < n; ++i)
        collect_upstream(out, visited, op->inq_input_source(i), all_inputs, limit);
}

QVector<PixelMapOperation*> OperationNet::inq_upstream_of_last(bool all_inputs) const
{
    QVector<PixelMapOperation*> out;
    PixelMapOperation* last = inq_last_operation();
    if (!last)
        return out;
    OperationSet visited;
    collect_upstream(out, visited, last, all_inputs, last->inq_net());
    return out;
}

void OperationNet::collect_with_consumers(PixelMapOperation* op, OperationSet& set)
{
    // The operation's own downstream walk, with op itself counted in.
    if (!op || !set.insert(op).second)
        return;
    op->collect_downstream(set);
}

// ---- Queries ----------------------------------------------------------------------------------

int OperationNet::inq_fingerprint() const
{
    // Unsigned arithmetic so the sum wraps instead of overflowing.
    uint32_t sum = 0;
    for (PixelMapOperation* op : operations) {
        const uint32_t type = static_cast<uint32_t>(op->inq_type_id());
        const int n_parameters = op->inq_n_parameters();
        sum += type + static_cast<uint32_t>(n_parameters);

        for (int j = 0; j < n_parameters; ++j) {
            Parameter* parameter = op->inq_parameter(j);
            if (!parameter)
                continue;
            if (auto* choice = dynamic_cast<ParameterEnum*>(parameter))
                sum += static_cast<uint32_t>(j) * static_cast<uint32_t>(choice->inq_value());
            else if (auto* number = dynamic_cast<ParameterTyped<int>*>(parameter))
                sum += static_cast<uint32_t>(j) * static_cast<uint32_t>(number->inq_value());
        }

        for (int k = 0; k < op->inq_max_n_inputs(); ++k) {
            PixelMapOperation* source = op->inq_input_source(k);
            if (!source || source->inq_net() != this)
                continue;
            sum += static_cast<uint32_t>(source->inq_type_id())
                   * static_cast<uint32_t>(op->inq_input_source_output(k) + 1) * static_cast<uint32_t>(k + 1) * type;
        }
    }
    return static_cast<int>(static_cast<int32_t>(sum));
}

bool OperationNet::is_free_of_user_content() const
{
    const PixelMapOperation* first = inq_first_operation();
    for (PixelMapOperation* op : operations) {
        if (op != first && op->inq_meta()->holds_user_content())
            return false;
    }
    return true;
}

int OperationNet::inq_load_depth(PixelMapOperation* loader, int wanted, bool for_output) const
{
    // Every image of a net works at the depth of the net's first image.
    PixelMapOperation* first = inq_first_operation();
    if (first && first != loader) {
        if (ZVirtualGeneralPixelMap* image = first->inq_output(0))
            return image->inq_depth() == 1 ? 1 : 0;
    }
    if (for_output)
        return wanted;
    const ColourDisplaySettings settings;
    if (settings.show_as_8_bit)
        return 0;
    return wanted;
}

void OperationNet::set_source_size_hint(int width, int height)
{
    source_size_hint_width = std::max(0, width);
    source_size_hint_height = std::max(0, height);
}

// ---- Maintenance ------------------------------------------------------------------------------

void OperationNet::free_outputs_except(PixelMapOperation* keep)
{
    const QList<PixelMapOperation*> ops = operations;
    for (PixelMapOperation* op : ops) {
        if (op != keep)
            op->free_output_memory();
    }
}

void OperationNet::free_outputs_except_last()
{
    if (operations.isEmpty())
        return;
    free_outputs_except(operations.last());
}

void OperationNet::free_outputs_keeping_images(PixelMapOperation* keep)
{
    const QList<PixelMapOperation*> ops = operations;
    for (PixelMapOperation* op : ops) {
        if (op != keep && op->inq_type_id() != OpTypeIds::load_image)
            op->free_output_memory();
    }
}

void OperationNet::recreate_kernels()
{
    // The source image's own kernel is not tied to the depth that changed.
    const PixelMapOperation* first = inq_first_operation();
    const QList<PixelMapOperation*> ops = operations;
    for (PixelMapOperation* op : ops) {
        if (op != first)
            op->create_kernel();
    }
}

void OperationNet::mark_init_scripts_taken()
{
    for (PixelMapOperation* op : operations)
        op->set_init_script_taken(true);
}

void OperationNet::reload_pending_images()
{
    const QList<PixelMapOperation*> ops = operations;
    for (PixelMapOperation* op : ops) {
        if (ImageLoaderLink* loader = ImageLoaderLink::of(op))
            loader->reload_if_pending();
    }
}

PixelMapOperation* OperationNet::refresh_images(RenderProgress* progress)
{
    const QList<PixelMapOperation*> ops = operations;
    for (PixelMapOperation* op : ops) {
        ImageLoaderLink* loader = ImageLoaderLink::of(op);
        if (loader && op->inq_output(0)) {
            const OperationProgressScope scope(op, progress, 0.0, 0.0);
            loader->refresh_image();
        }
    }
    PixelMapOperation* first = inq_first_operation();
    return ImageLoaderLink::of(first) ? first : nullptr;
}
