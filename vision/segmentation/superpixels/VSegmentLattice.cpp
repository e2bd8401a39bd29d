/*
 * Cuts an image into a lattice of superpixels by tracing paths of low cost, that is of strong
 * edges, down and across it. An edge map becomes a cost map, overlapping strips are laid over it,
 * and a chain inference finds one path per strip; the label map is then read off the sorted paths.
 * Horizontal paths use the same code on the transposed cost. The path lists are shared state: each
 * new path is constrained by those already in them, so the order of strips matters. With a usable
 * vanishing point, vertical paths are found in a rectified cost map and mapped back before the
 * horizontal ones.
 */
#include "vision/segmentation/superpixels/VSegmentLattice.h"

#include "vision/framework/filtering/VCannyEdges.h"
#include "vision/framework/inference/VInferChainSparse.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/warp/VWarpImage.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The most columns a path may shift between two rows; penalise_crossing handles orthogonal steps
// up to this size.
constexpr int max_path_step = 2;
// Columns on either side of an earlier path that a new path of the same direction is kept out of.
constexpr int exclusion_radius = 5;

int at_least_one(int resolution)
{
    if (resolution >= 1)
        return resolution;
    VPrint("VSegmentLattice::set_resolution -- minimum value for resolution is 1. Setting it to 1\n");
    return 1;
}

// NaN fails the range test too, and the order of arguments in the max turns it into 0.
double clipped_to_unit(double value, const char* message)
{
    if (value >= 0.0 && value <= 1.0)
        return value;
    VError("%s", message);
    return std::min(1.0, std::max(0.0, value));
}

// Strips of the columns of a cost map whose column sums are given, one per
// requested path; rows is the length of every column.
void list_strips(const std::vector<double>& sums, int rows, int resolution, double overlap, bool vertical,
                 std::vector<VLatticeStrip>& strips)
{
    if (resolution <= 1)
        return;
    // Resolution bands need resolution - 1 cuts. With 100 columns, resolution 4 and overlap 0.5,
    // step is 25 and half is 19, so the strips are 6..44, 31..69 and 56..94.
    const int cols = int(sums.size());
    const int step = VRound(double(cols) / resolution);
    const int half = VRound((overlap + 1.0) * step * 0.5);
    for (int k = 0; k < resolution - 1; ++k) {
        const int centre = (k + 1) * step;
        // At least two columns stay free at each side. find_path_in_strip reads the column before
        // start, so start must not be 0. A strip left empty is dropped, and the lattice then has
        // fewer paths.
        const int start = std::max(2, centre - half);
        const int end = std::min(centre + half, cols - 3);
        if (end < start)
            continue;
        double total = 0.0;
        for (int c = start; c <= end; ++c)
            total += sums[size_t(c)];
        // The mean per pixel makes strips of different width and direction comparable when they
        // are sorted.
        strips.emplace_back(start, end, total / (double(rows) * (end - start + 1)), vertical);
    }
}

std::vector<double> column_sums(const VArray& a)
{
    std::vector<double> sums(size_t(a.inq_no_cols()), 0.0);
    for (int r = 0; r < a.inq_no_rows(); ++r)
        for (int c = 0; c < a.inq_no_cols(); ++c)
            sums[size_t(c)] += a.inq(r, c);
    return sums;
}

// Adds the crossing penalty to the transition rows r -> r + 1, states s -> t;
// the chain refuses (and reports) transitions outside the map.
void penalise(VInferChainSparse& chain, int r, int s, int t, double big)
{
    chain.add_pairwise_cost(unsigned(r), unsigned(r + 1), unsigned(s), unsigned(t), big);
}

