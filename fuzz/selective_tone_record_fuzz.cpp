// libFuzzer target for the records of Selective Tone: bucket rows, a palette
// and a list of tone edits. The bytes are read twice: as the kind's record
// alone, and as an operation-net stream into a net where the kind is
// registered. Whatever is read, the tables in use must hold ids in range
// and colours on the 16-bit scale, the edit list must hold at least one
// edit with a current one, and a record that was taken must write bytes
// that read back to the same bytes.
//
// With ORVENNA_WRITE_SELECTIVE_TONE_SEEDS set to a folder, the target writes
// a sample record and net there (its seed corpus) and exits.
#include "FuzzNet.h"

#include "operations/advanced/MetaSelectiveToneOp.h"
#include "operations/advanced/selectivetone/SelectiveToneOp.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"

#include <QApplication>

#include <cstdlib>

namespace {

using fuzz_net::fail;

MetaSelectiveToneOp* meta()
{
    return static_cast<MetaSelectiveToneOp*>(OpRegistry::instance().find(OpTypeIds::selective_tone));
}

SelectiveToneOp* new_op(OperationNet& net)
{
    auto* op = static_cast<SelectiveToneOp*>(meta()->create_operation());
    op->set_net(&net, -1);
    return op;
}

void check_op(const SelectiveToneOp& op)
{
    if (op.inq_n_edits() < 1 || op.inq_current_edit() < 0 || op.inq_current_edit() >= op.inq_n_edits())
        fail("an edit list without a current edit");
    for (int e = 0; e < SelectiveToneOp::n_rows * SelectiveToneOp::row_entries; ++e) {
        const int32_t id = op.inq_bucket_table()[e];
        if (id < -1 || id >= SelectiveToneOp::n_clusters)
            fail("a bucket id out of range in use");
    }
    for (int i = 0; i < SelectiveToneOp::n_clusters; ++i) {
        const ColourSample& s = op.inq_source_palette()[i];
        for (int32_t c : {s.blue, s.green, s.red})
            if (c < 0 || c > 65535)
                fail("a palette colour out of range in use");
    }
    for (int i = 0; i < op.inq_n_edits(); ++i) {
        const BaseToneEdit* edit = op.inq_edit(i);
        if (!edit || edit->inq_kind() < 0 || edit->inq_kind() > 2)
            fail("an edit of no known kind");
        for (int id : edit->inq_clusters())
            if (id < 0 || id >= SelectiveToneOp::n_clusters)
                fail("a selected cluster out of range");
    }
}

ZData record_of(SelectiveToneOp& op)
{
    ZData data;
    ZWMemory out(data);
    if (!op.write_data(out))
        fail("a record was not written");
    return data;
}

void write_seeds(const QString& folder)
{
    OperationNet net("Sample", 1);
    SelectiveToneOp* op = new_op(net);
    // A palette of grey steps filed by brightness, and edits of every kind.
    int32_t rows[SelectiveToneOp::n_rows * SelectiveToneOp::row_entries];
    ColourSample palette[SelectiveToneOp::n_clusters];
    std::fill(rows, rows + SelectiveToneOp::n_rows * SelectiveToneOp::row_entries, -1);
    for (int i = 0; i < SelectiveToneOp::n_clusters; ++i) {
        const int v = i / 2;
        palette[i] = {v, v, v};
        const int row = 3 * v / 6;
        int e = 0;
        while (e < 63 && rows[row * 64 + e] != -1)
            ++e;
        rows[row * 64 + e] = i;
    }
    op->set_palette(rows, palette);
    op->inq_edit(0)->mark_cluster(20, true);
    op->inq_edit(0)->mark_cluster(21, true);
    op->new_edit();
    op->set_current_edit_kind(TE_SWATCH_MATCH);
    op->inq_edit(1)->mark_cluster(300, true);
    op->new_edit();
    op->set_current_edit_kind(TE_GRADIENT);
    fuzz_net::write_seed(folder, QStringLiteral("selective_tone_record"), record_of(*op));
    fuzz_net::write_seed(folder, QStringLiteral("selective_tone_net"), fuzz_net::write_net(net, false));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_net::isolate_process("selective_tone_record_fuzz");
    (void)argc;
    (void)argv;
    // The edits' previews and the brush circle are Qt GUI objects.
    fuzz_net::start_application<QApplication>("selective_tone_record_fuzz");
    OpRegistry::instance().register_op(new MetaDummyOp(false));
    OpRegistry::instance().register_kind<MetaSelectiveToneOp>();

    if (const char* seeds = std::getenv("ORVENNA_WRITE_SELECTIVE_TONE_SEEDS")) {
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
    fuzz_net::check_record_round_trip<SelectiveToneOp>(input, new_op, check_op, record_of);

    // The bytes as a net stream.
    fuzz_net::check_net_records<SelectiveToneOp>(input, check_op, record_of);
    return 0;
}
