// VArray reductions along one dimension and over the whole array, medians,
// percentiles, sort orders, distinct values and the statistics report.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace TavikVisionLib {

namespace {

// Reduces arrays along rows, columns or layers, and derives whole-array figures, sort orders,
// distinct values and thinned copies. A call with a dimension number passes may_reduce and then
// goes to the member for that dimension, which for maxima, minima and sums runs one shared loop
// with a different step function. Medians and percentiles work on a sorted copy of the elements,
// with NaN placed last. Refused calls report through VError and return an empty array, NaN, 0 or,
// for decimation, the array as it was, so callers must check the result.
bool more_than_three_dims(const VArray& a)
{
    return !a.inq_is_empty() && (a.inq_size(3) > 1 || a.inq_size(4) > 1);
}

// The reductions below keep the order of every line: each result element
// starts from the line's first element (maxima, minima) or from 0 (sums,
// means) and takes the line's elements in index order.

// Lines down the rows (dimension 0): a whole row at a time, so every pass
// streams a contiguous row.
template <typename Step>
VArray reduce_rows(const VArray& a, Step step, bool start_with_first)
{
    const int rows = a.inq_no_rows(), cols = a.inq_no_cols(), layers = a.inq_no_layers();
    VArray out;
    // The zeros matter for sums and means, which accumulate straight into this row; maxima and
    // minima overwrite them with the first row below.
    out.zeros(1, cols, layers);
    for (int l = 0; l < layers; ++l) {
        // The restrict promise holds because the result is a fresh array that shares no storage
        // with the input, and it lets the compiler vectorise the inner loop.
        double* __restrict o = out.inq_data_ptr() + int64_t(l) * cols;
        // Widening to 64 bits before multiplying keeps the offset from overflowing int on large
        // arrays.
        const double* plane = a.inq_data_ptr() + int64_t(l) * rows * cols;
        int r = 0;
        if (start_with_first && rows > 0) {
            std::memcpy(o, plane, size_t(cols) * sizeof(double));
            r = 1;
        }
        for (; r < rows; ++r) {
            const double* __restrict x = plane + int64_t(r) * cols;
            for (int c = 0; c < cols; ++c)
                o[c] = step(o[c], x[c]);
        }
    }
    return out;
}

// Lines across the columns (dimension 1): four lines at a time, so four
// independent running values keep the processor busy while each line is
// still taken in order.
template <typename Step>
VArray reduce_cols(const VArray& a, Step step, bool start_with_first)
{
    const int cols = a.inq_no_cols();
    // Rows of all layers lie one after another in the buffer, so they can be walked as a single
    // run of lines, and the result index equals the line number.
    const int64_t lines = int64_t(a.inq_no_rows()) * a.inq_no_layers();
    VArray out;
    out.zeros(a.inq_no_rows(), 1, a.inq_no_layers());
    const double* x = a.inq_data_ptr();
    double* o = out.inq_data_ptr();
    // Index of the first column still to be combined: 1 when column 0 seeds the running value,
    // otherwise 0. A line without columns has no seed to read and yields 0.
    const int first = start_with_first && cols > 0 ? 1 : 0;
    int64_t line = 0;
    for (; line + 4 <= lines; line += 4) {
        const double* x0 = x + line * cols;
        const double* x1 = x0 + cols;
        const double* x2 = x1 + cols;
        const double* x3 = x2 + cols;
        double v0 = first ? x0[0] : 0.0, v1 = first ? x1[0] : 0.0;
        double v2 = first ? x2[0] : 0.0, v3 = first ? x3[0] : 0.0;
        for (int c = first; c < cols; ++c) {
            v0 = step(v0, x0[c]);
            v1 = step(v1, x1[c]);
            v2 = step(v2, x2[c]);
            v3 = step(v3, x3[c]);
        }
        o[line] = v0;
        o[line + 1] = v1;
        o[line + 2] = v2;
        o[line + 3] = v3;
    }
    // Takes up to three leftover lines with the same seed and order, so a line's result does not
    // depend on which loop handled it.
    for (; line < lines; ++line) {
        const double* xl = x + line * cols;
        double v = first ? xl[0] : 0.0;
        for (int c = first; c < cols; ++c)
            v = step(v, xl[c]);
        o[line] = v;
    }
    return out;
}

// Lines through the layers (dimension 2): a whole plane at a time.
template <typename Step>
VArray reduce_layers(const VArray& a, Step step, bool start_with_first)
{
    const int rows = a.inq_no_rows(), cols = a.inq_no_cols(), layers = a.inq_no_layers();
    // Number of elements in one layer, and so the distance between the same cell in neighbouring
    // layers.
    const int64_t plane = int64_t(rows) * cols;
    VArray out;
    out.zeros(rows, cols, 1);
    double* __restrict o = out.inq_data_ptr();
    int l = 0;
    if (start_with_first && layers > 0) {
        std::memcpy(o, a.inq_data_ptr(), size_t(plane) * sizeof(double));
        l = 1;
    }
    for (; l < layers; ++l) {
        const double* __restrict x = a.inq_data_ptr() + l * plane;
        for (int64_t i = 0; i < plane; ++i)
            o[i] = step(o[i], x[i]);
    }
    return out;
}

template <typename Step>
VArray reduce(const VArray& a, int dim, Step step, bool start_with_first)
{
    // Anything other than 0 or 1 lands on the layers, so the range of dim has to be checked before
    // this point, as may_reduce does for the public calls.
    switch (dim) {
    case 0: return reduce_rows(a, step, start_with_first);
    case 1: return reduce_cols(a, step, start_with_first);
    default: return reduce_layers(a, step, start_with_first);
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__clang__)
// GCC builds the function twice, for AVX2 and for the baseline processor, and the loader picks one
// at run time. This needs ELF indirect functions, hence the platform test; elsewhere the macro is
// empty and a single version is built.
#define V_LINE_MEAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define V_LINE_MEAN_CLONES
#endif

// Four doubles in 32 bytes, a GCC and Clang vector extension. Without AVX2 the compiler splits the
// operations into narrower ones with the same results.
typedef double Lanes4 __attribute__((vector_size(32)));

// The means of eight lines `stride` apart, each term divided by n and added
// in order from 0. A vector's four lanes hold four lines, so the wider clone
// divides four terms per instruction while every lane keeps its own line's
// order of rounding (the divisions dominate a scalar loop).
V_LINE_MEAN_CLONES
void mean_of_eight_lines(const double* x, int64_t stride, int cols, double n, double* o)
{
    const Lanes4 nn = {n, n, n, n};
    Lanes4 a = {0.0, 0.0, 0.0, 0.0}, b = a;
    // Each pointer starts one stride after the previous, so p0 to p7 stand at the starts of eight
    // consecutive lines.
    const double *p0 = x, *p1 = p0 + stride, *p2 = p1 + stride, *p3 = p2 + stride;
    const double *p4 = p3 + stride, *p5 = p4 + stride, *p6 = p5 + stride, *p7 = p6 + stride;
    for (int c = 0; c < cols; ++c) {
        const Lanes4 u = {p0[c], p1[c], p2[c], p3[c]};
        const Lanes4 w = {p4[c], p5[c], p6[c], p7[c]};
        a += u / nn;
        b += w / nn;
    }
    // Lane k of the first vector is line k and lane k of the second is line k + 4, so the order of
    // the output matches the order of the lines.
    for (int k = 0; k < 4; ++k) {
        o[k] = a[k];
        o[k + 4] = b[k];
    }
}

// Means across the columns (dimension 1), line by line as reduce_cols takes
// them, eight lines per kernel call.
VArray mean_across_cols(const VArray& a, double n)
{
    const int cols = a.inq_no_cols();
    const int64_t lines = int64_t(a.inq_no_rows()) * a.inq_no_layers();
    VArray out;
    out.zeros(a.inq_no_rows(), 1, a.inq_no_layers());
    const double* x = a.inq_data_ptr();
    double* o = out.inq_data_ptr();
    int64_t line = 0;
    // The stride equals the line length because the lines are contiguous. With 19 lines the kernel
    // runs twice and the last 3 go through the scalar loop.
    for (; line + 8 <= lines; line += 8)
        mean_of_eight_lines(x + line * cols, cols, cols, n, o + line);
    // Divides each term before adding, as the kernel does; summing first and dividing once could
    // round differently and make the tail lines disagree with the others.
    for (; line < lines; ++line) {
        const double* xl = x + line * cols;
        double v = 0.0;
        for (int c = 0; c < cols; ++c)
            v += xl[c] / n;
        o[line] = v;
    }
    return out;
}

// A comparison with NaN is false, so the running value stays. The line {1, NaN, 3} gives 3,
// whereas {NaN, 1, 3} keeps its NaN from the start.
inline double take_larger(double v, double x) { return x > v ? x : v; }
// Treats NaN as take_larger does: one met later is passed over, one in first place remains.
inline double take_smaller(double v, double x) { return x < v ? x : v; }

// Ascending order with NaN last, a strict weak order for std::sort (a plain
// "<" is none once a NaN is present).
inline bool ascending(double a, double b)
{
    // Two NaNs compare false both ways and so count as equivalent, which the strict weak order
    // requires.
    return !std::isnan(a) && (std::isnan(b) || a < b);
}

// The elements sorted ascending; reported as the column sort does when empty.
std::vector<double> sorted_values(const double* data, int count)
{
    // Sorting works on a copy, so the const members that call this leave the array's own order
    // alone.
    std::vector<double> v(data, data + count);
    if (v.empty())
        VError("VArray::sort_col - array is empty\n");
    std::sort(v.begin(), v.end(), ascending);
    return v;
}

}  // namespace

// Defines one member per use, with its name also pasted into the message. The STEP lambdas survive
// as one macro argument because their commas stand inside parentheses; a comma in a capture list
// would split them.
#define V_DIM_REDUCTION(NAME, DIM, STEP, FIRST)                                                                     \
    VArray VArray::NAME() const                                                                                     \
    {                                                                                                               \
        if (more_than_three_dims(*this)) {                                                                          \
            VError("VArray::" #NAME " - not implemented for more than three dimensions\n");                         \
            return VArray();                                                                                        \
        }                                                                                                           \
        return reduce(*this, DIM, STEP, FIRST);                                                                     \
    }

// Maxima and minima must start from the first element: starting from 0, the maximum of {-3, -1}
// would come out as 0. Sums start from 0 and pass false.
V_DIM_REDUCTION(max0, 0, take_larger, true)
V_DIM_REDUCTION(max1, 1, take_larger, true)
V_DIM_REDUCTION(max2, 2, take_larger, true)
V_DIM_REDUCTION(min0, 0, take_smaller, true)
V_DIM_REDUCTION(min1, 1, take_smaller, true)
V_DIM_REDUCTION(min2, 2, take_smaller, true)
V_DIM_REDUCTION(sum0, 0, [](double s, double x) { return s + x; }, false)
V_DIM_REDUCTION(sum1, 1, [](double s, double x) { return s + x; }, false)
V_DIM_REDUCTION(sum2, 2, [](double s, double x) { return s + x; }, false)

#undef V_DIM_REDUCTION

// Each term is divided by the line length before it is added.
VArray VArray::mean0() const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::mean0 - not implemented for more than three dimensions\n");
        return VArray();
    }
    // Slot 1 is the row count, which is the length of a line down the rows.
    const double n = sizes[1];
    return reduce(*this, 0, [n](double s, double x) { return s + x / n; }, false);
}

