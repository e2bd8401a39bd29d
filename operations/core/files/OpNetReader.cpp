// Reading operation-net streams. Each record's payload is first taken whole
// off the packet stream, so a handler can never run into the next packet and
// whatever a handler leaves unread is skipped with it; the handlers then
// read from that buffer and check every field they need.
#include "operations/core/files/OpNetReader.h"

#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/net/Effect.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QUndoStack>

#include <algorithm>
#include <memory>
#include <climits>
#include <cstdint>
#include <set>
#include <vector>

namespace {

// The kind that stands in for an operation of a kind this program does not
// know. The registered one is preferred; without it (a registry that was
// never filled) the reader still needs a kind to keep later indices right.
MetaPixelMapOperation* stand_in_kind()
{
    if (MetaPixelMapOperation* kind = OpRegistry::instance().find(OpTypeIds::dummy))
        return kind;
    static MetaDummyOp* fallback = new MetaDummyOp();
    return fallback;
}

bool is_record_type(int type)
{
    switch (type) {
    case op_net_record::component_table:
    case op_net_record::operation:
    case op_net_record::effect_membership:
    case op_net_record::location:
    case op_net_record::link:
    case op_net_record::effect_without_type:
    case op_net_record::effect:
    case op_net_record::effect_sentinels:
        return true;
    default:
        return false;
    }
}

// Removes an operation whose record failed halfway, unless disarmed.
class PartialOperation {
public:
    explicit PartialOperation(PixelMapOperation* op) : op(op) {}
    ~PartialOperation() { delete op; }
    PartialOperation(const PartialOperation&) = delete;
    PartialOperation& operator=(const PartialOperation&) = delete;
    void keep() { op = nullptr; }

private:
    PixelMapOperation* op;
};

} // namespace

OpNetReader::OpNetReader(OperationNet* net, bool undoable) : net(net), undoable(undoable)
{
    if (!net)
        return;
    operation_offset = net->inq_n_operations();
    row_offset = static_cast<int>(net->inq_placement_grid().size());
    component_offset = net->inq_next_component_id() - 1;
    effect_offset = net->inq_n_effects();
}

OpNetReader::~OpNetReader()
{
    // A stream that stopped early still leaves its links checked.
    check_linked_components();
}

void OpNetReader::check_linked_components()
{
    if (linked_consumers.isEmpty())
        return;
    // Every consumer linked while reading and everything downstream of them,
    // gathered in one walk: checking them link by link would visit a long
    // chain once per link.
    std::set<PixelMapOperation*> affected;
    for (const QPointer<PixelMapOperation>& consumer : linked_consumers)
        if (consumer && affected.insert(consumer.data()).second)
            consumer->collect_downstream(affected);
    linked_consumers.clear();
    for (PixelMapOperation* op : affected)
        op->check_components();
}

void OpNetReader::on_end_packet()
{
    check_linked_components();
    QVector<QPair<PixelMapOperation*, ZIntPoint>> cells;
    cells.reserve(stored_cells.size());
    for (const auto& entry : stored_cells)
        if (entry.first)
            cells.append(qMakePair(entry.first.data(), entry.second));
    stored_cells.clear();
    if (!cells.isEmpty())
        net->restore_placements(cells);
}

ZData OpNetReader::inq_magic() const
{
    return OpWriter::inq_op_net_magic();
}

void OpNetReader::use_absolute_indices()
{
    operation_offset = 0;
    row_offset = 0;
    component_offset = 0;
    effect_offset = 0;
}

int OpNetReader::read_record(ZRStream& stream, int type, int length)
{
    int result = zbof::result_ok;
    if (type == op_net_record::stop) {
        result = result_stopped;
    } else if (!net || !is_record_type(type)) {
        result = read_unknown_record(stream, type, length);
    } else {
        ZData payload;
        if (!stream.read_data(static_cast<int64_t>(length), payload)) {
            result = zbof::result_short_input;
        } else {
            ZRMemory in(payload);
            rest_ignored = false;
            result = dispatch_record(in, type);
            // The whole payload is here, so a field that cannot be read is
            // a record shorter than it claims; bytes left over make it longer.
            // Either way the record is not what was written.
            if (result == zbof::result_short_input)
                result = zbof::result_corrupt;
            else if (result == zbof::result_ok && !rest_ignored && !in.is_at_end())
                result = zbof::result_corrupt;
        }
    }
    // Inside the macro or group an undoable read runs in, the stack has no
    // state of its own to call clean.
    if (net && marks_clean && net->inq_macro_depth() == 0 && !net->inq_open_group())
        net->inq_undo_stack()->setClean();
    return result;
}

