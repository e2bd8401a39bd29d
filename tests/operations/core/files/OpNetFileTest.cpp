// Operation-net files: the exact bytes of the writers, reading records back
// (directly, with offsets, with damage), and the editor's save and load.
#include "tests/foundation/support/PeakMemory.h"
#include "tests/operations/core/support/NoteTestKind.h"

#include "foundation/packets/ZBOFPacket.h"
#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/net/Effect.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/PlacementWork.h"
#include "operations/core/net/SecondaryOperationNet.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QUndoCommand>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// ---- Bytes ------------------------------------------------------------------------------------------

QByteArray hex(const char* text)
{
    // fromHex skips characters that are not hex digits, so the spaces inside the literals only
    // group bytes and add nothing to the result.
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray net_bytes(const ZData& data)
{
    // This constructor copies the bytes, so the result may outlive the ZData it came from.
    return QByteArray(reinterpret_cast<const char*>(data.inq_data()), data.inq_size());
}

// These three constants are initialised in the order they stand in, and stream_head is built from
// marker, so it must stay behind it.
const QByteArray marker = hex("21234b5820200a00");
const QByteArray stream_head = marker + hex("0000");
// An end packet is an ordinary packet header with type 0 in two bytes and length 0 in one.
const QByteArray end_packet = hex("000000");

// Payload fields, built the way the format states them.
QByteArray packed(uint32_t value)
{
    // The expected streams use the real integer writer. That is sound because the test of the
    // packed forms checks this writer against literal bytes.
    ZData buffer;
    ZWMemory out(buffer);
    out.write_packed_int(value);
    return net_bytes(buffer);
}

QByteArray int32(int32_t value)
{
    ZData buffer;
    ZWMemory out(buffer);
    out.write_int32(value);
    return net_bytes(buffer);
}

QByteArray text(const QString& value)
{
    // Text is stored as UTF-16 units with the low byte first, closed by a zero unit. An empty
    // string still takes two bytes.
    ZData buffer;
    ZWMemory out(buffer);
    out.write_qstring_utf16(value);
    return net_bytes(buffer);
}

QByteArray packet(int type, const QByteArray& payload)
{
    // The type is written as four hex digits, high byte first, followed by the packed payload
    // length. Type 0x300 with a payload of four bytes starts with 03 00 04.
    return hex(QByteArray::number(type, 16).rightJustified(4, '0').constData())
           + packed(static_cast<uint32_t>(payload.size())) + payload;
}

QByteArray link_payload(int consumer, int input, int source, int output)
{
    // The consumer and its input come first, then the source and its output. Input 1 of operation
    // 2 reading output 0 of operation 0 gives 02 01 00 00.
    return packed(consumer) + packed(input) + packed(source) + packed(output);
}

// An operation record of a kind whose data is empty.
QByteArray plain_op_payload(int type_id, int y, int x, const QByteArray& parameters = int32(-1))
{
    // The row comes before the column. Index -1 closes the parameter list, so the default argument
    // stands for a record that stores no parameter.
    return packed(type_id) + packed(y) + packed(x) + text(QString()) + parameters;
}

QByteArray write_net(OperationNet& net, bool compress)
{
    ZData buffer;
    ZWMemory out(buffer);
    // The result ends with the end packet. The four bytes of file version that follow it in a
    // saved file are not part of the stream, so tests that need a whole file add them.
    OpNetWriter writer(&net, compress);
    writer.write_stream(out);
    return net_bytes(buffer);
}

int read_into(OperationNet& net, const QByteArray& bytes, bool check_marker = true)
{
    const ZData data(bytes);
    ZRMemory in(data);
    OpNetReader reader(&net, false);
    // The tests see these results: 0 for a complete read, 1 when a payload runs past the stream, 3
    // for another marker, 5 for a damaged record and 11 for a stop record.
    return reader.read_stream(in, check_marker);
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void put_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A fatal assertion needs a function returning void and leaves only this helper, not the test
    // that called it. The QFile closes at the end of the scope, so the bytes are on disk before a
    // caller loads them.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// ---- Nets ---------------------------------------------------------------------------------------------

template <typename Op>
Op* add_file_op(OperationNet& net, OpTypeId id)
{
    // The id must be registered, because the result of find is used at once. The fixture registers
    // the note kinds before any test body runs.
    PixelMapOperation* op = OpRegistry::instance().find(id)->create_operation();
    // Index -1 appends the operation, so successive calls give the indices 0, 1, 2 and so on,
    // which the link and effect records refer to.
    op->set_net(&net, -1);
    // The result is null if Op does not match the kind behind id.
    return dynamic_cast<Op*>(op);
}

// Every record type in use: components, operations of five kinds with
// changed parameters (at values the stored fractions hold exactly), data and
// an init script, links across two inputs, an effect with sentinels and
// members, placements and locations.
struct SampleNet {
    // The order of the additions fixes the indices: source 0, adjust 1, note 2, merge 3, output 4.
    // The data runs along that chain, and merge also reads the source directly on its second
    // input.
    explicit SampleNet(OperationNet& net) : net(net)
    {
        net.insert_component(QStringLiteral("Sky"), 1, true);
        net.insert_component(QStringLiteral("Hills"), 2, false);

        source = add_file_op<NetTestSourceOp>(net, NetTestIds::source);
        source->seed()->set_value(5);
        // Operations without inputs keep their stored cell; the others
        // follow their sources by the grid's rule.
        net.place_operation(source, 1, 2, false);

        adjust = add_file_op<NetTestAdjustOp>(net, NetTestIds::adjust);
        adjust->set_input(source, 0, 0);
        adjust->apply()->set_value(true);
        adjust->offset()->set_value(12);
        adjust->gain()->set_value(1.5f);
        adjust->tint()->set_value(ZF_Pixel(0.25, 0.5, -0.125, 1.0));
        adjust->label()->set_value(QStringLiteral("warm"));
        adjust->mode()->set_value(1);

        note = add_file_op<NoteTestOp>(net, NoteTestIds::note);
        note->set_input(adjust, 0, 0);
        note->apply()->set_value(true);
        note->invert()->set_value(true);
        note->note = QStringLiteral("kept in the data");
        note->set_stamp(5, 3, 40);
        note->set_init_script(QStringLiteral("script of the note"));

        merge = add_file_op<NetTestMergeOp>(net, NetTestIds::merge);
        merge->set_input(note, 0, 0);
        merge->set_input(source, 1, 0);
        merge->opacity()->set_value(0.25f);
        merge->area()->set_value(2);

        output = add_file_op<DummyOp>(net, OpTypeIds::dummy);
        output->set_input(merge, 0, 0);


        // The effect spans the net from source to output and has type 3. The net takes it over, so
        // nothing here deletes it.
        effect = new Effect(QStringLiteral("Warm look"), source, output, 3);
        net.append_effect(effect);
        // The flag picks the input sentinel when true and the output sentinel when false. The
        // negative coordinate checks that the sign survives the file.
        net.assign_effect_sentinel(true, 0, -4, 7);
        net.assign_effect_sentinel(false, 0, 300, 90);
        // The source is the effect's input but not one of its members, so a membership of "none"
        // is covered as well.
        for (PixelMapOperation* op : {static_cast<PixelMapOperation*>(adjust), static_cast<PixelMapOperation*>(note),
                                      static_cast<PixelMapOperation*>(merge), static_cast<PixelMapOperation*>(output)})
            net.assign_owning_effect(op, effect);
        // Each operation gets its own location, starting with a negative x: operation 0 is at (-5,
        // 120) and operation 4 at (75, 124).
        for (int i = 0; i < net.inq_n_operations(); ++i)
            net.assign_location(net.inq_operation(i), 20 * i - 5, 120 + i);
    }

    // A reference to the caller's net, which must outlive the sample. The operation pointers below
    // belong to that net too.
    OperationNet& net;
    NetTestSourceOp* source;
    NetTestAdjustOp* adjust;
    NoteTestOp* note;
    NetTestMergeOp* merge;
    DummyOp* output;
    Effect* effect;
};

QByteArray rendered_file_bytes(PixelMapOperation* op)
{
    // A missing operation and a failed rendering both give an empty array, so tests first check
    // that their reference picture is not empty.
    if (!op || !op->render_output(0, 0, nullptr))
        return {};
    return net_test_output_bytes(op, 0);
}

class OpNetFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration has to come before a test creates a note or reads one back, since the kind
        // is looked up by its id in both cases.
        register_note_test_kinds();
        ASSERT_TRUE(folder.isValid());
    }

    QString path_of(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
    static ZFilePath zpath(const QString& native) { return ZFilePath::from_native_path(native.toStdString()); }
    // Hidden files are listed as well, so a temporary file left behind by a save would show up.
    QStringList files() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir folder;
};

// ---- Writer bytes ---------------------------------------------------------------------------------------

TEST_F(OpNetFileTest, EmptyNetSavedByTheEditorIsMarkerTableEndAndVersion)
{
    OperationNet net("Empty", 1);
    const QString path = path_of("empty.kx");
    save_operation_net(net, zpath(path));
    // The component table is written even when there are no components: type 01 01, length 04 and
    // a count of zero in four bytes. After the end packet come the four bytes of the file version,
    // also zero.
    EXPECT_EQ(file_bytes(path), stream_head + hex("01010400000000") + end_packet + hex("00000000"));
}

TEST_F(OpNetFileTest, ComponentTableCarriesIdNameAndFlag)
{
    OperationNet net("Components", 1);
    net.insert_component(QStringLiteral("Sky"), 1, true);
    // The parts are a count of 1, the id 1, the name in UTF-16 with its zero unit and the flag
    // byte: 4 + 4 + 8 + 1 = 17 bytes. Integers have their high byte first, text units their low
    // byte first.
    const QByteArray payload = hex("00000001" "00000001" "53006b00790000 00" "01");
    ASSERT_EQ(payload.size(), 17);
    EXPECT_EQ(write_net(net, false), stream_head + packet(0x101, payload) + end_packet);
}

TEST_F(OpNetFileTest, LinkAndLocationPacketsHaveTheirExactBytes)
{
    OperationNet net("Links", 1);
    auto* first = add_file_op<NetTestSourceOp>(net, NetTestIds::source);
    // This unused source only takes up index 1, so that the merge is operation 2 and the last one
    // operation 3, and the numbers in the records are easy to tell apart.
    add_file_op<NetTestSourceOp>(net, NetTestIds::source);
    auto* merge = add_file_op<NetTestMergeOp>(net, NetTestIds::merge);
    auto* last = add_file_op<DummyOp>(net, OpTypeIds::dummy);
    // Input 0 of the merge stays open. The expected bytes hold a single link, so an unconnected
    // input must not produce a record.
    merge->set_input(first, 1, 0);
    net.assign_location(last, 20, 120);

    // Writes just the two records under test. The stream head and the end packet around them come
    // from write_stream, which calls write_contents in between.
    class Records : public OpWriter {
    public:
        Records(PixelMapOperation* link_owner, PixelMapOperation* located)
            : OpWriter(nullptr), link_owner(link_owner), located(located)
        {
        }
        void write_contents() override
        {
            write_links(link_owner);
            write_location(located);
        }
        PixelMapOperation* link_owner;
        PixelMapOperation* located;
    };
    Records writer(merge, last);
    ZData buffer;
    ZWMemory out(buffer);
    writer.write_stream(out);
    // The link reads 03 00, length 04, then 2, 1, 0, 0. The location reads 02 02, length 09, the
    // packed index 3 and two full integers, 20 as 00000014 and 120 as 00000078.
    EXPECT_EQ(net_bytes(buffer), stream_head + hex("03000402010000") + hex("0202090300000014000000 78") + end_packet);
}

TEST_F(OpNetFileTest, PackedIntsUseTheirOneTwoAndFourByteForms)
{
    struct Case {
        uint32_t value;
        const char* bytes;
    };
    // The top bits of the first byte give the size: 0 for one byte, 10 for two, 11 for four. The
    // cases sit on both sides of each border: 0x3FFF is the last two-byte value and becomes bf ff,
    // and 0x4000 needs four bytes. The largest value has 30 bits.
    const Case cases[] = {{0, "00"},         {127, "7f"},         {128, "8080"},
                          {0x3FFF, "bfff"},  {0x4000, "c0004000"}, {0x3FFFFFFF, "ffffffff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(packed(c.value), hex(c.bytes));
        const ZData data(hex(c.bytes));
        ZRMemory in(data);
        // Starts at -1, which no case expects, so a read that leaves the variable alone is
        // noticed.
        int32_t read = -1;
        in.read_packed_int(read);
        EXPECT_TRUE(in.is_good());
        EXPECT_EQ(static_cast<uint32_t>(read), c.value);
    }
}

TEST_F(OpNetFileTest, OperationRecordHoldsPlacementScriptDataAndStoredParameters)
{
    OperationNet net("One", 1);
    auto* note = add_file_op<NoteTestOp>(net, NoteTestIds::note);
    // The row is 0 and the column 128, the first value that needs two packed bytes.
    net.place_operation(note, 0, 128, false);
    note->set_init_script(QStringLiteral("go"));
    note->note = QStringLiteral("n");
    note->offset()->set_value(-3);

    const QByteArray stream = write_net(net, false);
    // The kind's own data is taken from the operation itself. This test is about where the data
    // stands in the record, between the script and the parameters, not about its inner form.
    ZData data_bytes;
    {
        ZWMemory out(data_bytes);
        note->write_data(out);
    }
    QByteArray expected = packed(NoteTestIds::note) + packed(0) + packed(128) + text(QStringLiteral("go"))
                          + net_bytes(data_bytes);
    // Each stored parameter is preceded by its index as a full integer, followed directly by the
    // value in the parameter's own form, with no length in between.
    for (int i = 0; i < note->inq_n_stored_parameters(); ++i) {
        ZData value;
        ZWMemory out(value);
        note->inq_stored_parameter(i)->write(out);
        expected += int32(i) + net_bytes(value);
    }
    expected += int32(-1);
    // The stream also holds other records, so the test looks for the whole packet inside it. The
    // length in the header makes sure that nothing more belongs to the record.
    EXPECT_TRUE(stream.contains(packet(0x200, expected)));
    // The column 128 takes the two-byte form.
    EXPECT_TRUE(expected.contains(hex("00" "8080")));
}

TEST_F(OpNetFileTest, EffectWhoseInputIsGoneIsWrittenWithoutOperationAndReadBackSo)
{
    OperationNet net("Gone", 1);
    auto* source = add_file_op<NetTestSourceOp>(net, NetTestIds::source);
    auto* output = add_file_op<DummyOp>(net, OpTypeIds::dummy);
    output->set_input(source, 0, 0);
    net.append_effect(new Effect(QStringLiteral("Lost"), source, output, 0));
    // Deleting the source takes it out of the net and out of the effect. The output moves up from
    // index 1 to 0, which is the number the record below carries.
    delete source;

    const QByteArray stream = write_net(net, false);
    // No operation is written as ff ff ff ff, which is also the packed form of the largest value,
    // 0x3FFFFFFF. The name comes first, then input, output and the type as a full integer.
    EXPECT_TRUE(stream.contains(packet(0x901, text(QStringLiteral("Lost")) + hex("ffffffff") + packed(0) + int32(0))));

    OperationNet loaded("Loaded", 1);
    ASSERT_EQ(read_into(loaded, stream), 0);
    ASSERT_EQ(loaded.inq_n_effects(), 1);
    // The missing input comes back as null and is not an error, while the output is found at its
    // new index.
    EXPECT_EQ(loaded.inq_effect(0)->inq_input(), nullptr);
    EXPECT_EQ(loaded.inq_effect(0)->inq_output(), loaded.inq_operation(0));
}

// ---- Round trip --------------------------------------------------------------------------------------------

TEST_F(OpNetFileTest, SaveLoadSaveGivesTheSameBytesAndTheSamePicture)
{
    OperationNet net("Original", 1);
    SampleNet sample(net);
    // Rendered before the save, so that the picture at the end is compared with the state that
    // went into the file.
    const QByteArray original_pixels = rendered_file_bytes(sample.output);
    ASSERT_FALSE(original_pixels.isEmpty());

    const QString first = path_of("first.kx");
    const QString second = path_of("second.kx");
    save_operation_net(net, zpath(first));
    OperationNetSet loaded = load_operation_net(zpath(first));
    ASSERT_TRUE(loaded.main);
    // Saving the loaded net again finds any difference that the writer can express, even in a
    // field that the comparisons below leave out.
    save_operation_net(*loaded.main, zpath(second));
    EXPECT_EQ(file_bytes(first), file_bytes(second));

    OperationNet& copy = *loaded.main;
    ASSERT_EQ(copy.inq_n_operations(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        PixelMapOperation* a = net.inq_operation(i);
        PixelMapOperation* b = copy.inq_operation(i);
        EXPECT_EQ(b->inq_type_id(), a->inq_type_id());
        EXPECT_EQ(b->inq_placement(), a->inq_placement());
        EXPECT_EQ(b->inq_location(), a->inq_location());
        EXPECT_EQ(b->inq_init_script(), a->inq_init_script());
        for (int k = 0; k < a->inq_max_n_inputs(); ++k) {
            // The two nets have different operation objects, so sources are compared by index. An
            // input without a source is compared in the same way.
            EXPECT_EQ(copy.inq_operation_index(b->inq_input_source(k)), net.inq_operation_index(a->inq_input_source(k)));
            if (a->inq_input_source(k)) {
                EXPECT_EQ(b->inq_input_source_output(k), a->inq_input_source_output(k));
            }
        }
        // Effects are compared by index for the same reason, and the source, which belongs to no
        // effect, is covered too.
        EXPECT_EQ(copy.inq_effect_index(b->inq_effect()), net.inq_effect_index(a->inq_effect()));
        EXPECT_TRUE(b->is_equivalent(a, true));
    }
    auto* note = dynamic_cast<NoteTestOp*>(copy.inq_operation(2));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->note, sample.note->note);
    EXPECT_EQ(note->stamp_bytes(), sample.note->stamp_bytes());
    EXPECT_EQ(dynamic_cast<NetTestAdjustOp*>(copy.inq_operation(1))->label()->inq_value(), QStringLiteral("warm"));
    EXPECT_EQ(dynamic_cast<NetTestMergeOp*>(copy.inq_operation(3))->area()->inq_value(), 2);

    ASSERT_EQ(copy.inq_n_effects(), 1);
    const Effect* effect = copy.inq_effect(0);
    EXPECT_EQ(effect->inq_name(), QStringLiteral("Warm look"));
    EXPECT_EQ(effect->inq_type(), 3);
    EXPECT_EQ(effect->inq_input(), copy.inq_operation(0));
    EXPECT_EQ(effect->inq_output(), copy.inq_operation(4));
    EXPECT_EQ(effect->inq_input_sentinel(), (ZIntPoint{-4, 7}));
    EXPECT_EQ(effect->inq_output_sentinel(), (ZIntPoint{300, 90}));

    EXPECT_EQ(copy.inq_component_names(), net.inq_component_names());
    EXPECT_TRUE(copy.inq_component_flag(1));
    EXPECT_FALSE(copy.inq_component_flag(2));
    // Ids 1 and 2 are taken, so the next free id must be 3. Otherwise a component added after the
    // load could share an id with a stored one.
    EXPECT_EQ(copy.inq_next_component_id(), 3);

    EXPECT_EQ(rendered_file_bytes(copy.inq_operation(4)), original_pixels);
    // Building the net from its records must leave no steps behind, or the user could undo parts
    // of the load.
    EXPECT_EQ(copy.inq_undo_stack()->count(), 0);
    EXPECT_TRUE(copy.inq_undo_stack()->isClean());
}

// Links re-place operations by the grid rule as they are read; the layout
// the user had when saving must come back all the same.
TEST_F(OpNetFileTest, LoadedNetKeepsTheStoredLayoutAfterItsLinks)
{
    OperationNet net("main", 1);
    auto* source = add_file_op<NetTestSourceOp>(net, NetTestIds::source);
    auto* first = add_file_op<NetTestAdjustOp>(net, NetTestIds::adjust);
    auto* second = add_file_op<NetTestAdjustOp>(net, NetTestIds::adjust);
    first->set_input(source, 0, 0);
    second->set_input(source, 0, 0);
    net.place_operation(first, 4, 6, false);
    net.place_operation(second, 2, 0, false);
    // The cells are copied before anything is written, to compare with the loaded operations
    // afterwards.
    const ZIntPoint cells[] = {source->inq_placement(), first->inq_placement(), second->inq_placement()};
    // place_operation takes row and then column, while a ZIntPoint holds x and then y: row 4,
    // column 6 becomes (6, 4). The check also makes sure that the chosen cell was really taken,
    // since the test proves nothing with cells the grid rule would pick anyway.
    ASSERT_EQ(cells[1], ZIntPoint(6, 4));

    OperationNet loaded("loaded", 1);
    ASSERT_EQ(read_into(loaded, write_net(net, true)), 0);
    ASSERT_EQ(loaded.inq_n_operations(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.inq_operation(i)->inq_placement(), cells[i]) << "operation " << i;
        const ZIntPoint c = cells[i];
        // The position is stored twice, in the operation and in the grid of rows. Both must name
        // the same cell after the layout is restored.
        EXPECT_EQ(loaded.inq_placement_grid()[c.y][c.x], loaded.inq_operation(i));
    }
    EXPECT_EQ(write_net(loaded, true), write_net(net, true));
}

// A long chain whose consumers are listed before their sources: each link
// read would re-place the whole chain below it by the grid rule, nesting
// once per operation and costing the square of the chain's length. The file
// reads back in its stored layout, each operation put down a bounded number
// of times.
TEST_F(OpNetFileTest, LongChainListedConsumerFirstReadsBackInItsLayoutInLinearWork)
{
    constexpr int n = 12000;
    OperationNet net("chain", 1);
    // The chain is linked from its root outwards, so an operation has no consumers yet when it
    // gets its input. Building the net therefore does not cost the nested re-placing that the read
    // is tested for.
    std::vector<NetTestAdjustOp*> ops;
    for (int i = 0; i < n; ++i)
        ops.push_back(add_file_op<NetTestAdjustOp>(net, NetTestIds::adjust));
    // ops[n - 1] is the root; every other operation reads the next one.
    for (int i = n - 2; i >= 0; --i)
        ops[static_cast<size_t>(i)]->set_input(ops[static_cast<size_t>(i + 1)], 0, 0);
    const QByteArray stream = write_net(net, false);

    // The work of the layout, counted: each operation is put down when it is
    // made, in its stored cell as its record is read, and once more when the
    // stored layout is restored at the end, where re-placing the chain below
    // every link read would put down n^2 / 2 (72 million). The time of the
    // read is measured by the net file benchmark.
    OperationNet loaded("loaded", 1);
    // The counter of placements keeps running, and building the first net has already raised it,
    // so only the difference belongs to this read.
    const int64_t placed_before = inq_placements_made();
    ASSERT_EQ(read_into(loaded, stream), 0);
    // For 12000 operations the limit is 36000 placements.
    EXPECT_LE(inq_placements_made() - placed_before, 3 * n);
    ASSERT_EQ(loaded.inq_n_operations(), n);
    // Samples thirteen operations spread over the chain, from 0 to 11964. The comparison of the
    // complete streams at the end covers the others.
    for (int i = 0; i < n; i += 997)
        EXPECT_EQ(loaded.inq_operation(i)->inq_placement(), ops[static_cast<size_t>(i)]->inq_placement());
    EXPECT_EQ(loaded.inq_operation(0)->inq_input_source(0), loaded.inq_operation(1));
    EXPECT_EQ(write_net(loaded, false), stream);
}

TEST_F(OpNetFileTest, CompressedAndPlainStreamsReadBackAlike)
{
    OperationNet net("Original", 1);
    SampleNet sample(net);
    OperationNet plain("Plain", 1);
    OperationNet packed_net("Packed", 1);
    const QByteArray plain_stream = write_net(net, false);
    const QByteArray packed_stream = write_net(net, true);
    // Without this check the test could pass with two plain streams and never read a compressed
    // record.
    EXPECT_LT(packed_stream.size(), plain_stream.size());
    ASSERT_EQ(read_into(plain, plain_stream), 0);
    ASSERT_EQ(read_into(packed_net, packed_stream), 0);
    // Both copies are written out plain, so they can be compared with the same reference stream
    // whatever form they were read from.
    EXPECT_EQ(write_net(plain, false), plain_stream);
    EXPECT_EQ(write_net(packed_net, false), plain_stream);
}

TEST_F(OpNetFileTest, WritingWithCompressionMarksTheStackCleanWithoutItDoesNot)
{
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        OperationNet net("Clean", 1);
        // The pushed command moves the stack away from its clean state, so a later clean state can
        // only come from the writer.
        net.inq_undo_stack()->push(new QUndoCommand(QStringLiteral("Something")));
        ASSERT_FALSE(net.inq_undo_stack()->isClean());
        write_net(net, compress);
        // Writing with compression counts as a save and resets the clean mark. A plain write
        // leaves the mark alone, so it can be used to look at a net without hiding unsaved
        // changes.
        EXPECT_EQ(net.inq_undo_stack()->isClean(), compress);
    }
}

// ---- Reading into a net that has contents -------------------------------------------------------------

TEST_F(OpNetFileTest, ReadingIntoANonEmptyNetShiftsIndicesRowsAndComponentIds)
{
    OperationNet written("Written", 1);
    written.insert_component(QStringLiteral("Sky"), 1, true);
    // The id 2 is left out on purpose: the gap between 1 and 3 must still be there after the
    // shift.
    written.insert_component(QStringLiteral("Hills"), 3, false);
    auto* source = add_file_op<NetTestSourceOp>(written, NetTestIds::source);
    auto* limited = add_file_op<NetTestAdjustOp>(written, NetTestIds::adjust);
    auto* unlimited = add_file_op<NetTestAdjustOp>(written, NetTestIds::adjust);
    limited->set_input(source, 0, 0);
    limited->area()->set_value(3);
    unlimited->set_input(limited, 0, 0);
    // Row 1 in the written net, which must become row 3 behind the two rows of the target.
    written.place_operation(limited, 1, 0, false);
    written.append_effect(new Effect(QStringLiteral("Look"), source, unlimited, 0));
    written.assign_owning_effect(limited, written.inq_effect(0));
    written.assign_location(source, 11, 12);
    const QByteArray stream = write_net(written, false);

    // Four operations over two rows, a component with id 3 (next id 4) and
    // an effect of its own.
    OperationNet target("Target", 1);
    target.insert_component(QStringLiteral("Old"), 3, false);
    for (int i = 0; i < 4; ++i)
        add_file_op<NetTestSourceOp>(target, NetTestIds::source);
    // Moves the last operation to a second row, so the row offset (2) differs from the operation
    // offset (4) and the two cannot be mixed up.
    target.place_operation(target.inq_operation(3), 1, 0, false);
    ASSERT_EQ(target.inq_placement_grid().size(), 2);
    target.append_effect(new Effect(QStringLiteral("Existing"), target.inq_operation(0), target.inq_operation(1), 0));
    target.assign_location(target.inq_operation(0), 1, 2);

    // The reader takes its offsets from what the net holds when it is built, so the target must
    // have its earlier contents by now.
    OpNetReader reader(&target, false);
    EXPECT_EQ(reader.inq_operation_offset(), 4);
    EXPECT_EQ(reader.inq_row_offset(), 2);
    // The highest id in the target is 3, so stored ids move up by 3: Sky goes from 1 to 4 and
    // Hills from 3 to 6.
    EXPECT_EQ(reader.inq_component_offset(), 3);
    const ZData data(stream);
    ZRMemory in(data);
    ASSERT_EQ(reader.read_stream(in, true), 0);

    ASSERT_EQ(target.inq_n_operations(), 7);
    PixelMapOperation* new_source = target.inq_operation(4);
    auto* new_limited = dynamic_cast<NetTestAdjustOp*>(target.inq_operation(5));
    auto* new_unlimited = dynamic_cast<NetTestAdjustOp*>(target.inq_operation(6));
    ASSERT_NE(new_limited, nullptr);
    ASSERT_NE(new_unlimited, nullptr);
    EXPECT_EQ(new_limited->inq_input_source(0), new_source);
    EXPECT_EQ(new_unlimited->inq_input_source(0), new_limited);
    EXPECT_EQ(new_source->inq_placement().y, source->inq_placement().y + 2);
    EXPECT_EQ(new_limited->inq_placement().y, 3);

    EXPECT_EQ(target.inq_component_name(4), QStringLiteral("Sky"));
    EXPECT_EQ(target.inq_component_name(6), QStringLiteral("Hills"));
    EXPECT_EQ(target.inq_component_name(3), QStringLiteral("Old"));
    // A component parameter holds an id, so it has to move with the table: the stored 3 becomes 6
    // and still means Hills.
    EXPECT_EQ(new_limited->area()->inq_value(), 6);
    // Zero stands for no component and is not shifted. With the offset added it would become 3 and
    // point at the target's own component.
    EXPECT_EQ(new_unlimited->area()->inq_value(), 0);

    // Effects, memberships and locations name the records' own operations
    // and effects, not the ones the net had before.
    ASSERT_EQ(target.inq_n_effects(), 2);
    EXPECT_EQ(target.inq_effect(1)->inq_input(), new_source);
    EXPECT_EQ(target.inq_effect(1)->inq_output(), new_unlimited);
    EXPECT_EQ(new_limited->inq_effect(), target.inq_effect(1));
    EXPECT_EQ(new_source->inq_location(), (ZIntPoint{11, 12}));
    EXPECT_EQ(target.inq_operation(0)->inq_location(), (ZIntPoint{1, 2}));
    EXPECT_EQ(target.inq_effect(0)->inq_output(), target.inq_operation(1));
}

TEST_F(OpNetFileTest, AbsoluteIndicesReadStoredValuesAsTheyAre)
{
    OperationNet target("Target", 1);
    add_file_op<NetTestSourceOp>(target, NetTestIds::source);
    add_file_op<NetTestAdjustOp>(target, NetTestIds::adjust);
    // The stream holds nothing but a link from operation 0 to operation 1, both of which are in
    // the net already.
    const QByteArray stream = stream_head + packet(0x300, link_payload(1, 0, 0, 0)) + end_packet;
    OpNetReader reader(&target, false);
    // Must be called before the read. With the offset of 2 from the two existing operations, the
    // link would name operations 3 and 2, which do not exist.
    reader.use_absolute_indices();
    const ZData data(stream);
    ZRMemory in(data);
    ASSERT_EQ(reader.read_stream(in, true), 0);
    EXPECT_EQ(target.inq_operation(1)->inq_input_source(0), target.inq_operation(0));
}

// ---- Stop, unknown records, markers and kinds ------------------------------------------------------------

TEST_F(OpNetFileTest, StopRecordEndsReadingAndUnknownRecordsAreSkipped)
{
    // The stream has an empty component table, an unknown record, an operation, a stop record and
    // a second operation. What comes before the stop is kept, so one operation is left.
    const QByteArray stream = stream_head + packet(0x101, int32(0)) + packet(0x555, hex("0102030405"))
                              + packet(0x200, plain_op_payload(OpTypeIds::dummy, 0, 0))
                              + packet(0x100, hex("ffff")) + packet(0x200, plain_op_payload(OpTypeIds::dummy, 0, 0))
                              + end_packet;
    OperationNet net("Stopped", 1);
    // A stop gives a result of its own, 11, so that a caller can tell it from a complete read and
    // from damage.
    EXPECT_EQ(read_into(net, stream), 11);
    EXPECT_EQ(net.inq_n_operations(), 1);

    OperationNet skipped("Skipped", 1);
    // Without the stop record the same unknown type does no harm: its length tells the reader how
    // far to skip.
    const QByteArray without_stop = stream_head + packet(0x555, hex("0102030405"))
                                    + packet(0x200, plain_op_payload(OpTypeIds::dummy, 0, 0)) + end_packet;
    EXPECT_EQ(read_into(skipped, without_stop), 0);
    EXPECT_EQ(skipped.inq_n_operations(), 1);
}

TEST_F(OpNetFileTest, DifferentMarkerFailsWithThreeAndCreatesNothing)
{
    OperationNet source("Source", 1);
    SampleNet sample(source);
    QByteArray stream = write_net(source, true);
    // Changes a single byte of the marker and leaves the version word and the records intact, so
    // the unchecked read below can still succeed.
    stream[2] = 'Q';

    OperationNet checked("Checked", 1);
    EXPECT_EQ(read_into(checked, stream, true), 3);
    // The marker is checked before the first record, so neither operations nor components appear
    // in the net.
    EXPECT_EQ(checked.inq_n_operations(), 0);
    EXPECT_TRUE(checked.inq_component_names().isEmpty());

    OperationNet unchecked("Unchecked", 1);
    EXPECT_EQ(read_into(unchecked, stream, false), 0);
    EXPECT_EQ(unchecked.inq_n_operations(), 5);
}

TEST_F(OpNetFileTest, UnknownKindBecomesADummyThatLaterRecordsStillFind)
{
    // Kind 7777 is not registered, so nothing is known about the bytes behind it. They are skipped
    // as a whole by the length of the packet.
    const QByteArray stream = stream_head + packet(0x200, plain_op_payload(NetTestIds::source, 0, 0))
                              + packet(0x200, packed(7777) + hex("0102 0304 ffff ffff"))
                              + packet(0x300, link_payload(1, 0, 0, 0))
                              + packet(0x202, packed(1) + int32(5) + int32(6)) + end_packet;
    OperationNet net("Unknown", 1);
    ASSERT_EQ(read_into(net, stream), 0);
    // The dummy has to take the place of the unknown operation. If the record were dropped, the
    // link and the location that name operation 1 would find nothing or the wrong operation.
    ASSERT_EQ(net.inq_n_operations(), 2);
    EXPECT_EQ(net.inq_operation(1)->inq_type_id(), OpTypeIds::dummy);
    EXPECT_EQ(net.inq_operation(1)->inq_input_source(0), net.inq_operation(0));
    EXPECT_EQ(net.inq_operation(1)->inq_location(), (ZIntPoint{5, 6}));

    // The stand-in has one input: a link into a second one is damage.
    OperationNet second("Second input", 1);
    const QByteArray into_missing_input = stream_head + packet(0x200, plain_op_payload(NetTestIds::source, 0, 0))
                                          + packet(0x200, packed(7777)) + packet(0x300, link_payload(1, 1, 0, 0))
                                          + end_packet;
    EXPECT_EQ(read_into(second, into_missing_input), 5);
}

TEST_F(OpNetFileTest, StoredParameterListEndsAtAnIndexBeyondTheKind)
{
    // A source kind stores one parameter (the seed): index 0 is read, 9
    // ends the list and whatever follows it is ignored.
    ZData seed_bytes;
    {
        // The value bytes come from a real seed parameter, so the test does not depend on how an
        // integer parameter is stored.
        OperationNet scratch("Scratch", 1);
        auto* op = add_file_op<NetTestSourceOp>(scratch, NetTestIds::source);
        op->seed()->set_value(77);
        ZWMemory out(seed_bytes);
        op->seed()->write(out);
    }
    // Index 9 works as an end mark, and the four bytes behind it are accepted. After a proper -1,
    // in contrast, a single leftover byte fails the record, as the damage cases show.
    const QByteArray parameters = int32(0) + net_bytes(seed_bytes) + int32(9) + hex("deadbeef");
    const QByteArray stream =
        stream_head + packet(0x200, plain_op_payload(NetTestIds::source, 0, 0, parameters)) + end_packet;
    OperationNet net("Beyond", 1);
    ASSERT_EQ(read_into(net, stream), 0);
    ASSERT_EQ(net.inq_n_operations(), 1);
    EXPECT_EQ(dynamic_cast<NetTestSourceOp*>(net.inq_operation(0))->seed()->inq_value(), 77);
}

// ---- Damaged records ---------------------------------------------------------------------------------------

// A stream of a source (0) feeding a note (1), with one effect (0), before
// its end packet; the damaged record goes behind it.
class OpNetDamageTest : public OpNetFileTest {
protected:
    void SetUp() override
    {
        OpNetFileTest::SetUp();
        OperationNet net("Prefix", 1);
        auto* source = add_file_op<NetTestSourceOp>(net, NetTestIds::source);
        auto* note = add_file_op<NoteTestOp>(net, NoteTestIds::note);
        note->set_input(source, 0, 0);
        net.append_effect(new Effect(QStringLiteral("Look"), source, note, 0));
        prefix = write_net(net, false);
        // Removes the end packet so that a test can put its own record behind the prefix and close
        // the stream again.
        prefix.chop(end_packet.size());
    }

    QByteArray prefix;
};

TEST_F(OpNetDamageTest, RecordsNamingWhatCannotExistOrEndingEarlyFailTheRead)
{
    // The stored form of "no operation", which an effect may carry in place of an index.
    const QByteArray no_op = hex("ffffffff");
    // The block's reader may notice the missing bytes before or while it
    // reads them: either way the record fails.
    constexpr int any_failure = -1;
    // Holds a label, the complete packet to append and the expected result of the read.
    struct Case {
        const char* what;
        QByteArray record;
        int result;
    };
    // The prefix has operations 0 and 1 and effect 0, so 2 is the first missing operation and 1
    // the first missing effect. Most records are refused with 5, both when bytes are missing and
    // when some are left over. The few with 0 mark the border of what is allowed, such as the
    // largest component id next to the one above it. The last case has a broken length instead of
    // a broken payload and gives 1.
    const Case cases[] = {
        {"link consumer beyond the list", packet(0x300, link_payload(2, 0, 0, 0)), 5},
        {"link source beyond the list", packet(0x300, link_payload(1, 0, 7, 0)), 5},
        {"link input the consumer lacks", packet(0x300, link_payload(1, 1, 0, 0)), 5},
        {"link output the source lacks", packet(0x300, link_payload(1, 0, 0, 1)), 5},
        {"link into an operation without inputs", packet(0x300, link_payload(0, 0, 1, 0)), 5},
        {"link onto itself", packet(0x300, link_payload(1, 0, 1, 0)), 5},
        {"link cut short", packet(0x300, packed(1) + packed(0) + packed(0)), 5},
        {"link with a byte left over", packet(0x300, link_payload(1, 0, 0, 0) + hex("00")), 5},
        {"second link into a connected input", packet(0x300, link_payload(1, 0, 0, 0)), 5},
        {"membership of a missing operation", packet(0x201, packed(2) + packed(0)), 5},
        {"membership in a missing effect", packet(0x201, packed(1) + packed(1)), 5},
        {"membership cut short", packet(0x201, packed(1)), 5},
        {"membership with a byte left over", packet(0x201, packed(1) + packed(0) + hex("00")), 5},
        {"location of a missing operation", packet(0x202, packed(2) + int32(1) + int32(1)), 5},
        {"location cut short", packet(0x202, packed(1) + int32(1)), 5},
        {"location with bytes left over", packet(0x202, packed(1) + int32(1) + int32(1) + int32(1)), 5},
        {"effect input beyond the list", packet(0x901, text("E") + packed(2) + packed(1) + int32(0)), 5},
        {"effect output beyond the list", packet(0x901, text("E") + packed(0) + packed(5) + int32(0)), 5},
        {"effect without operations", packet(0x901, text("E") + no_op + no_op + int32(4)), 0},
        {"older effect beyond the list", packet(0x900, text("E") + packed(0) + packed(3)), 5},
        {"older effect", packet(0x900, text("E") + packed(0) + packed(1)), 0},
        {"effect cut short", packet(0x901, text("E") + packed(0) + packed(1)), 5},
        {"older effect read with a type", packet(0x900, text("E") + packed(0) + packed(1) + int32(0)), 5},
        {"effect name without its end", packet(0x901, hex("4500")), 5},
        {"sentinels of a missing effect", packet(0x902, packed(1) + int32(0) + int32(0) + int32(0) + int32(0)), 5},
        {"sentinels cut short", packet(0x902, packed(0) + int32(0) + int32(0)), 5},
        {"component id zero", packet(0x101, int32(1) + int32(0) + text("A") + hex("01")), 5},
        {"component count below zero", packet(0x101, int32(-1)), 5},
        {"component entry cut short", packet(0x101, int32(2) + int32(1) + text("A") + hex("01") + int32(2)), 5},
        {"component table with a byte left over", packet(0x101, int32(1) + int32(1) + text("A") + hex("01") + hex("00")), 5},
        {"component table of three bytes", packet(0x101, hex("000000")), 5},
        {"component id taken twice",
         packet(0x101, int32(2) + int32(4) + text("A") + hex("01") + int32(4) + text("B") + hex("00")), 5},
        {"component count far beyond its entries", packet(0x101, int32(0x7fffffff) + int32(1) + text("A") + hex("01")), 5},
        {"component id beyond the largest",
         packet(0x101, int32(1) + int32(OperationNet::max_component_id + 1) + text("A") + hex("01")), 5},
        {"component id near the top of int",
         packet(0x101, int32(1) + int32(0x7ffffffe) + text("A") + hex("01")), 5},
        {"largest component id", packet(0x101, int32(1) + int32(OperationNet::max_component_id) + text("A") + hex("01")), 0},
        {"component table without a count", packet(0x101, QByteArray()), 0},
        {"placement row beyond the grid", packet(0x200, plain_op_payload(NetTestIds::source, 0x4000, 0)), 5},
        {"placement column beyond the grid", packet(0x200, plain_op_payload(NetTestIds::source, 0, 0x4000)), 5},
        {"operation cut after its kind", packet(0x200, packed(NetTestIds::source)), 5},
        {"operation cut after its script", packet(0x200, packed(NetTestIds::source) + packed(0) + packed(0) + text("")), 5},
        {"parameter list without its end", packet(0x200, plain_op_payload(NetTestIds::source, 0, 0, int32(0))), 5},
        {"operation with a byte behind its list",
         packet(0x200, plain_op_payload(NetTestIds::source, 0, 0, int32(-1) + hex("00"))), 5},
        {"parameter index below -1", packet(0x200, plain_op_payload(NetTestIds::source, 0, 0, int32(-7))), 5},
        {"operation without a type", packet(0x200, QByteArray()), 5},
        {"note whose map block is damaged",
         packet(0x200, plain_op_payload(NoteTestIds::note, 0, 0, QByteArray()) + text(QString()) + int32(2) + int32(-1)), 5},
        {"note whose map is cut short",
         packet(0x200, plain_op_payload(NoteTestIds::note, 0, 0, QByteArray()) + text(QString()) + int32(1) + packed(4) + packed(4)
                           + packed(0) + hex("0102")),
         any_failure},
        {"note with an intact empty block",
         packet(0x200, plain_op_payload(NoteTestIds::note, 0, 0, QByteArray()) + text(QString()) + int32(0) + int32(-1)), 0},
        {"payload longer than the stream", hex("0202") + packed(40) + packed(1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new net for each case, so that damage from one record cannot affect the next.
        OperationNet net("Damaged", 1);
        const int result = read_into(net, prefix + c.record + end_packet);
        if (c.result == any_failure) {
            EXPECT_TRUE(result == 1 || result == 5) << result;
        } else {
            EXPECT_EQ(result, c.result);
        }
        // The operations before the damage are there; a failing operation
        // record leaves no half-read operation behind.
        const bool adds_operation = c.record.startsWith(hex("0200")) && result == 0;
        // Two operations come from the prefix. A third is allowed only if the appended record was
        // an operation, told by its type bytes 02 00, and was read successfully.
        EXPECT_EQ(net.inq_n_operations(), adds_operation ? 3 : 2);
        // An operation left in the list by a failed record would show here if it did not belong to
        // this net.
        for (PixelMapOperation* op : net.inq_operations())
            EXPECT_EQ(op->inq_net(), &net);
        // Ids that were taken in stay far enough from the top that the
        // secondary nets counted on from them stay in range.
        SecondaryOperationNet secondary("Secondary", &net);
        // The secondary net counts its component ids on from those of the main net, so an id that
        // overflowed would come out lower than the one it started from.
        EXPECT_GT(secondary.inq_next_component_id(), net.inq_next_component_id());
    }
}

// ---- The editor's load ---------------------------------------------------------------------------------------

class OpNetLoadTest : public OpNetFileTest {
protected:
    void SetUp() override
    {
        OpNetFileTest::SetUp();
        OperationNet net("Saved", 1);
        SampleNet sample(net);
        good_path = path_of("good.kx");
        // The tests damage copies of these bytes, so they start from a file the real save has
        // written.
        save_operation_net(net, zpath(good_path));
        good = file_bytes(good_path);
        ASSERT_FALSE(good.isEmpty());
    }

    // Makes a main net with one more net beside it, both watched.
    OperationNetSet make_watched_nets()
    {
        OperationNetSet nets;
        // The set owns both nets. The test keeps only watching pointers, so it does not hold them
        // alive.
        nets.main = std::make_unique<OperationNet>("Main", 1);
        nets.secondaries.push_back(std::make_unique<OperationNet>("Beside", 1001));
        made_main = nets.main.get();
        made_secondary = nets.secondaries.front().get();
        return nets;
    }

    QString good_path;
    QByteArray good;
    // A QPointer becomes null when its object is destroyed, which lets a test see that a failed
    // load has cleaned up the nets it was given.
    QPointer<OperationNet> made_main;
    QPointer<OperationNet> made_secondary;
};

TEST_F(OpNetLoadTest, LoadedNetsComeFromTheFactoryWithAnEmptyHistory)
{
    // The factory supplies the nets, and the load fills the main one of them. The secondary net is
    // handed back untouched.
    OperationNetSet nets = load_operation_net(zpath(good_path), [this] { return make_watched_nets(); });
    EXPECT_EQ(nets.main.get(), made_main.data());
    ASSERT_EQ(nets.secondaries.size(), 1u);
    EXPECT_EQ(nets.secondaries.front().get(), made_secondary.data());
    EXPECT_EQ(nets.main->inq_n_operations(), 5);
    EXPECT_EQ(nets.secondaries.front()->inq_n_operations(), 0);
    EXPECT_EQ(nets.main->inq_undo_stack()->count(), 0);
}

TEST_F(OpNetLoadTest, DamagedOrTruncatedFilesFailAsCorruptAndLeaveTheCurrentNetsAlone)
{
    OperationNetSet current = load_operation_net(zpath(good_path));
    OperationNet* const current_main = current.main.get();
    const QByteArray current_pixels = rendered_file_bytes(current_main->inq_operation(4));
    ASSERT_FALSE(current_pixels.isEmpty());

    QByteArray bad_link = good;
    // The file ends with three bytes of end packet and four of version, so this position is right
    // behind the last record. Operation 9 does not exist among the five.
    bad_link.insert(good.size() - end_packet.size() - 4, packet(0x300, link_payload(9, 0, 0, 0)));
    QByteArray bad_marker = good;
    bad_marker[3] = 'Y';
    QByteArray stop_inside = good;
    // The stop record stands directly behind the stream head. A stop ends a plain read early, but
    // a file that stops early must not open as a nearly empty net.
    stop_inside.insert(stream_head.size(), packet(0x100, QByteArray()));
    const int n = good.size();
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The tail has seven bytes, so cutting six leaves one byte of the end packet, and cutting four
    // leaves the end packet without a version. The later cases add bytes: a file has to end
    // exactly behind its version word.
    const Case cases[] = {
        {"empty file", QByteArray()},
        {"marker only", good.left(6)},
        {"head only", good.left(stream_head.size())},
        {"inside the component table", good.left(stream_head.size() + 5)},
        {"inside the records", good.left(n / 2)},
        {"end packet cut", good.left(n - 6)},
        {"version missing", good.left(n - 4)},
        {"version cut", good.left(n - 2)},
        {"link to a missing operation", bad_link},
        {"other marker", bad_marker},
        {"stop record", stop_inside},
        {"a byte behind the version word", good + hex("00")},
        {"zeros behind the version word", good + QByteArray(4, '\0')},
        {"the stream twice", good + good},
        {"cut inside the records and filled with zeros", good.left(n / 2) + QByteArray(n - n / 2, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = path_of("bad.kx");
        put_file(path, c.bytes);
        bool thrown = false;
        try {
            // The assignment takes place only if the load returns. When it throws, current still
            // owns the nets it had before.
            current = load_operation_net(zpath(path), [this] { return make_watched_nets(); });
        } catch (const ZFileException& e) {
            thrown = true;
            // All these kinds of damage are reported alike, with code 3 and the path of the file.
            EXPECT_EQ(e.inq_code(), 3);
            EXPECT_EQ(e.inq_path(), zpath(path));
        }
        EXPECT_TRUE(thrown);
        // Everything made for the failed load is gone; what the caller had
        // is as it was.
        EXPECT_TRUE(made_main.isNull());
        EXPECT_TRUE(made_secondary.isNull());
        ASSERT_EQ(current.main.get(), current_main);
        EXPECT_EQ(current_main->inq_n_operations(), 5);
        // The picture is rendered again, since the operation count alone would not show damage to
        // the contents of the current net.
        EXPECT_EQ(rendered_file_bytes(current_main->inq_operation(4)), current_pixels);
    }
}

TEST_F(OpNetLoadTest, OtherFileVersionIsRefusedAsWrongVersion)
{
    // The version word behind the stream, and the stream head's own version
    // word (bytes 8 and 9, behind the marker).
    QByteArray later = good;
    // The version word has its high byte first, so setting the last byte makes it version 1.
    later[later.size() - 1] = 1;
    QByteArray later_head = good;
    later_head[9] = 7;
    QByteArray far_head = good;
    // Sets the top bit of the 16-bit version. Read as a signed number it would be negative, and a
    // test for "larger than the known version" would let it pass.
    far_head[8] = char(0xFF);
    const std::pair<const char*, QByteArray> cases[] = {
        {"file version 1", later}, {"stream head version 7", later_head}, {"stream head version 0xFF00", far_head}};
    for (const auto& [name, bytes] : cases) {
        const QString path = path_of("later.kx");
        put_file(path, bytes);
        try {
            // Handlers are tried in order, so the one for ZFileException stands first: it catches
            // the error that means damage, and the expected plain ZException falls through to the
            // second.
            load_operation_net(zpath(path), [this] { return make_watched_nets(); });
            ADD_FAILURE() << name << ": a later version was loaded";
        } catch (const ZFileException&) {
            ADD_FAILURE() << name << ": a version mismatch is not damage";
        } catch (const ZException& e) {
            EXPECT_STREQ(e.inq_text(), "Wrong file version") << name;
            EXPECT_EQ(e.inq_code(), 0) << name;
        }
        // The nets from the factory must be gone after a refused version as well, just as after
        // damage.
        EXPECT_TRUE(made_main.isNull()) << name;
    }
}

TEST_F(OpNetLoadTest, MissingFileThrowsBeforeAnyNetIsMade)
{
    bool factory_called = false;
    EXPECT_THROW(load_operation_net(zpath(path_of("missing.kx")),
                                    [&] {
                                        factory_called = true;
                                        return make_watched_nets();
                                    }),
                 ZException);
    // The file is opened before the factory is called, so a wrong path costs nothing and leaves no
    // nets to clean up.
    EXPECT_FALSE(factory_called);
}

// ---- The editor's save ------------------------------------------------------------------------------------------

TEST_F(OpNetFileTest, SaveReplacesTheFileAndLeavesNothingElseBehind)
{
    const QString path = path_of("net.kx");
    put_file(path, QByteArray("an older file"));
    // Rights for the owner alone, which a newly created file would not normally have. They must
    // still be there after the save has replaced the file.
    const QFile::Permissions rights = QFile::ReadOwner | QFile::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(path, rights));
    OperationNet net("Saved", 1);
    SampleNet sample(net);
    net.inq_undo_stack()->push(new QUndoCommand(QStringLiteral("Edit")));
    save_operation_net(net, zpath(path));
    // A saved file is the compressed stream followed by the file version, four zero bytes.
    EXPECT_EQ(file_bytes(path), write_net(net, true) + hex("00000000"));
    EXPECT_EQ(files(), QStringList{QStringLiteral("net.kx")});
    // Owner, group and others (the "user" bits describe the caller).
    EXPECT_EQ(QFile::permissions(path) & 0xF0FF, rights);
    EXPECT_TRUE(net.inq_undo_stack()->isClean());
}

TEST_F(OpNetFileTest, FailedSaveKeepsTheOldFileAndTheUnsavedState)
{
    const QString path = path_of("net.kx");
    const QByteArray old_bytes("the file saved before");
    put_file(path, old_bytes);
    OperationNet net("Failing", 1);
    SampleNet sample(net);
    // Makes the note fail while its data is being written, in the middle of the records and not at
    // the opening of the file.
    sample.note->throw_on_write = true;
    net.inq_undo_stack()->push(new QUndoCommand(QStringLiteral("Edit")));

    EXPECT_THROW(save_operation_net(net, zpath(path)), ZException);
    // The failure must not reach the old file, not even by shortening it.
    EXPECT_EQ(file_bytes(path), old_bytes);
    EXPECT_EQ(files(), QStringList{QStringLiteral("net.kx")});
    // The stack must stay unclean, so that the user is still told about unsaved changes after the
    // failed save.
    EXPECT_FALSE(net.inq_undo_stack()->isClean());
}

TEST_F(OpNetFileTest, SaveIntoAMissingFolderThrowsAndCreatesNothing)
{
    OperationNet net("Nowhere", 1);
    const QString path = path_of("no such folder/net.kx");
    // Saving does not create missing folders; it fails with an exception.
    EXPECT_THROW(save_operation_net(net, zpath(path)), ZException);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(files().isEmpty());
}

// ---- Damaged files made from a saved net ---------------------------------------------------------------

// A net file cut into its packets: the stream head, each record packet as
// written (flags, length and payload), and the end packet with the file
// version behind it.
struct NetFileParts {
    QByteArray head;
    QVector<QByteArray> records;
    QByteArray tail;

    // Puts the chosen records between the original head and tail, so that a test can drop, repeat
    // or reorder whole packets and still get a file with a proper end.
    QByteArray joined(const QVector<QByteArray>& chosen) const
    {
        QByteArray out = head;
        for (const QByteArray& record : chosen)
            out += record;
        return out + tail;
    }
};

// A PackedInt at `at`, which moves past it; -1 when the bytes run out.
int64_t take_packed(const QByteArray& bytes, int& at)
{
    if (at >= bytes.size())
        return -1;
    const uint8_t first = static_cast<uint8_t>(bytes[at]);
    // The top bits of the first byte decide the size: 0 means one byte, 10 means two and 11 means
    // four.
    const int n = (first & 0x80) == 0 ? 1 : ((first & 0x40) == 0 ? 2 : 4);
    // Checked before the position moves, so a number that is cut short leaves it where it was.
    if (at + n > bytes.size())
        return -1;
    // The longer forms have six value bits in the first byte, the short form has seven and is
    // handled next. For bf ff this gives 0x3F, and the loop makes it 0x3FFF.
    int64_t value = first & 0x3F;
    if (n == 1)
        value = first;
    for (int k = 1; k < n; ++k)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + k]);
    at += n;
    return value;
}

// Returns false if a packet runs past the end of the file or no end packet is found. The parts are
// then only partly filled and must not be used.
bool split_net_file(const QByteArray& file, NetFileParts& parts)
{
    if (file.size() < stream_head.size())
        return false;
    parts.head = file.left(stream_head.size());
    int at = stream_head.size();
    for (;;) {
        const int start = at;
        if (at + 2 > file.size())
            return false;
        const bool end = file.at(at) == '\0' && file.at(at + 1) == '\0';
        at += 2;
        const int64_t length = take_packed(file, at);
        // A negative length means that the number itself was cut off. The second test is done in
        // 64 bits, so a huge length cannot wrap round.
        if (length < 0 || at + length > file.size())
            return false;
        // The tail starts at the end packet and takes everything behind it, including the file
        // version. A packet of type 0 with a payload does not count as the end.
        if (end && length == 0) {
            parts.tail = file.mid(start);
            return true;
        }
        at += static_cast<int>(length);
        parts.records.append(file.mid(start, at - start));
    }
}

// The record packet with its declared length changed, its payload kept.
QByteArray with_length(const QByteArray& record, int change)
{
    int at = 2;
    const int64_t length = take_packed(record, at);
    // The length is packed again, so the header can change its size too, for instance from 127 in
    // one byte to 128 in two. With -1 the last payload byte is taken for the start of the next
    // packet; with 1 the record swallows the first byte of the next one.
    return record.left(2) + packed(static_cast<uint32_t>(length + change)) + record.mid(at);
}

// What the records of a net file hold that a load must never lose: the
// operations (kind and everything after the placement, in list order), the
// links, the components and the effects, in the form the writer gives them.
struct NetFacts {
    bool readable = true;
    // A list, because the other records name operations by their position in it.
    QVector<QByteArray> operations;
    // A set, because the order of the link records may differ between a file and the net saved
    // from it.
    QSet<QByteArray> links;
    QSet<QByteArray> components;
    QVector<QByteArray> effects;
};

NetFacts facts_of(const QByteArray& file)
{
    NetFacts facts;
    NetFileParts parts;
    if (!split_net_file(file, parts)) {
        facts.readable = false;
        return facts;
    }
    for (const QByteArray& record : parts.records) {
        // The type word has its high byte first. Its top bit marks a compressed payload, and the
        // lower 14 bits are the record type.
        const int flags = (static_cast<uint8_t>(record[0]) << 8) | static_cast<uint8_t>(record[1]);
        int at = 2;
        take_packed(record, at);
        QByteArray payload = record.mid(at);
        if (flags & 0x8000) {
            int p = 0;
            // A compressed payload starts with its inflated size as a packed number, followed by
            // the zlib data.
            const int64_t n = take_packed(payload, p);
            // A size that could not be read comes back as -1. It is raised to 0 here to create the
            // buffer, and the next condition then reports the record as unreadable.
            ZData inflated(static_cast<int>(std::max<int64_t>(n, 0)));
            if (n < 0 || !zlib_uncompress(ZData(payload.mid(p)), inflated)) {
                facts.readable = false;
                return facts;
            }
            payload = net_bytes(inflated);
        }
        switch (flags & 0x3FFF) {
        case op_net_record::operation: {
            int p = 0;
            take_packed(payload, p);
            const QByteArray kind = payload.left(p);
            // Row and column are read and thrown away. A doubled operation record, for example,
            // asks for a cell that is already taken, so the placement may change in a load that
            // loses nothing.
            take_packed(payload, p);
            take_packed(payload, p);
            facts.operations.append(kind + payload.mid(p));
            break;
        }
        case op_net_record::link:
            facts.links.insert(payload);
            break;
        case op_net_record::effect:
            facts.effects.append(payload);
            break;
        case op_net_record::component_table: {
            // int32 count, then id, UTF-16 name up to its zero unit, flag.
            int p = 4;
            // Goes through the entries that are really there and does not use the stored count.
            while (p + 4 <= payload.size()) {
                const int start = p;
                p += 4;
                while (p + 1 < payload.size() && (payload.at(p) != '\0' || payload.at(p + 1) != '\0'))
                    p += 2;
                // Skips the two bytes of the zero unit and the flag. For a first entry named Sky
                // the id starts at 4, the name at 8 and the zero unit at 14, so the entry ends at
                // 17.
                p += 3;
                facts.components.insert(payload.mid(start, p - start));
            }
            break;
        }
        default:
            break;
        }
    }
    return facts;
}

TEST_F(OpNetLoadTest, EveryDamagedFileIsRefusedOrLoadsWithEverythingItsRecordsHold)
{
    NetFileParts parts;
    ASSERT_TRUE(split_net_file(good, parts));
    const QVector<QByteArray>& records = parts.records;
    // Every record kind the writer has is in the sample.
    QSet<int> kinds;
    for (const QByteArray& record : records)
        kinds.insert(((static_cast<uint8_t>(record[0]) << 8) | static_cast<uint8_t>(record[1])) & 0x3FFF);
    // Guards the test itself: if a record kind were missing from the sample, its damage would go
    // untested without anyone noticing.
    EXPECT_EQ(kinds, (QSet<int>{0x101, 0x200, 0x300, 0x901, 0x902, 0x201, 0x202}));

    struct Damaged {
        QString what;
        QByteArray bytes;
        // False means that either outcome is allowed, as long as a file that loads keeps all it
        // holds.
        bool must_fail;
    };
    std::vector<Damaged> files;
    for (int r = 0; r < records.size(); ++r) {
        for (int change : {-1, 1}) {
            QVector<QByteArray> changed = records;
            // A length that is off by one shifts the start of the packets behind it, so such a
            // file must be refused.
            changed[r] = with_length(records[r], change);
            files.push_back({QStringLiteral("record %1 length %2").arg(r).arg(change), parts.joined(changed), true});
        }
        QVector<QByteArray> dropped = records;
        // Depending on the record, this leaves a valid file, as with a location, or one whose
        // later records name something that is no longer there.
        dropped.remove(r);
        files.push_back({QStringLiteral("record %1 dropped").arg(r), parts.joined(dropped), false});
        QVector<QByteArray> doubled = records;
        doubled.insert(r, records[r]);
        files.push_back({QStringLiteral("record %1 twice").arg(r), parts.joined(doubled), false});
        // Takes each pair once, so a file of n records gives n(n - 1)/2 swapped files.
        for (int q = r + 1; q < records.size(); ++q) {
            QVector<QByteArray> swapped = records;
            std::swap(swapped[r], swapped[q]);
            files.push_back({QStringLiteral("records %1 and %2 swapped").arg(r).arg(q), parts.joined(swapped), false});
        }
    }
    for (int r = 0; r <= records.size(); ++r) {
        // Built from the first r records and then stripped of its tail, so the file ends exactly
        // between two packets. Each remaining packet is intact, and only the missing end packet
        // gives the cut away.
        const QByteArray whole = parts.joined(records.mid(0, r));
        files.push_back({QStringLiteral("cut before record %1").arg(r), whole.left(whole.size() - parts.tail.size()),
                         true});
    }
    files.push_back({QStringLiteral("cut behind the end packet"), good.left(good.size() - 4), true});

    OperationNetSet current = load_operation_net(zpath(good_path));
    // The net that is open during all the loads is compared through its written bytes. It is
    // written plain, because a compressed write would also reset its clean mark.
    const QByteArray current_bytes = write_net(*current.main, false);
    const QString path = path_of("damaged.kx");
    int n_refused = 0;
    int n_loaded = 0;
    for (const Damaged& file : files) {
        SCOPED_TRACE(file.what.toStdString());
        put_file(path, file.bytes);
        try {
            // Only ZFileException is caught below, so an exception of another kind fails the test.
            OperationNetSet loaded = load_operation_net(zpath(path));
            EXPECT_FALSE(file.must_fail);
            ++n_loaded;
            const NetFacts in_file = facts_of(file.bytes);
            ASSERT_TRUE(in_file.readable);
            // Loads and saves once more, then compares what the two files say. The version bytes
            // are added because the writer stops at the end packet.
            const NetFacts saved = facts_of(write_net(*loaded.main, true) + hex("00000000"));
            ASSERT_TRUE(saved.readable);
            // The facts come from the damaged file itself, not from the good one: a dropped link
            // need not come back, but a link that is in the file has to be in the loaded net.
            EXPECT_EQ(saved.operations, in_file.operations);
            EXPECT_EQ(saved.links, in_file.links);
            EXPECT_EQ(saved.components, in_file.components);
            EXPECT_EQ(saved.effects, in_file.effects);
        } catch (const ZFileException& e) {
            EXPECT_EQ(e.inq_code(), 3);
            ++n_refused;
        }
        EXPECT_EQ(write_net(*current.main, false), current_bytes);
    }
    // Both outcomes occur: a dropped location, say, leaves a sound net.
    EXPECT_GT(n_refused, 0);
    EXPECT_GT(n_loaded, 0);
}

// ---- Hostile files: memory and work ----------------------------------------------------------------------

QByteArray net_file(const QByteArray& records)
{
    // Adds the end packet and a file version of zero, so the load judges the records and does not
    // stop at a missing end.
    return stream_head + records + end_packet + int32(0);
}

TEST_F(OpNetFileTest, HostileFilesLoadOrFailWithinMemoryAndLayoutWork)
{
    QByteArray far_columns;
    QByteArray far_rows;
    QByteArray one_cell;
    QByteArray chain;
    for (int k = 0; k < 4096; ++k) {
        // Each operation at the last column of its own row: the grid must
        // not pay for the columns it skips.
        far_columns += packet(0x200, plain_op_payload(NetTestIds::source, k, OperationNet::max_grid_extent - 1));
        // Runs along the diagonal from the last cell towards the start, so both the row and the
        // column are different for each of the 4096 operations.
        far_rows += packet(0x200, plain_op_payload(NetTestIds::source, OperationNet::max_grid_extent - 1 - k,
                                                   OperationNet::max_grid_extent - 1 - k));
        // All ask for row 7, column 7, so the layout has to find another cell for all but one of
        // them.
        one_cell += packet(0x200, plain_op_payload(NetTestIds::source, 7, 7));
    }
    // Each link follows directly behind the operation it feeds, so the chain grows by one at its
    // end with every step.
    chain += packet(0x200, plain_op_payload(NetTestIds::source, 0, 0));
    for (int k = 1; k < 2000; ++k)
        chain += packet(0x200, plain_op_payload(NetTestIds::adjust, 0, 0))
                 + packet(0x300, link_payload(k, 0, k - 1, 0));
    QByteArray unknown_packets;
    // Each packet is three bytes, a type and a zero length, so the records come to 300000 bytes
    // that create nothing.
    for (int k = 0; k < 100000; ++k)
        unknown_packets += hex("0064") + packed(0);
    // The count claims more than two thousand million entries, but only 2000 follow. Memory
    // reserved by the count would go far beyond the limit.
    QByteArray components = int32(0x7fffffff);
    for (int k = 1; k <= 2000; ++k)
        components += int32(k) + text(QStringLiteral("C%1").arg(k)) + hex("01");

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The two gigabyte cases claim 0x3fffffff bytes, the largest packed number, with 100 or 4096
    // bytes behind the claim. In the compressed case the payload length is 4 + 4096, for the
    // packed inflated size and the data after it.
    const Case cases[] = {
        {"operations at the far end of their rows", net_file(far_columns)},
        {"operations far down and far right", net_file(far_rows)},
        {"operations all claiming one cell", net_file(one_cell)},
        {"a chain of two thousand links", net_file(chain)},
        {"a hundred thousand empty packets", net_file(unknown_packets)},
        {"a component count far beyond its entries", net_file(packet(0x101, components))},
        {"a record that claims a gigabyte", stream_head + hex("0200") + packed(0x3fffffff) + QByteArray(100, 1)},
        {"a compressed record that claims a gigabyte inflated",
         stream_head + hex("8200") + packed(4 + 4096) + packed(0x3fffffff) + QByteArray(4096, 0x78) + end_packet},
        {"a text packet of a megabyte without its end",
         net_file(hex("0010") + packed(1 << 20) + QByteArray(1 << 20, 'a'))},
    };
    const QString path = path_of("hostile.kx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(path, c.bytes);
        // The memory the read takes, and for a net that opens, the layout's
        // work (operations put down: three times each, as they are made, read
        // and restored), bound what each file costs on any machine; how long
        // the reads take is measured by the net file benchmark.
        const test_memory::PeakMemory memory;
        const int64_t placed_before = inq_placements_made();
        // Loading and refusing with a ZException are both accepted. What counts is the cost
        // measured around the attempt.
        try {
            OperationNetSet loaded = load_operation_net(zpath(path));
            if (loaded.main) {
                EXPECT_LE(inq_placements_made() - placed_before, 3 * loaded.main->inq_n_operations());
            }
        } catch (const ZException&) {
        }
        // The limit is 256 MB, a quarter of the claimed gigabyte, so a reader that allocates what
        // a record claims before it has the bytes would go over it.
        EXPECT_LT(memory.peak_above_start_kb(), 256 * 1024);
    }
}

} // namespace
