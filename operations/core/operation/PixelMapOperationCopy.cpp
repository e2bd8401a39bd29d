// Copying one operation's state onto another of the same kind, and the
// lookups by parameter index that undo commands and op records rely on.
#include "operations/core/operation/PixelMapOperation.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"

namespace {

// The kind's own data goes through its stored form, so a copy never shares
// anything with the original. Results are ignored on purpose: a kind whose
// data cannot travel keeps its own.
void transfer_data(PixelMapOperation* from, PixelMapOperation* to)
{
    ZData buffer;
    ZWMemory writer(buffer);
    (void)from->write_data(writer);
    ZRMemory reader(buffer);
    (void)to->read_data(reader);
}

}  // namespace

int PixelMapOperation::inq_parameter_index(Parameter* parameter)
{
    if (!parameter)
        return -1;
    const int n = inq_n_parameters();
    for (int i = 0; i < n; ++i) {
        if (inq_parameter(i) == parameter)
            return i;
    }
    return -1;
}

int PixelMapOperation::inq_stored_parameter_index(Parameter* parameter)
{
    if (!parameter)
        return -1;
    const int n = inq_n_stored_parameters();
    for (int i = 0; i < n; ++i) {
        if (inq_stored_parameter(i) == parameter)
            return i;
    }
    return -1;
}

void PixelMapOperation::copy_from(PixelMapOperation* other, bool copy_inputs)
{
    if (!other || other == this)
        return;
    // The length is asked for at every index: copying a count (the number
    // of samples or borders) lengthens the list behind it.
    for (int i = 0; i < inq_n_parameters(); ++i) {
        Parameter* mine = inq_parameter(i);
        Parameter* theirs = other->inq_parameter(i);
        if (mine && theirs)
            mine->assign(theirs);
    }
    if (copy_inputs) {
        for (int i = 0; i < n_inputs; ++i)
            set_input(other->inq_input_source(i), i, other->inq_input_source_output(i));
    }
    transfer_data(other, this);
}

void PixelMapOperation::copy_mapped_from(PixelMapOperation* other, QMap<PixelMapOperation*, PixelMapOperation*> op_map,
                                         const QMap<int, int>* id_map, bool copy_data,
                                         const QMap<QString, QString>* name_map)
{
    if (!other || other == this)
        return;
    // As in copy_from, a copied count lengthens the list as it goes.
    for (int i = 0; i < inq_n_parameters(); ++i) {
        Parameter* mine = inq_parameter(i);
        if (!mine)
            continue;
        Parameter* theirs = other->inq_parameter(i);
        if (id_map) {
            if (auto* component = dynamic_cast<ParameterComponent*>(mine)) {
                if (const auto* source = dynamic_cast<const ParameterComponent*>(theirs))
                    component->set_value(id_map->value(source->inq_value(), 0));
                continue;
            }
        }
        if (name_map) {
            if (auto* text = dynamic_cast<ParameterString*>(mine)) {
                if (const auto* source = dynamic_cast<const ParameterString*>(theirs)) {
                    const QString original = source->inq_value();
                    // set_value stores and notifies only when the text differs.
                    text->set_value(name_map->value(original, original));
                }
                continue;
            }
        }
        if (theirs)
            mine->assign(theirs);
    }
    for (int i = 0; i < n_inputs; ++i) {
        PixelMapOperation* source = other->inq_input_source(i);
        const int source_output = other->inq_input_source_output(i);
        PixelMapOperation* mapped = op_map.value(source, nullptr);
        set_input(mapped ? mapped : source, i, source_output);
    }
    if (copy_data)
        transfer_data(other, this);
}

PixelMapOperation* PixelMapOperation::create_same_kind_in(OperationNet* target)
{
    if (!target)
        return nullptr;
    return target->add_operation(meta, 0, 0, nullptr);
}
