// A progressive JPEG flood (989 scans of nothing but end-of-band runs over
// 4096 x 4096, 50 KB) refused, beside the decode of a real progressive
// file of the same size. The tests check that the refusal comes from the
// headers alone, before any block is decoded; what it costs against a
// decode is measured here.
#include "foundation/files/ZFilePath.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZJpgImageReader.h"

#include "tests/imagefiles/support/HostileJpeg.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <string>

#include <unistd.h>

namespace {

constexpr int side = 4096;

struct Files {
    std::string flood;
    std::string real;

    Files()
    {
        const QString folder = QDir::tempPath() + "/orvenna-jpeg-hostile-bench-" + QString::number(::getpid());
        QDir().mkpath(folder);
        flood = write(folder + "/flood.jpg", imagefile_test::progressive_grey(side, side, 989));
        real = write(folder + "/real.jpg", imagefile_test::progressive_grey(side, side, 8));
    }

    static std::string write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path.toStdString();
    }
};

const Files& files()
{
    static const Files f;
    return f;
}

void BM_JpegFlood_Refused(benchmark::State& state)
{
    const ZFilePath path = ZFilePath::from_native_path(files().flood);
    for (auto _ : state) {
        ZJpgImageReader reader(path);
        try {
            reader.read_image8(0, 0);
            state.SkipWithError("the flood was read");
            break;
        } catch (const ZImageRWError&) {
        }
    }
}
BENCHMARK(BM_JpegFlood_Refused)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegFlood_RealProgressiveOfTheSizeDecoded(benchmark::State& state)
{
    const ZFilePath path = ZFilePath::from_native_path(files().real);
    for (auto _ : state) {
        ZJpgImageReader reader(path);
        benchmark::DoNotOptimize(reader.read_image8(0, 0).inq_width());
    }
}
BENCHMARK(BM_JpegFlood_RealProgressiveOfTheSizeDecoded)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
