// Facade normals on a building photo at 1000 x 750 cut into its 15 x 15
// lattice: the gradient-modes descriptor of the cells on one thread and on
// the worker count; the orientation-histogram precompute beside cv::Sobel,
// cv::phase and a cv::calcHist per cell (over the cell's box, masked to
// the cell); and the grouping of the cells' x values into normals beside
// cv::kmeans with 3 centres and one attempt on the same values.
#include "bench/support/BenchPeer.h"
#include "tests/support/SourceFolder.h"
#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/descriptors/segment/VSegmentDescriptorGradientModes.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/pipelines/NormalsFromGradients.h"
#include "vision/segmentation/superpixels/VSegmentLattice.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Times the steps that lead from a photo to facade normals, with OpenCV counterparts for the
// histograms and the grouping. The cells function builds one shared fixture on its first call: the
// scaled photo, its lattice, the bounding boxes, the precomputed normals and the values to
// cluster. The benchmarks read it as const and write to objects of their own. Building it also
// sets OpenCV's global thread count, so the OpenCV benchmarks fetch the fixture before they start
// timing.
struct Cells {
    VArray image;
    cv::Mat bgr;
    VSegmentation lattice;
    cv::Mat labels;  // CV_32S
    std::vector<cv::Rect> boxes;
    VIntrinsic camera;
    VProjPoint2D horizon;
    NormalsFromGradients normals;  // precomputed
    cv::Mat x_values;              // the cells' x values, CV_32F column
};