int OpNetReader::dispatch_record(ZRStream& stream, int type)
{
    switch (type) {
    case op_net_record::component_table:
        return read_component_table(stream);
    case op_net_record::operation:
        return read_operation_record(stream);
    case op_net_record::effect_membership:
        return read_effect_membership(stream);
    case op_net_record::location:
        return read_location(stream);
    case op_net_record::link:
        return read_link_record(stream);
    case op_net_record::effect_without_type:
        return read_effect(stream, false);
    case op_net_record::effect:
        return read_effect(stream, true);
    case op_net_record::effect_sentinels:
        return read_effect_sentinels(stream);
    default:
        return zbof::result_unhandled;
    }
}

int OpNetReader::read_unknown_record(ZRStream&, int, int)
{
    return zbof::result_unhandled;
}

PixelMapOperation* OpNetReader::find_operation(int stored_index) const
{
    const int64_t index = static_cast<int64_t>(stored_index) + operation_offset;
    if (stored_index < 0 || index >= net->inq_n_operations())
        return nullptr;
    return net->inq_operation(static_cast<int>(index));
}

Effect* OpNetReader::find_effect(int stored_index) const
{
    const int64_t index = static_cast<int64_t>(stored_index) + effect_offset;
    if (stored_index < 0 || index >= net->inq_n_effects())
        return nullptr;
    return net->inq_effect(static_cast<int>(index));
}

int OpNetReader::read_component_table(ZRStream& stream)
{
    int32_t n = 0;
    // An empty table holds no component.
    if (stream.is_at_end())
        return zbof::result_ok;
    if (!stream.read_int32(n))
        return zbof::result_short_input;
    // A count beyond the entries present fails at the payload's end: each
    // entry takes at least seven bytes.
    if (n < 0)
        return zbof::result_corrupt;
    for (int32_t k = 0; k < n; ++k) {
        int32_t id = 0;
        QString component_name;
        int8_t flag = 0;
        if (!stream.read_int32(id) || !stream.read_qstring_utf16(component_name) || !stream.read_int8(flag))
            return zbof::result_short_input;
        // Ids are positive and bounded, so that the next id and the ids of
        // secondary nets, counted on from here, stay in range. One id
        // belongs to one component: a second entry for it would silently
        // replace the first.
        const int64_t new_id = static_cast<int64_t>(id) + component_offset;
        if (id <= 0 || new_id > OperationNet::max_component_id)
            return zbof::result_corrupt;
        if (net->inq_component_names().contains(static_cast<int>(new_id)))
            return zbof::result_corrupt;
        if (undoable)
            net->add_component(component_name, static_cast<int>(new_id), flag != 0);
        else
            net->insert_component(component_name, static_cast<int>(new_id), flag != 0);
    }
    return zbof::result_ok;
}

void OpNetReader::move_to_insert_position(PixelMapOperation* op)
{
    if (insert_position < 0)
        return;
    // The operation is already in the list, so the last valid place is the
    // last position.
    const int last = net->inq_n_operations() - 1;
    net->move_operation(op, std::min(insert_position, std::max(last, 0)));
    insert_position = -2;
}

