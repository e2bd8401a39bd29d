// VFile: array files and record-by-record files beside one QFile block
// write or read of the same bytes.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace TavikVisionLib;

namespace {

// In memory when the system offers it, so the figures measure the code and
// not the disk the other processes share.
QTemporaryDir& scratch()
{
    // One folder serves every benchmark here and is removed with its files when the static is
    // destroyed at exit. Benchmarks that use the same file name therefore overwrite each other's
    // file.
    static QTemporaryDir dir(QDir("/dev/shm").exists() ? QString("/dev/shm/vfile_bench-XXXXXX")
                                                      : QDir::tempPath() + "/vfile_bench-XXXXXX");
    return dir;
}

const VArray& big_array()
{
    // 3000 x 4000 doubles make 96,000,000 bytes, the block that each array benchmark moves per
    // round.
    static const VArray a = VArray::rand_seeded_array(3000, 4000, 0.5);
    return a;
}

void BM_VArraySave(benchmark::State& state)
{
    const VString name(scratch().filePath("array.bin"));
    const VArray& a = big_array();
    bench::run_timed(state, [&] {
        benchmark::DoNotOptimize(a.save(name, true));
    });
    // Only the values are counted, so the rate compares directly with the QFile block of the same
    // values.
    state.SetBytesProcessed(state.iterations() * int64_t(big_array().inq_count()) * 8);
}

void BM_QFileBlockWrite(benchmark::State& state)
{
    const QString name = scratch().filePath("block.bin");
    const VArray& a = big_array();
    bench::run_timed(state, [&] {
        QFile f(name);
        // WriteOnly truncates, so each round writes the whole file anew.
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(a.inq_data_ptr()), qint64(a.inq_count()) * 8);
        f.close();
    });
    state.SetBytesProcessed(state.iterations() * int64_t(a.inq_count()) * 8);
}

// With the file put on the disk before it counts as written, as a save does.
void BM_QFileBlockWriteSynced(benchmark::State& state)
{
    const QString name = scratch().filePath("block.bin");
    const VArray& a = big_array();
    bench::run_timed(state, [&] {
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(a.inq_data_ptr()), qint64(a.inq_count()) * 8);
        // The order matters: flush hands Qt's buffer to the system, fsync then has the system put
        // it on the device, and the handle is valid only until close.
        f.flush();
        fsync(f.handle());
        f.close();
    });
    state.SetBytesProcessed(state.iterations() * int64_t(a.inq_count()) * 8);
}

void BM_VArrayLoad(benchmark::State& state)
{
    const VString name(scratch().filePath("array.bin"));
    // Saved here, untimed, so the benchmark also works when a filter leaves out BM_VArraySave.
    big_array().save(name, true);
    VArray a;
    bench::run_timed(state, [&] {
        benchmark::DoNotOptimize(a.load(name));
    });
    state.SetBytesProcessed(state.iterations() * int64_t(big_array().inq_count()) * 8);
}

void BM_QFileBlockRead(benchmark::State& state)
{
    const QString name = scratch().filePath("array.bin");
    // The file comes from the array's own save, so both read benchmarks work on the same file.
    big_array().save(VString(name), true);
    // The size of the values alone, 96,000,000 bytes; the read below asks for this many, starting
    // 24 bytes into the file.
    const qint64 n = qint64(big_array().inq_count()) * 8;
    bench::run_timed(state, [&] {
        // A new buffer each time, as a load needs one.
        std::unique_ptr<double[]> values(new double[size_t(big_array().inq_count())]);
        QFile f(name);
        f.open(QIODevice::ReadOnly);
        f.seek(24);
        benchmark::DoNotOptimize(f.read(reinterpret_cast<char*>(values.get()), n));
    });
    state.SetBytesProcessed(state.iterations() * n);
}

constexpr int n_points = 1000000;

const std::vector<VPoint2D>& points()
{
    static const std::vector<VPoint2D> p = [] {
        std::vector<VPoint2D> v(n_points);
        // Steps of a half and a quarter are exact in a double: point 3 is (1.5, -0.75).
        for (int i = 0; i < n_points; ++i)
            v[size_t(i)] = VPoint2D(0.5 * i, -0.25 * i);
        return v;
    }();
    return p;
}

void BM_VFilePointsWrite(benchmark::State& state)
{
    const VString name(scratch().filePath("points.bin"));
    // Builds the list now; otherwise the first call inside the run below would pay for it.
    points();
    bench::run_timed(state, [&] {
        VFile f(name, 1);
        for (const VPoint2D& p : points())
            f.write(p);
        // Closing belongs to the measured write, and its result is used so that it is not
        // optimised away.
        benchmark::DoNotOptimize(f.close());
    });
    state.SetItemsProcessed(state.iterations() * n_points);
}

void BM_VFilePointsRead(benchmark::State& state)
{
    const VString name(scratch().filePath("points.bin"));
    {
        // The inner scope destroys the writer before the first reader opens the same file.
        VFile f(name, 1);
        for (const VPoint2D& p : points())
            f.write(p);
    }
    bench::run_timed(state, [&] {
        VFile f(name, 0);
        VPoint2D p;
        // Reads as many points as were written, in the same order; each one replaces the last, so
        // only the final point is handed on.
        for (int i = 0; i < n_points; ++i)
            f.read(p);
        benchmark::DoNotOptimize(p);
    });
    state.SetItemsProcessed(state.iterations() * n_points);
}

// The same 20,000,000 bytes as one block each way.
QByteArray point_bytes()
{
    // A record takes 20 bytes: x at 0, y at 8 and a four-byte integer at 16. A struct of these
    // would normally be padded to 24, so the fields are placed by hand.
    QByteArray bytes(n_points * 20, '\0');
    for (int i = 0; i < n_points; ++i) {
        const VPoint2D& p = points()[size_t(i)];
        const int flag = 1;
        // memcpy is needed because records are not aligned for doubles: the x of point 1 starts at
        // byte 20, which is no multiple of 8.
        std::memcpy(bytes.data() + 20 * i, &p.x, 8);
        std::memcpy(bytes.data() + 20 * i + 8, &p.y, 8);
        std::memcpy(bytes.data() + 20 * i + 16, &flag, 4);
    }
    return bytes;
}

void BM_QFilePointsBlockWrite(benchmark::State& state)
{
    const QString name = scratch().filePath("points_block.bin");
    // Packed before timing, so the run measures only the file write.
    const QByteArray bytes = point_bytes();
    bench::run_timed(state, [&] {
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
    });
    state.SetItemsProcessed(state.iterations() * n_points);
}

void BM_QFilePointsBlockRead(benchmark::State& state)
{
    const QString name = scratch().filePath("points_block.bin");
    {
        // QFile closes in its destructor, so the whole block has been handed to the system before
        // the timed reads start.
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(point_bytes());
    }
    // One buffer serves all rounds, unlike BM_QFileBlockRead, which allocates a new one each time.
    QByteArray bytes(n_points * 20, '\0');
    bench::run_timed(state, [&] {
        QFile f(name);
        f.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(f.read(bytes.data(), bytes.size()));
    });
    state.SetItemsProcessed(state.iterations() * n_points);
}

}  // namespace

// Wall time is used because waiting on the system, as in fsync, does not show up in CPU time. Ours
// and its peers are registered next to each other, so they also appear together in the report.
BENCHMARK(BM_VArraySave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QFileBlockWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QFileBlockWriteSynced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VArrayLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QFileBlockRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VFilePointsWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QFilePointsBlockWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VFilePointsRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QFilePointsBlockRead)->Unit(benchmark::kMillisecond)->UseRealTime();
