#pragma once
// What the operation-net targets share: a process set up as the program's
// (settings kept away from the user's, warnings dropped), the checks a net
// must pass after any read, and the read of one input, once directly and
// once through the net's undo commands (inside a macro that is then undone
// and redone). A net that was read completely must write a stream that
// reads back completely to as many operations and effects.

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz_net {

inline const char*& target_name()
{
    static const char* name = "fuzz";
    return name;
}

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", target_name(), what);
    std::abort();
}

// Damaged input makes the libraries warn; the warnings are expected here and
// would only slow the run down.
// Starts the process's Qt application (QCoreApplication or QGuiApplication)
// under the program's settings names; it lives as long as the process.
template <class Application>
inline void start_application(const char* name)
{
    static int argc = 1;
    static QByteArray stored(name);
    static char* argv[] = {stored.data(), nullptr};
    new Application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillion"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvenna"));
}

inline void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

inline QTemporaryDir*& settings_folder()
{
    static QTemporaryDir* folder = nullptr;
    return folder;
}

inline void remove_settings_folder()
{
    delete settings_folder();
    settings_folder() = nullptr;
}

// Nets read their undo limit from the settings and write it back. Keep them
// away from the user's settings, and point them at a place where no file can
// be made: each net then takes the default at once instead of syncing a file
// to disk, which would dominate the run. Call before the application object
// is made.
inline void isolate_process(const char* name)
{
    target_name() = name;
    settings_folder() = new QTemporaryDir();
    const QString path = settings_folder()->path() + QStringLiteral("/not-a-folder");
    QFile(path).open(QIODevice::WriteOnly);
    const QString unwritable = path + QStringLiteral("/settings");
    qputenv("XDG_CONFIG_HOME", unwritable.toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, unwritable);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, unwritable);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, unwritable);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, unwritable);
    std::atexit(remove_settings_folder);
    qInstallMessageHandler(drop_message);
}

// What the reader must leave in every case: every listed operation belongs
// to the net once and sits in its own cell of the grid; effects name
// operations of the net or none.
inline void check_net(const OperationNet& net)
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

inline ZData write_net(OperationNet& net, bool compress)
{
    ZData buffer;
    ZWMemory out(buffer);
    OpNetWriter writer(&net, compress);
    writer.write_stream(out);
    return buffer;
}

inline int read_net(OperationNet& net, const ZData& bytes, bool undoable)
{
    ZRMemory in(bytes);
    OpNetReader reader(&net, undoable);
    return reader.read_stream(in, true);
}

inline void write_seed(const QString& folder, const QString& name, const ZData& bytes)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(bytes.inq_data()), bytes.inq_size()) != bytes.inq_size())
        fail("cannot write a seed");
}

inline void read_input(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return;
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
}

// Reads bytes as the record of a new operation of kind Op (make(net) adds
// one) and checks it (check(op)); a record that was taken must write bytes
// (record_of(op)) that a second operation reads whole and writes again the
// same.
template <class Op, class Make, class Check, class Record>
void check_record_round_trip(const ZData& bytes, Make make, Check check, Record record_of)
{
    OperationNet net("Record", 1);
    Op* op = make(net);
    ZRMemory in(bytes);
    const bool read = op->read_data(in);
    check(*op);
    if (!read)
        return;
    const ZData once = record_of(*op);
    Op* copy = make(net);
    ZRMemory back(once);
    if (!copy->read_data(back) || !back.is_at_end())
        fail("a written record does not read back");
    check(*copy);
    if (!(record_of(*copy) == once))
        fail("a written record reads back different");
}

// The operations of kind Op in a net.
template <class Op>
std::vector<Op*> ops_of(OperationNet& net)
{
    std::vector<Op*> ops;
    for (PixelMapOperation* op : net.inq_operations())
        if (auto* typed = dynamic_cast<Op*>(op))
            ops.push_back(typed);
    return ops;
}

// Reads bytes as a net stream and checks every operation of kind Op in it
// (check(op)); a net read completely must write a stream that reads back
// completely, with the same records (record_of(op) gives one as bytes).
template <class Op, class Check, class Record>
void check_net_records(const ZData& bytes, Check check, Record record_of)
{
    OperationNet net("Net", 1);
    const int result = read_net(net, bytes, false);
    check_net(net);
    for (Op* op : ops_of<Op>(net))
        check(*op);
    if (result != zbof::result_ok)
        return;
    const ZData written = write_net(net, false);
    OperationNet again("Again", 1);
    if (read_net(again, written, false) != zbof::result_ok)
        fail("a written net does not read back");
    const std::vector<Op*> a = ops_of<Op>(net);
    const std::vector<Op*> b = ops_of<Op>(again);
    if (a.size() != b.size())
        fail("a written net reads back different");
    for (size_t i = 0; i < a.size(); ++i)
        if (!(record_of(*a[i]) == record_of(*b[i])))
            fail("a written net reads back other records");
}

} // namespace fuzz_net