// The transitions that would pass an orthogonal path running from row p in
// the column before to row d in strip column c without landing on it.
void penalise_crossing(VInferChainSparse& chain, int c, int w, int p, int d, double big)
{
    // Landing on the orthogonal path costs big once per entry, whatever state it comes from. A
    // path has to cross it somewhere, so the cheapest choice is a single contact; touching it
    // again costs another big.
    for (int s = std::max(0, c - 2); s <= std::min(w, c + 2); ++s)
        penalise(chain, d - 1, s, c, big);
    switch (d - p) {
    case 0:
        break;
    // The orthogonal path steps down a row, which leaves a diagonal gap. With p = 4, d = 5 and c =
    // 3, going from state 3 in row 4 to state 2 in row 5 starts above the path and ends below it
    // without touching either cell. The guards on c keep the states inside the strip.
    case 1:
        if (c >= 2)
            penalise(chain, d - 1, c, c - 2, big);
        if (c >= 1) {
            penalise(chain, d - 1, c, c - 1, big);
            if (c + 1 <= w)
                penalise(chain, d - 1, c + 1, c - 1, big);
        }
        break;
    // The mirror image: the gap now opens towards higher states, between rows d and d + 1.
    case -1:
        if (c >= 2)
            penalise(chain, d, c - 2, c, big);
        if (c >= 1) {
            penalise(chain, d, c - 1, c, big);
            if (c + 1 <= w)
                penalise(chain, d, c - 1, c + 1, big);
        }
        break;
    // A jump of two rows leaves a gap two transitions high, so both d - 2 to d - 1 and d - 1 to d
    // need penalties.
    case 2:
        if (c >= 2) {
            penalise(chain, d - 2, c - 2, c, big);
            penalise(chain, d - 2, c, c - 2, big);
            penalise(chain, d - 1, c, c - 2, big);
        }
        if (c >= 1 && c + 1 <= w) {
            penalise(chain, d - 2, c + 1, c - 1, big);
            penalise(chain, d - 1, c + 1, c - 1, big);
            penalise(chain, d - 1, c - 1, c + 1, big);
        }
        if (c >= 1) {
            penalise(chain, d - 2, c, c - 1, big);
            penalise(chain, d - 1, c, c - 1, big);
        }
        break;
    // As for a jump of 2, with the two transitions starting at rows d and d + 1.
    case -2:
        if (c >= 2) {
            penalise(chain, d, c - 2, c, big);
            penalise(chain, d + 1, c - 2, c, big);
            penalise(chain, d + 1, c, c - 2, big);
        }
        if (c >= 1 && c + 1 <= w) {
            penalise(chain, d, c - 1, c + 1, big);
            penalise(chain, d, c + 1, c - 1, big);
            penalise(chain, d + 1, c - 1, c + 1, big);
        }
        if (c >= 1) {
            penalise(chain, d, c - 1, c, big);
            penalise(chain, d + 1, c - 1, c, big);
        }
        break;
    default:
        VPrint("VSegmentLattice::find_path_in_strip - orthogonal path doesn't have the expected form\n");
        break;
    }
}

}  // namespace

// The extremes are kept because they decide which strips a path blocks and in what order the paths
// number the labels.
VLatticePath::VLatticePath(const VArrayInt& positions) : positions(positions)
{
    const int n = positions.inq_no_elements();
    for (int i = 0; i < n; ++i) {
        const int v = positions.inq(i);
        min_position = (i == 0) ? v : std::min(min_position, v);
        max_position = (i == 0) ? v : std::max(max_position, v);
    }
}

VXmlNode VSegmentLattice::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VSegmentLattice"));
    node.add_property("resolution_horizontal", resolution_horizontal);
    node.add_property("resolution_vertical", resolution_vertical);
    node.add_property("overlap", overlap);
    node.add_property("tortuosity", tortuosity);
    return node;
}

bool VSegmentLattice::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("resolution_horizontal", resolution_horizontal);
    node.inq_prop_val("resolution_vertical", resolution_vertical);
    node.inq_prop_val("overlap", overlap);
    node.inq_prop_val("tortuosity", tortuosity);
    return true;
}

void VSegmentLattice::set_resolution(int resolution)
{
    resolution_horizontal = resolution_vertical = at_least_one(resolution);
}

void VSegmentLattice::set_resolution(int horizontal, int vertical)
{
    resolution_horizontal = at_least_one(horizontal);
    resolution_vertical = at_least_one(vertical);
}

void VSegmentLattice::set_overlap(double value)
{
    overlap = clipped_to_unit(
        value, "VSegmentLattice::set_overlap -- overlap should be in the interval [0,1]. Clipping to the interval\n");
}

void VSegmentLattice::set_tortuosity(double value)
{
    tortuosity = clipped_to_unit(
        value,
        "VSegmentLattice::set_tortuosity -- tortuosity should be in the interval [0,1]. Clipping to the interval\n");
}

VSegmentation VSegmentLattice::segment_image(const VArray& image)
{
    return segment_from_edge_map(inq_edge_map(image));
}

