// Hostile ZKVD documents read in memory: claims of millions of elements in a
// few bytes, swarms of tiny elements, deep nesting. The tests check that each
// is refused by the reader's budgets within bounded memory; how long the
// refusals take on this machine is measured here.
#include "tests/foundation/support/HostileKVDocuments.h"
#include "tests/foundation/support/KVDocumentHelpers.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

ZData hostile_document(int which)
{
    switch (which) {
    case 0:  // 2^30 strings claimed in a thousand bytes
        return binary_array(0x82, 0x3FFFFFFF, 0, 1000);
    case 1:  // 3 million empty strings of one byte each
        return binary_array(0x82, 3000000, 0, 3000000);
    case 2:  // 1 million empty dictionaries in text
        return text_array("{}", 1000000);
    default: {  // 100,000 nested dictionaries in text
        std::string body = "ZKVD:A0\n{";
        for (int i = 0; i < 100000; ++i)
            body += "k:[{";
        return ZData(body.data(), int(body.size()));
    }
    }
}

const char* const document_names[] = {"2^30 strings claimed", "3 million empty strings",
                                      "1 million empty dictionaries in text", "100000 nested dictionaries in text"};

void BM_KVDocument_HostileRefused(benchmark::State& state)
{
    const ZData bytes = hostile_document(int(state.range(0)));
    state.SetLabel(document_names[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(read_error(bytes).code);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.inq_size()));
}
BENCHMARK(BM_KVDocument_HostileRefused)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
