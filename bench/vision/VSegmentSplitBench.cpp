// Splitting one segment in two, beside the library calls that bound each
// splitter from below, all on one thread:
// - the geodesic split of a 200 x 200 segment against two runs of
//   boost::dijkstra_shortest_paths on the same grid graph, built once;
// - the random-walker split of the same segment against Eigen::SparseLU
//   factorising and solving the same system, assembled once;
// - one finished scribble of 200 points across a 1000 x 750 segmentation of
//   350 SLIC superpixels, every crossed superpixel holding a point of
//   another label so that each is split, against cv::BFMatcher (L2)
//   matching every pixel of the crossed superpixels (position and colour,
//   as the split classifies them) to their seed points. Ours reverts its
//   splits with store_changes inside the timed step, so it does a little
//   more than the split.
// Photo: tests/data/photos/building.jpg.
#include "vision/core/sparse/VSparseMatrix.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/paths/VBinarySegmentGeodesic.h"
#include "vision/segmentation/paths/VBinarySegmentRW.h"
#include "vision/segmentation/scribbled/VScribbledSegmentation.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "bench/support/BenchPeer.h"
#include "bench/vision/SegmentationFloors.h"
#include "tests/support/SourceFolder.h"

#include <QImage>
#include <Eigen/Sparse>
#include <Eigen/SparseLU>
#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <opencv2/features2d.hpp>

#include <set>
#include <vector>

using namespace TavikVisionLib;