VArray VArray::mean1() const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::mean1 - not implemented for more than three dimensions\n");
        return VArray();
    }
    // Goes to the eight-line kernel instead of reduce; slot 0 is the length of a line across the
    // columns.
    return mean_across_cols(*this, sizes[0]);
}

VArray VArray::mean2() const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::mean2 - not implemented for more than three dimensions\n");
        return VArray();
    }
    const double n = sizes[2];
    return reduce(*this, 2, [n](double s, double x) { return s + x / n; }, false);
}

namespace {

// The shared checks of the dimension reductions; false after a report.
bool may_reduce(const VArray& a, int dim, const char* name)
{
    // Tested before the dimension, so an empty array with a bad dimension is reported as empty.
    if (a.inq_data_ptr() == nullptr) {
        // The one text of the family without a line end is max's.
        if (std::strcmp(name, "max") == 0)
            VError("VArray::max - array is empty");
        else
            VError("VArray::%s - array is empty\n", name);
        return false;
    }
    if (dim < 0 || dim > 2) {
        // A variance call is reported under the name std here, though the message for an empty
        // array above says var.
        VError("VArray::%s - %s not implemented for dimensions greater than three\n", name,
               std::strcmp(name, "var") == 0 ? "std" : name);
        return false;
    }
    return true;
}

}  // namespace

