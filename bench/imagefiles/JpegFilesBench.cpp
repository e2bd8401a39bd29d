// Reading and writing a 24-megapixel JPEG through the program's reader and
// writer, beside the plain libjpeg doing the same work on the same file
// (and beside djpeg and cjpeg as whole programs, which add process start
// and PNM output). Compare the Orvenna and PlainLibjpeg lines: the reader
// delivers BGRA rows in reader order, the plain decode packed RGB, each into
// a newly allocated picture (on this kind of machine the first touch of a
// new block of 72 or 96 MB is a good part of the cost).
//
// A read fills a new picture, so both sides allocate one every iteration,
// with the same malloc and the same huge-page advice (the plain side through
// bench::new_picture_block); every line runs once untimed first. One thread
// on both sides: neither the reader and writer nor libjpeg use more.
#include "bench/support/BenchPeer.h"
#include "bench/support/PlainJpeg.h"
#include "foundation/colour/ZImageBuffer.h"
#include "imagefiles/readers/ZJpgImageReader.h"
#include "imagefiles/writers/ZJpgImageWriter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

namespace {

constexpr int width = 6000;
constexpr int height = 4000;
constexpr int quality = 90;

// A photo-like picture: smooth light with fine texture, so the file and
// the work per block are like a camera's.
struct Fixture {
    std::string folder;
    std::string jpeg;      // written once by the plain library
    std::string ppm;       // the same pixels for cjpeg
    std::vector<uint8_t> rgb;
    ZGeneralPixelMap map;  // the same pixels as bgra8, reader order

    Fixture() : map(width, height, bgra8)
    {
        folder = QDir::tempPath().toStdString() + "/orvenna-jpeg-bench-" + std::to_string(::getpid());
        QDir().mkpath(QString::fromStdString(folder));
        jpeg = folder + "/photo.jpg";
        ppm = folder + "/photo.ppm";
        rgb.resize(size_t(width) * height * 3);
        uint32_t noise = 12345;
        for (int y = 0; y < height; ++y) {
            uint8_t* out = &rgb[size_t(y) * width * 3];
            uint8_t* bgra = map.inq_row(height - 1 - y);
            for (int x = 0; x < width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = int(noise >> 28) - 8;
                const int r = std::min(255, std::max(0, 60 + x * 150 / width + n));
                const int g = std::min(255, std::max(0, 90 + y * 120 / height + n));
                const int b = std::min(255, std::max(0, 200 - (x + y) * 100 / (width + height) + n));
                out[3 * x] = uint8_t(r), out[3 * x + 1] = uint8_t(g), out[3 * x + 2] = uint8_t(b);
                bgra[4 * x] = uint8_t(b), bgra[4 * x + 1] = uint8_t(g), bgra[4 * x + 2] = uint8_t(r);
                bgra[4 * x + 3] = 255;
            }
        }
        write_plain(jpeg.c_str());
        FILE* f = std::fopen(ppm.c_str(), "wb");
        std::fprintf(f, "P6\n%d %d\n255\n", width, height);
        std::fwrite(rgb.data(), 1, rgb.size(), f);
        std::fclose(f);
    }
    ~Fixture() { QDir(QString::fromStdString(folder)).removeRecursively(); }

    void write_plain(const char* name) const
    {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr error;
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_compress(&cinfo);
        FILE* f = std::fopen(name, "wb");
        jpeg_stdio_dest(&cinfo, f);
        cinfo.image_width = width;
        cinfo.image_height = height;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<uint8_t*>(&rgb[size_t(cinfo.next_scanline) * width * 3]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(f);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_JpegRead_Orvenna(benchmark::State& state)
{
    const ZFilePath path = ZFilePath::from_native_path(fixture().jpeg);
    bench::run_timed(state, [&] {
        ZJpgImageReader reader(path);
        ZImageBuffer buffer = reader.read_image8(0, 0);
        benchmark::DoNotOptimize(buffer.inq_pixels());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

// The plain library decoding into a new picture of packed RGB (components
// 3) or of the reader's four-byte blue, green, red, alpha (components 4).
void plain_read(benchmark::State& state, int components)
{
    const std::string& name = fixture().jpeg;
    bench::run_timed(state, [&] {
        std::unique_ptr<uint8_t[]> pixels = bench::new_picture_block(size_t(width) * height * size_t(components));
        plain_jpeg_decode(name, components, [&](int y, int w, int) {
            return pixels.get() + size_t(y) * size_t(w) * size_t(components);
        });
        benchmark::DoNotOptimize(pixels.get());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_JpegRead_PlainLibjpeg(benchmark::State& state)
{
    plain_read(state, 3);
}

void BM_JpegRead_PlainLibjpegBGRA(benchmark::State& state)
{
    plain_read(state, 4);
}

// The map the load-image operation asks for.
void BM_JpegReadMap_Orvenna(benchmark::State& state)
{
    const ZFilePath path = ZFilePath::from_native_path(fixture().jpeg);
    bench::run_timed(state, [&] {
        ZJpgImageReader reader(path);
        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        benchmark::DoNotOptimize(map->inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void run_tool(benchmark::State& state, const char* tool, const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        state.SkipWithError("tool not installed");
        return;
    }
    bench::run_timed(state, [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        process.waitForFinished(-1);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_JpegRead_DjpegProcess(benchmark::State& state)
{
    run_tool(state, "djpeg", {"-ppm", QString::fromStdString(fixture().jpeg)});
}

void BM_JpegWrite_Orvenna(benchmark::State& state)
{
    Fixture& f = fixture();
    const ZFilePath path = ZFilePath::from_native_path(f.folder + "/ours.jpg");
    ZJpgImageWriter writer(quality);
    bench::run_timed(state, [&] { writer.write(path, f.map); });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_JpegWrite_PlainLibjpeg(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::string name = f.folder + "/plain.jpg";
    bench::run_timed(state, [&] { f.write_plain(name.c_str()); });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_JpegWrite_CjpegProcess(benchmark::State& state)
{
    run_tool(state, "cjpeg", {"-quality", QString::number(quality), QString::fromStdString(fixture().ppm)});
}

} // namespace

BENCHMARK(BM_JpegRead_Orvenna)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegRead_PlainLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegRead_PlainLibjpegBGRA)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegReadMap_Orvenna)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegRead_DjpegProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegWrite_Orvenna)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegWrite_PlainLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegWrite_CjpegProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