namespace {

VArray photo(int cols, int rows)
{
    const QImage q = QImage(inq_source_path("/tests/data/photos/building.jpg"))
                         .scaled(cols, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return VArray(q);
}

constexpr int box_side = 200;

struct BoxSplit {
    VArray image = photo(box_side, box_side);
    VSegmentation whole{VArrayInt(box_side, box_side)};
    VArray seeds_a, seeds_b;
    BoxSplit()
    {
        whole.compute_bounding_boxes();
        seeds_a = VArray(3, 2);
        seeds_b = VArray(3, 2);
        for (int i = 0; i < 3; ++i) {
            seeds_a.set(i * 2, 20.0), seeds_a.set(i * 2 + 1, 50.0 + 50 * i);
            seeds_b.set(i * 2, 180.0), seeds_b.set(i * 2 + 1, 50.0 + 50 * i);
        }
    }
};

const BoxSplit& box_split()
{
    static const BoxSplit b;
    return b;
}

using Splitter = int (VSegmentation::*)(const VArray&, int, VArray, VArray);

// One split of the whole box from a fresh copy of the one-segment map.
void split_box(benchmark::State& state, Splitter split)
{
    const BoxSplit& b = box_split();
    VSegmentation s;
    bench::run_timed(state, [&] {
        s = b.whole;
        benchmark::DoNotOptimize((s.*split)(b.image, 0, b.seeds_a, b.seeds_b));
    });
}

void BM_SplitGeodesic_Ours(benchmark::State& state)
{
    split_box(state, &VSegmentation::split_segment_geodesic);
}

void BM_SplitGeodesic_BoostDijkstra(benchmark::State& state)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    const BoxSplit& b = box_split();
    const int n = box_side * box_side;
    Graph g(n + 2);
    const VBinarySegmentGeodesic costs;
    const VSeedBox box(b.image, VRect());
    for (int i = 0; i < 3; ++i) {
        boost::add_edge(int(b.seeds_a.inq(i, 1)) * box_side + int(b.seeds_a.inq(i, 0)), n, 0.0, g);
        boost::add_edge(int(b.seeds_b.inq(i, 1)) * box_side + int(b.seeds_b.inq(i, 0)), n + 1, 0.0, g);
    }
    for (int r = 0; r < box_side; ++r)
        for (int c = 0; c < box_side; ++c) {
            if (r + 1 < box_side)
                boost::add_edge(r * box_side + c, (r + 1) * box_side + c,
                                costs.inq_step_cost(box.colour_difference(b.image, r, c, r + 1, c)), g);
            if (c + 1 < box_side)
                boost::add_edge(r * box_side + c, r * box_side + c + 1,
                                costs.inq_step_cost(box.colour_difference(b.image, r, c, r, c + 1)), g);
        }
    std::vector<double> d0(size_t(n + 2)), d1(size_t(n + 2));
    bench::run_timed(state, [&] {
        boost::dijkstra_shortest_paths(g, n, boost::distance_map(d0.data()));
        boost::dijkstra_shortest_paths(g, n + 1, boost::distance_map(d1.data()));
        benchmark::DoNotOptimize(d1.data());
    });
}

void BM_SplitRandomWalker_Ours(benchmark::State& state)
{
    split_box(state, &VSegmentation::split_segment_rw);
}

void BM_SplitRandomWalker_EigenSparseLU(benchmark::State& state)
{
    const BoxSplit& b = box_split();
    VBinarySegmentRW rw;
    for (int i = 0; i < 3; ++i)
        rw.set_seed(int(b.seeds_a.inq(i, 1)), int(b.seeds_a.inq(i, 0)), 0);
    for (int i = 0; i < 3; ++i)
        rw.set_seed(int(b.seeds_b.inq(i, 1)), int(b.seeds_b.inq(i, 0)), 1);
    std::vector<int> labels, unknown_of;
    VSparseMatrix system;
    VArray rhs;
    rw.build_system(b.image, VSeedBox(b.image, VRect()), labels, unknown_of, system, rhs);
    std::vector<Eigen::Triplet<double>> triplets;
    for (int k = 0; k < system.inq_no_entries(); ++k)
        triplets.emplace_back(system.inq_row_indices()[size_t(k)], system.inq_col_indices()[size_t(k)],
                              system.inq_values()[size_t(k)]);
    Eigen::SparseMatrix<double> a(system.inq_no_rows(), system.inq_no_cols());
    a.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::Map<const Eigen::VectorXd> b_vector(rhs.inq_data_ptr(), rhs.inq_count());
    Eigen::VectorXd x(a.rows());
    bench::run_timed(state, [&] {
        Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
        lu.analyzePattern(a);
        lu.factorize(a);
        x = lu.solve(b_vector);
        benchmark::DoNotOptimize(x.data());
    });
}

struct ScribbleScene {
    VArray image = photo(1000, 750);
    VScribbledSegmentation segmentation;
    std::vector<VPoint2D> scribble;
    std::set<int> crossed;
    ScribbleScene()
    {
        VSegmentation base = VSegmentSLIC().segment_image(image);
        base.compute_bounding_boxes();
        segmentation = VScribbledSegmentation(base);
        for (int i = 0; i < 200; ++i)
            scribble.emplace_back(100.0 + 4.0 * i, 375.0);
        for (const VPoint2D& p : scribble)
            crossed.insert(segmentation.inq_segment_map().inq(int(p.y), int(p.x)));
        // Each crossed superpixel holds one point of label 1: its first
        // pixel in raster order that is off the scribble's row.
        const VArrayInt& map = segmentation.inq_segment_map();
        for (int y = 0; y < map.inq_no_rows(); ++y)
            for (int x = 0; x < map.inq_no_cols(); ++x) {
                const int s = map.inq(y, x);
                if (y < 374 || y > 376)
                    if (crossed.count(s) && segmentation.inq_sp_points(s)->empty()) {
                        segmentation.set_sp_label(s, 1);
                        segmentation.inq_sp_points(s)->push_back(VPoint2D(x, y));
                    }
            }
    }
};

const ScribbleScene& scribble_scene()
{
    static const ScribbleScene s;
    return s;
}

void BM_ScribbleSplits_Ours(benchmark::State& state)
{
    const ScribbleScene& scene = scribble_scene();
    VScribbledSegmentation s = scene.segmentation;
    bench::run_timed(state, [&] {
        s.update_sp_classification_scribbles(2, scene.scribble, scene.image, true);
        s.store_changes();
    });
    state.counters["superpixels"] = double(scene.segmentation.inq_no_segments());
    state.counters["crossed"] = double(scene.crossed.size());
}

void BM_ScribbleSplits_BFMatcher(benchmark::State& state)
{
    const ScribbleScene& scene = scribble_scene();
    const segmentation_floors::SplitFloor floor(scene.image, scene.segmentation, scene.crossed, scene.scribble);
    bench::PeerThreads one(1);
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> matches(floor.queries.size());
    bench::run_timed(state, [&] {
        floor.match(matcher, matches);
        benchmark::DoNotOptimize(matches.data());
    });
}

}  // namespace

BENCHMARK(BM_SplitGeodesic_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitGeodesic_BoostDijkstra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitRandomWalker_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitRandomWalker_EigenSparseLU)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScribbleSplits_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScribbleSplits_BFMatcher)->Unit(benchmark::kMillisecond);
