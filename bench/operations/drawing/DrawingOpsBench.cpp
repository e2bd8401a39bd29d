// Crop, border and the drawing kinds on a 24-megapixel photo:
//  - CropOp cutting out the middle 80 % of each side against libvips'
//    vips_crop of the same pixels, written to memory;
//  - BorderOp with a padded area of 10 % of the height against vips_embed
//    with a black background, written to memory;
//  - the interactive redraw after a handle drag of the gradient, the draw
//    shape and the border: one parameter change and the re-render of a
//    1920 x 1080 view, both fitted (the whole photo at mip level 2) and at
//    100 % (a 1920 x 1080 area at level 0).
// The photo is a wallpaper of plasma-workspace-wallpapers brought to
// 6000 x 4000 with ImageMagick when the program starts; without them a
// smooth synthetic picture stands in.
// libvips' glib headers use the word that Qt makes a keyword: they come first.
#ifdef ORVENNA_HAVE_VIPS
#include <vips/vips.h>
#endif

#include "bench/support/BenchPeer.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/drawing/BorderOp.h"
#include "operations/drawing/DrawShapeOp.h"
#include "operations/drawing/DrawingOpsRegistration.h"
#include "operations/drawing/GradientOp.h"
#include "operations/source/CropOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>


#include <cmath>
#include <cstring>

namespace {

// Times single operations in an OperationNet, and libvips doing the same crop and padding where
// the build has it. Both sides read the one picture held by photo(): the nets through the PhotoOp
// that add_photo connects, libvips through vips_photo, which wraps the same pixels. A net
// benchmark calls register_once, adds the source, hangs one operation on it with add and renders
// once untimed. The crop and border passes then invalidate the whole output and render it again,
// while the redraw passes change one parameter and render only a view.
constexpr int photo_w = 6000;
constexpr int photo_h = 4000;

// The caller gets a new map of exactly photo_w x photo_h in bgra8, whatever fails on the way. A
// missing wallpaper, a missing convert, a timeout or an unreadable result leaves image null, and
// the rows are then synthesised.
ZGeneralPixelMap* load_photo()
{
    QTemporaryDir dir;
    QString source;
    QDir wallpapers(QStringLiteral("/usr/share/wallpapers"));
    for (const QString& sub : wallpapers.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir images(wallpapers.filePath(sub + QStringLiteral("/contents/images")));
        // QDir::Size sorts the largest file first, so files.first() is normally the picture with
        // the most detail. The search ends at the first wallpaper folder that holds a jpg or png.
        const QStringList files =
            images.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files, QDir::Size);
        if (!files.isEmpty()) {
            source = images.filePath(files.first());
            break;
        }
    }
    auto* map = new ZGeneralPixelMap(photo_w, photo_h, bgra8);
    const QString png = dir.filePath(QStringLiteral("photo.png"));
    QImage image;
    if (!source.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty()) {
        QProcess p;
        // The exclamation mark makes ImageMagick ignore the aspect ratio. Without it a 16:9
        // wallpaper would come out as 6000 x 3375 and fail the size check below.
        p.start(QStringLiteral("convert"), {source, QStringLiteral("-resize"),
                                            QStringLiteral("%1x%2!").arg(photo_w).arg(photo_h), png});
        // Waits up to ten minutes. The picture is read into memory here because the temporary
        // folder goes away with dir on return.
        if (p.waitForFinished(600000) && p.exitCode() == 0)
            image = QImage(png).convertToFormat(QImage::Format_ARGB32);
    }
    for (int y = 0; y < photo_h; ++y) {
        // The size is the same for every row, so the map is either all wallpaper or all synthetic.
        // A null image has width 0 and takes the synthetic path.
        if (image.width() == photo_w && image.height() == photo_h) {
            // Format_ARGB32 lies in memory as B, G, R, A on a little-endian machine, the order of
            // bgra8. Copying row by row keeps the two row strides independent.
            std::memcpy(map->inq_row(y), image.constScanLine(y), static_cast<size_t>(photo_w) * 4);
            continue;
        }
        uint8_t* row = map->inq_row(y);
        for (int x = 0; x < photo_w; ++x) {
            // Two ramps and a sine wave, opaque: at x = 3000 the first channel is 3000 * 255 /
            // 6000 = 127. The sine stays between 28 and 228, so the cast to a byte cannot wrap.
            row[4 * x] = static_cast<uint8_t>(x * 255 / photo_w);
            row[4 * x + 1] = static_cast<uint8_t>(y * 255 / photo_h);
            row[4 * x + 2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01));
            row[4 * x + 3] = 255;
        }
    }
    return map;
}

// Loaded on the first call and never freed, which vips_photo relies on because its image points
// into this memory.
const ZGeneralPixelMap& photo()
{
    static const ZGeneralPixelMap* p = load_photo();
    return *p;
}

