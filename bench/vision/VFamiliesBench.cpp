// The image-alignment correlation score of 100,000 pairs of 64 x 64 patches
// beside OpenCV's matchTemplate (TM_CCOEFF_NORMED) on the same-size patches,
// and the Procrustes alignment of 10,000 shapes of 68 points beside Eigen's
// umeyama with scaling (and the mapping of each shape), all on one thread.
#include "vision/framework/families/VImageAlignBase.h"
#include "vision/framework/families/VProcrustes.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "bench/support/BenchPeer.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <omp.h>

#include <random>

using namespace TavikVisionLib;

namespace {

// The patch score is timed over 100,000 pairs drawn from a pool of 64, so only 64 pairs have to be
// held in memory. With i % 64 as the index, 100,000 = 1562 x 64 + 32, so the first 32 pairs are
// scored 1563 times per round and the others 1562 times. Both sides walk the pool in the same
// order.
constexpr int patch_pairs = 100000;
constexpr int patch_pool = 64;  // distinct pairs, used in turn
constexpr int patch_side = 64;
constexpr int shapes = 10000;
constexpr int shape_points = 68;

// Scores with a fixed transform: the identity, as matchTemplate compares
// patches in place.
class IdentityAligner : public VImageAlignBase {
public:
    // Nothing in this class replaces the transform after this: both compute methods leave it
    // alone, so each score uses the one made here.
    IdentityAligner() { transform = std::make_unique<VTransform2DSim>(); }
    VString inq_component_sub_type() const override { return "IdentityAligner"; }
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override { return VXmlNode(destination, "c"); }
    bool read_config_from_xml(const VXmlNode&) override { return true; }
    void compute(VPoint2DVec, VPoint2DVec) override {}
    double compute_ransac(VPoint2DVec, VPoint2DVec, VTransform2DBase*) override { return 1.0; }
    VPoint2DVec inq_source_points() const override { return VPoint2DVec(); }
    VPoint2DVec inq_target_points() const override { return VPoint2DVec(); }
};

// Entry i of all four lists belongs to the same pair; the cv:: lists hold the float matrices made
// from the arrays at the same index.
struct Patches {
    std::vector<VArray> source, target;
    std::vector<cv::Mat> cv_source, cv_target;
};

const Patches& patches()
{
    // Built on the first call and kept for the process, so both benchmarks score identical data.
    // The fixed seed repeats the pool from run to run.
    static const Patches p = [] {
        Patches s;
        std::mt19937 gen(5);
        std::uniform_real_distribution<float> value(0.0f, 255.0f);
        for (int i = 0; i < patch_pool; ++i) {
            VArray a(patch_side, patch_side), b(patch_side, patch_side);
            for (int k = 0; k < a.inq_count(); ++k) {
                a.set(k, value(gen));
                // Half the source plus half fresh noise keeps the target within 0 to 255 and
                // related to its source. The variances are equal, so the expected correlation is
                // 0.5 / sqrt(0.25 + 0.25), about 0.71, neither a perfect match nor pure noise.
                b.set(k, 0.5 * a.inq(k) + value(gen) * 0.5f);
            }
            s.source.push_back(a);
            s.target.push_back(b);
            s.cv_source.push_back(a.to_cv_mat_float());
            s.cv_target.push_back(b.to_cv_mat_float());
        }
        return s;
    }();
    return p;
}

void BM_VImageAlignCrossCorr(benchmark::State& state)
{
    // Fetched before the timed run, so that building the pool is not counted.
    const Patches& p = patches();
    // One thread, as the peer: the warp's OpenCV call and the array
    // conversions' OpenMP loops.
    bench::PeerThreads one(1);
    // The OpenMP setting outlives this function, so the old count is kept and put back after the
    // run for the benchmarks that follow.
    const int omp_threads = omp_get_max_threads();
    omp_set_num_threads(1);
    IdentityAligner aligner;
    double sum = 0.0;
    bench::run_timed(state, [&] {
        for (int i = 0; i < patch_pairs; ++i)
            sum += aligner.compute_cross_corr(p.source[i % patch_pool], p.target[i % patch_pool]);
        // The sum depends on every score, so handing it over keeps the compiler from dropping the
        // calls.
        benchmark::DoNotOptimize(sum);
    });
    omp_set_num_threads(omp_threads);
    state.SetItemsProcessed(state.iterations() * int64_t(patch_pairs));
}

void BM_OpenCVMatchTemplateCoeffNormed(benchmark::State& state)
{
    const Patches& p = patches();
    bench::PeerThreads one(1);
    // Kept outside the loop: every result has the same size and type, so OpenCV reuses its memory.
    cv::Mat result;
    double sum = 0.0;
    bench::run_timed(state, [&] {
        for (int i = 0; i < patch_pairs; ++i) {
            cv::matchTemplate(p.cv_source[i % patch_pool], p.cv_target[i % patch_pool], result, cv::TM_CCOEFF_NORMED);
            // Image and template are both 64 x 64, which leaves 64 - 64 + 1 = 1 position each way,
            // so the result is a single value.
            sum += result.at<float>(0, 0);
        }
        benchmark::DoNotOptimize(sum);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(patch_pairs));
}

// One set of shapes in two layouts, with the one trained template in both forms, so that the two
// aligners solve the same problem.
struct Shapes {
    VProcrustes procrustes;
    VArray data;  // 2P x N, interleaved
    std::vector<Eigen::Matrix2Xd> eigen_shapes;
    Eigen::Matrix2Xd eigen_template;
};

const Shapes& shape_set()
{
    static const Shapes s = [] {
        Shapes out;
        std::mt19937 gen(8);
        std::normal_distribution<double> normal;
        VArray mean(2, shape_points);
        for (int i = 0; i < mean.inq_count(); ++i)
            mean.set(i, 20.0 * normal(gen));
        out.data = VArray(2 * shape_points, shapes);
        for (int i = 0; i < shapes; ++i) {
            // The exponential keeps the second argument above zero; one deviation either way gives
            // about 0.74 to 1.35.
            const VTransform2DSim t(normal(gen), std::exp(0.3 * normal(gen)), 10 * normal(gen), 10 * normal(gen));
            Eigen::Matrix2Xd e(2, shape_points);
            for (int j = 0; j < shape_points; ++j) {
                // The noise is added before the transform, so it is turned and scaled with the
                // shape.
                const VPoint2D q = t.apply(VPoint2D(mean.inq(0, j) + normal(gen), mean.inq(1, j) + normal(gen)));
                // Each column is one shape and each point takes two rows: point 3 lies in rows 6
                // (x) and 7 (y).
                out.data.set(2 * j, i, q.x);
                out.data.set(2 * j + 1, i, q.y);
                e.col(j) << q.x, q.y;
            }
            out.eigen_shapes.push_back(e);
        }
        out.procrustes.set_no_iteration(2);
        // Training sees only a leading part of the columns and happens here, outside any timed
        // run.
        out.procrustes.train(out.data.inq_cols(0, 99));
        const VArray t = out.procrustes.inq_template_array();
        // The peer fits to the trained template and not to the mean the shapes were drawn from, so
        // both sides share one target.
        out.eigen_template.resize(2, shape_points);
        for (int j = 0; j < shape_points; ++j)
            out.eigen_template.col(j) << t.inq(0, j), t.inq(1, j);
        return out;
    }();
    return s;
}

void BM_VProcrustesAlign(benchmark::State& state)
{
    const Shapes& s = shape_set();
    VArray aligned;
    bench::run_timed(state, [&] {
        aligned = s.procrustes.align(s.data);
        benchmark::DoNotOptimize(aligned.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(shapes));
}

void BM_EigenUmeyamaAlign(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    const Shapes& s = shape_set();
    // The outputs are sized beforehand, so the peer's loop does not allocate them.
    std::vector<Eigen::Matrix2Xd> aligned(size_t(shapes), Eigen::Matrix2Xd(2, shape_points));
    bench::run_timed(state, [&] {
        for (int i = 0; i < shapes; ++i) {
            // For 2D points umeyama returns a 3 x 3 homogeneous matrix: scale times rotation in
            // the upper left 2 x 2 block, the shift in the last column.
            const Eigen::Matrix3d t = Eigen::umeyama(s.eigen_shapes[size_t(i)], s.eigen_template, true);
            // noalias skips the temporary; this holds because source and output are different
            // matrices.
            aligned[size_t(i)].noalias() = t.topLeftCorner<2, 2>() * s.eigen_shapes[size_t(i)];
            aligned[size_t(i)].colwise() += t.topRightCorner<2, 1>();
        }
        benchmark::DoNotOptimize(aligned.back().data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(shapes));
}

}  // namespace

// Without UseRealTime, the iteration count and the item rates follow the main thread's CPU time,
// which suits work kept on one thread.
BENCHMARK(BM_VImageAlignCrossCorr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVMatchTemplateCoeffNormed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VProcrustesAlign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenUmeyamaAlign)->Unit(benchmark::kMillisecond);