const Cells& cells()
{
    static const Cells s = [] {
        Cells out;
        cv::setNumThreads(bench::same_threads());
        const QImage q = QImage(inq_source_path("/tests/data/photos/building.jpg"))
                             .scaled(1000, 750, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out.image = VArray(q);
        out.bgr = out.image.to_cv_mat_uchar();
        VSegmentLattice lattice;
        lattice.set_resolution(15);
        out.lattice = lattice.segment_image(out.image);
        const VArrayInt& map = out.lattice.inq_segment_map();
        out.labels = cv::Mat(map.inq_no_rows(), map.inq_no_cols(), CV_32S);
        // A 15 x 15 lattice has 225 cells, with ids from 0 to 224 used as indices. The corners
        // start beyond any pixel, high for lo and -1 for hi, so the first pixel of a cell replaces
        // both.
        std::vector<cv::Point> lo(225, cv::Point(1 << 30, 1 << 30)), hi(225, cv::Point(-1, -1));
        for (int r = 0; r < out.labels.rows; ++r)
            for (int c = 0; c < out.labels.cols; ++c) {
                const int id = map.inq(r, c);
                out.labels.at<int>(r, c) = id;
                lo[size_t(id)] = cv::Point(std::min(lo[size_t(id)].x, c), std::min(lo[size_t(id)].y, r));
                hi[size_t(id)] = cv::Point(std::max(hi[size_t(id)].x, c), std::max(hi[size_t(id)].y, r));
            }
        // cv::Rect leaves out its lower right corner, so 1 is added: columns 0 to 65 and rows 0 to
        // 49 give a box of 66 x 50.
        for (int id = 0; id < 225; ++id)
            out.boxes.emplace_back(lo[size_t(id)], hi[size_t(id)] + cv::Point(1, 1));
        out.camera = VIntrinsic(1750.0, 1750.0, 500, 375, 0.0);
        out.horizon = VProjPoint2D(0.0, 1.0, -375.0);
        // Fills sp_angles and sp_centres, which the loop below reads.
        out.normals.precompute(out.image, out.lattice, VImage());
        // The x values the grouping clusters: one per cell with a direction.
        std::vector<float> xs;
        for (int s = 0; s < 225; ++s) {
            const double theta = out.normals.sp_angles.inq(s);
            // -1000 marks a cell without a direction; it adds no value, so x_values can have fewer
            // than 225 rows.
            if (theta == -1000.0)
                continue;
            const double px = out.normals.sp_centres.inq(0, s), py = out.normals.sp_centres.inq(1, s);
            // Joins the cell's centre to a point 50 pixels along its direction and meets that line
            // with the horizon. From (100, 175) at 45 degrees the line reaches y = 375 at x = 300.
            VProjPoint2D v(VProjPoint2D(VProjPoint2D(px, py, 1.0),
                                        VProjPoint2D(px + 50 * std::cos(theta), py + 50 * std::sin(theta), 1.0)),
                           out.horizon);
            v.normalise();
            // The ray (m, 0, 1) to the meeting point has length l, and the horizontal unit normals
            // to it are plus and minus (1, 0, -m) / l, so the x value is 1 / l or -1 / l. For x =
            // 300, m = -200 / 1750 = -0.114 and 1 / l = 0.994.
            const double m = (v.x - out.camera.cx) / out.camera.fx, l = std::sqrt(m * m + 1.0);
            // The sign turns the normal toward the viewer of the cell.
            const double facing = (px - out.camera.cx) / out.camera.fx - m;
            xs.push_back(float(facing > 0.0 ? -1.0 / l : 1.0 / l));
        }
        // The true makes a copy; without it the matrix would point into xs, which is gone once the
        // lambda returns.
        out.x_values = cv::Mat(xs, true);
        return out;
    }();
    return s;
}

void BM_VGradientModesCells(benchmark::State& state)
{
    const Cells& s = cells();
    // Argument 1 means one thread, and 0 leaves OpenMP as it is.
    const bool serial = state.range(0) == 1;
    VSegmentDescriptorGradientModes descriptor;
    VArray out;
    // The limit is kept and put back after the timing because it is OpenMP state that outlasts
    // this function. A limit of 0 makes parallel regions run on a single thread.
    const int levels = omp_get_max_active_levels();
    if (serial)
        omp_set_max_active_levels(0);
    bench::run_timed(state, [&] { out = descriptor.inq_descriptor_superpixel_map(s.image, s.lattice); });
    omp_set_max_active_levels(levels);
    state.counters["threads"] = serial ? 1 : bench::same_threads();
}

void BM_NormalsPrecompute(benchmark::State& state)
{
    const Cells& s = cells();
    NormalsFromGradients normals;
    const VImage no_mask;
    bench::run_timed(state, [&] { normals.precompute(s.image, s.lattice, no_mask); });
}

void BM_OpenCVSobelPhaseHistograms(benchmark::State& state)
{
    const Cells& s = cells();
    cv::Mat grey, dx, dy, angle, magnitude, mask;
    std::vector<cv::Mat> histograms(225);
    // 64 bins over 0 to 360, upper end excluded, are 5.625 degrees wide, so 90 degrees falls in
    // bin 16. The angles have to be in degrees, which the last argument of cv::phase asks for.
    const int bins[] = {64};
    const float range[] = {0.0f, 360.0f};
    const float* ranges[] = {range};
    const int channels[] = {0};
    bench::run_timed(state, [&] {
        cv::cvtColor(s.bgr, grey, cv::COLOR_BGR2GRAY);
        cv::Sobel(grey, dx, CV_32F, 1, 0, 3);
        cv::Sobel(grey, dy, CV_32F, 0, 1, 3);
        cv::phase(dx, dy, angle, true);
        cv::magnitude(dx, dy, magnitude);
        for (int id = 0; id < 225; ++id) {
            const cv::Rect& box = s.boxes[size_t(id)];
            // The mask is 255 where the pixel belongs to this cell and 0 elsewhere, so pixels of
            // neighbouring cells inside the box are not counted.
            cv::compare(s.labels(box), id, mask, cv::CMP_EQ);
            const cv::Mat a = angle(box);
            cv::calcHist(&a, 1, channels, mask, histograms[size_t(id)], 1, bins, ranges);
        }
    });
}

void BM_NormalsGrouping(benchmark::State& state)
{
    const Cells& s = cells();
    VArray result;
    bench::run_timed(state, [&] { result = s.normals.inq_all_normals(s.horizon, 15, s.camera); });
    state.counters["values"] = double(s.x_values.rows);
}

void BM_OpenCVKMeansThreeCentres(benchmark::State& state)
{
    const Cells& s = cells();
    cv::Mat labels, centres;
    // Stops after 100 rounds or once the centres move by less than 1e-4, whichever comes first.
    const cv::TermCriteria stop(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100, 1e-4);
    bench::run_timed(state, [&] {
        // The k-means++ start draws from this generator, so resetting it inside the lambda gives
        // each run the same starting centres.
        cv::theRNG().state = 1;
        cv::kmeans(s.x_values, 3, labels, stop, 1, cv::KMEANS_PP_CENTERS, centres);
    });
}

}  // namespace

BENCHMARK(BM_VGradientModesCells)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormalsPrecompute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVSobelPhaseHistograms)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormalsGrouping)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenCVKMeansThreeCentres)->Unit(benchmark::kMicrosecond)->UseRealTime();