// The least description a source needs: no inputs and no parameters. Its operations keep a pointer
// to it, so it must outlive them.
class PhotoMeta : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return 9301; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Photo"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override;
};

class PhotoOp : public PixelMapOperation {
public:
    explicit PhotoOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta)
    {
        // Level 0 is in place from construction on, so compute_area has nothing to do for it.
        set_output(0, new ZVirtualGeneralPixelMap(new PixelMapContainer(new ZGeneralPixelMap(photo()), true), 0));
    }
    Parameter* inq_parameter(int) override { return nullptr; }
    bool compute_area(int level, int, const OutputAreaMap&) override
    {
        // Builds the whole level and ignores the requested area, so a small view at level 2 still
        // brings in all 1500 x 1000 pixels. The untimed first render takes that cost.
        if (level > 0)
            inq_output(0)->complete_level(level);
        return true;
    }
};

PixelMapOperation* PhotoMeta::create_operation()
{
    return new PhotoOp(this);
}

// The photo's type is not among the registered ones, so the operation is made through its meta
// object and joined to the net by hand instead of by add_operation. The one meta object serves all
// nets and is never deleted.
PixelMapOperation* add_photo(OperationNet& net)
{
    static PhotoMeta* meta = new PhotoMeta;
    PixelMapOperation* op = meta->create_operation();
    op->set_net(&net, -1);
    return op;
}

// The benchmark library may call a benchmark function several times while it settles the iteration
// count. The static initialiser runs the registration on the first call only.
void register_once()
{
    static const bool done = [] {
        register_source_ops();
        register_drawing_ops();
        return true;
    }();
    (void)done;
}

// The cast is unchecked: id must be the type id of T, or the returned pointer is used as the wrong
// class.
template <class T>
T* add(OperationNet& net, OpTypeId id, PixelMapOperation* input)
{
    auto* op = static_cast<T*>(net.add_operation(id, 1, 0, nullptr));
    op->set_input(input, 0, 0);
    return op;
}

void render_whole(OperationNet& net, PixelMapOperation* op, int level)
{
    ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(op->inq_output_rect(0)), nullptr);
    benchmark::DoNotOptimize(out);
}

int64_t photo_bytes()
{
    return int64_t(photo_w) * photo_h * 4;
}

// ---- Crop -------------------------------------------------------------------------------------------

void BM_Crop_CropOp(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_photo(net);
    auto* crop = add<CropOp>(net, OpTypeIds::crop, source);
    net.set_parameter(crop->active_parameter(), true);
    render_whole(net, crop, 0);
    bench::run_timed(state, [&] {
        // Recomputed into the output it holds, as the peer writes into its reused one.
        crop->invalidate_output(OutputAreaMap(crop->inq_output_rect(0)), -1, -1);
        render_whole(net, crop, 0);
    });
    // 80 % of each side is 64 % of the area: 4800 x 3200 pixels, or 61,440,000 bytes a pass.
    // BM_Crop_Vips counts the same, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * photo_bytes() * 64 / 100);
}
BENCHMARK(BM_Crop_CropOp)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVENNA_HAVE_VIPS
VipsImage* vips_photo()
{
    static VipsImage* image = [] {
        VIPS_INIT("bench");
        // vips keeps the pointer and copies nothing. It reads the rows back to back at 24,000
        // bytes each, so the map must have no padding between rows.
        return vips_image_new_from_memory(photo().inq_row(0), static_cast<size_t>(photo_bytes()), photo_w, photo_h,
                                          4, VIPS_FORMAT_UCHAR);
    }();
    return image;
}

// vips only describes a result until its pixels are asked for, so the real work of a crop or embed
// happens in this write. A null image from a failed call also ends up here and is reported as an
// error.
void write_out(benchmark::State& state, VipsImage* image, std::vector<uint8_t>& pixels)
{
    if (!image || !bench::vips_write_into(image, pixels))
        state.SkipWithError(vips_error_buffer());
    benchmark::DoNotOptimize(pixels.data());
}

