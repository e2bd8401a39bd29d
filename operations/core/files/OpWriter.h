// OpWriter and OpNetWriter: write an operation net as a packet stream.
// OpNetWriter writes a whole net (the editor's save); OpWriter writes one
// operation with its links, effect membership and location, which undo
// commands keep in memory as a snapshot of that operation.
//
// Records carry operations and effects by their index in the writing net's
// lists, never by pointer, so a reader can rebuild the net elsewhere. Only
// the component table and the operation records (which may hold whole pixel
// maps) are compressed; the small records never are.
#pragma once

#include "foundation/packets/ZBOFPacket.h"
#include "foundation/packets/ZBOFStreamWriter.h"
#include "foundation/streams/ZData.h"

class OperationNet;
class PixelMapOperation;

// Record types of the operation-net stream.
namespace op_net_record {
enum : int {
    stop = 0x100,
    component_table = 0x101,
    operation = 0x200,
    effect_membership = 0x201,
    location = 0x202,
    link = 0x300,
    effect_without_type = 0x900,
    effect = 0x901,
    effect_sentinels = 0x902,
};
// The index written for an effect end that has no operation in the net.
constexpr int no_operation = static_cast<int>(zbof::packed_int_max);
} // namespace op_net_record

class OpWriter : public ZBOFStreamWriter {
public:
    // Writes one operation; its record is compressed when that is shorter.
    explicit OpWriter(PixelMapOperation* op);
    ~OpWriter() override;

    // The eight bytes "!#KX  \n" and a zero byte that open every stream of
    // this format.
    static ZData inq_op_net_magic();

    ZData inq_magic() const override;
    void write_contents() override;

    void write_op_record(PixelMapOperation* op);
    void write_links(PixelMapOperation* op);
    void write_effect_membership(PixelMapOperation* op);
    void write_location(PixelMapOperation* op);

    // Writes the operation's stream into the buffer (which is emptied first).
    static void write_snapshot(PixelMapOperation* op, ZData& buffer);

protected:
    OpWriter(PixelMapOperation* op, bool compress);

    PixelMapOperation* op;
    ZData magic;
    bool compress;
};

class OpNetWriter : public OpWriter {
public:
    // With compress set, the net's undo stack is marked clean once the
    // contents are written (unless set_marks_clean turned that off).
    OpNetWriter(OperationNet* net, bool compress);

    void write_contents() override;

    // A caller that can still fail after writing the stream (a save that
    // has yet to put the file in place) marks the stack clean itself.
    void set_marks_clean(bool on) { marks_clean = on; }

private:
    OperationNet* net;
    bool marks_clean = true;
};
