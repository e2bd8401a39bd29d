// libFuzzer target for the operation records of Multi Color Match, whose
// records carry 512 source colours after the parameters. The bytes are
// read twice: as the kind's record data alone, and as an operation-net
// stream into a net where the kind is registered. Whatever is read, the
// colours in use must lie on the 0-255 scale, a refused record must leave
// no colours in use, and colours that were taken must write bytes that
// read back to the same bytes.
//
// With ORVENNA_WRITE_MULTI_MATCH_SEEDS set to a folder, the target writes a
// sample record and net there (its seed corpus) and exits.
#include "FuzzNet.h"

#include "operations/advanced/MetaMultiColourMatchOp.h"
#include "operations/advanced/colourmatch/MultiColourMatchOp.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using fuzz_net::fail;

MetaMultiColourMatchOp* meta()
{
    return static_cast<MetaMultiColourMatchOp*>(OpRegistry::instance().find(OpTypeIds::multi_colour_match));
}

MultiColourMatchOp* new_op(OperationNet& net)
{
    auto* op = static_cast<MultiColourMatchOp*>(meta()->create_operation());
    op->set_net(&net, -1);
    return op;
}

void check_samples(const MultiColourMatchOp& op)
{
    if (!op.is_source_samples_valid())
        return;
    if (op.is_source_samples_16bit())
        fail("read colours taken as 16-bit ones");
    for (int i = 0; i < MultiColourMatchOp::sample_count; ++i) {
        const ColourSample& s = op.inq_source_samples()[i];
        for (int32_t c : {s.blue, s.green, s.red})
            if (c < 0 || c > 255)
                fail("colours in use beyond the 0-255 scale");
    }
}

ZData record_of(MultiColourMatchOp& op)
{
    ZData data;
    ZWMemory out(data);
    if (!op.write_data(out))
        fail("a record was not written");
    return data;
}

bool same_bytes(const ZData& a, const ZData& b)
{
    return a.inq_size() == b.inq_size() &&
           std::memcmp(a.inq_data(), b.inq_data(), static_cast<size_t>(a.inq_size())) == 0;
}

std::vector<MultiColourMatchOp*> match_ops(OperationNet& net)
{
    std::vector<MultiColourMatchOp*> ops;
    for (PixelMapOperation* op : net.inq_operations())
        if (auto* m = dynamic_cast<MultiColourMatchOp*>(op))
            ops.push_back(m);
    return ops;
}

void write_seeds(const QString& folder)
{
    OperationNet net("Sample", 1);
    MultiColourMatchOp* op = new_op(net);
    op->opacity_parameter()->set_value(0.5f);
    ZData colours;
    {
        ZWMemory out(colours);
        out.write_int32(MultiColourMatchOp::sample_count);
        for (int i = 0; i < 3 * MultiColourMatchOp::sample_count; ++i)
            out.write_int32((i * 37) % 256);
    }
    ZRMemory in(colours);
    if (!op->read_data(in))
        fail("the sample record does not read");
    fuzz_net::write_seed(folder, QStringLiteral("multi_match_record"), record_of(*op));
    fuzz_net::write_seed(folder, QStringLiteral("multi_match_net"), fuzz_net::write_net(net, false));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_net::isolate_process("multi_colour_match_record_fuzz");
    (void)argc;
    (void)argv;
    fuzz_net::start_application<QCoreApplication>("multi_colour_match_record_fuzz");
    OpRegistry::instance().register_op(new MetaDummyOp(false));
    OpRegistry::instance().register_kind<MetaMultiColourMatchOp>();

    if (const char* seeds = std::getenv("ORVENNA_WRITE_MULTI_MATCH_SEEDS")) {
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
        MultiColourMatchOp* op = new_op(net);
        ZRMemory in(input);
        const bool read = op->read_data(in);
        check_samples(*op);
        if (!read && op->is_source_samples_valid())
            fail("a refused record left colours in use");
        if (read && op->is_source_samples_valid()) {
            const ZData once = record_of(*op);
            MultiColourMatchOp* copy = new_op(net);
            ZRMemory back(once);
            if (!copy->read_data(back) || !copy->is_source_samples_valid() || !copy->has_same_data(op))
                fail("written colours do not read back");
            if (!same_bytes(record_of(*copy), once))
                fail("written colours read back different");
        }
    }

    // The bytes as a net stream.
    {
        OperationNet net("Net", 1);
        const int result = fuzz_net::read_net(net, input, false);
        fuzz_net::check_net(net);
        for (MultiColourMatchOp* op : match_ops(net))
            check_samples(*op);
        if (result == zbof::result_ok) {
            const ZData written = fuzz_net::write_net(net, false);
            OperationNet again("Again", 1);
            if (fuzz_net::read_net(again, written, false) != zbof::result_ok)
                fail("a written net does not read back");
            const std::vector<MultiColourMatchOp*> a = match_ops(net);
            const std::vector<MultiColourMatchOp*> b = match_ops(again);
            if (a.size() != b.size())
                fail("a written net reads back different");
            for (size_t i = 0; i < a.size(); ++i)
                if (!same_bytes(record_of(*a[i]), record_of(*b[i])))
                    fail("a written net reads back other colours");
        }
    }
    return 0;
}