// Method 0 gives a Sobel magnitude scaled to 0..1, method 1 the Canny detector's result as it
// comes, and any other value an empty array.
VArray VSegmentLattice::inq_edge_map(const VArray& image) const
{
    if (edge_method == 1)
        return VCannyEdges(30).detect(image);
    if (edge_method != 0)
        return VArray();
    const VArray grey = image.inq_rgb_to_gray();
    const int rows = grey.inq_no_rows(), cols = grey.inq_no_cols();
    VArray e(rows, cols);
    double largest = 0.0;
    // Sobel magnitude of the inner pixels; the border rows and columns stay 0.
    for (int r = 1; r < rows - 1; ++r) {
        for (int c = 1; c < cols - 1; ++c) {
            const double gx = (grey.inq(r - 1, c - 1) + 2.0 * grey.inq(r, c - 1) + grey.inq(r + 1, c - 1)) -
                              (grey.inq(r - 1, c + 1) + 2.0 * grey.inq(r, c + 1) + grey.inq(r + 1, c + 1));
            const double gy = (grey.inq(r - 1, c - 1) + 2.0 * grey.inq(r - 1, c) + grey.inq(r - 1, c + 1)) -
                              (grey.inq(r + 1, c - 1) + 2.0 * grey.inq(r + 1, c) + grey.inq(r + 1, c + 1));
            const double m = std::sqrt(gx * gx + gy * gy);
            e.set(r, c, m);
            largest = std::max(largest, m);
        }
    }
    // A flat image has no largest magnitude to divide by and stays 0 throughout.
    if (largest > 0.0)
        for (int i = 0; i < e.inq_count(); ++i)
            e.set(i, e.inq(i) / largest);
    return e;
}

VSegmentation VSegmentLattice::segment_from_edge_map(const VArray& edges)
{
    const int rows = edges.inq_no_rows(), cols = edges.inq_no_cols();
    // Horizontal bands split the rows, vertical bands the columns.
    if (rows < 2 * resolution_horizontal || cols < 2 * resolution_vertical) {
        VError("VSegmentLattice::segment_from_edge_map -- the image is too small for the number of superpixels "
               "expected");
        return VSegmentation();
    }
    horizontal_paths.clear();
    vertical_paths.clear();
    const VArray cost = inq_cost_map(edges);
    find_paths_from_edge_cost(cost, cost.inq_transpose());
    return label_map_from_paths(rows, cols);
}

// Strong edges are cheap: 1 costs 0, 0.4 costs 0.3 and 0 costs 0.5, while values above 1 are held
// at 0. The half makes up for a transition adding the costs of both its cells.
VArray VSegmentLattice::inq_cost_map(const VArray& edges)
{
    VArray cost(edges.inq_no_rows(), edges.inq_no_cols());
    for (int i = 0; i < cost.inq_count(); ++i)
        cost.set(i, std::max(0.0, (1.0 - edges.inq(i)) * 0.5));
    return cost;
}

