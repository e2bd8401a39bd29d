// The Gauss-Seidel solve of VSparseMatrix on systems it cannot solve: a zero
// on the diagonal and a pair that diverges. The tests check the sweep at
// which the solve stops on the first value that is not finite (the steps
// taken, where it could run a million sweeps); the time of the refusal is
// measured here.
#include "vision/core/array/VArray.h"
#include "vision/core/sparse/VSparseMatrix.h"

#include <benchmark/benchmark.h>

#include <QtGlobal>

using namespace TavikVisionLib;

namespace {

// The solve's report goes to the Qt debug output: not printed here.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void BM_VSparseMatrix_GaussSeidelStopsOnNonFinite(benchmark::State& state)
{
    VSparseMatrix m(2);
    if (state.range(0) == 0) {
        state.SetLabel("zero diagonal");
        m.set(0, 1, 1.0);
        m.set(1, 0, 1.0);
    } else {
        state.SetLabel("diverging");
        m.set(0, 0, 1.0);
        m.set(0, 1, 10.0);
        m.set(1, 0, 10.0);
        m.set(1, 1, 1.0);
    }
    VArray b(2, 1);
    b.set(0, 1.0);
    b.set(1, 2.0);
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    for (auto _ : state)
        benchmark::DoNotOptimize(m.solve_equations_GaussSeidel(b, VArray(), 1.0).inq_is_empty());
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_VSparseMatrix_GaussSeidelStopsOnNonFinite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
