// Reading an operation net from its file bytes: a chain of 12,000 operations
// stored with every consumer before its source (the order that once made the
// layout cost the square of the chain's length). The tests count the layout's
// work (operations put down); how long the whole read takes is measured here.
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

namespace {

// The stored chain: op i reads op i + 1, the last one is the root.
const ZData& chain_bytes(int n)
{
    static std::once_flag registered;
    std::call_once(registered, [] { OpRegistry::instance().register_op(new MetaDummyOp(false)); });
    static ZData bytes;
    static int made = 0;
    if (made != n) {
        OperationNet net("chain", 1);
        std::vector<PixelMapOperation*> ops;
        for (int i = 0; i < n; ++i)
            ops.push_back(net.add_operation(OpTypeIds::dummy, 0, 0, nullptr));
        for (int i = n - 2; i >= 0; --i)
            ops[size_t(i)]->set_input(ops[size_t(i + 1)], 0, 0);
        bytes = ZData();
        ZWMemory out(bytes);
        OpNetWriter writer(&net, false);
        writer.write_stream(out);
        made = n;
    }
    return bytes;
}

void BM_NetFile_ChainListedConsumerFirstRead(benchmark::State& state)
{
    const int n = int(state.range(0));
    const ZData& bytes = chain_bytes(n);
    for (auto _ : state) {
        OperationNet loaded("loaded", 1);
        ZRMemory in(bytes);
        OpNetReader reader(&loaded, false);
        if (reader.read_stream(in, true) != 0) {
            state.SkipWithError("the chain did not read");
            break;
        }
        benchmark::DoNotOptimize(loaded.inq_n_operations());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_NetFile_ChainListedConsumerFirstRead)->Arg(3000)->Arg(12000)->Unit(benchmark::kMillisecond);

} // namespace
