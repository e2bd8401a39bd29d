// The grid cut of the smart brush through the library's max-flow.
#include "selection/brush/BrushGridCut.h"

#include "vision/segmentation/graphs/VMaxFlow.h"

// Before C++17 a static constexpr array that is used through its address needs this definition
// outside the class as well.
constexpr int BrushGridCut::arc_dx[];
constexpr int BrushGridCut::arc_dy[];

double BrushGridCut::solve(TavikVisionLib::VMaxFlow& flow, int w, int h, const std::vector<int>& arc_capacity,
                           const std::vector<int64_t>& source, const std::vector<int64_t>& sink)
{
    const int n = w * h;
    flow.add_nodes(n);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int node = y * w + x;
            // Arcs 4 to 7 meet every neighbour pair of the grid once.
            for (int a = 4; a < n_arcs; ++a) {
                const int nx = x + arc_dx[a];
                const int ny = y + arc_dy[a];
                // ny needs no test against 0, because arcs 4 to 7 lead to the same row or the next
                // one.
                if (nx < 0 || nx >= w || ny >= h)
                    continue;
                const int other = ny * w + nx;
                const int forward = arc_capacity[size_t(node) * n_arcs + a];
                // The neighbour's arc back has the mirrored index. With w = 3, arc 5 of node 1
                // leads to node 3, whose arc 2 leads back to node 1.
                const int backward = arc_capacity[size_t(other) * n_arcs + (n_arcs - 1 - a)];
                // A pair without capacity either way can carry no flow, so leaving it out keeps
                // the graph smaller without altering the cut.
                if (forward > 0 || backward > 0)
                    flow.add_arc_pair(node, other, forward, backward);
            }
        }
    }
    for (int i = 0; i < n; ++i)
        flow.add_terminal_capacities(i, double(source[size_t(i)]), double(sink[size_t(i)]));
    return flow.solve();
}

bool BrushGridCut::is_source_side(const TavikVisionLib::VMaxFlow& flow, int node)
{
    return flow.inq_side(node) == TavikVisionLib::VMaxFlowSide::source;
}