VSegmentation VSegmentLattice::segment_image(const VArray& image, const VProjPoint2D& vanishing_point)
{
    const VArray edges = inq_edge_map(image);
    const int rows = edges.inq_no_rows(), cols = edges.inq_no_cols();
    VProjPoint2D v = vanishing_point;
    v.normalise();
    // The plain lattice also refuses an image too small for the lattice.
    if (v.w == 0.0 || (v.y >= 0.0 && v.y <= rows) || rows < 2 * resolution_horizontal ||
        cols < 2 * resolution_vertical)
        return segment_from_edge_map(edges);

    // Rectify along the row farthest from the vanishing point: every point
    // moves along its row to where its line through the vanishing point
    // meets that row, so lines through the point become columns.
    const VProjPoint2D reference(0.0, 1.0, v.y > rows ? 0.0 : 1.0 - rows);
    const VRect frame(edges);
    const std::vector<VPoint2D> grid = VPoint2D::grid_vector(frame, 100, 100);
    std::vector<VPoint2D> moved;
    moved.reserve(grid.size());
    // The two-argument constructor is used for both duals: the inner call gives the line through v
    // and p, the outer one the point where that line meets the reference row.
    for (const VPoint2D& p : grid) {
        const VProjPoint2D meeting(VProjPoint2D(v, VProjPoint2D(p.x, p.y, 1.0)), reference);
        moved.emplace_back(meeting.inq_cartesian().x, p.y);
    }
    VArray cost = inq_cost_map(edges);
    VArray scaled = cost;
    for (int i = 0; i < scaled.inq_count(); ++i)
        scaled.set(i, scaled.inq(i) * 255.0);
    // The warp works on costs times 255; dividing afterwards restores the scale that the strips
    // and the chain use.
    VArray warped = VWarpImage::non_linear_warp(scaled, grid, moved, frame);
    for (int i = 0; i < warped.inq_count(); ++i)
        warped.set(i, warped.inq(i) / 255.0);
    // From here cost is the transposed, unwarped map, in which a horizontal path runs down the
    // rows.
    cost.transpose();

    horizontal_paths.clear();
    vertical_paths.clear();
    // The two directions stay in separate lists here, since the vertical paths must be back in
    // image columns before the horizontal search can use them for its crossing penalties.
    std::vector<VLatticeStrip> upright, across;
    list_strips(column_sums(warped), warped.inq_no_rows(), resolution_vertical, overlap, true, upright);
    list_strips(column_sums(cost), cost.inq_no_rows(), resolution_horizontal, overlap, false, across);
    const auto by_cost = [](const VLatticeStrip& a, const VLatticeStrip& b) { return a.mean_cost > b.mean_cost; };
    std::sort(upright.begin(), upright.end(), by_cost);
    std::sort(across.begin(), across.end(), by_cost);
    for (const VLatticeStrip& strip : upright)
        find_path_in_strip(warped, strip.start, strip.end, vertical_paths, horizontal_paths);

    const double reference_row = std::fabs(reference.w);
    // Undoes the rectification row by row: the line from the path's column on the reference row to
    // the vanishing point is met with row j, written as the line (0, -1, j).
    for (VLatticePath& path : vertical_paths) {
        int previous = -1;
        for (int j = 0; j < warped.inq_no_rows(); ++j) {
            const VProjPoint2D q(path.positions.inq(j), reference_row, 1.0);
            VProjPoint2D x(VProjPoint2D(q, v), VProjPoint2D(0.0, -1.0, double(j)));
            x.normalise();
            int c = VRound(x.x);
            // Rounding and perspective could spread a step beyond the limit, and the crossing
            // penalties only cover steps of up to two. From column 40 the next row is held to
            // 38..42.
            if (previous >= 0)
                c = std::min(previous + max_path_step, std::max(previous - max_path_step, c));
            if (c < 0 || c >= cols) {
                VError("VSegmentLattice::segment_image -- image is too distorted");
                // The plain lattice starts again from the same edge map and clears the
                // half-converted paths first.
                return segment_from_edge_map(edges);
            }
            path.positions.set(j, c);
            previous = c;
        }
    }
    for (const VLatticeStrip& strip : across)
        find_path_in_strip(cost, strip.start, strip.end, horizontal_paths, vertical_paths);
    return label_map_from_paths(warped.inq_no_rows(), warped.inq_no_cols());
}

// Both directions compete in one list, costliest strip first, so paths through weak edges are
// placed before those with clearer edges, which then have to respect them. On a size mismatch the
// present paths stay as they were.
void VSegmentLattice::find_paths_from_edge_cost(const VArray& cost, const VArray& cost_transposed)
{
    if (cost_transposed.inq_no_cols() != cost.inq_no_rows() || cost_transposed.inq_no_rows() != cost.inq_no_cols()) {
        VError("VSegmentLattice::find_paths_from_edge_cost -- dimensions do not agree\n");
        return;
    }
    horizontal_paths.clear();
    vertical_paths.clear();
    std::vector<VLatticeStrip> strips;
    list_strips(column_sums(cost), cost.inq_no_rows(), resolution_vertical, overlap, true, strips);
    list_strips(column_sums(cost_transposed), cost.inq_no_cols(), resolution_horizontal, overlap, false, strips);
    std::sort(strips.begin(), strips.end(),
              [](const VLatticeStrip& a, const VLatticeStrip& b) { return a.mean_cost > b.mean_cost; });
    for (const VLatticeStrip& strip : strips) {
        if (strip.vertical)
            find_path_in_strip(cost, strip.start, strip.end, vertical_paths, horizontal_paths);
        else
            find_path_in_strip(cost_transposed, strip.start, strip.end, horizontal_paths, vertical_paths);
    }
}