VArray VArray::max(int dim) const
{
    if (!may_reduce(*this, dim, "max"))
        return VArray();
    // The range check has already left just 0, 1 and 2, so the last branch means 2. The
    // per-dimension member still refuses a fourth or fifth dimension by itself.
    return dim == 0 ? max0() : dim == 1 ? max1() : max2();
}

VArray VArray::min(int dim) const
{
    if (!may_reduce(*this, dim, "min"))
        return VArray();
    return dim == 0 ? min0() : dim == 1 ? min1() : min2();
}

VArray VArray::mean(int dim) const
{
    if (!may_reduce(*this, dim, "mean"))
        return VArray();
    return dim == 0 ? mean0() : dim == 1 ? mean1() : mean2();
}

VArray VArray::sum(int dim) const
{
    if (!may_reduce(*this, dim, "sum"))
        return VArray();
    return dim == 0 ? sum0() : dim == 1 ? sum1() : sum2();
}

// Takes means already computed by the caller, one per line along dim, which spares a second pass
// when the caller needs both figures.
VArray VArray::var(int dim, VArray mean) const
{
    if (!may_reduce(*this, dim, "var"))
        return VArray();
    return dim == 0 ? var0(mean) : dim == 1 ? var1(mean) : var2(mean);
}

VArray VArray::var(int dim) const
{
    // Checking here first makes a bad call report itself as a variance and stops before mean would
    // report the same problem under its own name.
    if (!may_reduce(*this, dim, "var"))
        return VArray();
    return var(dim, mean(dim));
}

