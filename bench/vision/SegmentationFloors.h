#pragma once
// The library calls that bound the segmentation's steps from below, shared
// by the benchmarks of the steps and of the interactive segmentation that
// combines them: cv::ximgproc's SLIC, the texton filter bank's OpenCV calls
// with the brute-force word search's rows, the expansion
// graphs of the superpixel MRF cut by libmaxflow, and the nearest-neighbour
// matching of a scribble's splits.
#include "vision/core/array/VArray.h"
#include "vision/descriptors/dense/VTopoFilterBank.h"
#include "vision/descriptors/words/VWordsTexton.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/segmentation/scribbled/VScribbledSegmentation.h"

#include <maxflow.h>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

namespace segmentation_floors {

using namespace TavikVisionLib;

// cv::ximgproc's SLIC on the Lab raster with the region size of the
// given number of superpixels, 5 passes and connected labels.
inline void opencv_slic(const cv::Mat& rgb, int superpixels, cv::Mat& lab, cv::Mat& labels)
{
    const int region = int(std::lround(std::sqrt(double(rgb.rows) * rgb.cols / superpixels)));
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    cv::Ptr<cv::ximgproc::SuperpixelSLIC> s =
        cv::ximgproc::createSuperpixelSLIC(lab, cv::ximgproc::SLIC, region, 10.0f);
    s->iterate(5);
    s->enforceLabelConnectivity();
    s->getLabels(labels);
}

// The image's filter-bank features whitened as the dictionary whitens them
// (17 x pixels, and as pixels x 17 floats) and the dictionary's 100 centres
// (100 x 17): what the brute-force word search takes.
inline void texton_search_rows(const VWordsTexton& words, const VArray& image, VArray& whitened, cv::Mat& queries,
                               cv::Mat& centres)
{
    VTopoFilterBank bank;
    bank.compute(image);
    const VArray features = bank.inq_descriptor_full();
    const int n = features.inq_no_cols();
    whitened = VArray(17, n);
    queries.create(n, 17, CV_32F);
    for (int r = 0; r < 17; ++r) {
        const double mean = words.inq_whitening_means().inq(r);
        const double dev =
            words.inq_whitening_deviations().inq(r) != 0.0 ? words.inq_whitening_deviations().inq(r) : 1.0;
        for (int c = 0; c < n; ++c) {
            const double v = (features.inq(r, c) - mean) / dev;
            whitened.set(r, c, v);
            queries.at<float>(c, r) = float(v);
        }
    }
    const VArray& words_centres = words.inq_kmeans().inq_cluster_centers();
    centres.create(100, 17, CV_32F);
    for (int k = 0; k < 100; ++k)
        for (int r = 0; r < 17; ++r)
            centres.at<float>(k, r) = float(words_centres.inq(r, k));
}

// The filter bank's OpenCV calls into reused planes.
struct OpenCvFilterBank {
    std::vector<cv::Mat> out = std::vector<cv::Mat>(17);
    cv::Mat lab8, lab, smoothed8;
    std::vector<cv::Mat> lab_planes;

    void run(const cv::Mat& rgb)
    {
        const int sides[3] = {3, 5, 11};
        cv::cvtColor(rgb, lab8, cv::COLOR_RGB2Lab);
        lab8.convertTo(lab, CV_64F);
        cv::split(lab, lab_planes);
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l)
                cv::GaussianBlur(lab_planes[size_t(l)], out[size_t(3 * k + l)], cv::Size(sides[k], sides[k]),
                                 double(1 << k), double(1 << k), cv::BORDER_REPLICATE);
        for (int k = 0; k < 3; ++k)
            cv::Laplacian(out[size_t(3 * k)], out[size_t(9 + k)], CV_64F, 1, 1.0, 0.0, cv::BORDER_REFLECT_101);
        cv::GaussianBlur(lab_planes[0], smoothed8, cv::Size(21, 21), 8.0, 8.0, cv::BORDER_REPLICATE);
        cv::Laplacian(smoothed8, out[12], CV_64F, 1, 1.0, 0.0, cv::BORDER_REFLECT_101);
        for (int k = 0; k < 2; ++k) {
            cv::Sobel(out[size_t(3 + 3 * k)], out[size_t(13 + 2 * k)], CV_64F, 1, 0, 1, 0.5, 0.0, cv::BORDER_REPLICATE);
            cv::Sobel(out[size_t(3 + 3 * k)], out[size_t(14 + 2 * k)], CV_64F, 0, 1, 1, 0.5, 0.0, cv::BORDER_REPLICATE);
        }
    }
};

// One expansion graph as libmaxflow takes it.
struct CutGraph {
    int nodes = 0;
    std::vector<double> source, sink;
    struct Arc {
        int i, j;
        double forward, backward;
    };
    std::vector<Arc> arcs;
};

// The graph built on libmaxflow and cut: sides gets 0 for every node on
// the sink side, 1 for the others.
inline void cut_on_kit(const CutGraph& g, std::vector<double>& sides)
{
    maxflow::Graph_DDD kit(g.nodes, int(g.arcs.size()));
    kit.add_node(g.nodes);
    for (int v = 0; v < g.nodes; ++v)
        kit.add_tweights(v, g.source[size_t(v)], g.sink[size_t(v)]);
    for (const CutGraph::Arc& arc : g.arcs)
        kit.add_edge(arc.i, arc.j, arc.forward, arc.backward);
    kit.maxflow();
    sides.resize(size_t(g.nodes));
    for (int v = 0; v < g.nodes; ++v)
        sides[size_t(v)] = kit.what_segment(v) == maxflow::Graph_DDD::SINK ? 0.0 : 1.0;
}

