// Reading and writing a 24-megapixel 16-bit RGB TIFF (uncompressed) through
// the program's reader and writer, beside the plain libtiff doing the same
// work on the same file (and beside tiffcp as a whole program, which reads
// and writes the file and adds process start). Compare the Orvenna and
// PlainLibtiff lines: the reader delivers 16-bit blue, green, red, alpha
// rows in reader order, the plain read packed 16-bit RGB as stored; the
// PlainLibtiffBGRA16 line does the reader's reordering by hand, so the
// difference to it is the reader's own overhead. Every read goes into a
// newly allocated picture (144 or 192 MB, whose first touch is a good part
// of the cost). The writer turns bgra16 rows into RGB rows and writes to a
// new file renamed over the target; the plain write hands packed rows
// straight to libtiff.
//
// Both sides allocate their picture every iteration with the same malloc
// and the same huge-page advice (the plain side through
// bench::new_picture_block); every line runs once untimed first. One thread
// on both sides: neither the reader and writer nor libtiff use more.
#include "bench/support/BenchPeer.h"
#include "imagefiles/readers/ZTiffImageReader.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>
#include <unistd.h>

namespace {

constexpr int width = 6000;
constexpr int height = 4000;
constexpr size_t rgb_row_values = size_t(width) * 3;

// A photo-like picture: smooth light with fine texture in all 16 bits.
struct Fixture {
    std::string folder;
    std::string tiff;           // written once by the plain library
    std::vector<uint16_t> rgb;  // packed RGB, file order
    ZGeneralPixelMap map;       // the same pixels as bgra16, reader order

    Fixture() : map(width, height, bgra16)
    {
        folder = QDir::tempPath().toStdString() + "/orvenna-tiff-bench-" + std::to_string(::getpid());
        QDir().mkpath(QString::fromStdString(folder));
        tiff = folder + "/photo.tif";
        rgb.resize(rgb_row_values * height);
        uint32_t noise = 12345;
        for (int y = 0; y < height; ++y) {
            uint16_t* out = &rgb[size_t(y) * rgb_row_values];
            uint16_t* bgra = reinterpret_cast<uint16_t*>(map.inq_row(height - 1 - y));
            for (int x = 0; x < width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = int(noise >> 20) - 2048;
                const int r = std::min(65535, std::max(0, 15000 + x * 38000 / width + n));
                const int g = std::min(65535, std::max(0, 23000 + y * 30000 / height + n));
                const int b = std::min(65535, std::max(0, 51000 - (x + y) * 25000 / (width + height) + n));
                out[3 * x] = uint16_t(r), out[3 * x + 1] = uint16_t(g), out[3 * x + 2] = uint16_t(b);
                bgra[4 * x] = uint16_t(b), bgra[4 * x + 1] = uint16_t(g), bgra[4 * x + 2] = uint16_t(r);
                bgra[4 * x + 3] = 65535;
            }
        }
        write_plain(tiff.c_str());
    }
    ~Fixture() { QDir(QString::fromStdString(folder)).removeRecursively(); }

    // The same tags and strip layout (libtiff's default strips) as the
    // program's writer uncompressed, without metadata.
    bool write_plain(const char* name) const
    {
        TIFF* file = TIFFOpen(name, "w");
        if (!file)
            return false;
        TIFFSetField(file, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(file, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(file, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(file, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        bool ok = true;
        for (int y = 0; y < height && ok; ++y) {
            // libtiff does not write through the row, but takes it non-const.
            void* row = const_cast<uint16_t*>(&rgb[size_t(y) * rgb_row_values]);
            ok = TIFFWriteScanline(file, row, uint32_t(y), 0) >= 0;
        }
        ok = TIFFFlush(file) && ok;
        TIFFClose(file);
        return ok;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_TiffRead_Orvenna(benchmark::State& state)
{
    const ZFilePath path = ZFilePath::from_native_path(fixture().tiff);
    bench::run_timed(state, [&] {
        ZTiffImageReader reader(path);
        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        benchmark::DoNotOptimize(map->inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

// The plain library reading every scan line into a new picture, either as
// stored (packed RGB) or turned into the reader's bgra16, last row first.
void plain_read(benchmark::State& state, bool bgra)
{
    const std::string& name = fixture().tiff;
    TIFF* probe = TIFFOpen(name.c_str(), "r");
    if (!probe) {
        state.SkipWithError("cannot open the file");
        return;
    }
    TIFFClose(probe);
    bench::run_timed(state, [&] {
        TIFF* file = TIFFOpen(name.c_str(), "r");
        if (!file)
            return;
        if (!bgra) {
            std::unique_ptr<uint8_t[]> block = bench::new_picture_block(rgb_row_values * height * sizeof(uint16_t));
            auto* pixels = reinterpret_cast<uint16_t*>(block.get());
            for (int y = 0; y < height; ++y)
                TIFFReadScanline(file, pixels + size_t(y) * rgb_row_values, uint32_t(y), 0);
            benchmark::DoNotOptimize(pixels);
        } else {
            std::unique_ptr<uint8_t[]> block = bench::new_picture_block(size_t(width) * 4 * height * sizeof(uint16_t));
            auto* pixels = reinterpret_cast<uint16_t*>(block.get());
            std::vector<uint16_t> row(rgb_row_values);
            for (int y = 0; y < height; ++y) {
                TIFFReadScanline(file, row.data(), uint32_t(y), 0);
                uint16_t* out = pixels + size_t(height - 1 - y) * width * 4;
                for (int x = 0; x < width; ++x) {
                    out[4 * x] = row[3 * x + 2];
                    out[4 * x + 1] = row[3 * x + 1];
                    out[4 * x + 2] = row[3 * x];
                    out[4 * x + 3] = 65535;
                }
            }
            benchmark::DoNotOptimize(pixels);
        }
        TIFFClose(file);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_TiffRead_PlainLibtiff(benchmark::State& state)
{
    plain_read(state, false);
}

void BM_TiffRead_PlainLibtiffBGRA16(benchmark::State& state)
{
    plain_read(state, true);
}

void BM_TiffWrite_Orvenna(benchmark::State& state)
{
    Fixture& f = fixture();
    const ZFilePath path = ZFilePath::from_native_path(f.folder + "/ours.tif");
    ZTiffImageWriter writer(0);
    bench::run_timed(state, [&] { writer.write(path, f.map); });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_TiffWrite_PlainLibtiff(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::string name = f.folder + "/plain.tif";
    if (!f.write_plain(name.c_str())) {
        state.SkipWithError("writing failed");
        return;
    }
    bench::run_timed(state, [&] { f.write_plain(name.c_str()); });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

// tiffcp reads the whole file and writes it again, uncompressed.
void BM_TiffReadWrite_TiffcpProcess(benchmark::State& state)
{
    const QString program = QStandardPaths::findExecutable("tiffcp");
    if (program.isEmpty()) {
        state.SkipWithError("tool not installed");
        return;
    }
    Fixture& f = fixture();
    const QStringList arguments = {"-c", "none", QString::fromStdString(f.tiff),
                                   QString::fromStdString(f.folder + "/tiffcp.tif")};
    bool failed = false;
    bench::run_timed(state, [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        process.waitForFinished(-1);
        failed = failed || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0;
    });
    if (failed)
        state.SkipWithError("tiffcp failed");
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

} // namespace

BENCHMARK(BM_TiffRead_Orvenna)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffRead_PlainLibtiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffRead_PlainLibtiffBGRA16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffWrite_Orvenna)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffWrite_PlainLibtiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffReadWrite_TiffcpProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
