// Writing operation-net streams: the records of one operation and the
// records of a whole net, in the order a reader needs them (operations
// before the links, effects and memberships that name them by index).
#include "operations/core/files/OpWriter.h"

#include "foundation/streams/ZWMemory.h"
#include "foundation/streams/ZWStream.h"
#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QUndoStack>

namespace {

const uint8_t op_net_magic[8] = {'!', '#', 'K', 'X', ' ', ' ', '\n', 0};

// A placement outside the grid (an operation not placed yet) has no cell to
// store; row and column 0 are where the reader would put it anyway.
uint32_t grid_coordinate(int value)
{
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

// The operation's index in the net as a record field.
uint32_t record_index(const OperationNet* net, const PixelMapOperation* op)
{
    // A null net, a null operation and an operation outside the net's list all end up as -1 here
    // and are stored as no_operation. That marker is the largest packed int, so it stays distinct
    // from index 0, which is a real operation.
    const int index = (net && op) ? net->inq_operation_index(op) : -1;
    return index < 0 ? static_cast<uint32_t>(op_net_record::no_operation) : static_cast<uint32_t>(index);
}

} // namespace

OpWriter::OpWriter(PixelMapOperation* op) : OpWriter(op, true) {}

// The operation is held as a plain pointer and not deleted here, so it must outlive the writing.
// It may be null, as OpNetWriter passes it.
OpWriter::OpWriter(PixelMapOperation* op, bool compress) : op(op), magic(inq_op_net_magic()), compress(compress) {}

OpWriter::~OpWriter() = default;

ZData OpWriter::inq_op_net_magic()
{
    return ZData(op_net_magic, 8);
}

ZData OpWriter::inq_magic() const
{
    return magic;
}

void OpWriter::write_contents()
{
    if (!op)
        return;
    // The operation record goes first because the three that follow refer to the operation by
    // index. For an operation outside a net those three write nothing, and the stream holds this
    // record alone.
    write_op_record(op);
    write_links(op);
    write_effect_membership(op);
    write_location(op);
}

void OpWriter::write_op_record(PixelMapOperation* o)
{
    ZWMemory& payload = begin_packet(op_net_record::operation);
    payload.write_packed_int(static_cast<uint32_t>(o->inq_type_id()));
    const ZIntPoint placement = o->inq_placement();
    // Row comes before column here, y then x, while write_location stores x then y. A reader has
    // to follow each order.
    payload.write_packed_int(grid_coordinate(placement.y));
    payload.write_packed_int(grid_coordinate(placement.x));
    payload.write_qstring_utf16(o->inq_init_script());
    (void)o->write_data(payload);
    const int n_stored = o->inq_n_stored_parameters();
    for (int i = 0; i < n_stored; ++i) {
        const Parameter* parameter = o->inq_stored_parameter(i);
        if (!parameter)
            continue;
        // Null parameters are skipped, so each stored one is preceded by its index. With
        // parameters 0 and 2 set and 1 null, the payload holds 0, its data, 2, its data, -1.
        payload.write_int32(i);
        parameter->write(payload);
    }
    // Ends the parameter list, which has no count in front. Indices start at 0, so -1 cannot be
    // mistaken for one.
    payload.write_int32(-1);
    end_packet(compress, false);
}

void OpWriter::write_links(PixelMapOperation* o)
{
    const OperationNet* net = o->inq_net();
    if (!net)
        return;
    const int a = net->inq_operation_index(o);
    if (a < 0)
        return;
    // Links are written from the consumer's side only, so a link between two operations of the net
    // appears once when every operation is passed through here. Input 1 of operation 4 fed by
    // output 0 of operation 2 gives 4, 1, 2, 0.
    const int n_inputs = o->inq_max_n_inputs();
    for (int i = 0; i < n_inputs; ++i) {
        const PixelMapOperation* source = o->inq_input_source(i);
        if (!source)
            continue;
        const int b = net->inq_operation_index(source);
        // A source in another net has no index here; that link is the
        // other net's business.
        if (b < 0)
            continue;
        ZWMemory& payload = begin_packet(op_net_record::link);
        payload.write_packed_int(static_cast<uint32_t>(a));
        payload.write_packed_int(static_cast<uint32_t>(i));
        payload.write_packed_int(static_cast<uint32_t>(b));
        // Not a grid value: the helper is used here to store a negative output number as 0.
        payload.write_packed_int(grid_coordinate(o->inq_input_source_output(i)));
        end_packet(false, false);
    }
}

void OpWriter::write_effect_membership(PixelMapOperation* o)
{
    const OperationNet* net = o->inq_net();
    if (!net || !o->inq_effect())
        return;
    const int e = net->inq_effect_index(o->inq_effect());
    const int a = net->inq_operation_index(o);
    if (e < 0 || a < 0)
        return;
    ZWMemory& payload = begin_packet(op_net_record::effect_membership);
    payload.write_packed_int(static_cast<uint32_t>(a));
    payload.write_packed_int(static_cast<uint32_t>(e));
    end_packet(false, false);
}

void OpWriter::write_location(PixelMapOperation* o)
{
    const OperationNet* net = o->inq_net();
    const int a = net ? net->inq_operation_index(o) : -1;
    if (a < 0)
        return;
    ZWMemory& payload = begin_packet(op_net_record::location);
    payload.write_packed_int(static_cast<uint32_t>(a));
    const ZIntPoint location = o->inq_location();
    // Written as signed 32-bit values, so negative coordinates survive, unlike the placement,
    // which is clamped at 0.
    payload.write_int32(location.x);
    payload.write_int32(location.y);
    end_packet(false, false);
}

void OpWriter::write_snapshot(PixelMapOperation* o, ZData& buffer)
{
    // The public constructor turns compression on. Take the snapshot while the operation is still
    // in its net, or its links, effect membership and location are left out.
    OpWriter writer(o);
    ZWMemory memory(buffer);
    writer.write_stream(memory);
}

OpNetWriter::OpNetWriter(OperationNet* net, bool compress) : OpWriter(nullptr, compress), net(net) {}

void OpNetWriter::write_contents()
{
    if (!net)
        return;

    ZWMemory& table = begin_packet(op_net_record::component_table);
    const QMap<int, QString>& names = net->inq_component_names();
    // The count tells a reader where the table ends; a net without components still writes a table
    // with count 0.
    table.write_int32(static_cast<int32_t>(names.size()));
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        table.write_int32(it.key());
        table.write_qstring_utf16(it.value());
        table.write_int8(net->inq_component_flag(it.key()) ? 1 : 0);
    }
    end_packet(compress, false);