int OpNetReader::read_operation_record(ZRStream& stream)
{
    int32_t type_id = 0;
    stream.read_packed_int(type_id);
    if (!stream.is_good())
        return zbof::result_short_input;

    MetaPixelMapOperation* kind = OpRegistry::instance().find(type_id);
    // A kind that is registered but cannot make its operation yet is read
    // as an unknown one, so that the net still loads.
    if (kind && !std::unique_ptr<PixelMapOperation>(kind->create_operation()))
        kind = nullptr;
    if (!kind) {
        // Kept as a stand-in so that the records naming later operations by
        // index still find theirs; what the record held for the unknown kind
        // cannot be interpreted.
        rest_ignored = true;
        MetaPixelMapOperation* dummy = stand_in_kind();
        PixelMapOperation* op = nullptr;
        if (undoable) {
            op = net->add_operation(dummy, 0, 0, nullptr);
        } else {
            op = dummy->create_operation();
            if (op)
                op->set_net(net, -1);
        }
        if (!op)
            return zbof::result_corrupt;
        move_to_insert_position(op);
        return zbof::result_ok;
    }

    int32_t y = 0;
    int32_t x = 0;
    QString script;
    stream.read_packed_int(y);
    stream.read_packed_int(x);
    if (!stream.is_good() || !stream.read_qstring_utf16(script))
        return zbof::result_short_input;
    const int64_t row = static_cast<int64_t>(y) + row_offset;
    if (row >= OperationNet::max_grid_extent || x >= OperationNet::max_grid_extent)
        return zbof::result_corrupt;

    PixelMapOperation* op = nullptr;
    if (undoable) {
        op = net->add_operation(kind, 0, 0, nullptr);
        if (!op)
            return zbof::result_corrupt;
        op->set_net(net, -1);
    } else {
        op = kind->create_operation();
        if (!op)
            return zbof::result_corrupt;
        op->set_net(net, -1);
    }

    // In the direct mode nothing but this reader knows the operation yet, so
    // a record that fails takes it out again. The undoable mode leaves that
    // to undoing the caller's macro.
    PartialOperation partial(undoable ? nullptr : op);
    move_to_insert_position(op);
    net->place_operation(op, static_cast<int>(row), x, true);
    stored_cells.append(qMakePair(QPointer<PixelMapOperation>(op), ZIntPoint(x, static_cast<int>(row))));
    if (!script.isEmpty()) {
        if (undoable)
            net->set_init_script(op, script);
        else
            op->set_init_script(script);
    }
    const int result = read_operation_payload(stream, op);
    if (result == zbof::result_ok)
        partial.keep();
    return result;
}

int OpNetReader::read_operation_payload(ZRStream& stream, PixelMapOperation* op)
{
    if (undoable) {
        net->push_read_operation_data(op, &stream);
        if (!stream.is_good())
            return zbof::result_short_input;
    } else {
        const bool read = op->read_data(stream);
        if (!stream.is_good())
            return zbof::result_short_input;
        // The kind found its data damaged (a pixel map block that does not
        // add up, say): the operation would not be what was written.
        if (!read)
            return zbof::result_corrupt;
    }

    int highest = -1;
    int32_t k = 0;
    if (!stream.read_int32(k))
        return zbof::result_short_input;
    while (k != -1) {
        if (k < 0)
            return zbof::result_corrupt;
        highest = std::max(highest, static_cast<int>(k));
        // An index beyond this kind's list ends it: a later version of the
        // kind wrote more than this one knows, and the rest is its own. The
        // list is asked for its length at every index, since a count read
        // earlier in this record (the number of samples or borders) makes
        // the list that follows it longer.
        if (k >= op->inq_n_stored_parameters()) {
            rest_ignored = true;
            break;
        }
        if (Parameter* parameter = op->inq_stored_parameter(k)) {
            if (undoable)
                net->push_read_parameter(parameter, &stream);
            else
                parameter->read(stream);
            if (!stream.is_good())
                return zbof::result_short_input;
            if (auto* component = dynamic_cast<ParameterComponent*>(parameter)) {
                const int id = component->inq_value();
                if (id < 0 || static_cast<int64_t>(id) + component_offset > OperationNet::max_component_id)
                    return zbof::result_corrupt;
                if (id != 0)
                    read_component_parameter(component);
            }
        }
        if (!stream.read_int32(k))
            return zbof::result_short_input;
    }

    // Checked here as well as for every record, so that the operation of a
    // record that is longer than its fields goes again.
    if (!rest_ignored && !stream.is_at_end())
        return zbof::result_corrupt;
    if (undoable)
        net->push_parameters_loaded(op, highest);
    else
        op->parameters_loaded(highest);
    return zbof::result_ok;
}

void OpNetReader::read_component_parameter(ParameterComponent* parameter)
{
    const int new_id = parameter->inq_value() + component_offset;
    if (new_id == parameter->inq_value())
        return;
    if (undoable)
        net->set_parameter(parameter, new_id);
    else if (parameter->set_value(new_id))
        net->raise_parameters_changed();
}

