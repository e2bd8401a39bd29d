// VArray searches: extreme elements and their sub-element refinement, the
// columns nearest to a vector, and exact matches.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"

#include <vector>

namespace TavikVisionLib {

namespace {

// Index of the first extreme element; better(a, b) is strict, so ties and
// NaN never displace the running best.
template <typename Better>
int extreme_index(const double* x, int n, Better better)
{
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (better(x[i], x[best]))
            best = i;
    return best;
}

// The vertex of the parabola through (i - 1, d), (i, b), (i + 1, c), with
// flat neighbours giving the half-way points. The vertex is computed from
// offsets around i, so that long vectors keep their precision.
double refine_peak(const VArray& a, int i)
{
    const int n = a.inq_count();
    if (i == 0)
        return 0.0;
    if (i == n - 1)
        return double(n - 1);
    const double d = a.inq(i - 1);
    const double b = a.inq(i);
    const double c = a.inq(i + 1);
    if (d != b && b != c)
        return double(i) + (d - c) / (2.0 * (d - 2.0 * b + c));
    if (d != b)
        return i + 0.5;
    if (b != c)
        return i - 0.5;
    return double(i);
}

// Adds the squared differences of one row to the running sums of its
// columns. Each sum still takes its rows in order, one rounding per step and
// no fused multiply-add, so the wider clone gives the same sums.
__attribute__((target_clones("avx2", "default")))
void add_squared_differences(const double* __restrict row, double qr, double* __restrict sums, int cols)
{
    for (int c = 0; c < cols; ++c) {
        const double e = row[c] - qr;
        sums[c] += e * e;
    }
}

// The indices of the n columns nearest to v, in slot order; false when the
// arguments are refused (already reported).
bool closest_slots(const VArray& a, const VArray& v, int n, std::vector<int>& chosen)
{
    const int rows = a.inq_no_rows();
    const int cols = a.inq_no_cols();
    const bool matrix = a.inq_no_layers() == 1 && a.inq_size(3) <= 1 && a.inq_size(4) <= 1;
    if (!matrix || v.inq_no_dims() > 2 || v.inq_no_layers() > 1 || v.inq_no_cols() != 1
        || v.inq_no_rows() != rows || v.inq_count() != rows) {
        VError("VArray::inq_closest_columns -- vector and matrix sizes are incompatible\n");
        return false;
    }
    chosen.clear();
    if (n >= cols) {
        if (n > cols)
            VError("VArray::inq_closest_columns -- more columns required than are present\n");
        for (int c = 0; c < cols; ++c)
            chosen.push_back(c);
        return true;
    }
    if (n <= 0)
        return true;
    // Every column's squared distance, accumulated row by row in one pass
    // over the rows as they lie in memory. Each column still sums its rows in
    // order, and since the partial sums never decrease, a column whose partial
    // sum would pass the worst slot is exactly one whose full sum does: the
    // slots come out as an abandoning column-by-column scan would give them,
    // without its strided reads.
    const double* x = a.inq_data_ptr();
    const double* q = v.inq_data_ptr();
    std::vector<double> full(size_t(cols), 0.0);
    double* __restrict sums = full.data();
    for (int r = 0; r < rows; ++r)
        add_squared_differences(x + int64_t(r) * cols, q[r], sums, cols);
    std::vector<double> dist(full.begin(), full.begin() + n);
    for (int s = 0; s < n; ++s)
        chosen.push_back(s);
    auto largest = [&dist]() {
        double w = dist[0];
        for (double t : dist)
            if (t > w)
                w = t;
        return w;
    };
    double worst = largest();
    for (int g = n; g < cols; ++g) {
        const double sum = sums[g];
        if (sum > worst)
            continue;
        for (int s = 0; s < n; ++s)
            if (dist[size_t(s)] == worst) {
                dist[size_t(s)] = sum;
                chosen[size_t(s)] = g;
                break;
            }
        worst = largest();
    }
    return true;
}

}  // namespace

VArray VArray::inq_arg_max(int dim) const
{
    if (data == nullptr) {
        VError("VArray::inq_arg_max - array is empty");
        return VArray();
    }
    if (dim != 0 && dim != 1) {
        VError("VArray::inq_arg_max --  not implemented for dimensions greater than two\n");
        return VArray();
    }
    if (inq_no_dims() > 2) {
        VError("VArray::inq_arg_max -- not implemented for a VArray with more than two dimensions\n");
        return VArray();
    }
    const int rows = sizes[1];
    const int cols = sizes[0];
    VArray result;
    if (dim == 0) {
        result.zeros(1, cols);
        for (int c = 0; c < cols; ++c) {
            int best = 0;
            for (int r = 1; r < rows; ++r)
                if (data[int64_t(r) * cols + c] > data[int64_t(best) * cols + c])
                    best = r;
            result.data[c] = best;
        }
    } else {
        result.zeros(rows, 1);
        for (int r = 0; r < rows; ++r)
            result.data[r] = extreme_index(data + int64_t(r) * cols, cols, [](double a, double b) { return a > b; });
    }
    return result;
}

int VArray::inq_arg_max_index() const
{
    if (data == nullptr || count == 0) {
        VError("VArray::inq_arg_max_index -- array is empty\n");
        return 0;
    }
    return extreme_index(data, count, [](double a, double b) { return a > b; });
}

int VArray::inq_arg_min_index() const
{
    if (data == nullptr || count == 0) {
        VError("VArray::inq_arg_min_index -- array is empty\n");
        return 0;
    }
    return extreme_index(data, count, [](double a, double b) { return a < b; });
}

double VArray::inq_arg_max_index_sub_pixel() const
{
    if (!inq_is_vector()) {
        VError("VArray::inq_arg_max_index_sub_pixel -- only suitable for use on a vector\n");
        return -1.0;
    }
    return refine_peak(*this, inq_arg_max_index());
}

double VArray::inq_arg_min_index_sub_pixel() const
{
    if (!inq_is_vector()) {
        VError("VArray::inq_arg_min_index_sub_pixel -- only suitable for use on a vector\n");
        return -1.0;
    }
    return refine_peak(*this, inq_arg_min_index());
}

VArray VArray::inq_closest_column_indices(const VArray& v, int n) const
{
    std::vector<int> chosen;
    if (!closest_slots(*this, v, n, chosen) || chosen.empty())
        return VArray();
    VArray result(1, int(chosen.size()));
    for (size_t s = 0; s < chosen.size(); ++s)
        result.data[s] = chosen[s];
    return result;
}

VArray VArray::inq_closest_columns(const VArray& v, int n) const
{
    std::vector<int> chosen;
    if (!closest_slots(*this, v, n, chosen) || chosen.empty())
        return VArray();
    const int rows = sizes[1];
    const int cols = sizes[0];
    const int m = int(chosen.size());
    VArray result(rows, m);
    for (int r = 0; r < rows; ++r)
        for (int s = 0; s < m; ++s)
            result.data[int64_t(r) * m + s] = data[int64_t(r) * cols + chosen[size_t(s)]];
    return result;
}

int VArray::find(double x) const
{
    for (int i = 0; i < count; ++i)
        if (data[i] == x)
            return i;
    return -1;
}

}  // namespace TavikVisionLib
