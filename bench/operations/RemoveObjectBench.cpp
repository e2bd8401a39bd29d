// Object removal's kernels on the 24-megapixel photo beside OpenCV in the
// same run, on all cores:
// - the copy kernel with 20 pieces covering a tenth of the picture (half
//   offset copies, half textures over membranes) against one cv::Mat::copyTo
//   of the whole picture;
// - the membrane of a 1000 x 1000 area (tagging, pull and push over its
//   pyramid) against a cv::pyrDown chain and a cv::pyrUp chain over it;
// - a 1000 x 1000 warped texture against cv::warpPerspective of the same
//   size: the warp as a source area runs it, and the whole texture
//   preparation (warp, tags, detail) beside it.
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/system/MultiThreadRectApply.h"
#include "operations/advanced/StraightenInternal.h"
#include "operations/advanced/removal/RemoveObjectInternal.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QLineF>
#include <QPainterPath>
#include <QTransform>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using bench::as_mat;
using bench::photo_h;
using bench::photo_w;

constexpr int n_pieces = 20;
// 20 squares of this side cover a tenth of 6000 x 4000.
constexpr int piece_side = 346;
constexpr int area_side = 1000;

// Lays the pieces out in a grid of five columns and four rows. Piece 7 falls in column 2, row 1,
// and covers (2400, 1150) to (2746, 1496), right and bottom exclusive. The 1100 step leaves room
// for what the records read 400 pixels to the right: that strip starts past the piece's own 346
// pixels and ends before the next piece. In the last column it still ends near x = 5346, inside
// the photo.
ZIntRect piece_rect(int i)
{
    const int x = 200 + (i % 5) * 1100;
    const int y = 200 + (i / 5) * 950;
    return ZIntRect(x, y, x + piece_side, y + piece_side);
}

// The label map of the pieces (label i + 1 on piece i), made once.
const ZGeneralPixelMap& piece_labels()
{
    static const std::unique_ptr<ZGeneralPixelMap> labels = [] {
        auto map = std::make_unique<ZGeneralPixelMap>(photo_w, photo_h, bgra8);
        map->clear();
        for (int i = 0; i < n_pieces; ++i) {
            const ZIntRect r = piece_rect(i);
            // Labels run from 1 to 20, which leaves 0 unused by the pieces and fits one byte.
            const uint8_t l = static_cast<uint8_t>(i + 1);
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) {
                    uint8_t* p = map->inq_row(y) + 4 * x;
                    p[0] = p[1] = p[2] = l;
                    p[3] = 255;
                }
        }
        return map;
    }();
    return *labels;
}