VArray VArray::inq_std(int dim, VArray mean) const
{
    VArray v = var(dim, std::move(mean));
    double* p = v.data;
    // The roots replace the variances in the local result. After a refused variance the result is
    // empty and the loop does nothing.
    for (int i = 0; i < v.count; ++i)
        p[i] = std::sqrt(p[i]);
    return v;
}

VArray VArray::inq_std(int dim) const
{
    VArray v = var(dim);
    double* p = v.data;
    for (int i = 0; i < v.count; ++i)
        p[i] = std::sqrt(p[i]);
    return v;
}

// The array takes on the reduced shape, and a refused reduction leaves it empty, since the empty
// result is assigned as well.
void VArray::max_in_place(int dim)
{
    *this = max(dim);
}

void VArray::min_in_place(int dim)
{
    *this = min(dim);
}

void VArray::mean_in_place(int dim)
{
    *this = mean(dim);
}

double VArray::inq_max_val() const
{
    if (count == 0) {
        VError("VArray::inq_max_val -- array is empty\n");
        // The 0 returned for an empty array looks like a genuine maximum, so callers that may hold
        // no elements should test for that first.
        return 0.0;
    }
    double v = data[0];
    for (int i = 1; i < count; ++i)
        v = take_larger(v, data[i]);
    return v;
}

double VArray::inq_min_val() const
{
    if (count == 0) {
        VError("VArray::inq_min_val -- array is empty\n");
        return 0.0;
    }
    double v = data[0];
    for (int i = 1; i < count; ++i)
        v = take_smaller(v, data[i]);
    return v;
}

double VArray::inq_sum_all() const
{
    double s = 0.0;
    for (int i = 0; i < count; ++i)
        s += data[i];
    return s;
}

double VArray::inq_mean_all() const
{
    // The sum of an empty array is 0, and 0.0 / 0 makes the mean NaN without a report.
    return inq_sum_all() / count;
}

