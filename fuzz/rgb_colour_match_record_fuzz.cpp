// libFuzzer target for the operation records of RGB Color Match, whose
// records carry the source statistics after the parameters. The bytes are
// read twice: as the kind's record data alone, and as an operation-net
// stream into a net where the kind is registered. Whatever is read, the
// statistics in use must be a cumulative histogram (none negative, none
// falling, a positive total) or the flat default, and a net that was read
// completely must write a stream that reads back to the same statistics.
//
// With ORVENNA_WRITE_COLOUR_MATCH_SEEDS set to a folder, the target writes
// a few sample records and nets there (its seed corpus) and exits.
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/colour/RGBColourMatchOp.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QTemporaryDir* settings_folder = nullptr;

void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

void remove_settings_folder()
{
    delete settings_folder;
    settings_folder = nullptr;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "rgb_colour_match_record_fuzz: %s\n", what);
    std::abort();
}

MetaRGBColourMatchOp* meta()
{
    return static_cast<MetaRGBColourMatchOp*>(OpRegistry::instance().find(OpTypeIds::rgb_colour_match));
}

void check_statistics(const RGBColourMatchOp& op)
{
    for (int c = 0; c < 3; ++c) {
        const std::vector<int>& h = op.inq_source_histogram(c);
        if (h.size() != 256 && h.size() != 65536)
            fail("statistics of a length the kernels do not take");
        int previous = 0;
        for (int v : h) {
            if (v < previous)
                fail("statistics falling or negative");
            previous = v;
        }
        if (h.back() <= 0)
            fail("statistics without a positive total");
    }
}

ZData write_net(OperationNet& net)
{
    ZData buffer;
    ZWMemory out(buffer);
    OpNetWriter writer(&net, true);
    writer.write_stream(out);
    return buffer;
}

int read_net(OperationNet& net, const ZData& bytes)
{
    ZRMemory in(bytes);
    OpNetReader reader(&net, false);
    return reader.read_stream(in, true);
}

std::vector<RGBColourMatchOp*> match_ops(OperationNet& net)
{
    std::vector<RGBColourMatchOp*> ops;
    for (PixelMapOperation* op : net.inq_operations())
        if (auto* m = dynamic_cast<RGBColourMatchOp*>(op))
            ops.push_back(m);
    return ops;
}

ZData record_of(RGBColourMatchOp& op)
{
    ZData data;
    ZWMemory out(data);
    op.write_data(out);
    return data;
}

bool same_bytes(const ZData& a, const ZData& b)
{
    return a.inq_size() == b.inq_size() && std::memcmp(a.inq_data(), b.inq_data(), static_cast<size_t>(a.inq_size())) == 0;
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
    OperationNet net("Sample", 1);
    auto* op = static_cast<RGBColourMatchOp*>(meta()->create_operation());
    op->set_net(&net, -1);
    op->fade_parameter(1)->set_value(0.5f);
    op->colour_space_parameter()->set_value(1);
    ZData record;
    ZWMemory out(record);
    op->write_data(out);
    write_seed(folder, "match_record", record);
    write_seed(folder, "match_net", write_net(net));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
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
    static char app_name[] = "rgb_colour_match_record_fuzz";
    static char* app_argv[] = {app_name, nullptr};
    (void)argc;
    (void)argv;
    new QCoreApplication(app_argc, app_argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillion"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvenna"));
    OpRegistry::instance().register_op(new MetaDummyOp(false));
    OpRegistry::instance().register_op(new MetaRGBColourMatchOp);

    if (const char* seeds = std::getenv("ORVENNA_WRITE_COLOUR_MATCH_SEEDS")) {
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

    // The record data alone.
    {
        OperationNet net("Record", 1);
        auto* op = static_cast<RGBColourMatchOp*>(meta()->create_operation());
        op->set_net(&net, -1);
        ZRMemory in(input);
        const bool read = op->read_data(in);
        check_statistics(*op);
        if (read && in.is_good()) {
            // Stored statistics are block means: once written and read back
            // they write the same bytes again.
            const ZData once = record_of(*op);
            auto* copy = static_cast<RGBColourMatchOp*>(meta()->create_operation());
            copy->set_net(&net, -1);
            ZRMemory back(once);
            if (!copy->read_data(back))
                fail("written statistics do not read back");
            check_statistics(*copy);
            if (!same_bytes(record_of(*copy), once))
                fail("written statistics read back different");
        }
    }

    // The bytes as a net stream.
    {
        OperationNet net("Net", 1);
        const int result = read_net(net, input);
        for (RGBColourMatchOp* op : match_ops(net))
            check_statistics(*op);
        if (result == zbof::result_ok) {
            const ZData written = write_net(net);
            OperationNet again("Again", 1);
            if (read_net(again, written) != zbof::result_ok)
                fail("a written net does not read back");
            const std::vector<RGBColourMatchOp*> a = match_ops(net);
            const std::vector<RGBColourMatchOp*> b = match_ops(again);
            if (a.size() != b.size())
                fail("a written net reads back different");
            for (size_t i = 0; i < a.size(); ++i) {
                check_statistics(*b[i]);
                if (!same_bytes(record_of(*a[i]), record_of(*b[i])))
                    fail("a written net reads back other statistics");
            }
        }
    }
    return 0;
}