// Rows are the nodes of the chain and columns start..end its states, so the cheapest assignment is
// one column per row. For horizontal paths the caller passes the transposed cost and swaps the two
// lists. The result is appended to own_paths, where later strips find it.
void VSegmentLattice::find_path_in_strip(const VArray& cost, int start, int end, std::vector<VLatticePath>& own_paths,
                                         const std::vector<VLatticePath>& orthogonal_paths) const
{
    const int rows = cost.inq_no_rows();
    const int w = end - start;
    const int states = w + 1;
    // The penalties form a ladder. With edge values in 0..1 all transitions of a path together
    // weigh less than one big, and forbidden is big times the number of pixels: for 100 x 100, big
    // is 10^4 and forbidden 10^8.
    const double big = double(rows) * double(cost.inq_no_cols());
    const double forbidden = big * big;

    VInferChainSparse chain(rows, states, max_path_step);
    chain.max_step = max_path_step;

    for (const VLatticePath& path : own_paths) {
        const bool end_inside = (path.min_position >= start && path.min_position <= end) ||
                                (path.max_position >= start && path.max_position <= end);
        if (!end_inside)
            continue;
        for (int r = 0; r < rows; ++r) {
            const int off = path.positions.inq(r) - start;
            if (off < -exclusion_radius || off > w + exclusion_radius)
                continue;
            // The blocked range is cut to the strip: where the path runs 3 columns left of start,
            // off is -3 and states 0 to 2 are blocked.
            for (int s = std::max(0, off - exclusion_radius); s <= std::min(w, off + exclusion_radius); ++s)
                chain.set_unary_cost(unsigned(r), unsigned(s), forbidden);
        }
    }

    for (int r = 0; r + 1 < rows; ++r) {
        for (int s = 0; s <= w; ++s) {
            for (int t = std::max(0, s - max_path_step); t <= std::min(w, s + max_path_step); ++t) {
                // An inner cell is counted in the transitions on both sides of it, the first and
                // last row once. Keeping the column earns a discount of tortuosity, so a larger
                // value gives straighter paths.
                double c = cost.inq(r, start + s) + cost.inq(r + 1, start + t);
                if (s == t)
                    c -= tortuosity;
                chain.set_pairwise_cost(unsigned(r), unsigned(r + 1), unsigned(s), unsigned(t), c);
            }
        }
    }

    // These penalties are added to the transition costs just set, so this loop has to come after
    // them.
    for (const VLatticePath& orthogonal : orthogonal_paths) {
        // An orthogonal path is indexed by this map's columns and gives a row, so its first step
        // into the strip starts at the column before it.
        int p = orthogonal.positions.inq(start - 1);
        for (int c = 0; c <= w; ++c) {
            const int d = orthogonal.positions.inq(start + c);
            penalise_crossing(chain, c, w, p, d, big);
            p = d;
        }
    }

    VArrayInt positions(1, rows);
    if (rows == 1) {
        // No transitions: the cheapest single state, the lowest on ties.
        int best = 0;
        for (int s = 1; s <= w; ++s)
            if (chain.inq_unary_cost(0, s) < chain.inq_unary_cost(0, best))
                best = s;
        positions.set(0, start + best);
    } else {
        const VArrayInt states_found = chain.infer_map_array();
        for (int r = 0; r < rows; ++r)
            positions.set(r, start + states_found.inq(r));
    }
    own_paths.emplace_back(positions);
}

VSegmentation VSegmentLattice::label_map_from_paths(int rows, int cols)
{
    const auto by_min = [](const VLatticePath& a, const VLatticePath& b) { return a.min_position < b.min_position; };
    // Paths were appended in order of strip cost; the labels need them from left to right and top
    // to bottom.
    std::sort(vertical_paths.begin(), vertical_paths.end(), by_min);
    std::sort(horizontal_paths.begin(), horizontal_paths.end(), by_min);
    const int nx = int(vertical_paths.size()) + 1;
    const int ny = int(horizontal_paths.size()) + 1;
    VArrayInt map(rows, cols);
    if (nx > 1) {
        for (int i = 0; i < rows; ++i) {
            int j = 0;
            int c = vertical_paths[0].positions.inq(i);
            for (int k = 0; k < cols; ++k) {
                // A pixel on the path belongs to the segment before it. Paths at columns 10 and 20
                // of a row of 30 give label 0 for 0..10, 1 for 11..20 and 2 for 21..29. After the
                // last path c is cols, which no k reaches.
                if (c < k) {
                    ++j;
                    c = (j == nx - 1) ? cols : vertical_paths[size_t(j)].positions.inq(i);
                }
                map.set(i, k, j);
            }
        }
    }
    if (ny > 1) {
        for (int k = 0; k < cols; ++k) {
            int t = 0, offset = 0;
            int d = horizontal_paths[0].positions.inq(k);
            for (int i = 0; i < rows; ++i) {
                if (d < i) {
                    ++t;
                    // Each band down adds a full row of nx labels, so a pixel gets t * nx + j:
                    // with nx = 4, band 1 and column segment 2 give 6.
                    offset += nx;
                    d = (t == ny - 1) ? rows : horizontal_paths[size_t(t)].positions.inq(k);
                }
                map.set(i, k, map.inq(i, k) + offset);
            }
        }
    }
    return VSegmentation(map, nx * ny);
}

}  // namespace TavikVisionLib
