// The source and geometry operations on a 24-megapixel photo beside OpenCV
// (and the vips command) on the same pixels:
//  - LoadImageOp loading a JPEG (quality 90) and a 16-bit TIFF against
//    cv::imread of the same files, and the JPEG opened (and opened, then
//    locked at full size) against libjpeg-turbo decoding it into a kept
//    BGRA buffer; for one core run the program pinned to one CPU;
//  - Scale to 50 % against cv::resize INTER_AREA and `vips resize 0.5` (the
//    latter a whole process reading and writing vips files, so an upper
//    bound of its own);
//  - Flip and rotate's quarter turn and flips against cv::rotate / cv::flip;
//  - Rotation by 30 degrees against cv::warpAffine INTER_LINEAR.
// The photo is a wallpaper from plasma-workspace-wallpapers (or a picture of
// opencv-doc) brought to 6000 x 4000 with ImageMagick when the program starts;
// without them (or ImageMagick) a smooth synthetic picture stands in and the
// load benchmarks are skipped.
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "bench/support/PlainJpeg.h"
#include "imagefiles/colour/ColourDisplaySettings.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/source/FlipAndRotateOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/RotationOp.h"
#include "operations/source/ScaleOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/foundation/support/PeakMemory.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int photo_w = 6000;
constexpr int photo_h = 4000;

bool run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Photo {
    QTemporaryDir dir;
    QString jpeg;
    QString tiff16;
    QString png16;
    QString tiff8;
    QString vips_file;
    cv::Mat pixels; // bgra8, top row first
};

QString find_source_photo()
{
    const QStringList roots = {QStringLiteral("/usr/share/wallpapers")};
    for (const QString& root : roots) {
        QDir dir(root);
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QDir images(dir.filePath(sub + QStringLiteral("/contents/images")));
            const QStringList files =
                images.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files, QDir::Size);
            if (!files.isEmpty())
                return images.filePath(files.first());
        }
    }
    for (const char* f : {"/usr/share/doc/opencv-doc/examples/data/building.jpg",
                          "/usr/share/doc/opencv-doc/examples/data/lena.jpg"})
        if (QFileInfo::exists(QString::fromLatin1(f)))
            return QString::fromLatin1(f);
    return QString();
}

Photo& photo()
{
    static Photo* p = [] {
        auto* ph = new Photo;
        const QString source = find_source_photo();
        const QString geometry = QStringLiteral("%1x%2!").arg(photo_w).arg(photo_h);
        if (!source.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty()) {
            const QString jpeg = ph->dir.filePath(QStringLiteral("photo.jpg"));
            const QString tiff = ph->dir.filePath(QStringLiteral("photo16.tif"));
            if (run(QStringLiteral("convert"), {source, QStringLiteral("-resize"), geometry, QStringLiteral("-quality"),
                                                QStringLiteral("90"), jpeg}) &&
                run(QStringLiteral("convert"), {jpeg, QStringLiteral("-depth"), QStringLiteral("16"),
                                                QStringLiteral("-compress"), QStringLiteral("none"), tiff})) {
                ph->jpeg = jpeg;
                ph->tiff16 = tiff;
            }
            // The other files the memory lines open: a 16-bit PNG (fast
            // deflate) and an 8-bit TIFF of the same pixels.
            const QString png = ph->dir.filePath(QStringLiteral("photo16.png"));
            const QString tiff8 = ph->dir.filePath(QStringLiteral("photo8.tif"));
            if (!ph->jpeg.isEmpty() &&
                run(QStringLiteral("convert"), {ph->jpeg, QStringLiteral("-depth"), QStringLiteral("16"),
                                                QStringLiteral("-quality"), QStringLiteral("10"),
                                                QStringLiteral("PNG48:") + png}))
                ph->png16 = png;
            if (!ph->jpeg.isEmpty() &&
                run(QStringLiteral("convert"), {ph->jpeg, QStringLiteral("-depth"), QStringLiteral("8"),
                                                QStringLiteral("-compress"), QStringLiteral("none"), tiff8}))
                ph->tiff8 = tiff8;
        }
        if (!ph->jpeg.isEmpty()) {
            cv::Mat bgr = cv::imread(ph->jpeg.toStdString(), cv::IMREAD_COLOR);
            cv::cvtColor(bgr, ph->pixels, cv::COLOR_BGR2BGRA);
        } else {
            ph->pixels.create(photo_h, photo_w, CV_8UC4);
            for (int y = 0; y < photo_h; ++y)
                for (int x = 0; x < photo_w; ++x)
                    ph->pixels.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(x * 255 / photo_w), uchar(y * 255 / photo_h),
                                                               uchar(128 + 100 * std::sin(x * 0.01)), 255);
        }
        if (!QStandardPaths::findExecutable(QStringLiteral("vips")).isEmpty() && !ph->jpeg.isEmpty()) {
            const QString v = ph->dir.filePath(QStringLiteral("photo.v"));
            if (run(QStringLiteral("vips"), {QStringLiteral("copy"), ph->jpeg, v}))
                ph->vips_file = v;
        }
        return ph;
    }();
    return *p;
}