    const QList<PixelMapOperation*>& ops = net->inq_operations();
    // All operations are written before any link, since an early operation may take its input from
    // a later one in the list.
    for (PixelMapOperation* o : ops)
        write_op_record(o);
    for (PixelMapOperation* o : ops)
        write_links(o);

    const QList<Effect*>& effects = net->inq_effects();
    // An effect record carries no index of its own. Its place in this sequence is the index that
    // the sentinel and membership records use, so the list order must be kept.
    for (const Effect* effect : effects) {
        ZWMemory& payload = begin_packet(op_net_record::effect);
        payload.write_qstring_utf16(effect->inq_display_name());
        payload.write_packed_int(record_index(net, effect->inq_input()));
        payload.write_packed_int(record_index(net, effect->inq_output()));
        payload.write_int32(effect->inq_type());
        end_packet(false, false);
    }
    // A separate pass, because each record names its effect by index and so has to follow the
    // effect records.
    for (int i = 0; i < effects.size(); ++i) {
        const Effect* effect = effects.at(i);
        ZWMemory& payload = begin_packet(op_net_record::effect_sentinels);
        payload.write_packed_int(static_cast<uint32_t>(i));
        const ZIntPoint in = effect->inq_input_sentinel();
        const ZIntPoint out = effect->inq_output_sentinel();
        payload.write_int32(in.x);
        payload.write_int32(in.y);
        payload.write_int32(out.x);
        payload.write_int32(out.y);
        end_packet(false, false);
    }

    for (PixelMapOperation* o : ops)
        write_effect_membership(o);
    for (PixelMapOperation* o : ops)
        write_location(o);

    // An uncompressed write leaves the clean state alone, whatever marks_clean says.
    if (compress && marks_clean)
        net->inq_undo_stack()->setClean();
}
