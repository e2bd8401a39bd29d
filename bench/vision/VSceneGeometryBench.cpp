// The scene geometry of a building photo at 1000 x 750: our line detector
// beside OpenCV's line segment detector on the same grey picture; the
// vanishing points of the segments ours finds; and the 15 x 15 lattice
// bent toward the vertical vanishing point. The last two are compared with
// the time of OpenCV's detector on the same picture. Both sides run on the
// program's worker count (OpenCV's pool set to the same).
#include "bench/support/BenchPeer.h"
#include "tests/support/SourceFolder.h"
#include "vision/core/array/VArray.h"
#include "vision/descriptors/lines/VLineDetection.h"
#include "vision/descriptors/lines/VVanishingPointDetection.h"
#include "vision/segmentation/superpixels/VSegmentLattice.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cstdio>
#include <vector>

using namespace TavikVisionLib;

namespace {

struct Scene {
    VArray image;
    VArray grey;
    cv::Mat grey_bytes;
    std::vector<VProjLineSegment2D> segments;
    VIntrinsic camera;
    VProjPoint2D vertical;
};

const Scene& scene()
{
    static const Scene s = [] {
        Scene out;
        cv::setNumThreads(bench::same_threads());
        const QImage q = QImage(inq_source_path("/tests/data/photos/building.jpg"))
                             .scaled(1000, 750, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out.image = VArray(q);
        out.grey = out.image.inq_rgb_to_gray();
        out.grey_bytes = out.grey.to_cv_mat_uchar();
        VLineDetection detector;
        detector.detect_lines(out.grey, nullptr, &out.segments);
        const int rows = out.image.inq_no_rows(), cols = out.image.inq_no_cols();
        // The scene code's camera: focal length rows + cols, centre at the
        // integer halves.
        out.camera = VIntrinsic(double(rows + cols), double(rows + cols), cols / 2, rows / 2, 0.0);
        const auto clusters = VVanishingPointDetection().detect_vanishing_points(out.segments, out.camera);
        out.vertical = vertical_vanishing_point_cluster(clusters, out.camera.cx, out.camera.cy).vanishing_point;
        VProjPoint2D v = out.vertical;
        v.normalise();
        std::printf("scene: %zu segments, %zu vanishing points, vertical at (%.1f, %.1f, %.3g)\n",
                    out.segments.size(), clusters.size(), v.x, v.y, v.w);
        return out;
    }();
    return s;
}

void BM_VLineDetection(benchmark::State& state)
{
    const Scene& s = scene();
    VLineDetection detector;
    std::vector<VProjLineSegment2D> segments;
    bench::run_timed(state, [&] { detector.detect_lines(s.grey, nullptr, &segments); });
    state.counters["segments"] = double(segments.size());
}

void BM_OpenCVLineSegmentDetector(benchmark::State& state)
{
    const Scene& s = scene();
    const cv::Ptr<cv::LineSegmentDetector> lsd = cv::createLineSegmentDetector();
    std::vector<cv::Vec4f> lines;
    bench::run_timed(state, [&] { lsd->detect(s.grey_bytes, lines); });
    state.counters["segments"] = double(lines.size());
}

void BM_VVanishingPoints(benchmark::State& state)
{
    const Scene& s = scene();
    const VVanishingPointDetection detection;
    std::vector<VVanishingPointCluster> clusters;
    bench::run_timed(state, [&] { clusters = detection.detect_vanishing_points(s.segments, s.camera); });
    state.counters["points"] = double(clusters.size());
}

void BM_VSegmentLatticeTowardVerticalPoint(benchmark::State& state)
{
    const Scene& s = scene();
    VSegmentLattice lattice;
    lattice.set_resolution(15);
    VSegmentation result;
    bench::run_timed(state, [&] { result = lattice.segment_image(s.image, s.vertical); });
    state.counters["cells"] = double(result.inq_no_segments());
}

}  // namespace

BENCHMARK(BM_VLineDetection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVLineSegmentDetector)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VVanishingPoints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VSegmentLatticeTowardVerticalPoint)->Unit(benchmark::kMillisecond)->UseRealTime();
