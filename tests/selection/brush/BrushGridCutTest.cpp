// The smart brush's grid cut through the library's max-flow against OpenCV's
// independent graph-cut solver on random 8-connected grids with negative
// terminal capacities.
#include "selection/brush/BrushGridCut.h"

#include "vision/segmentation/graphs/VMaxFlow.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc/detail/gcgraph.hpp>

#include <random>

namespace {

// Each round draws one small grid, solves it with both solvers and requires equal flow values. It
// then adds up the cut described by the reported node sides, because a correct flow value alone
// would not show that the sides are right. The fixed seed makes a failing round repeatable.
TEST(BrushGridCut, RandomGridsMatchAnIndependentSolver)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 1000; ++round) {
        // Width is 2 to 9, so nodes 0 and 1 exist for the peer's placeholder edge even at height
        // 1.
        const int w = 2 + int(random() % 8);
        const int h = 1 + int(random() % 9);
        const int n = w * h;
        std::vector<int> arcs(static_cast<size_t>(n) * BrushGridCut::n_arcs);
        // Arcs that point off the grid get capacities too, so solve must ignore them to match the
        // peer.
        for (int& c : arcs)
            c = random() % 3 == 0 ? 0 : int(random() % 40);
        std::vector<int64_t> source_cap(static_cast<size_t>(n)), sink_cap(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            source_cap[size_t(i)] = int64_t(random() % 120) - 50;
            sink_cap[size_t(i)] = int64_t(random() % 120) - 50;
        }

        TavikVisionLib::VMaxFlow flow;
        const double ours = BrushGridCut::solve(flow, w, h, arcs, source_cap, sink_cap);

        cv::detail::GCGraph<int> peer(n, 8 * n);
        for (int i = 0; i < n; ++i)
            peer.addVtx();
        // Returns -1 off the grid instead of wrapping: with w = 3, node 5 is (2, 1), and a step
        // right gives x = 3, not node 6.
        auto arc_to = [&](int node, int a) {
            const int x = node % w + BrushGridCut::arc_dx[a];
            const int y = node / w + BrushGridCut::arc_dy[a];
            return (x < 0 || x >= w || y < 0 || y >= h) ? -1 : y * w + x;
        };
        // The peer refuses a graph without arcs: one of capacity 0.
        peer.addEdges(0, 1, 0, 0);
        for (int i = 0; i < n; ++i) {
            peer.addTermWeights(i, int(source_cap[size_t(i)]), int(sink_cap[size_t(i)]));
            for (int a = 0; a < BrushGridCut::n_arcs; ++a) {
                const int j = arc_to(i, a);
                // Reverse capacity is 0 because the opposite direction has its own entry, added
                // when the loop reaches j.
                if (j >= 0 && arcs[size_t(i) * 8 + a] > 0)
                    peer.addEdges(i, j, arcs[size_t(i) * 8 + a], 0);
            }
        }
        const int expected = peer.maxFlow();
        ASSERT_EQ(ours, double(expected)) << "round " << round;

        // The reported source side is a cut of the same value.
        int64_t cut = 0;
        for (int i = 0; i < n; ++i) {
            const bool in_source = BrushGridCut::is_source_side(flow, i);
            // A node pays for the terminal link it is cut from: with source -50 and sink 20, the
            // sink side costs -50.
            cut += in_source ? sink_cap[size_t(i)] : source_cap[size_t(i)];
            if (!in_source)
                continue;
            for (int a = 0; a < BrushGridCut::n_arcs; ++a) {
                const int j = arc_to(i, a);
                if (j >= 0 && !BrushGridCut::is_source_side(flow, j))
                    cut += arcs[size_t(i) * 8 + a];
            }
        }
        ASSERT_EQ(cut, int64_t(expected)) << "round " << round;
    }
}

} // namespace