// A source operation holding the photo (level 0; other levels derived).
class PhotoSourceMeta : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return 9300; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Photo"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override;
};

class PhotoSourceOp : public PixelMapOperation {
public:
    explicit PhotoSourceOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta)
    {
        const cv::Mat& m = photo().pixels;
        auto* map = new ZGeneralPixelMap(m.cols, m.rows, bgra8);
        for (int y = 0; y < m.rows; ++y)
            std::memcpy(map->inq_row(y), m.ptr(y), static_cast<size_t>(m.cols) * 4);
        set_output(0, new ZVirtualGeneralPixelMap(new PixelMapContainer(map, true), 0));
    }
    Parameter* inq_parameter(int) override { return nullptr; }
    bool compute_area(int level, int, const OutputAreaMap&) override
    {
        if (level > 0)
            inq_output(0)->complete_level(level);
        return true;
    }
};

PixelMapOperation* PhotoSourceMeta::create_operation()
{
    return new PhotoSourceOp(this);
}

PhotoSourceMeta& photo_meta()
{
    static PhotoSourceMeta* m = new PhotoSourceMeta;
    return *m;
}

void register_once()
{
    static const bool done = [] {
        bench::use_own_settings();
        register_source_ops();
        ColourDisplaySettings settings;
        settings.color_managed = false;
        settings.show_as_8_bit = false;
        settings.save();
        return true;
    }();
    (void)done;
}

// Renders the whole output of op at level 0 again (its levels dropped first).
void render_again(OperationNet& net, PixelMapOperation* op)
{
    // Recomputed into the output it holds, as the peer writes into its reused one.
    op->invalidate_output(OutputAreaMap(op->inq_output_rect(0)), -1, -1);
    ZVirtualGeneralPixelMap* out = net.render_output(0, op, 0, OutputAreaMap(op->inq_output_rect(0)), nullptr);
    benchmark::DoNotOptimize(out);
}

int64_t photo_bytes()
{
    return int64_t(photo_w) * photo_h * 4;
}

// ---- Load ----------------------------------------------------------------------------------------

