// VMeanShift: mean-shift mode finding with a directional and a weighted
// kernel.
#include "vision/descriptors/modes/VMeanShift.h"

#include "vision/core/numerics/VParallel.h"

#include "vision/core/numerics/VRandom.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace TavikVisionLib {

namespace {

// Both thresholds are compared with squared distances, so same_mode means 1e-3 apart, and settled
// ends the iterations once a step moves the point by 1e-4 or less.
constexpr double same_mode = 1e-6;
constexpr double settled = 1e-8;
// The full width of the push: each coordinate moves by at most 0.005 either way.
constexpr double push = 0.01;
constexpr double cosine_cut = 0.5;
constexpr double exponent_cut = 100.0;
// Below this many points a pass over them is too short to share out.
constexpr int parallel_points = 4096;

double squared_distance(const std::vector<double>& a, const std::vector<double>& b)
{
    double e = 0.0;
    for (size_t d = 0; d < a.size(); ++d)
        e += (a[d] - b[d]) * (a[d] - b[d]);
    return e;
}

// A zero vector stays zero, which avoids a division by zero that would spread NaN through later
// steps.
void to_unit_length(std::vector<double>& x)
{
    double n = 0.0;
    for (double v : x)
        n += v * v;
    n = std::sqrt(n);
    if (n > 0.0)
        for (double& v : x)
            v /= n;
}

std::vector<double> column(const VArray& a, int c)
{
    const int rows = a.inq_no_rows();
    std::vector<double> x(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r)
        x[size_t(r)] = a.inq(r, c);
    return x;
}

VArray as_column(const std::vector<double>& x)
{
    VArray a(int(x.size()), 1);
    for (size_t d = 0; d < x.size(); ++d)
        a.set(int(d), x[d]);
    return a;
}

}  // namespace

VMeanShift::VMeanShift(double bandwidth) : bandwidth(bandwidth) {}

// The empty weights array is accepted because find_modes checks the weight count only for the
// weighted kernel.
std::vector<VMeanShiftMode> VMeanShift::find_modes_directional(const VArray& points) const
{
    return find_modes(points, VArray(), true);
}

std::vector<VMeanShiftMode> VMeanShift::find_modes_weighted(const VArray& points, const VArray& weights) const
{
    return find_modes(points, weights, false);
}

VArray VMeanShift::converge_directional(const VArray& start, const VArray& points) const
{
    return converge(start, points, nullptr, true);
}

// Weights that do not match the columns give the start back unmoved, whereas find_modes answers
// the same mismatch with an empty list.
VArray VMeanShift::converge_weighted(const VArray& start, const VArray& points, const VArray& weights) const
{
    if (weights.inq_count() != points.inq_no_cols())
        return start;
    return converge(start, points, weights.inq_data_ptr(), false);
}

double VMeanShift::draw_uniform() const
{
    return random_source != nullptr ? random_source->next_uniform() : VRand();
}

