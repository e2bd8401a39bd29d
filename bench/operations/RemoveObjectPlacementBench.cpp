// Object removal's automatic placement on the 24-megapixel photo: finding
// where a 2-megapixel object's area copies from (the whole picture searched
// at a coarse level, then settled on a finer one) beside
// cv::xphoto::inpaint FSR fast filling the same hole on the same picture.
// Then the ground-truth measure: the committed photos' holes filled by the
// removal and by cv::inpaint (Telea) and FSR fast, their mean PSNR inside
// the hole, ring luminance difference and border step as counters.
#include "operations/advanced/AdvancedOpsRegistration.h"
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/advanced/removal/support/RemovalMeasure.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto.hpp>

#include <QPainterPath>

namespace {

// An upright ellipse of about two megapixels left of the middle.
const QRectF object_box(1400, 1200, 1600, 1600);

QPainterPath object_path()
{
    QPainterPath p;
    p.addEllipse(object_box);
    return p;
}

void BM_RemoveObject_AutoPlacement24MP(benchmark::State& state)
{
    register_removal_kinds();
    OperationNet net("Placement", 1);
    PixelMapOperation* source = bench::add_source(net, bench::photo(bgra8).clone(), nullptr);
    auto* op = dynamic_cast<RemoveObjectOp*>(net.add_operation(OpTypeIds::remove_object, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    RemoveObjectDestArea* area = op->add_area(true);
    area->add_region(object_path(), 0);
    int dx = 0, dy = 0;
    bench::run_timed(state, [&] { op->find_source_offset(object_box, &dx, &dy); });
    state.counters["found"] = op->inq_placement().found ? 1 : 0;
    state.counters["score"] = op->inq_placement().score;
}
BENCHMARK(BM_RemoveObject_AutoPlacement24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveObject_AutoPlacement24MP_PeerFsrFast(benchmark::State& state)
{
    const ZGeneralPixelMap& photo = bench::photo(bgra8);
    const cv::Mat bgra(photo.inq_height(), photo.inq_width(), CV_8UC4, const_cast<uint8_t*>(photo.inq_data()),
                       photo.inq_row_stride());
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat keep(bgr.size(), CV_8U, cv::Scalar(255));
    cv::ellipse(keep, cv::RotatedRect(cv::Point2f(2200, 2000), cv::Size2f(1600, 1600), 0), cv::Scalar(0),
                cv::FILLED);
    cv::Mat out;
    bench::run_timed(state, [&] { cv::xphoto::inpaint(bgr, keep, out, cv::xphoto::INPAINT_FSR_FAST); });
}
BENCHMARK(BM_RemoveObject_AutoPlacement24MP_PeerFsrFast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One method over every ground-truth case: its mean scores as counters.
void measure(benchmark::State& state, int method)
{
    register_removal_kinds();
    const QVector<RemovalCase> cases = ground_truth_cases();
    RemovalScores mean;
    double worst_ring = 0.0, worst_step = 0.0;
    auto fill_all = [&] {
        mean = RemovalScores();
        worst_ring = worst_step = 0.0;
        for (const RemovalCase& c : cases) {
            const cv::Mat photo = read_case_photo(c.photo);
            cv::Mat filled;
            if (method == 0) {
                OperationNet net("GroundTruth", 1);
                auto map = std::make_unique<ZGeneralPixelMap>(photo.cols, photo.rows, bgra8);
                cv::Mat bgra(map->inq_height(), map->inq_width(), CV_8UC4, map->inq_data(), map->inq_row_stride());
                cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
                PixelMapOperation* source = bench::add_source(net, map.release(), nullptr);
                bool placed = false;
                filled = fill_by_removal(net, source, c.hole, &placed);
            } else if (method == 1) {
                filled = fill_by_telea(photo, c.hole);
            } else {
                filled = fill_by_fsr_fast(photo, c.hole);
            }
            const RemovalScores s = score_fill(photo, filled, c.hole);
            mean.psnr += s.psnr / cases.size();
            mean.ring_difference += s.ring_difference / cases.size();
            mean.border_step += s.border_step / cases.size();
            worst_ring = std::max(worst_ring, s.ring_difference);
            worst_step = std::max(worst_step, s.border_step);
        }
    };
    bench::run_timed(state, fill_all);
    state.counters["cases"] = cases.size();
    state.counters["psnr_dB"] = mean.psnr;
    state.counters["ring_mean"] = mean.ring_difference;
    state.counters["ring_worst"] = worst_ring;
    state.counters["step_mean"] = mean.border_step;
    state.counters["step_worst"] = worst_step;
}

void BM_RemoveObject_GroundTruth(benchmark::State& state)
{
    measure(state, 0);
}
void BM_RemoveObject_GroundTruth_PeerTelea(benchmark::State& state)
{
    measure(state, 1);
}
void BM_RemoveObject_GroundTruth_PeerFsrFast(benchmark::State& state)
{
    measure(state, 2);
}
BENCHMARK(BM_RemoveObject_GroundTruth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RemoveObject_GroundTruth_PeerTelea)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RemoveObject_GroundTruth_PeerFsrFast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