void BM_Crop_Vips(benchmark::State& state)
{
    VipsImage* in = vips_photo();
    std::vector<uint8_t> pixels;
    bench::run_timed(state, [&] {
        VipsImage* out = nullptr;
        // Left 600, top 400, size 4800 x 3200.
        vips_crop(in, &out, photo_w / 10, photo_h / 10, photo_w * 8 / 10, photo_h * 8 / 10, nullptr);
        write_out(state, out, pixels);
        if (out)
            g_object_unref(out);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes() * 64 / 100);
}
BENCHMARK(BM_Crop_Vips)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- Border with a padded area of 10 % ---------------------------------------------------------------

void BM_Border_BorderOp(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_photo(net);
    auto* border = add<BorderOp>(net, OpTypeIds::border, source);
    net.set_parameter(border->count_parameter(), 0);
    net.set_parameter(border->padded_parameter(), 10.0f);
    render_whole(net, border, 0);
    bench::run_timed(state, [&] {
        // Recomputed into the output it holds, as the peer writes into its reused one.
        border->invalidate_output(OutputAreaMap(border->inq_output_rect(0)), -1, -1);
        render_whole(net, border, 0);
    });
    // Counts the bytes of the photo and not of the larger padded picture, as BM_Border_VipsEmbed
    // does too.
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_Border_BorderOp)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVENNA_HAVE_VIPS
void BM_Border_VipsEmbed(benchmark::State& state)
{
    VipsImage* in = vips_photo();
    // 400 pixels on each side, which makes the result 6800 x 4800.
    const int m = photo_h / 10;
    // One value for each channel, the last being opaque alpha. The array is shared by all passes
    // and released after the last one.
    VipsArrayDouble* black = vips_array_double_newv(4, 0.0, 0.0, 0.0, 255.0);
    std::vector<uint8_t> pixels;
    bench::run_timed(state, [&] {
        VipsImage* out = nullptr;
        vips_embed(in, &out, m, m, photo_w + 2 * m, photo_h + 2 * m, "extend", VIPS_EXTEND_BACKGROUND, "background",
                   black, nullptr);
        write_out(state, out, pixels);
        if (out)
            g_object_unref(out);
    });
    vips_area_unref(VIPS_AREA(black));
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_Border_VipsEmbed)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- Redraw after a handle drag ------------------------------------------------------------------------

// One drag step and the re-render of the view: fitted (arg 0, the whole
// photo at level 2, 1500 x 1000) or at 100 % (arg 1, 1920 x 1080 at level 0).
template <class Setup, class Drag>
void redraw(benchmark::State& state, Setup setup, Drag drag)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_photo(net);
    PixelMapOperation* op = setup(net, source);
    const bool full_size = state.range(0) == 1;
    const int level = full_size ? 0 : 2;
    // The view is given in full-size pixels even when level 2 is rendered. The second rectangle
    // runs from its left top to its right bottom corner: 3920 - 2000 = 1920 and 2580 - 1500 =
    // 1080.
    const ZIntRect view = full_size ? ZIntRect(2000, 1500, 3920, 2580) : op->inq_output_rect(0);
    // Untimed, so that the source's level and the first full computation stay out of the measured
    // drags.
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int step = 0;
    bench::run_timed(state, [&] {
        // Steps count from 1 and go on across passes. The drags use step % 50, so two successive
        // steps always set different values and no pass repeats the one before.
        drag(net, op, ++step);
        benchmark::DoNotOptimize(net.render_output(level, op, 0, OutputAreaMap(view), nullptr));
    });
}

void BM_Redraw_Gradient(benchmark::State& state)
{
    redraw(
        state,
        [](OperationNet& net, PixelMapOperation* source) -> PixelMapOperation* {
            auto* op = add<GradientOp>(net, OpTypeIds::gradient, source);
            net.set_parameter(op->opacity_parameter(), 0.7f);
            return op;
        },
        [](OperationNet& net, PixelMapOperation* op, int step) {
            // The end point moves between x = 3000 and 3049, then jumps back at step 50. The cast
            // holds because the setup above created this operation.
            net.set_parameter(static_cast<GradientOp*>(op)->end_parameter(), 3000.0 + (step % 50), 3500.0, false);
        });
}
BENCHMARK(BM_Redraw_Gradient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Redraw_DrawShape(benchmark::State& state)
{
    redraw(
        state,
        [](OperationNet& net, PixelMapOperation* source) -> PixelMapOperation* {
            auto* op = add<DrawShapeOp>(net, OpTypeIds::draw_shape, source);
            net.set_parameter(op->type_parameter(), DrawShapeOp::star);
            net.set_parameter(op->fill_parameter(), ZF_Pixel(1.0, 0.9, 0.2, 0.8));
            return op;
        },
        [](OperationNet& net, PixelMapOperation* op, int step) {
            // The centre stays near the middle of the photo, inside both the fitted and the 100 %
            // view.
            net.set_parameter(static_cast<DrawShapeOp*>(op)->center_parameter(), 3000.0 + (step % 50), 2000.0,
                              false);
        });
}
BENCHMARK(BM_Redraw_DrawShape)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Redraw_Border(benchmark::State& state)
{
    redraw(
        state,
        [](OperationNet& net, PixelMapOperation* source) -> PixelMapOperation* {
            auto* op = add<BorderOp>(net, OpTypeIds::border, source);
            net.set_parameter(&op->inq_border(0).width, 2.0f);
            net.set_parameter(&op->inq_border(0).corner_radius, 0.2f);
            return op;
        },
        [](OperationNet& net, PixelMapOperation* op, int step) {
            // Runs from 0.01 to 0.49 and returns to 0 at every fiftieth step.
            net.set_parameter(&static_cast<BorderOp*>(op)->inq_border(0).left_right, 0.01f * (step % 50));
        });
}
BENCHMARK(BM_Redraw_Border)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