int OpNetReader::read_link_record(ZRStream& stream)
{
    int32_t c = 0;
    int32_t i = 0;
    int32_t s = 0;
    int32_t o = 0;
    stream.read_packed_int(c);
    stream.read_packed_int(i);
    stream.read_packed_int(s);
    stream.read_packed_int(o);
    if (!stream.is_good())
        return zbof::result_short_input;

    PixelMapOperation* consumer = find_operation(c);
    PixelMapOperation* source = find_operation(s);
    if (!consumer || !source || i >= consumer->inq_max_n_inputs() || o >= source->inq_max_n_outputs())
        return zbof::result_corrupt;
    // A saved graph never loops; a link that would close a loop is damage.
    if (!consumer->cannot_reach(source))
        return zbof::result_corrupt;
    // Every input is saved once: a second link into it would silently
    // replace the first.
    if (consumer->inq_input_source(i))
        return zbof::result_corrupt;

    // The stored cells go back at the end of the stream; moving the
    // consumer (and all below it) by the grid rule now would be wasted work.
    struct PlacementPause {
        OperationNet* net;
        explicit PlacementPause(OperationNet* n) : net(n) { net->set_link_placement_suspended(true); }
        ~PlacementPause() { net->set_link_placement_suspended(false); }
    } pause(net);
    if (undoable) {
        net->set_input(consumer, source, i, o);
        return zbof::result_ok;
    }
    consumer->set_input(source, i, o);
    // The consumer and all below it check their components once the links
    // are in (at the end of the stream).
    linked_consumers.append(consumer);
    return zbof::result_ok;
}

int OpNetReader::read_effect(ZRStream& stream, bool with_type)
{
    QString effect_name;
    int32_t input_index = 0;
    int32_t output_index = 0;
    int32_t type = 0;
    if (!stream.read_qstring_utf16(effect_name))
        return zbof::result_short_input;
    stream.read_packed_int(input_index);
    stream.read_packed_int(output_index);
    if (with_type)
        stream.read_int32(type);
    if (!stream.is_good())
        return zbof::result_short_input;

    PixelMapOperation* input = nullptr;
    PixelMapOperation* output = nullptr;
    if (input_index != op_net_record::no_operation && !(input = find_operation(input_index)))
        return zbof::result_corrupt;
    if (output_index != op_net_record::no_operation && !(output = find_operation(output_index)))
        return zbof::result_corrupt;

    if (undoable)
        net->add_effect(effect_name, input, output, type);
    else
        net->append_effect(new Effect(effect_name, input, output, type));
    return zbof::result_ok;
}

int OpNetReader::read_effect_sentinels(ZRStream& stream)
{
    int32_t e = 0;
    int32_t in_x = 0;
    int32_t in_y = 0;
    int32_t out_x = 0;
    int32_t out_y = 0;
    stream.read_packed_int(e);
    if (!stream.is_good() || !stream.read_int32(in_x) || !stream.read_int32(in_y) || !stream.read_int32(out_x)
        || !stream.read_int32(out_y))
        return zbof::result_short_input;

    Effect* effect = find_effect(e);
    if (!effect)
        return zbof::result_corrupt;
    if (undoable) {
        net->set_effect_sentinel_location(true, effect, in_x, in_y);
        net->set_effect_sentinel_location(false, effect, out_x, out_y);
    } else {
        const int index = net->inq_effect_index(effect);
        net->assign_effect_sentinel(true, index, in_x, in_y);
        net->assign_effect_sentinel(false, index, out_x, out_y);
    }
    return zbof::result_ok;
}

int OpNetReader::read_effect_membership(ZRStream& stream)
{
    int32_t a = 0;
    int32_t e = 0;
    stream.read_packed_int(a);
    stream.read_packed_int(e);
    if (!stream.is_good())
        return zbof::result_short_input;

    PixelMapOperation* op = find_operation(a);
    Effect* effect = find_effect(e);
    if (!op || !effect)
        return zbof::result_corrupt;
    if (op->inq_effect() != effect) {
        if (undoable)
            net->set_owning_effect(op, effect);
        else
            net->assign_owning_effect(op, effect);
    }
    return zbof::result_ok;
}

int OpNetReader::read_location(ZRStream& stream)
{
    int32_t a = 0;
    int32_t x = 0;
    int32_t y = 0;
    stream.read_packed_int(a);
    if (!stream.is_good() || !stream.read_int32(x) || !stream.read_int32(y))
        return zbof::result_short_input;

    PixelMapOperation* op = find_operation(a);
    if (!op)
        return zbof::result_corrupt;
    if (undoable)
        net->set_location(op, x, y);
    else
        net->assign_location(op, x, y);
    return zbof::result_ok;
}

int OpNetReader::restore_snapshot(OperationNet* net, int index, const ZData& snapshot)
{
    OpNetReader reader(net, false);
    reader.use_absolute_indices();
    reader.set_insert_position(index);
    reader.set_marks_clean(false);
    ZRMemory in(snapshot);
    const int result = reader.read_stream(in, true);
    // A snapshot ends with its end packet.
    if (result == zbof::result_ok && !in.is_at_end())
        return zbof::result_corrupt;
    return result;
}
