// libFuzzer target for the operation records of HSV Color Match, whose
// records carry the source statistics after the parameters. The bytes are
// read twice: as the kind's record data alone, and as an operation-net
// stream into a net where the kind is registered. Whatever is read, the
// statistics must keep the lengths the kernels take, a refused record must
// leave them untouched and marked for measuring, and statistics that were
// taken must write bytes that read back to the same bytes.
//
// With ORVENNA_WRITE_HSV_MATCH_SEEDS set to a folder, the target writes a
// sample record and net there (its seed corpus) and exits.
#include "FuzzNet.h"

#include "operations/advanced/HSVColourMatchOp.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using fuzz_net::fail;

MetaHSVColourMatchOp* meta()
{
    return static_cast<MetaHSVColourMatchOp*>(OpRegistry::instance().find(OpTypeIds::hsv_colour_match));
}

HSVColourMatchOp* new_op(OperationNet& net)
{
    auto* op = static_cast<HSVColourMatchOp*>(meta()->create_operation());
    op->set_net(&net, -1);
    return op;
}

void check_lengths(const HSVColourMatchOp& op)
{
    if (op.inq_hue_histogram().size() != 256 || op.inq_saturation_cumulative().size() != 256)
        fail("hue or saturation statistics of another length");
    const size_t n = op.inq_brightness_cumulative().size();
    if (n != 0 && n != 256 && n != 65536)
        fail("brightness statistics of a length the kernels do not take");
}

std::vector<int> all_statistics(const HSVColourMatchOp& op)
{
    std::vector<int> v = op.inq_hue_histogram();
    v.insert(v.end(), op.inq_saturation_cumulative().begin(), op.inq_saturation_cumulative().end());
    v.insert(v.end(), op.inq_brightness_cumulative().begin(), op.inq_brightness_cumulative().end());
    return v;
}

ZData record_of(HSVColourMatchOp& op)
{
    ZData data;
    ZWMemory out(data);
    op.write_data(out);
    return data;
}

bool same_bytes(const ZData& a, const ZData& b)
{
    return a.inq_size() == b.inq_size() &&
           std::memcmp(a.inq_data(), b.inq_data(), static_cast<size_t>(a.inq_size())) == 0;
}

std::vector<HSVColourMatchOp*> match_ops(OperationNet& net)
{
    std::vector<HSVColourMatchOp*> ops;
    for (PixelMapOperation* op : net.inq_operations())
        if (auto* m = dynamic_cast<HSVColourMatchOp*>(op))
            ops.push_back(m);
    return ops;
}

void write_seeds(const QString& folder)
{
    OperationNet net("Sample", 1);
    HSVColourMatchOp* op = new_op(net);
    op->fade_parameter(HSVColourMatchOp::hue)->set_value(0.5f);
    fuzz_net::write_seed(folder, QStringLiteral("hsv_match_record"), record_of(*op));
    fuzz_net::write_seed(folder, QStringLiteral("hsv_match_net"), fuzz_net::write_net(net, false));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_net::isolate_process("hsv_colour_match_record_fuzz");
    (void)argc;
    (void)argv;
    fuzz_net::start_application<QCoreApplication>("hsv_colour_match_record_fuzz");
    OpRegistry::instance().register_op(new MetaDummyOp(false));
    OpRegistry::instance().register_kind<MetaHSVColourMatchOp>();

    if (const char* seeds = std::getenv("ORVENNA_WRITE_HSV_MATCH_SEEDS")) {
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
        HSVColourMatchOp* op = new_op(net);
        const std::vector<int> before = all_statistics(*op);
        ZRMemory in(input);
        const bool read = op->read_data(in);
        check_lengths(*op);
        if (!read) {
            if (op->is_source_statistics_valid())
                fail("a refused record left the statistics valid");
            if (all_statistics(*op) != before)
                fail("a refused record changed the statistics");
        } else if (op->is_source_statistics_valid()) {
            // Stored statistics are block means: written and read back they
            // write the same bytes again.
            const ZData once = record_of(*op);
            HSVColourMatchOp* copy = new_op(net);
            ZRMemory back(once);
            if (!copy->read_data(back) || !copy->is_source_statistics_valid())
                fail("written statistics do not read back");
            if (!same_bytes(record_of(*copy), once))
                fail("written statistics read back different");
        }
    }

    // The bytes as a net stream.
    {
        OperationNet net("Net", 1);
        const int result = fuzz_net::read_net(net, input, false);
        fuzz_net::check_net(net);
        for (HSVColourMatchOp* op : match_ops(net))
            check_lengths(*op);
        if (result == zbof::result_ok) {
            const ZData written = fuzz_net::write_net(net, false);
            OperationNet again("Again", 1);
            if (fuzz_net::read_net(again, written, false) != zbof::result_ok)
                fail("a written net does not read back");
            const std::vector<HSVColourMatchOp*> a = match_ops(net);
            const std::vector<HSVColourMatchOp*> b = match_ops(again);
            if (a.size() != b.size())
                fail("a written net reads back different");
            for (size_t i = 0; i < a.size(); ++i)
                if (!same_bytes(record_of(*a[i]), record_of(*b[i])))
                    fail("a written net reads back other statistics");
        }
    }
    return 0;
}