double VArray::inq_var_all() const
{
    if (count == 0) {
        VError("VArray::var - array is empty\n");
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Works on a copy, as the reshape would otherwise change this array. As one column, all
    // elements form a single line for var(0), which leaves one value to read.
    VArray column(*this);
    column.reshape_to_column();
    return column.var(0).inq(0);
}

double VArray::inq_std_all() const
{
    return std::sqrt(inq_var_all());
}

double VArray::inq_median() const
{
    const std::vector<double> v = sorted_values(data, count);
    if (v.empty())
        return std::numeric_limits<double>::quiet_NaN();
    const size_t n = v.size();
    if (n % 2 == 1)
        return v[n / 2];
    // An even count averages the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives
    // 2.5. NaNs sit at the end but still count towards n.
    return (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double VArray::inq_median_upper() const
{
    const std::vector<double> v = sorted_values(data, count);
    if (v.empty())
        return std::numeric_limits<double>::quiet_NaN();
    // Picks an actual element rather than an average: {4, 1, 3, 2} gives 3, the upper of the two
    // middle values.
    return v[v.size() / 2];
}

double VArray::inq_norm_squared() const
{
    if (!inq_is_vector()) {
        VError("VArray::inq_norm_squared -- the norm is only defined for vectors\n");
        return 0.0;
    }
    double s = 0.0;
    for (int i = 0; i < count; ++i)
        s += data[i] * data[i];
    return s;
}

VArray VArray::inq_percentiles(double decimation) const
{
    // The test keeps a factor of 1 or less away from inq_decimate, which would report it; such a
    // factor means all elements are used. A factor too large for the array leaves nothing to sort
    // and ends in an empty result.
    const VArray chosen = decimation > 1.0 ? inq_decimate(decimation) : *this;
    const std::vector<double> v = sorted_values(chosen.data, chosen.count);
    if (v.empty())
        return VArray();
    const int n = int(v.size());
    VArray p(1, 101);
    for (int k = 0; k <= 100; ++k)
        p.data[k] = v[size_t(double(k) * (n - 1) / 100.0)];
    return p;
}

VString VArray::inq_statistics(const VString& title) const
{
    VString report("=====================================\n");
    if (!title.inq_is_empty())
        report += title + VString("\n");
    report += VString("No data = %d\n", count);
    report += VString("Mean = %f, Std = %f\n", inq_sum_all() / count, std::sqrt(inq_var_all()));
    report += VString("Min = %f, Max = %f\n", inq_min_val(), inq_max_val());
    const VArray p = inq_percentiles(1.0);
    // Guards the lookup, because an empty array has no percentiles to index. Its report then shows
    // NaN for them and for the mean and deviation, but 0 for the minimum and maximum.
    const auto at = [&p](int k) { return p.inq_is_empty() ? std::numeric_limits<double>::quiet_NaN() : p.inq(k); };
    report += VString("Percentile 01 = %f\n", at(1));
    report += VString("Percentile 05 = %f\n", at(5));
    report += VString("Percentile 50 = %f\n", at(50));
    report += VString("Percentile 95 = %f\n", at(95));
    report += VString("Percentile 99 = %f\n\n", at(99));
    return report;
}

VArray VArray::inq_sort_index() const
{
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions by the values they point at: {30, 10, 20} gives 1, 2, 0. NaNs come last, and
    // std::sort promises no particular order among equal values. inq_svd reads this order from the
    // end to get the largest value first.
    std::sort(order.begin(), order.end(), [this](int a, int b) { return ascending(data[a], data[b]); });
    VArray index;
    index.create_array(count, 1, 1);
    for (int i = 0; i < count; ++i)
        index.data[i] = order[size_t(i)];
    return index;
}

VArray VArray::inq_unique() const
{
    if (count == 0)
        return VArray();
    std::vector<double> v(data, data + count);
    std::sort(v.begin(), v.end(), ascending);
    std::vector<double> kept;
    kept.push_back(v.front());
    // Equal values are neighbours after the sort, so comparing with the previous one is enough.
    // NaN differs from itself, so each NaN is kept separately.
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] != v[i - 1])
            kept.push_back(v[i]);
    return VArray(kept.data(), 1, int(kept.size()));
}

VArray VArray::inq_unique_labels() const
{
    // Rejecting NaN matters for the search below: a NaN key could not be ordered or matched in the
    // sorted list.
    for (int i = 0; i < count; ++i)
        if (data[i] < 0.0 || std::isnan(data[i])) {
            VError("VArray::inq_unique_labels -- labels must be non-negative numbers\n");
            return VArray();
        }
    // Each distinct value, truncated, maps to its position among the
    // distinct values; where several truncate alike the last one holds. A
    // sorted list of those pairs serves any label, however large.
    const VArray unique = inq_unique();
    // For {7, 2.2, 2.9, 7} the distinct values are 2.2, 2.9 and 7, so the list becomes (2, 1), (7,
    // 2) and the labels 2, 1, 1, 2. Label 0 goes unused there because 2.2 and 2.9 truncate alike.
    std::vector<std::pair<double, int>> lookup;
    for (int k = 0; k < unique.count; ++k) {
        const double key = std::trunc(unique.data[k]);
        // The distinct values ascend and truncation keeps that order, so an equal key can only be
        // the last entry, and the list stays sorted for the binary search.
        if (!lookup.empty() && lookup.back().first == key)
            lookup.back().second = k;
        else
            lookup.emplace_back(key, k);
    }
    // Copying this array gives the result the same shape; every element is then overwritten.
    VArray labels(*this);
    for (int i = 0; i < count; ++i) {
        const double key = std::trunc(data[i]);
        // The search always finds its key, since the list was built from these same elements; that
        // is why the iterator is used without a test against the end.
        auto it = std::lower_bound(lookup.begin(), lookup.end(), key,
                                   [](const std::pair<double, int>& e, double k) { return e.first < k; });
        labels.data[i] = it->second;
    }
    return labels;
}

VArray VArray::inq_decimate(double factor) const
{
    if (factor <= 1.0) {
        VError("VArray::inq_decimate -- decimation factor should be greater than 1\n");
        return *this;
    }
    // Only rows and columns are thinned; layers keep their number. Truncation also keeps the last
    // source index in range, as (cols - 1) * factor stays below sizes[0].
    const int rows = int(sizes[1] / factor), cols = int(sizes[0] / factor), layers = sizes[2];
    if (rows == 0 || cols == 0)
        return VArray();
    VArray out;
    out.create_array(rows, cols, layers);
    // The source columns are the same for every row, so they are worked out once. With 10 columns
    // and factor 2.5 the 4 kept columns are 0, 2, 5 and 7.
    std::vector<int> source_col(static_cast<size_t>(cols));
    for (int k = 0; k < cols; ++k)
        source_col[size_t(k)] = int(k * factor);
    for (int l = 0; l < layers; ++l)
        for (int j = 0; j < rows; ++j) {
            // Counts whole rows first, those of the earlier layers plus the chosen one, then
            // multiplies by the source width to reach the start of that row.
            const double* src = data + (int(j * factor) + int64_t(l) * sizes[1]) * sizes[0];
            double* dst = out.data + (j + int64_t(l) * rows) * cols;
            for (int k = 0; k < cols; ++k)
                dst[k] = src[source_col[size_t(k)]];
        }
    return out;
}

void VArray::decimate(double factor)
{
    // Tested here as well, so that the message carries this member's name and the array stays
    // untouched.
    if (factor <= 1.0) {
        VError("VArray::decimate -- decimation factor should be greater than 1\n");
        return;
    }
    *this = inq_decimate(factor);
}

VArray VArray::inq_subtract_from_columns(const VArray& v) const
{
    if (count != 0 && inq_no_dims() > 2) {
        VError("VArray::inq_subtract_from_columns - matrix must be two dimensional\n");
        return VArray();
    }
    // Requires one value per row in a single column. Row r loses v[r] in all its columns: {5, 7}
    // with 2 becomes {3, 5}.
    if (v.sizes[1] != sizes[1] || v.sizes[0] != 1) {
        VError("VArray::inq_subtract_from_columns - matrix dimensions must be compatible\n");
        return VArray();
    }
    VArray r(*this);
    for (int row = 0; row < sizes[1]; ++row) {
        double* x = r.data + int64_t(row) * sizes[0];
        const double m = v.data[row];
        for (int c = 0; c < sizes[0]; ++c)
            x[c] -= m;
    }
    return r;
}

}  // namespace TavikVisionLib