// range(0) is 0 for bgra8 and 1 for bgra16. Records and their maps are built once, ahead of the
// timed call, so that call holds only the banded run of the kernel.
void BM_RemoveObject_ApplyRecords(benchmark::State& state)
{
    bench::same_threads();
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(bench::photo(type));
    ZGeneralPixelMap& labels = const_cast<ZGeneralPixelMap&>(piece_labels());
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<RemoveObjectInternal> k = make_remove_object_kernel(type == bgra8 ? 0 : 1);
    // Even pieces copy from 400 pixels to the right; odd ones lay a texture
    // (a piece of the photo) over a membrane (another piece).
    std::vector<std::unique_ptr<ZGeneralPixelMap>> maps;
    // The order matters: photo, label map, then the texture and membrane maps appended below.
    std::vector<ZGeneralPixelMap*> inputs = {&in, &labels};
    k->start_records();
    // Every piece appends exactly one record, in the order of its label, so record i belongs to
    // label i + 1. Adding a second record or skipping a piece would shift all later ones.
    for (int i = 0; i < n_pieces; ++i) {
        const ZIntRect r = piece_rect(i);
        if (i % 2 == 0) {
            k->append_offset_record(400, 0);
            continue;
        }
        for (int m = 0; m < 2; ++m) {
            auto map = std::make_unique<ZGeneralPixelMap>(piece_side + 1, piece_side + 1, type);
            // Each map is one pixel wider and higher than its piece. For piece 1 the two copies
            // span x 1300 to 1647 and 1700 to 2047, right side exclusive, which makes 347 columns.
            map->copy_area(in, ZIntRect(r.x0 + 400 * m, r.y0, r.x1 + 1 + 400 * m, r.y1 + 1), ZIntPoint(0, 0));
            maps.push_back(std::move(map));
        }
        // Counts from the first of the maps, not from the start of the inputs: piece 1 gets 0 and
        // 1, piece 3 gets 2 and 3, and piece 19 gets 18 and 19.
        const int t = static_cast<int>(maps.size()) - 2;
        k->append_texture_record(r.x0, r.y0, r.x0, r.y0, t, t + 1, 307);
    }
    for (auto& m : maps)
        inputs.push_back(m.get());
    // The 20 maps only, without the photo and the labels in front of them.
    k->n_pass_inputs = static_cast<int>(maps.size());
    bench::run_timed(state, [&] { bench::run_banded(*k, inputs, out); });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
// Real time is measured because the work is spread over worker threads, which the calling thread's
// CPU time would not show.
BENCHMARK(BM_RemoveObject_ApplyRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveObject_OpenCV_CopyTo(benchmark::State& state)
{
    bench::same_threads();
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    const cv::Mat in = as_mat(bench::photo(type));
    // Allocated with the right size and type beforehand, so copyTo reuses the buffer and no
    // allocation is timed.
    cv::Mat out(in.rows, in.cols, in.type());
    bench::run_timed(state, [&] { in.copyTo(out); });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_RemoveObject_OpenCV_CopyTo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Membrane --------------------------------------------------------------------

// A blob-shaped area in a 1000 x 1000 label map with its margin.
const ZGeneralPixelMap& area_labels()
{
    static const std::unique_ptr<ZGeneralPixelMap> labels = [] {
        auto map = std::make_unique<ZGeneralPixelMap>(area_side, area_side, bgra8);
        map->clear();
        for (int y = 0; y < area_side; ++y)
            for (int x = 0; x < area_side; ++x) {
                const double dx = (x - 500) / 470.0, dy = (y - 500) / 430.0;
                // An ellipse with half axes 470 and 430, its edge made ragged by tiles of 37 x 53
                // pixels whose limit is 1.0, 0.9 or 0.8. At (965, 500) the sum is about 0.98 and
                // the tile gives (26 + 9) % 3 = 2, so the limit is 0.8 and the pixel stays out,
                // though a plain ellipse would hold it.
                if (dx * dx + dy * dy < 1.0 - 0.1 * ((x / 37 + y / 53) % 3)) {
                    uint8_t* p = map->inq_row(y) + 4 * x;
                    p[0] = p[1] = p[2] = 1;
                    p[3] = 255;
                }
            }
        return map;
    }();
    return *labels;
}

void BM_RemoveObject_Membrane(benchmark::State& state)
{
    bench::same_threads();
    const ZGeneralPixelMap& photo = bench::photo(bgra8);
    ZGeneralPixelMap top(area_side, area_side, bgra8);
    // The pyramid is built on top by pointer, so top is declared first and outlives it.
    MipPyramid pyramid(&top, true, false);
    std::unique_ptr<RemoveObjectInternal> k = make_remove_object_kernel(0);
    const ZGeneralPixelMap& labels = area_labels();
    bench::run_timed(state, [&] {
        // Every run starts again from the photo's pixels, so no result feeds the next run. The
        // levels derive from top and are invalidated after the copy, not before it.
        top.copy_area(photo, ZIntRect(2000, 1500, 2000 + area_side, 1500 + area_side), ZIntPoint(0, 0));
        pyramid.invalidate_levels();
        k->interpolate(pyramid, labels, 1, 2, 0.5f, 0.2f, false);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(area_side) * area_side);
}
BENCHMARK(BM_RemoveObject_Membrane)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveObject_OpenCV_PyrDownUp(benchmark::State& state)
{
    bench::same_threads();
    const cv::Mat photo = as_mat(bench::photo(bgra8));
    const cv::Mat area = photo(cv::Rect(2000, 1500, area_side, area_side));
    std::vector<cv::Mat> down(1, area.clone());
    std::vector<cv::Mat> up;
    bench::run_timed(state, [&] {
        area.copyTo(down[0]);
        size_t n = 1;
        // pyrDown halves and rounds up: 1000, 500, 250, 125, 63, 32, 16, 8, 4, 2, 1. The loop
        // therefore ends with n = 11, the number of levels. Slots are added in the first run only,
        // and later runs reuse their buffers.
        for (; down[n - 1].cols > 1 && down[n - 1].rows > 1; ++n) {
            if (down.size() <= n)
                down.emplace_back();
            cv::pyrDown(down[n - 1], down[n]);
        }
        up.resize(n);
        up[n - 1] = down[n - 1];
        // The target size is passed because doubling alone would miss the odd levels: 32 would
        // become 64 where the level below has 63.
        for (size_t i = n - 1; i > 0; --i)
            cv::pyrUp(up[i], up[i - 1], down[i - 1].size());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(area_side) * area_side);
}
BENCHMARK(BM_RemoveObject_OpenCV_PyrDownUp)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Warped texture ----------------------------------------------------------------

// The destination square (2500, 1500)-(3500, 2500) taken from a place
// rotated by 7 degrees and scaled a little, 1000 pixels to the left.
QTransform area_transform()
{
    QTransform t;
    t.translate(2000, 2000);
    t.rotate(7);
    t.scale(1.05, 0.97);
    t.translate(-3000, -2000);
    return t;
}

struct WarpJob {
    StraightenInternal* kernel;
    // Renders one band of rows. The source is passed whole, since a turned band reads across many
    // source rows. The target position has x = 0, so bands must start at the left edge.
    void run(ZIntRect& band, const ZGeneralPixelMap* source, ZGeneralPixelMap* target) const
    {
        const ZIntPoint at(0, band.y0);
        kernel->resample_region(*source, band, *target, at, at);
    }
};
using WarpBands =
    MultiThreadRectApplyParams<const WarpJob, const ZGeneralPixelMap*, ZGeneralPixelMap*, &WarpJob::run>;

void BM_RemoveObject_WarpTexture(benchmark::State& state)
{
    bench::same_threads();
    const ZGeneralPixelMap& photo = bench::photo(bgra8);
    ZGeneralPixelMap texture(area_side + 1, area_side + 1, bgra8);
    StraightenInternalTyped<unsigned char, unsigned short> k(area_side, area_side, true);
    const QTransform t = area_transform();
    const double x0 = 2500, y0 = 1500, x1 = 3500, y1 = 2500;
    // The kernel gets the mapping as two opposite edges of the square, each mapped into the photo
    // from left to right: the y1 edge first, then the y0 edge.
    k.set_lines(QLineF(t.map(QPointF(x0, y1)), t.map(QPointF(x1, y1))),
                QLineF(t.map(QPointF(x0, y0)), t.map(QPointF(x1, y0))));
    const WarpJob job{&k};
    bench::run_timed(state, [&] {
        WarpBands::apply(&job, ZIntRect(0, 0, area_side, area_side), &photo, &texture);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(area_side) * area_side);
}
BENCHMARK(BM_RemoveObject_WarpTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveObject_PrepareTexture(benchmark::State& state)
{
    bench::same_threads();
    // The photo and a label map with the piece as label 1, as components.
    static ZVirtualGeneralPixelMapComponent* image = new ZVirtualGeneralPixelMapComponent(
        new PixelMapContainer(new ZGeneralPixelMap(bench::photo(bgra8)), true), 0);
    static ZVirtualGeneralPixelMapComponent* labels = [] {
        auto* map = new ZGeneralPixelMap(photo_w, photo_h, bgra8);
        map->clear();
        for (int y = 1500; y < 2500; ++y)
            for (int x = 2500; x < 3500; ++x) {
                uint8_t* p = map->inq_row(y) + 4 * x;
                p[0] = p[1] = p[2] = 1;
                p[3] = 255;
            }
        return new ZVirtualGeneralPixelMapComponent(new PixelMapContainer(map, true), 0);
    }();
    std::unique_ptr<RemoveObjectInternal> k = make_remove_object_kernel(0);
    RemoveObjectSourceArea area(nullptr);
    QPainterPath piece;
    // Lies 2 pixels inside the labelled square on each side: 2502 + 996 = 3498, against 3500.
    piece.addRect(2502, 1502, 996, 996);
    area.add_region(piece);
    area.set_transform(area_transform());
    bench::run_timed(state, [&] {
        area.invalidate();
        area.prepare_texture(0, labels, image, k.get(), 0.5f, 0.2f, 1);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(area_side) * area_side);
}
BENCHMARK(BM_RemoveObject_PrepareTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveObject_OpenCV_WarpPerspective(benchmark::State& state)
{
    bench::same_threads();
    const cv::Mat photo = as_mat(bench::photo(bgra8));
    const QTransform t = area_transform();
    const double x0 = 2500, y0 = 1500;
    // QTransform multiplies row vectors and OpenCV column vectors, so the elements are transposed.
    // The last column also adds the square's corner, which makes output pixel (0, 0) read the
    // source near (1538, 1455).
    const cv::Mat to_source = (cv::Mat_<double>(3, 3) << t.m11(), t.m21(), t.m31() + t.m11() * x0 + t.m21() * y0,
                               t.m12(), t.m22(), t.m32() + t.m12() * x0 + t.m22() * y0, t.m13(), t.m23(),
                               t.m33() + t.m13() * x0 + t.m23() * y0);
    cv::Mat out(area_side, area_side, CV_8UC4);
    bench::run_timed(state, [&] {
        // The matrix already leads from output to source, and WARP_INVERSE_MAP keeps OpenCV from
        // inverting it. The mapped square spans about x 1420 to 2580 and y 1455 to 2545, inside
        // the photo, so the grey border colour does not come into play.
        cv::warpPerspective(photo, out, to_source, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_CONSTANT, cv::Scalar(127, 127, 127, 255));
    });
    state.SetItemsProcessed(state.iterations() * int64_t(area_side) * area_side);
}
BENCHMARK(BM_RemoveObject_OpenCV_WarpPerspective)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
