// libFuzzer target for the operation-net reader: the bytes are read as an
// operation-net stream into a fresh net with the test kinds registered,
// once directly and once through the net's undo commands (inside a macro
// that is then undone and redone). A net that was read completely must
// write a stream that reads back completely. Any crash, sanitizer report,
// broken net or timeout is a fault.
//
// With ORVENNA_WRITE_OP_NET_SEEDS set to a folder, the target writes a few
// streams of sample nets there (its seed corpus) and exits.
#include "NoteTestKind.h"

#include "FuzzNet.h"

#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

using fuzz_net::write_net;

void write_seed(const QString& folder, const char* name, const ZData& bytes)
{
    fuzz_net::write_seed(folder, QString::fromLatin1(name), bytes);
}

template <typename Op>
Op* add_op(OperationNet& net, OpTypeId id)
{
    PixelMapOperation* op = OpRegistry::instance().find(id)->create_operation();
    op->set_net(&net, -1);
    return dynamic_cast<Op*>(op);
}

void write_seeds(const QString& folder)
{
    OperationNet empty("Empty", 1);
    write_seed(folder, "empty_net", write_net(empty, true));

    OperationNet net("Sample", 1);
    net.insert_component(QStringLiteral("Sky"), 1, true);
    auto* source = add_op<NetTestSourceOp>(net, NetTestIds::source);
    source->seed()->set_value(3);
    auto* adjust = add_op<NetTestAdjustOp>(net, NetTestIds::adjust);
    adjust->set_input(source, 0, 0);
    adjust->apply()->set_value(true);
    adjust->offset()->set_value(20);
    adjust->label()->set_value(QStringLiteral("warm"));
    adjust->area()->set_value(1);
    auto* note = add_op<NoteTestOp>(net, NoteTestIds::note);
    note->set_input(adjust, 0, 0);
    note->note = QStringLiteral("note");
    note->set_stamp(3, 2, 9);
    note->set_init_script(QStringLiteral("script"));
    auto* merge = add_op<NetTestMergeOp>(net, NetTestIds::merge);
    merge->set_input(note, 0, 0);
    merge->set_input(source, 1, 0);
    auto* selection = add_op<NetTestSelectionOp>(net, NetTestIds::make_selection);
    selection->set_input(merge, 0, 0);
    selection->id()->set_value(1);
    auto* output = add_op<DummyOp>(net, OpTypeIds::dummy);
    output->set_input(selection, 0, 0);
    auto* effect = new Effect(QStringLiteral("Look"), adjust, output, 2);
    net.append_effect(effect);
    net.assign_effect_sentinel(true, 0, 3, 4);
    net.assign_effect_sentinel(false, 0, 30, 40);
    for (PixelMapOperation* op : net.inq_operations()) {
        if (op != source)
            net.assign_owning_effect(op, effect);
        net.assign_location(op, 10 * net.inq_operation_index(op), 50);
    }
    write_seed(folder, "sample_net_compressed", write_net(net, true));
    write_seed(folder, "sample_net_plain", write_net(net, false));

    ZData snapshot;
    OpWriter::write_snapshot(note, snapshot);
    write_seed(folder, "note_snapshot", snapshot);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_net::isolate_process("op_net_reader_fuzzer");

    (void)argc;
    (void)argv;
    fuzz_net::start_application<QCoreApplication>("op_net_reader_fuzzer");
    register_note_test_kinds();

    if (const char* seeds = std::getenv("ORVENNA_WRITE_OP_NET_SEEDS")) {
        write_seeds(QString::fromLocal8Bit(seeds));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_net::read_input(data, size);
    return 0;
}
