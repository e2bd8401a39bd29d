#include "vision/segmentation/paths/VBinarySegmentRW.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/sparse/VSparseMatrix.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Marks every unseeded pixel that is joined to a seed through unseeded
// 4-neighbours; returns whether any unseeded pixel is left unmarked.
bool mark_reached(const std::vector<int>& labels, int w, int h, std::vector<char>& reached)
{
    const int n = w * h;
    reached.assign(size_t(n), 0);
    std::vector<int> stack;
    for (int i = 0; i < n; ++i)
        if (labels[size_t(i)] >= 0)
            stack.push_back(i);
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int r = p / w, c = p % w;
        const int neighbours[4] = {c > 0 ? p - 1 : -1, c + 1 < w ? p + 1 : -1, r > 0 ? p - w : -1,
                                   r + 1 < h ? p + w : -1};
        for (int q : neighbours)
            if (q >= 0 && labels[size_t(q)] < 0 && !reached[size_t(q)]) {
                reached[size_t(q)] = 1;
                stack.push_back(q);
            }
    }
    for (int i = 0; i < n; ++i)
        if (labels[size_t(i)] < 0 && !reached[size_t(i)])
            return true;
    return false;
}

}  // namespace

void VBinarySegmentRW::set_seed(int row, int col, int label)
{
    if (label != 0 && label != 1) {
        VError("VBinarySegmentRW::set_seed - Label should be 0 or 1. Seed not used\n");
        return;
    }
    seeds.emplace_back(row, col, label == 1);
}

double VBinarySegmentRW::inq_link_weight(double d) const
{
    return std::max(std::exp(-d / beta), 0.01);
}

void VBinarySegmentRW::build_system(const VArray& image, const VSeedBox& box, std::vector<int>& labels,
                                    std::vector<int>& unknown_of, VSparseMatrix& matrix, VArray& rhs) const
{
    const int w = box.width, h = box.height, n = box.inq_count();
    labels.assign(size_t(n), -1);
    for (const VGeodesicSeed& seed : seeds) {
        if (!box.contains(seed)) {
            VError("VBinarySegmentRW::segment -- seeds are outside the box\n");
            continue;
        }
        labels[size_t(box.index_of(seed))] = seed.label ? 1 : 0;
    }
    std::vector<char> reached;
    if (mark_reached(labels, w, h, reached))
        VError("VBinarySegmentRW::segment -- no seed reaches part of the box; it gets 0\n");
    unknown_of.assign(size_t(n), -1);
    int no_unknowns = 0;
    for (int i = 0; i < n; ++i)
        if (reached[size_t(i)])
            unknown_of[size_t(i)] = no_unknowns++;

    // L_UU x_U = -L_UM x_M: off-diagonal entries between unknowns, the
    // diagonal summed over every link, seeded neighbours on the right side.
    matrix = VSparseMatrix(no_unknowns, no_unknowns);
    rhs = VArray(no_unknowns, 1);
    std::vector<double> diagonal(size_t(no_unknowns), 0.0);
    double* b = rhs.inq_data_ptr();
    auto join = [&](int p, int q, double weight) {
        const int up = unknown_of[size_t(p)], uq = unknown_of[size_t(q)];
        if (up >= 0)
            diagonal[size_t(up)] += weight;
        if (uq >= 0)
            diagonal[size_t(uq)] += weight;
        if (up >= 0 && uq >= 0) {
            matrix.set(up, uq, -weight);
            matrix.set(uq, up, -weight);
        } else if (up >= 0 && labels[size_t(q)] == 1) {
            b[up] += weight;
        } else if (uq >= 0 && labels[size_t(p)] == 1) {
            b[uq] += weight;
        }
    };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int p = r * w + c;
            if (c + 1 < w)
                join(p, p + 1, inq_link_weight(box.colour_difference(image, r, c, r, c + 1)));
            if (r + 1 < h)
                join(p, p + w, inq_link_weight(box.colour_difference(image, r, c, r + 1, c)));
        }
    for (int u = 0; u < no_unknowns; ++u)
        matrix.set(u, u, diagonal[size_t(u)]);
}

VArray VBinarySegmentRW::segment(const VArray& image, const VRect& rect) const
{
    if (seeds.empty())
        VError("VBinarySegmentRW::segment -- No seeds given\n");
    const VSeedBox box(image, rect);
    std::vector<int> labels, unknown_of;
    VSparseMatrix matrix;
    VArray rhs;
    build_system(image, box, labels, unknown_of, matrix, rhs);
    VArray x;
    if (matrix.inq_no_rows() > 0)
        x = matrix.solve_equations(rhs);

    VArray result(box.height, box.width);
    double* out = result.inq_data_ptr();
    for (int i = 0; i < box.inq_count(); ++i) {
        const int u = unknown_of[size_t(i)];
        if (labels[size_t(i)] >= 0)
            out[i] = labels[size_t(i)];
        else if (u >= 0 && !x.inq_is_empty())
            out[i] = x.inq(u);
        else
            out[i] = 0.0;
    }
    return result;
}

}  // namespace TavikVisionLib