// Every graph cut in turn.
inline void cut_all(const std::vector<CutGraph>& graphs, std::vector<double>& sides)
{
    for (const CutGraph& g : graphs)
        cut_on_kit(g, sides);
}

// The moves of the labelling replayed outside the library (same start,
// same label orders from the same seed, same stop), every expansion graph
// kept; the final labels are checked against the library's.
inline std::vector<CutGraph> record_expansions(const VArray& unary, const VArray& pairwise, const VArray& expected,
                                              unsigned seed)
{
    const int k = unary.inq_no_rows(), n = unary.inq_no_cols();
    constexpr double hard = 1e20;
    struct Pair {
        int i, j;
        double w;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (pairwise.inq(i, j) > 0.0)
                pairs.push_back({i, j, pairwise.inq(i, j)});
    std::vector<int> label(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        for (int s = 1; s < k; ++s)
            if (unary.inq(s, i) > unary.inq(label[size_t(i)], i))
                label[size_t(i)] = s;
    auto energy = [&] {
        double e = 0.0;
        for (int i = 0; i < n; ++i)
            e += unary.inq(label[size_t(i)], i);
        for (const Pair& p : pairs)
            e += label[size_t(p.i)] != label[size_t(p.j)] ? p.w : 0.0;
        return e;
    };
    std::vector<CutGraph> graphs;
    std::vector<double> sides;
    VRandSeed(seed);
    double e = energy();
    for (int cycle = 0; cycle < 100; ++cycle) {
        const VRandPerm order(static_cast<unsigned>(k));
        for (int m = 0; m < k; ++m) {
            const int alpha = order.inq(unsigned(m));
            CutGraph g;
            g.nodes = n;
            for (int i = 0; i < n; ++i) {
                g.source.push_back(unary.inq(alpha, i));
                g.sink.push_back(label[size_t(i)] == alpha ? hard : unary.inq(label[size_t(i)], i));
            }
            for (const Pair& p : pairs) {
                const int a = label[size_t(p.i)], b = label[size_t(p.j)];
                if (a == alpha && b == alpha)
                    continue;
                if (a == alpha)
                    g.arcs.push_back({p.i, p.j, hard, p.w});
                else if (b == alpha)
                    g.arcs.push_back({p.i, p.j, p.w, hard});
                else if (a == b)
                    g.arcs.push_back({p.i, p.j, p.w, p.w});
                else {
                    const int aux = g.nodes++;
                    g.source.push_back(0.0);
                    g.sink.push_back(p.w);
                    g.arcs.push_back({p.i, aux, p.w, hard});
                    g.arcs.push_back({p.j, aux, p.w, hard});
                }
            }
            cut_on_kit(g, sides);
            for (int i = 0; i < n; ++i)
                if (sides[size_t(i)] == 0.0)
                    label[size_t(i)] = alpha;
            graphs.push_back(std::move(g));
        }
        const double next = energy();
        if (next >= e)
            break;
        e = next;
    }
    int differ = 0;
    for (int i = 0; i < n; ++i)
        differ += int(expected.inq(i)) != label[size_t(i)] ? 1 : 0;
    if (differ != 0)
        std::fprintf(stderr, "expansion replay: %d of %d labels differ from the library's run\n", differ, n);
    return graphs;
}

// Every pixel of each crossed superpixel (position and 0.25 x colour, as the
// split classifies them) as a query, the superpixel's seeds (its points and
// the scribble's points inside it) as the train rows: what splitting them
// by nearest neighbour must at least match.
struct SplitFloor {
    std::vector<cv::Mat> queries, trains;

    SplitFloor(const VArray& image, const VScribbledSegmentation& segmentation, const std::set<int>& crossed,
               const std::vector<VPoint2D>& scribble)
    {
        const VArrayInt& map = segmentation.inq_segment_map();
        auto feature = [&](int x, int y, float* row) {
            row[0] = float(x);
            row[1] = float(y);
            for (int l = 0; l < 3; ++l)
                row[2 + l] = float(0.25 * image.inq(y, x, l));
        };
        for (int s : crossed) {
            std::vector<VPoint2D> seeds = segmentation.inq_sp_states()[size_t(s)].points;
            for (const VPoint2D& p : scribble)
                if (map.inq(int(p.y), int(p.x)) == s)
                    seeds.push_back(p);
            cv::Mat train(int(seeds.size()), 5, CV_32F);
            for (size_t i = 0; i < seeds.size(); ++i)
                feature(int(seeds[i].x), int(seeds[i].y), train.ptr<float>(int(i)));
            const VRect box = segmentation.inq_bounding_box(s);
            std::vector<float> rows;
            for (int y = int(box.inq_min_y()); y < int(box.inq_max_y()); ++y)
                for (int x = int(box.inq_min_x()); x < int(box.inq_max_x()); ++x)
                    if (map.inq(y, x) == s) {
                        rows.resize(rows.size() + 5);
                        feature(x, y, rows.data() + rows.size() - 5);
                    }
            queries.push_back(cv::Mat(int(rows.size() / 5), 5, CV_32F, rows.data()).clone());
            trains.push_back(train);
        }
    }

    void match(cv::BFMatcher& matcher, std::vector<std::vector<cv::DMatch>>& matches) const
    {
        for (size_t i = 0; i < queries.size(); ++i)
            matcher.match(queries[i], trains[i], matches[i]);
    }
};

}  // namespace segmentation_floors
