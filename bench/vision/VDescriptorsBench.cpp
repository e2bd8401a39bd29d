// Principal-component projection beside cv::PCA::project, and our BRIEF and
// FREAK keypoint descriptors beside cv::ORB's descriptors of the same
// keypoints of a photo. Each side describes only the keypoints it keeps
// (FREAK drops those whose pattern leaves the image), so the figure to
// compare is the time per described keypoint, "per_kept".
#include "bench/support/BenchPeer.h"
#include "vision/descriptors/keypoints/VKeypointDescriptorBRIEF.h"
#include "vision/descriptors/keypoints/VKeypointDescriptorFREAK.h"
#include "vision/descriptors/reduction/VDimRedPCA.h"
#include "vision/core/array/VArray.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <QImage>
#include <QString>

#include <random>

using namespace TavikVisionLib;

namespace {

// Builds two shared inputs, a synthetic matrix with a fitted projection and a photo with detected
// keypoints, and times library and OpenCV code on each. The projection is fitted once by the
// library and its mean and directions are copied into cv::PCA, so both sides apply the same basis
// and fitting stays untimed. The keypoint benchmarks likewise start from a single ORB detection
// made before timing. Each input is created on first use, so the benchmarks can run in any order
// or alone.
constexpr int pca_dims = 128;
constexpr int pca_columns = 100000;
constexpr int pca_directions = 32;

struct ProjectionSetUp {
    VArray data;
    cv::Mat columns;  // the same doubles, one example per column
    VDimRedPCA pca;
    cv::PCA peer;     // our mean and directions
};

ProjectionSetUp& projection_set_up()
{
    static ProjectionSetUp s = [] {
        ProjectionSetUp p;
        std::mt19937 gen(4);
        std::normal_distribution<double> noise(0.0, 1.0);
        p.data = VArray(pca_dims, pca_columns);
        p.columns = cv::Mat(pca_dims, pca_columns, CV_64F);
        for (int c = 0; c < pca_columns; ++c) {
            const double shared = noise(gen);
            for (int r = 0; r < pca_dims; ++r) {
                // One draw per column is shared by its rows with weights 0 to 7, which correlates
                // the rows and gives the fit a dominant direction. With shared = 2, row 11 has
                // weight 3 and gets 16 plus its own noise, while row 8 has weight 0 and stays near
                // 10.
                const double v = 10.0 + (r % 8) * shared + noise(gen);
                p.data.set(r, c, v);
                p.columns.at<double>(r, c) = v;
            }
        }
        p.pca.set_output_dimensions(pca_directions);
        // The output dimension is set before this call, and the fit sees only a leading slice of
        // the columns; the benchmarks then project the full matrix.
        p.pca.train(p.data.inq_cols(0, 4999));
        const VArray& mean = p.pca.inq_mean();
        const VArray& basis = p.pca.inq_basis();
        // The shape matters: cv::PCA::project takes samples as columns only when the mean is a
        // single column as tall as the data. A 1 x 128 mean would be rejected for this matrix.
        p.peer.mean = cv::Mat(pca_dims, 1, CV_64F);
        p.peer.eigenvectors = cv::Mat(pca_directions, pca_dims, CV_64F);
        for (int r = 0; r < pca_dims; ++r) {
            p.peer.mean.at<double>(r, 0) = mean.inq(r);
            // Transposes the basis: the library holds direction j in column j, while cv::PCA
            // expects one direction per row.
            for (int j = 0; j < pca_directions; ++j)
                p.peer.eigenvectors.at<double>(j, r) = basis.inq(r, j);
        }
        return p;
    }();
    return s;
}

void BM_PCAProject100kOnto32(benchmark::State& state)
{
    ProjectionSetUp& s = projection_set_up();
    VArray out;
    bench::run_timed(state, [&] { out = s.pca.project(s.data); });
}
BENCHMARK(BM_PCAProject100kOnto32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PCAProject100kOnto32_OpenCV(benchmark::State& state)
{
    ProjectionSetUp& s = projection_set_up();
    cv::Mat out;
    bench::run_timed(state, [&] { s.peer.project(s.columns, out); });
}
BENCHMARK(BM_PCAProject100kOnto32_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1000 x 750 photo (kept with the tests, stretched) and 2,000 ORB
// keypoints on it.
struct KeypointSetUp {
    VArray grey;
    cv::Mat bytes;
    std::vector<VKeypoint> keypoints;
    std::vector<cv::KeyPoint> cv_keypoints;
};

const KeypointSetUp& keypoint_set_up()
{
    static const KeypointSetUp s = [] {
        KeypointSetUp k;
        const QImage photo = QImage(inq_source_path("/tests/data/photos/building.jpg"))
                                 .scaled(1000, 750, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        k.grey = VArray(photo).inq_rgb_to_gray();
        k.bytes = k.grey.to_cv_mat_uchar();
        // 2000 is the number requested, not a guarantee, so the counters below use actual result
        // sizes.
        cv::ORB::create(2000)->detect(k.bytes, k.cv_keypoints);
        k.keypoints = VKeypoint::from_cv_keypoints(k.cv_keypoints);
        return k;
    }();
    return s;
}

template <class Descriptor>
void describe(benchmark::State& state)
{
    const KeypointSetUp& k = keypoint_set_up();
    Descriptor d;
    std::vector<VKeypointFeature> features;
    bench::run_timed(state, [&] { features = d.inq_descriptors(k.grey, k.keypoints); });
    state.counters["kept"] = double(features.size());
    // The flags multiply the count by the iterations, divide by elapsed time and invert, leaving
    // seconds per described keypoint. For example, 2,000 kept at 10 ms per iteration reports 5
    // microseconds.
    state.counters["per_kept"] = benchmark::Counter(
        double(features.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BRIEF2000Keypoints(benchmark::State& state) { describe<VKeypointDescriptorBRIEF>(state); }
BENCHMARK(BM_BRIEF2000Keypoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FREAK2000Keypoints(benchmark::State& state) { describe<VKeypointDescriptorFREAK>(state); }
BENCHMARK(BM_FREAK2000Keypoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ORB2000Keypoints_OpenCV(benchmark::State& state)
{
    const KeypointSetUp& k = keypoint_set_up();
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(2000);
    std::vector<cv::KeyPoint> kept;
    cv::Mat descriptors;
    bench::run_timed(state, [&] {
        // compute edits the keypoint vector in place and drops those it cannot describe, such as
        // ones too close to the border. Refilling it gives each iteration the full list; the copy
        // is part of the measured time.
        kept = k.cv_keypoints;
        orb->compute(k.bytes, kept, descriptors);
    });
    state.counters["kept"] = double(kept.size());
    state.counters["per_kept"] = benchmark::Counter(
        double(kept.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ORB2000Keypoints_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
