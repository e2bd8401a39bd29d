// BrushGridCut: the minimum cut of an 8-connected grid of w x h nodes (node
// index row x w + column) through the library's max-flow. Arc a of a node
// leads to the neighbour at offset a of (-1, -1), (0, -1), (1, -1), (-1, 0),
// (1, 0), (-1, 1), (0, 1), (1, 1); arcs leaving the grid carry nothing. Each
// neighbour pair becomes one arc pair carrying both directed capacities (arc
// a of a node with arc 7 - a of its neighbour). Terminal capacities may be
// negative: only their difference matters to the cut.
#pragma once

#include <cstdint>
#include <vector>

namespace TavikVisionLib {
class VMaxFlow;
}

class BrushGridCut {
public:
    static constexpr int n_arcs = 8;
    static constexpr int arc_dx[n_arcs] = {-1, 0, 1, -1, 1, -1, 0, 1};
    static constexpr int arc_dy[n_arcs] = {-1, -1, -1, 0, 0, 1, 1, 1};

    // arc_capacity holds n_arcs values per node (none negative); source and
    // sink one value per node. flow must be new: the grid's nodes are added
    // to it. Returns the maximum flow; a node is then on the paint side when
    // the solver reports it on the source side (free nodes count as sink).
    static double solve(TavikVisionLib::VMaxFlow& flow, int w, int h, const std::vector<int>& arc_capacity,
                        const std::vector<int64_t>& source, const std::vector<int64_t>& sink);
    static bool is_source_side(const TavikVisionLib::VMaxFlow& flow, int node);
};
