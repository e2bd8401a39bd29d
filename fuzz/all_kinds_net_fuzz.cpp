// libFuzzer target for the operation-net reader with every kind of the
// program registered, as the editor registers them: the bytes are read as
// an operation-net stream, once directly and once through the net's undo
// commands, so every kind's record reader meets damaged records. A net read
// completely must write a stream that reads back completely. Any crash,
// sanitizer report, broken net, allocation beyond the limits or timeout is
// a fault.
//
// With ORVENNA_WRITE_ALL_KINDS_SEEDS set to a folder, the target writes its
// seed corpus there and exits: one net holding one operation of every
// registered kind (compressed and plain), and one net per kind.
#include "FuzzNet.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "registration/AllOpsRegistration.h"

#include <QGuiApplication>

#include <cstdlib>
#include <vector>

namespace {

// Type ids of the program lie well below this.
constexpr OpTypeId max_type_id = 4096;

std::vector<MetaPixelMapOperation*> registered_kinds()
{
    std::vector<MetaPixelMapOperation*> kinds;
    for (OpTypeId id = 0; id < max_type_id; ++id)
        if (MetaPixelMapOperation* meta = OpRegistry::instance().find(id))
            kinds.push_back(meta);
    return kinds;
}

// Adds an operation of the kind, its inputs fed by the previous operation
// that has an output (where the kinds allow the connection). Null for a
// kind registered before its operation exists.
PixelMapOperation* add_op(OperationNet& net, MetaPixelMapOperation* meta, PixelMapOperation* previous)
{
    PixelMapOperation* op = meta->create_operation();
    if (!op)
        return nullptr;
    op->set_net(&net, -1);
    if (previous)
        for (int input = 0; input < op->inq_n_inputs(); ++input)
            op->set_input(previous, input, 0);
    return op;
}

void write_seeds(const QString& folder)
{
    const std::vector<MetaPixelMapOperation*> kinds = registered_kinds();
    if (kinds.empty())
        fuzz_net::fail("no kinds registered");

    OperationNet every("Every kind", 1);
    PixelMapOperation* previous = nullptr;
    int made = 0;
    for (MetaPixelMapOperation* meta : kinds) {
        PixelMapOperation* op = add_op(every, meta, previous);
        if (!op)
            continue;
        ++made;
        if (op->inq_n_outputs() > 0)
            previous = op;
    }
    if (made == 0 || every.inq_n_operations() != made)
        fuzz_net::fail("a kind did not join the net");
    fuzz_net::write_seed(folder, QStringLiteral("every_kind_compressed"), fuzz_net::write_net(every, true));
    fuzz_net::write_seed(folder, QStringLiteral("every_kind_plain"), fuzz_net::write_net(every, false));

    for (MetaPixelMapOperation* meta : kinds) {
        OperationNet one("One kind", 1);
        if (!add_op(one, meta, nullptr))
            continue;
        fuzz_net::write_seed(folder, QStringLiteral("kind_%1").arg(meta->inq_type_id()),
                             fuzz_net::write_net(one, false));
    }
}

} // namespace

// Qt's platform plugin and font machinery keep allocations for the life of
// the process; they are not leaks of the reader.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core\n"
           "leak:libQt5Gui\n"
           "leak:libqoffscreen\n"
           "leak:libfontconfig\n"
           "leak:libglib\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_net::isolate_process("all_kinds_net_fuzz");
    // Text and drawing kinds lay out text, which needs a GUI application;
    // the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");

    (void)argc;
    (void)argv;
    fuzz_net::start_application<QGuiApplication>("all_kinds_net_fuzz");
    register_all_ops();

    if (const char* seeds = std::getenv("ORVENNA_WRITE_ALL_KINDS_SEEDS")) {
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
