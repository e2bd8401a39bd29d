// Remove Object as an operation of a net, on the 24-megapixel photo, all
// cores, each beside its peer in the same run:
// - a change of a 200 x 200 area's Recolor (its membrane and texture made
//   again), then the re-render of the editor's view, the whole photo at
//   level 2 (1500 x 1000, what a 1920 x 1080 view shows), against
//   cv::inpaint (Telea, radius 3) filling the same area at that level;
// - a level-0 render of the whole photo with 60 source areas against the
//   same render without areas;
// - one undo snapshot of 60 areas against a QDataStream writing the same 60
//   paths and transforms alone.
#include "operations/advanced/AdvancedOpsRegistration.h"
#include "operations/advanced/removal/RemoveObjectCommand.h"
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/operations/advanced/removal/support/RemovalMeasure.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <QBuffer>
#include <QDataStream>
#include <QPainterPath>
#include <QTransform>

namespace {

using bench::photo_h;
using bench::photo_w;

constexpr int editor_level = 2;
constexpr int changed_side = 200;
const QRectF changed_area(3000, 2000, changed_side, changed_side);

QPainterPath rect_path(const QRectF& r)
{
    QPainterPath p;
    p.addRect(r);
    return p;
}

struct RemovalNet {
    RemovalNet()
    {
        register_removal_kinds();
        source = bench::add_source(net, bench::photo(bgra8).clone(), nullptr);
        op = dynamic_cast<RemoveObjectOp*>(net.add_operation(OpTypeIds::remove_object, 1, 0, nullptr));
        op->set_input(source, 0, 0);
    }

    // Sixty source areas in ten destination areas of six pieces each, spread
    // over the photo, each copying from beside itself.
    void add_sixty()
    {
        for (int a = 0; a < 10; ++a) {
            RemoveObjectDestArea* area = op->add_area(true);
            const double x = 300 + (a % 5) * 1100;
            const double y = 400 + (a / 5) * 1800;
            for (int s = 0; s < 6; ++s) {
                area->add_region(rect_path(QRectF(x + (s % 3) * 100, y + (s / 3) * 100, 100, 100)), s);
                area->inq_source(s)->set_transform(QTransform::fromTranslate(400, 50 * (s - 3)));
            }
        }
    }

    OperationNet net{"Bench", 1};
    PixelMapOperation* source = nullptr;
    RemoveObjectOp* op = nullptr;
};

// ---- A changed area, then the editor's view -------------------------------------------------------

void BM_RemoveObject_ChangedAreaViewRerender(benchmark::State& state)
{
    bench::same_threads();
    RemovalNet n;
    RemoveObjectDestArea* area = n.op->add_area(true);
    area->add_region(rect_path(changed_area), 0);
    area->inq_source(0)->set_transform(QTransform::fromTranslate(-300, 0));
    const OutputAreaMap whole(ZIntRect(0, 0, photo_w, photo_h));
    benchmark::DoNotOptimize(n.net.render_output(editor_level, n.op, 0, whole, nullptr));
    int step = 0;
    bench::run_timed(state, [&] {
        area->set_unrelight(0.5f + 0.01f * static_cast<float>(step++ % 20));
        benchmark::DoNotOptimize(n.net.render_output(editor_level, n.op, 0, whole, nullptr));
    });
}
BENCHMARK(BM_RemoveObject_ChangedAreaViewRerender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveObject_OpenCV_InpaintTelea(benchmark::State& state)
{
    bench::same_threads();
    cv::Mat level;
    cv::resize(bench::as_mat(bench::photo(bgra8)), level, cv::Size(photo_w >> editor_level, photo_h >> editor_level),
               0, 0, cv::INTER_AREA);
    cv::Mat bgr;
    cv::cvtColor(level, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8UC1);
    const int side = changed_side >> editor_level;
    mask(cv::Rect(int(changed_area.x()) >> editor_level, int(changed_area.y()) >> editor_level, side, side))
        .setTo(255);
    cv::Mat out;
    bench::run_timed(state, [&] { cv::inpaint(bgr, mask, out, 3.0, cv::INPAINT_TELEA); });
}
BENCHMARK(BM_RemoveObject_OpenCV_InpaintTelea)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Sixty source areas at level 0 --------------------------------------------------------------------

void render_level0(benchmark::State& state, bool with_areas)
{
    bench::same_threads();
    RemovalNet n;
    if (with_areas)
        n.add_sixty();
    const QRectF whole(0, 0, photo_w, photo_h);
    const OutputAreaMap all(ZIntRect(0, 0, photo_w, photo_h));
    benchmark::DoNotOptimize(n.net.render_output(0, n.op, 0, all, nullptr));
    bench::run_timed(state, [&] {
        n.op->request_render(whole);
        benchmark::DoNotOptimize(n.net.render_output(0, n.op, 0, all, nullptr));
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

void BM_RemoveObject_Level0SixtyAreas(benchmark::State& state)
{
    render_level0(state, true);
}
BENCHMARK(BM_RemoveObject_Level0SixtyAreas)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveObject_Level0NoAreas(benchmark::State& state)
{
    render_level0(state, false);
}
BENCHMARK(BM_RemoveObject_Level0NoAreas)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- One undo snapshot ----------------------------------------------------------------------------------

void BM_RemoveObject_UndoSnapshotSixtyAreas(benchmark::State& state)
{
    RemovalNet n;
    n.add_sixty();
    bench::run_timed(state, [&] {
        RemoveObjectCommand command(n.op);
        command.redo();
        benchmark::DoNotOptimize(command.inq_snapshot().size());
    });
}
BENCHMARK(BM_RemoveObject_UndoSnapshotSixtyAreas)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RemoveObject_QDataStreamPathsAndTransforms(benchmark::State& state)
{
    RemovalNet n;
    n.add_sixty();
    QList<QPainterPath> paths;
    QList<QTransform> transforms;
    for (int a = 0; a < n.op->inq_n_areas(); ++a)
        for (int s = 0; s < n.op->inq_area(a)->inq_n_sources(); ++s) {
            paths.append(n.op->inq_area(a)->inq_source(s)->inq_path());
            transforms.append(n.op->inq_area(a)->inq_source(s)->inq_transform());
        }
    bench::run_timed(state, [&] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QDataStream stream(&buffer);
        stream.setVersion(QDataStream::Qt_5_15);
        for (int i = 0; i < paths.size(); ++i)
            stream << transforms[i] << paths[i];
        benchmark::DoNotOptimize(buffer.data().size());
    });
}
BENCHMARK(BM_RemoveObject_QDataStreamPathsAndTransforms)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