void BM_Load_LoadImageOp(benchmark::State& state, bool sixteen)
{
    register_once();
    const QString file = sixteen ? photo().tiff16 : photo().jpeg;
    if (file.isEmpty()) {
        state.SkipWithError("no photo (plasma-workspace-wallpapers and ImageMagick)");
        return;
    }
    OperationNet net("Bench", 1);
    auto* op = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    op->file_name_parameter()->set_value(file);
    bench::run_timed(state, [&] {
        op->load(2);
        benchmark::DoNotOptimize(op->inq_output(0));
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK_CAPTURE(BM_Load_LoadImageOp, jpeg, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load_LoadImageOp, tiff16, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The JPEG opened and its full size then locked: the pixels in memory, as
// the plain decode below has them.
void BM_Load_LoadImageOpThenLock(benchmark::State& state)
{
    register_once();
    if (photo().jpeg.isEmpty()) {
        state.SkipWithError("no photo (plasma-workspace-wallpapers and ImageMagick)");
        return;
    }
    OperationNet net("Bench", 1);
    auto* op = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    op->file_name_parameter()->set_value(photo().jpeg);
    bench::run_timed(state, [&] {
        op->load(2);
        PixelMapContainer* full = op->inq_output(0)->inq_component()->inq_level_container_ptr(0);
        benchmark::DoNotOptimize(full->lock()->inq_data());
        full->unlock();
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_Load_LoadImageOpThenLock)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer of both lines above: libjpeg-turbo decoding the same file into
// blue, green, red, alpha rows of a buffer kept from one iteration to the
// next (one thread, as the reader).
void BM_Load_PlainLibjpegBGRA(benchmark::State& state)
{
    const std::string name = photo().jpeg.toStdString();
    if (name.empty()) {
        state.SkipWithError("no photo");
        return;
    }
    std::vector<uint8_t> pixels;
    bench::run_timed(state, [&] {
        plain_jpeg_decode(name, 4, [&](int y, int w, int h) {
            const size_t row_bytes = size_t(w) * 4;
            if (pixels.size() != row_bytes * size_t(h))
                pixels.assign(row_bytes * size_t(h), 0);
            return pixels.data() + size_t(y) * row_bytes;
        });
        benchmark::DoNotOptimize(pixels.data());
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_Load_PlainLibjpegBGRA)->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory a photo holds once shown: the file opened through the load
// kind at the depth the display settings ask (8 bits by default, or the
// file's own), and the level a 1920 x 1080 window fits it at (level 1 of
// 6000 x 4000) rendered whole. The peak resident memory above what the
// process held before (memory freed by earlier lines returned first), as a
// multiple of the picture's size in BGRA16 and in BGRA8. One iteration; run
// the line alone for a fresh process.
enum class MemoryFile { jpeg, tiff16, png16, tiff8 };

void BM_Load_ShownPeakMemory(benchmark::State& state, MemoryFile which, bool eight_bit_display)
{
    register_once();
    const Photo& ph = photo();
    const QString file = which == MemoryFile::jpeg     ? ph.jpeg
                         : which == MemoryFile::tiff16 ? ph.tiff16
                         : which == MemoryFile::png16  ? ph.png16
                                                       : ph.tiff8;
    if (file.isEmpty()) {
        state.SkipWithError("no photo (plasma-workspace-wallpapers and ImageMagick)");
        return;
    }
    ColourDisplaySettings settings;
    settings.show_as_8_bit = eight_bit_display;
    settings.save();
    int64_t peak_kb = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const test_memory::PeakMemory memory;
        {
            OperationNet net("Bench", 1);
            auto* op = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
            op->file_name_parameter()->set_value(file);
            const ZIntRect whole = op->inq_output_rect(0);
            ZVirtualGeneralPixelMap* out = net.render_output(1, op, 0, OutputAreaMap(whole), nullptr);
            if (!out)
                state.SkipWithError("the photo did not render");
            peak_kb = memory.peak_above_start_kb();
        }
    }
    settings.show_as_8_bit = false;
    settings.save();
    const double pixels = double(photo_w) * photo_h;
    state.counters["peak_MB"] = double(peak_kb) / 1024.0;
    state.counters["x_bgra16"] = double(peak_kb) * 1024.0 / (pixels * 8.0);
    state.counters["x_bgra8"] = double(peak_kb) * 1024.0 / (pixels * 4.0);
}
BENCHMARK_CAPTURE(BM_Load_ShownPeakMemory, jpeg, MemoryFile::jpeg, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load_ShownPeakMemory, tiff16, MemoryFile::tiff16, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load_ShownPeakMemory, tiff16_16bit_display, MemoryFile::tiff16, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load_ShownPeakMemory, png16, MemoryFile::png16, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load_ShownPeakMemory, png16_16bit_display, MemoryFile::png16, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load_ShownPeakMemory, tiff8, MemoryFile::tiff8, true)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Load_OpenCV_imread(benchmark::State& state, bool sixteen)
{
    const QString file = sixteen ? photo().tiff16 : photo().jpeg;
    if (file.isEmpty()) {
        state.SkipWithError("no photo");
        return;
    }
    bench::run_timed(state, [&] {
        cv::Mat m = cv::imread(file.toStdString(), sixteen ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
        benchmark::DoNotOptimize(m.data);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK_CAPTURE(BM_Load_OpenCV_imread, jpeg, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load_OpenCV_imread, tiff16, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Scale to 50 % --------------------------------------------------------------------------------

void BM_Scale_Half_ScaleOp(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    auto* source = static_cast<PhotoSourceOp*>(photo_meta().create_operation());
    source->set_net(&net, -1);
    auto* op = static_cast<ScaleOp*>(net.add_operation(OpTypeIds::scale, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    op->method_parameter()->set_value(ScaleOp::change_aspect_ratio);
    op->width_parameter()->set_value(photo_w / 2 / 10.0f);
    op->height_parameter()->set_value(photo_h / 2 / 10.0f);
    render_again(net, op);
    bench::run_timed(state, [&] {
        render_again(net, op);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_Scale_Half_ScaleOp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scale_Half_OpenCV_ResizeArea(benchmark::State& state)
{
    const cv::Mat& in = photo().pixels;
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::resize(in, out, cv::Size(in.cols / 2, in.rows / 2), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_Scale_Half_OpenCV_ResizeArea)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scale_Half_VipsCommand(benchmark::State& state)
{
    if (photo().vips_file.isEmpty()) {
        state.SkipWithError("no vips command (libvips-tools) or no photo");
        return;
    }
    const QString out = photo().dir.filePath(QStringLiteral("half.v"));
    bench::run_timed(state, [&] {
        run(QStringLiteral("vips"), {QStringLiteral("resize"), photo().vips_file, out, QStringLiteral("0.5")});
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_Scale_Half_VipsCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Flip and rotate -------------------------------------------------------------------------------

void BM_FlipAndRotate_Op(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    auto* source = static_cast<PhotoSourceOp*>(photo_meta().create_operation());
    source->set_net(&net, -1);
    auto* op = static_cast<FlipAndRotateOp*>(net.add_operation(OpTypeIds::flip_and_rotate, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    op->transform_parameter()->set_value(static_cast<int>(state.range(0)));
    render_again(net, op);
    bench::run_timed(state, [&] {
        render_again(net, op);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
// 1: rotate 90 CCW, 3: flip vertical, 4: flip horizontal, 0: rotate 180.
BENCHMARK(BM_FlipAndRotate_Op)->Arg(1)->Arg(3)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlipAndRotate_OpenCV(benchmark::State& state)
{
    const cv::Mat& in = photo().pixels;
    cv::Mat out;
    const int mode = static_cast<int>(state.range(0));
    bench::run_timed(state, [&] {
        switch (mode) {
        case 1:
            cv::rotate(in, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        case 3:
            cv::flip(in, out, 0);
            break;
        case 4:
            cv::flip(in, out, 1);
            break;
        default:
            cv::rotate(in, out, cv::ROTATE_180);
            break;
        }
        benchmark::DoNotOptimize(out.data);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_FlipAndRotate_OpenCV)->Arg(1)->Arg(3)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Rotation by 30 degrees --------------------------------------------------------------------------

void BM_Rotation30_Op(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    auto* source = static_cast<PhotoSourceOp*>(photo_meta().create_operation());
    source->set_net(&net, -1);
    auto* op = static_cast<RotationOp*>(net.add_operation(OpTypeIds::rotation, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    op->angle_parameter()->set_value(30);
    render_again(net, op);
    bench::run_timed(state, [&] {
        render_again(net, op);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_Rotation30_Op)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotation30_OpenCV_WarpAffine(benchmark::State& state)
{
    const cv::Mat& in = photo().pixels;
    const double zoom = RotationOp::calc_zoom(in.cols, in.rows, 30);
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(in.cols / 2.0f, in.rows / 2.0f), -30.0, zoom);
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::warpAffine(in, out, m, in.size(), cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_Rotation30_OpenCV_WarpAffine)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