// Each iteration weighs every column of points by its closeness to x, then moves x to the weighted
// mean. The start needs as many rows as points, and weights is read only by the weighted kernel,
// so it may be null for the directional one.
VArray VMeanShift::converge(const VArray& start, const VArray& points, const double* weights, bool directional) const
{
    const int dims = points.inq_no_rows(), n = points.inq_no_cols();
    const double* p = points.inq_data_ptr();
    std::vector<double> x = column(start, 0), next(static_cast<size_t>(dims));
    std::vector<double> w(static_cast<size_t>(n));
    const double kappa = 1.0 / bandwidth;
    for (int it = 0; it < max_iterations; ++it) {
        // Taken afresh in each iteration, because the swap below exchanges the buffers of x and
        // next.
        const double* xs = x.data();
        const int threads = VParallelThreads(n, parallel_points);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            if (directional) {
                // Row d of points starts at d * n, so column j is read with a stride of n. For
                // unit vectors s is the cosine: with bandwidth 0.1, a cosine of 0.9 weighs
                // exp(-1), about 0.37.
                for (int d = 0; d < dims; ++d)
                    s += xs[d] * p[size_t(d) * size_t(n) + size_t(j)];
                w[size_t(j)] = s > cosine_cut ? std::exp(-(1.0 - s) * kappa) : 0.0;
            } else {
                for (int d = 0; d < dims; ++d) {
                    const double e = p[size_t(d) * size_t(n) + size_t(j)] - xs[d];
                    s += e * e;
                }
                const double u = s / bandwidth;
                w[size_t(j)] = u < exponent_cut ? weights[j] * std::exp(-u) : 0.0;
            }
        }
        // Summed serially in column order, so that the rounding does not depend on the thread
        // count. A NaN total also fails the test below and ends the iterations.
        const double total = std::accumulate(w.begin(), w.end(), 0.0);
        // No point pulls: the mean is undefined and the point stays.
        if (!(total > 0.0))
            break;
        for (int d = 0; d < dims; ++d) {
            const double* row = p + size_t(d) * size_t(n);
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += w[size_t(j)] * row[j];
            next[size_t(d)] = sum / total;
        }
        // The mean of unit vectors is generally shorter than 1; without this the next dot products
        // would not be cosines.
        if (directional)
            to_unit_length(next);
        const double e = squared_distance(next, x);
        x.swap(next);
        if (e <= settled)
            break;
    }
    return as_column(x);
}

std::vector<VMeanShiftMode> VMeanShift::find_modes(const VArray& points, const VArray& weights,
                                                   bool directional) const
{
    const int dims = points.inq_no_rows(), n = points.inq_no_cols();
    if (n == 0 || dims == 0 || (!directional && weights.inq_count() != n))
        return {};
    const double* w = directional ? nullptr : weights.inq_data_ptr();

    // The starts: every column, or max_starting_points distinct ones drawn
    // by a partial Fisher-Yates shuffle.
    std::vector<int> starts(static_cast<size_t>(n));
    std::iota(starts.begin(), starts.end(), 0);
    if (n > max_starting_points) {
        for (int k = 0; k < max_starting_points; ++k) {
            // The min keeps the pick inside the array even if a draw returns exactly 1. With n = 5
            // and k = 3, a draw of 0.99 gives 3 + int(1.98) = 4.
            const int pick = k + std::min(n - k - 1, int(draw_uniform() * (n - k)));
            std::swap(starts[size_t(k)], starts[size_t(pick)]);
        }
        starts.resize(size_t(std::max(0, max_starting_points)));
    }

    std::vector<VMeanShiftMode> modes;
    // places[m] holds the end point of the first start that reached modes[m], so both lists must
    // grow together. Later starts are compared with that point, which is not averaged.
    std::vector<std::vector<double>> places;
    for (int s : starts) {
        const VArray start = points.inq_cols(s, s);
        const std::vector<double> x = column(converge(start, points, w, directional), 0);
        bool joined = false;
        for (size_t m = 0; m < places.size() && !joined; ++m) {
            if (squared_distance(places[m], x) < same_mode) {
                ++modes[m].count;
                joined = true;
            }
        }
        if (!joined) {
            places.push_back(x);
            modes.push_back({1, as_column(x)});
        }
    }

    std::vector<VMeanShiftMode> kept;
    for (size_t m = 0; m < modes.size(); ++m) {
        // A point where the iterations merely stall, such as a saddle between two maxima, tends to
        // drift away after the push and is dropped.
        std::vector<double> y = places[m];
        for (double& v : y)
            v += (draw_uniform() - 0.5) * push;
        if (directional)
            to_unit_length(y);
        const std::vector<double> back = column(converge(as_column(y), points, w, directional), 0);
        if (squared_distance(back, places[m]) < same_mode)
            kept.push_back(modes[m]);
    }
    // The stable sort keeps modes of equal count in the order they were found.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const VMeanShiftMode& a, const VMeanShiftMode& b) { return a.count > b.count; });
    return kept;
}

}  // namespace TavikVisionLib
