// OpNetReader: rebuilds operations, links, effects and components of an
// operation net from a packet stream written by OpNetWriter or OpWriter.
//
// Records are applied as they are read, either directly through the net's
// primitives or, in the undoable mode, through the net's editing entries
// (a caller of that mode wraps the read in one macro or group). Reading into
// a net that already holds operations shifts the stored operation indices,
// effect indices, placement rows and component ids past what the net holds,
// unless use_absolute_indices asked for the stored values.
//
// Every index and placement a record names is checked: a record that names
// an operation, input, output, effect or grid cell that cannot exist, a
// component id that is taken or out of range, an input linked twice, or a
// payload whose fields do not fill exactly its length fails the read with
// result_corrupt; a stream that ends inside a record fails with
// result_short_input. A damaged stream never half-builds a record
// silently. In the direct mode an operation whose record fails is removed
// again.
#pragma once

#include "foundation/packets/ZBOFPacket.h"
#include "foundation/packets/ZBOFStreamReader.h"
#include "foundation/streams/ZData.h"
#include "foundation/math/ZIntPoint.h"

#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>

class Effect;
class OperationNet;
class ParameterComponent;
class PixelMapOperation;

class OpNetReader : public ZBOFStreamReader {
public:
    // Results of read_record beyond those of the packet stream.
    enum : int {
        result_stopped = 11,  // a stop record ended the stream
    };

    OpNetReader(OperationNet* net, bool undoable);
    ~OpNetReader() override;

    ZData inq_magic() const override;
    int read_record(ZRStream& stream, int type, int length) override;
    // A whole stream was read: the operations go back to their stored cells.
    void on_end_packet() override;

    virtual int read_link_record(ZRStream& stream);
    virtual int read_unknown_record(ZRStream& stream, int type, int length);
    // Moves a component id just read past the ids the net already had.
    virtual void read_component_parameter(ParameterComponent* parameter);

    // Stored indices, rows and ids are used as they are (snapshots of
    // operations of this very net).
    void use_absolute_indices();
    // The first operation record's operation goes to this list position.
    void set_insert_position(int index) { insert_position = index; }
    int inq_insert_position() const { return insert_position; }
    // Off: records leave the undo stack's clean state alone (restoring a
    // snapshot inside an undo step is not a save).
    void set_marks_clean(bool on) { marks_clean = on; }

    int inq_operation_offset() const { return operation_offset; }
    int inq_row_offset() const { return row_offset; }
    int inq_component_offset() const { return component_offset; }
    int inq_effect_offset() const { return effect_offset; }

    // Re-creates a snapshot written by OpWriter::write_snapshot at list
    // position index of the net, without touching the clean state.
    static int restore_snapshot(OperationNet* net, int index, const ZData& snapshot);

private:
    // The cell each operation record stored (row offset applied); links read
    // later re-place operations by the grid rule, and the end of the stream
    // puts the stored layout back.
    QVector<QPair<QPointer<PixelMapOperation>, ZIntPoint>> stored_cells;
    // Consumers linked in the direct mode, whose components (and those of
    // all below them) are checked when the links are in.
    QVector<QPointer<PixelMapOperation>> linked_consumers;
    void check_linked_components();

    int dispatch_record(ZRStream& stream, int type);
    int read_component_table(ZRStream& stream);
    int read_operation_record(ZRStream& stream);
    int read_operation_payload(ZRStream& stream, PixelMapOperation* op);
    int read_effect_membership(ZRStream& stream);
    int read_location(ZRStream& stream);
    int read_effect(ZRStream& stream, bool with_type);
    int read_effect_sentinels(ZRStream& stream);
    // The net's operation for a stored index, null when it has none such.
    PixelMapOperation* find_operation(int stored_index) const;
    Effect* find_effect(int stored_index) const;
    void move_to_insert_position(PixelMapOperation* op);

    OperationNet* net;
    bool undoable;
    bool marks_clean = true;
    int operation_offset = 0;
    int row_offset = 0;
    int component_offset = 0;
    int effect_offset = 0;
    int insert_position = -1;
    // The record's handler stopped early on purpose (a kind this program
    // does not know, a parameter list from a later version of a kind).
    bool rest_ignored = false;
};
