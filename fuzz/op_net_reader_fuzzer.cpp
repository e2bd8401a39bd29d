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

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/net/Effect.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QTemporaryDir* settings_folder = nullptr;

// Damaged input makes the libraries warn; the warnings are expected here and
// would only slow the run down.
void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

void remove_settings_folder()
{
    delete settings_folder;
    settings_folder = nullptr;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "op_net_reader_fuzzer: %s\n", what);
    std::abort();
}

// What the reader must leave in every case: every listed operation belongs
// to the net once and sits in its own cell of the grid; effects name
// operations of the net or none.
void check_net(const OperationNet& net)
{
    const PlacementGrid& grid = net.inq_placement_grid();
    if (grid.size() > OperationNet::max_grid_extent)
        fail("grid beyond its extent");
    for (PixelMapOperation* op : net.inq_operations()) {
        if (op->inq_net() != &net || net.inq_operations().count(op) != 1)
            fail("operation not in its net once");
        const ZIntPoint p = op->inq_placement();
        if (p.y < 0 || p.y >= grid.size() || p.x < 0 || p.x >= grid[p.y].size() || grid[p.y][p.x] != op)
            fail("operation outside its cell");
    }
    for (const Effect* effect : net.inq_effects()) {
        for (PixelMapOperation* end : {effect->inq_input(), effect->inq_output()})
            if (end && net.inq_operation_index(end) < 0)
                fail("effect names an operation of no net");
    }
}

ZData write_net(OperationNet& net, bool compress)
{
    ZData buffer;
    ZWMemory out(buffer);
    OpNetWriter writer(&net, compress);
    writer.write_stream(out);
    return buffer;
}

int read_net(OperationNet& net, const ZData& bytes, bool undoable)
{
    ZRMemory in(bytes);
    OpNetReader reader(&net, undoable);
    return reader.read_stream(in, true);
}

template <typename Op>
Op* add_op(OperationNet& net, OpTypeId id)
{
    PixelMapOperation* op = OpRegistry::instance().find(id)->create_operation();
    op->set_net(&net, -1);
    return dynamic_cast<Op*>(op);
}

void write_seed(const QString& folder, const char* name, const ZData& bytes)
{
    QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(bytes.inq_data()), bytes.inq_size()) != bytes.inq_size())
        fail("cannot write a seed");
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
    // Nets read their undo limit from the settings and write it back. Keep
    // them away from the user's settings, and point them at a place where
    // no file can be made: each net then takes the default at once instead
    // of syncing a file to disk, which would dominate the run.
    settings_folder = new QTemporaryDir();
    const QString path = settings_folder->path() + QStringLiteral("/not-a-folder");
    QFile(path).open(QIODevice::WriteOnly);
    const QString unwritable = path + QStringLiteral("/settings");
    qputenv("XDG_CONFIG_HOME", unwritable.toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, unwritable);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, unwritable);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, unwritable);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, unwritable);
    std::atexit(remove_settings_folder);
    qInstallMessageHandler(drop_message);

    static int app_argc = 1;
    static char app_name[] = "op_net_reader_fuzzer";
    static char* app_argv[] = {app_name, nullptr};
    (void)argc;
    (void)argv;
    new QCoreApplication(app_argc, app_argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillion"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvenna"));
    register_note_test_kinds();

    if (const char* seeds = std::getenv("ORVENNA_WRITE_OP_NET_SEEDS")) {
        write_seeds(QString::fromLocal8Bit(seeds));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const ZData input(data, static_cast<int>(size));

    {
        OperationNet net("Direct", 1);
        const int result = read_net(net, input, false);
        check_net(net);
        if (result == zbof::result_ok) {
            const ZData written = write_net(net, (size & 1) != 0);
            OperationNet again("Again", 1);
            if (read_net(again, written, false) != zbof::result_ok)
                fail("a written net does not read back");
            check_net(again);
            if (again.inq_n_operations() != net.inq_n_operations() || again.inq_n_effects() != net.inq_n_effects())
                fail("a written net reads back different");
        }
    }

    {
        OperationNet net("Undoable", 1);
        net.begin_macro(QStringLiteral("Read"));
        read_net(net, input, true);
        net.end_macro();
        check_net(net);
        const int n_operations = net.inq_n_operations();
        if (net.inq_undo_stack()->canUndo()) {
            net.undo();
            check_net(net);
            if (net.inq_n_operations() != 0 || net.inq_n_effects() != 0)
                fail("undoing the read leaves operations or effects");
            net.redo();
            check_net(net);
            if (net.inq_n_operations() != n_operations)
                fail("redoing the read gives another net");
        }
    }
    return 0;
}
