// VDimRedKMeans: k-means training, assignment and the pruned search.
#include "vision/descriptors/reduction/VDimRedKMeans.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/numerics/VRandom.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace TavikVisionLib {

namespace {

constexpr double far_away = 1e30;

// Threads only pay off when a pass is long beside the time a busy machine
// takes to give a woken worker a processor (milliseconds): shorter passes,
// such as the rounds of a few thousand columns into a few centres, run on
// the calling thread, which is as fast on a quiet machine and faster on a
// busy one.
bool worth_threads(int64_t n, int64_t k, int64_t d)
{
    return n * k * d >= (int64_t(1) << 25) && !omp_in_parallel();
}

// The threads that share the passes: made once, asleep between calls.
BandRunnerSet& pass_runners()
{
    static BandRunnerSet set;
    return set;
}

// Runs body(begin, end) over 0 .. count - 1 in pieces of about grain items,
// each claimed by whichever thread is free first, the calling thread among
// them. A worker the system does not schedule holds up at most the piece it
// took, and one that wakes after the last piece was taken holds up nothing,
// so on a busy machine a pass takes about as long as on the calling thread
// alone. Every item is worked out on its own, so the results do not depend
// on the pieces or the threads. Without threaded (small passes, or inside
// another parallel loop) the calling thread runs the whole range.
template <class F>
void run_claimed(int count, int grain, bool threaded, F&& body)
{
    if (count <= 0)
        return;
    const int pieces = (count + grain - 1) / grain;
    const int threads = std::min({inq_worker_count(), int(BandRunnerSet::max_bands), pieces});
    if (!threaded || threads < 2) {
        body(0, count);
        return;
    }
    pass_runners().run_claimed_bands(ZIntRect(0, 0, 1, count), pieces, threads,
                                     [&](const ZIntRect& piece, int) { body(piece.y0, piece.y1); });
}

// Per dimension: the mean of the values present (mask entry 0); 0 for a
// dimension with none.
VArray observed_means(const VArray& data, const VArray& mask, const std::vector<int>* members)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    VArray m(d, 1);
    for (int r = 0; r < d; ++r) {
        double sum = 0.0;
        int count = 0;
        const int size = members != nullptr ? int(members->size()) : n;
        for (int t = 0; t < size; ++t) {
            const int i = members != nullptr ? (*members)[size_t(t)] : t;
            if (mask.inq(r, i) == 0.0) {
                sum += data.inq(r, i);
                ++count;
            }
        }
        m.set(r, 0, count > 0 ? sum / count : 0.0);
    }
    return m;
}

// Column i with its missing entries replaced by the rows of fill.
VArray filled_column(const VArray& data, const VArray& mask, int i, const VArray& fill)
{
    VArray c = data.inq_col(i);
    for (int r = 0; r < c.inq_no_rows(); ++r)
        if (mask.inq(r, i) != 0.0)
            c.set(r, 0, fill.inq(r));
    return c;
}

// Nearest centre of every column by exhaustive search, optionally over the
// present entries only. The data stays in its d x n layout: four neighbouring
// columns lie side by side in every row, so they are measured together, one
// row at a time, against a block of centres, and the sums of the block stay
// in vector registers without gathering any column. Each distance still sums
// its dimensions in order from zero, as the pruned search does, so both give
// the same distances.
constexpr int block = 8;  // centres measured together
constexpr int lanes = 4;  // neighbouring columns measured together

// The squared distances of the four columns starting at x (row stride n) to
// the width centres starting at c (row stride k), out[t * lanes + p] for
// centre t and column p; with a mask (the data's layout), entries it marks
// add nothing. A missing entry adds 0.0, which leaves the sum as it was.
template <int width, bool masked>
inline __attribute__((always_inline)) void block_distances_body(const double* x, const double* mask, int64_t n,
                                                               const double* c, int64_t k, int d, double* out)
{
    double acc[lanes][width] = {};
    for (int r = 0; r < d; ++r) {
        const double* xr = x + int64_t(r) * n;
        const double* mr = masked ? mask + int64_t(r) * n : nullptr;
        const double* cr = c + int64_t(r) * k;
        // The rows lie far apart, too many streams for the processor to
        // foresee: ask for the columns a few groups on.
        __builtin_prefetch(xr + 16 * lanes);
        if (masked)
            __builtin_prefetch(mr + 16 * lanes);
        // Unrolled, so that the sums live in registers: the centres of a row
        // fill vectors, each column's value is repeated across one.
#pragma GCC unroll 4
        for (int p = 0; p < lanes; ++p) {
            const double v = xr[p];
            const bool missing = masked && mr[p] != 0.0;
#pragma GCC unroll 8
            for (int t = 0; t < width; ++t) {
                const double diff = v - cr[t];
                const double square = diff * diff;
                acc[p][t] += missing ? 0.0 : square;
            }
        }
    }
    for (int t = 0; t < width; ++t)
        for (int p = 0; p < lanes; ++p)
            out[t * lanes + p] = acc[p][t];
}

// Processors with AVX2 take the wider registers; no fused multiply-add is
// used, so every processor gives the same sums. Function clones must be
// plain functions (clang refuses them on templates): one per form used.
#define ORVENNA_BLOCK_DISTANCES(name, width, masked)                                                            \
    __attribute__((target_clones("avx2", "default"))) void name(const double* x, const double* mask, int64_t n, \
                                                                const double* c, int64_t k, int d, double* out) \
    {                                                                                                           \
        block_distances_body<width, masked>(x, mask, n, c, k, d, out);                                          \
    }
ORVENNA_BLOCK_DISTANCES(block_distances_wide, block, false)
ORVENNA_BLOCK_DISTANCES(block_distances_wide_masked, block, true)
ORVENNA_BLOCK_DISTANCES(block_distances_one, 1, false)
ORVENNA_BLOCK_DISTANCES(block_distances_one_masked, 1, true)
#undef ORVENNA_BLOCK_DISTANCES

template <int width, bool masked>
void block_distances(const double* x, const double* mask, int64_t n, const double* c, int64_t k, int d, double* out)
{
    static_assert(width == block || width == 1, "a block of centres or one centre");
    if constexpr (width == block)
        (masked ? block_distances_wide_masked : block_distances_wide)(x, mask, n, c, k, d, out);
    else
        (masked ? block_distances_one_masked : block_distances_one)(x, mask, n, c, k, d, out);
}

// The squared distance of the column at x (row stride n) to the centre at c
// (row stride k), for the last columns that fill no group of four.
double column_distance(const double* x, const double* mask, int64_t n, const double* c, int64_t k, int d)
{
    double acc = 0.0;
    for (int r = 0; r < d; ++r) {
        if (mask != nullptr && mask[int64_t(r) * n] != 0.0)
            continue;
        const double diff = x[int64_t(r) * n] - c[int64_t(r) * k];
        acc += diff * diff;
    }
    return acc;
}

// The distances of the four columns starting at x to every centre, laid out
// as block_distances lays them out.
template <bool masked>
void group_distances(const double* x, const double* mask, int64_t n, const double* c, int k, int d, double* out)
{
    int j0 = 0;
    for (; j0 + block <= k; j0 += block)
        block_distances<block, masked>(x, mask, n, c + j0, k, d, out + j0 * lanes);
    for (int j = j0; j < k; ++j)
        block_distances<1, masked>(x, mask, n, c + j, k, d, out + j * lanes);
}

// The first centre of least distance; -1 when none is nearer than far_away.
int nearest_of(const double* dist, int k, int stride)
{
    double best = far_away;
    int best_index = -1;
    for (int j = 0; j < k; ++j) {
        const double dj = dist[int64_t(j) * stride];
        if (dj < best) {
            best = dj;
            best_index = j;
        }
    }
    return best_index;
}

VArray nearest_centres(const VArray& centres, const VArray& data, const VArray* mask)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    const int k = centres.inq_no_cols();
    VArray indices(1, n);
    const double* c = centres.inq_data_ptr();
    const double* x = data.inq_data_ptr();
    const double* m = mask != nullptr ? mask->inq_data_ptr() : nullptr;
    double* out = indices.inq_data_ptr();
    const int groups = n / lanes;
    run_claimed(groups, 32, worth_threads(n, k, d), [&](int begin, int end) {
        std::vector<double> dist(size_t(k) * lanes + 1);
        for (int g = begin; g < end; ++g) {
            const int64_t i = int64_t(g) * lanes;
            if (m != nullptr)
                group_distances<true>(x + i, m + i, n, c, k, d, dist.data());
            else
                group_distances<false>(x + i, nullptr, n, c, k, d, dist.data());
            for (int p = 0; p < lanes; ++p)
                out[i + p] = nearest_of(dist.data() + p, k, lanes);
        }
    });
    std::vector<double> dist(size_t(k) + 1);
    for (int i = groups * lanes; i < n; ++i) {
        for (int j = 0; j < k; ++j)
            dist[size_t(j)] = column_distance(x + i, m != nullptr ? m + i : nullptr, n, c + j, k, d);
        out[i] = nearest_of(dist.data(), k, 1);
    }
    return indices;
}

// Per cluster, the sums of rows (row stride n) over the columns labelled
// with it, sums[t * k + j] for row t and cluster j, added in column order.
template <int rows>
void member_sums(const double* x, int64_t n, const int* label, int k, double* sums)
{
    std::fill(sums, sums + int64_t(rows) * k, 0.0);
    for (int64_t i = 0; i < n; ++i) {
        const int j = label[i];
        if (j < 0)
            continue;
#pragma GCC unroll 4
        for (int t = 0; t < rows; ++t)
            sums[int64_t(t) * k + j] += x[int64_t(t) * n + i];
    }
}

// The exact squared distance of the column at x (row stride n) to a centre
// held as a row, summed in dimension order from zero: the distance every
// search compares.
double exact_distance(const double* x, int64_t n, const double* centre, int d)
{
    double s = 0.0;
    for (int r = 0; r < d; ++r) {
        const double diff = x[int64_t(r) * n] - centre[r];
        s += diff * diff;
    }
    return s;
}

// The nearest centre of the column at x (row stride n), skipping every
// centre the triangle inequality rules out; h holds a quarter of the
// centres' squared distances (k x k), rows the centres as rows.
int pruned_nearest(const double* x, int64_t n, const double* rows, const double* h, int k, int d)
{
    double best = far_away;
    int best_index = -1;
    for (int j = 0; j < k; ++j) {
        // Centre j is at least as far as the best one when half their
        // distance exceeds the best distance.
        if (best_index >= 0 && j > 0 && h[int64_t(best_index) * k + j] > best)
            continue;
        const double s = exact_distance(x, n, rows + int64_t(j) * d, d);
        if (s < best) {
            best = s;
            best_index = j;
        }
    }
    return best_index;
}

// The screen: the distances of eight columns to every centre in single
// precision, eight centres at a time, with the columns' values side by side
// in one vector and each centre's value repeated across another. It only
// picks the centres worth measuring exactly, so the processor's choice of
// instructions (fused or not) changes no answer.
constexpr int screen_lanes = 8;  // columns screened together
constexpr int screen_block = 8;  // centres screened together

// Beyond this norm the squares could overflow single precision.
constexpr double screen_limit = 1e15;

// With u = 2^-24, every rounding of the screen (the values to single
// precision, the difference, the square, the running sum over d dimensions)
// keeps a screened distance within (d + 7) u (|x| + |c|)^2 of the exact sum
// of the same column and centre, whose own rounding is far smaller. Twice
// that leaves room for the norms' own rounding.
double screen_error_factor(int d)
{
    return 2.0 * double(d + 8) * std::ldexp(1.0, -24);
}

// x holds d rows of eight values, c the centres (row stride padded, a
// multiple of the block); out[j * 8 + p] is column p's distance to centre j
// and least[p] the least of them.
__attribute__((target_clones("avx2", "default"))) void screen_distances(const float* x, const float* c, int padded,
                                                                        int d, float* out, float* least)
{
    for (int p = 0; p < screen_lanes; ++p)
        least[p] = std::numeric_limits<float>::infinity();
    for (int j0 = 0; j0 < padded; j0 += screen_block) {
        float acc[screen_block][screen_lanes] = {};
        for (int r = 0; r < d; ++r) {
            const float* xr = x + int64_t(r) * screen_lanes;
            const float* cr = c + int64_t(r) * padded + j0;
#pragma GCC unroll 8
            for (int t = 0; t < screen_block; ++t) {
                const float ct = cr[t];
#pragma GCC unroll 8
                for (int p = 0; p < screen_lanes; ++p) {
                    const float diff = xr[p] - ct;
                    acc[t][p] += diff * diff;
                }
            }
        }
        // The spare places repeat the last centre, so they change no least.
        for (int t = 0; t < screen_block; ++t)
            for (int p = 0; p < screen_lanes; ++p) {
                out[int64_t(j0 + t) * screen_lanes + p] = acc[t][p];
                least[p] = acc[t][p] < least[p] ? acc[t][p] : least[p];
            }
    }
}

// Bit p of marks[j] is set when column p's screened distance to centre j is
// within its bound.
__attribute__((target_clones("avx2", "default"))) void screen_marks(const float* screened, const float* bound, int k,
                                                                    uint8_t* marks)
{
    for (int j = 0; j < k; ++j) {
        unsigned m = 0;
#pragma GCC unroll 8
        for (int p = 0; p < screen_lanes; ++p)
            m |= unsigned(screened[int64_t(j) * screen_lanes + p] <= bound[p]) << p;
        marks[j] = uint8_t(m);
    }
}

}  // namespace

VDimRedKMeans::VDimRedKMeans() = default;

VDimRedKMeans::VDimRedKMeans(const VArray& data, int clusters, int iterations)
    : no_clusters(clusters), max_iterations(iterations)
{
    VDimRedKMeans::train(data);
}

VDimRedKMeans::VDimRedKMeans(const VArray& data, const VArray& mask, int clusters, int iterations)
    : no_clusters(clusters), max_iterations(iterations)
{
    VDimRedKMeans::train(data, mask);
}

VXmlNode VDimRedKMeans::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VDimRedKMeans"));
    node.add_property("no_clusters", int(no_clusters));
    node.add_property("max_iterations", int(max_iterations));
    return node;
}

VXmlNode VDimRedKMeans::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("VDimRedKMeansParams"));
    const VString side = file_name.inq_change_suffix("bin").inq_insert_before_suffix("_kmeans");
    VFile file(side, 1);
    if (file.inq_is_open() && file.write(centres) && file.close())
        VSideFileAddSource(node, "data_filename", side);
    else
        VError(VString("VDimRedKMeans::write_params_to_xml -- cannot write ") + side + VString("\n"));
    return node;
}

bool VDimRedKMeans::read_config_from_xml(const VXmlNode& node)
{
    int value = 0;
    if (node.inq_prop_val("no_clusters", value))
        no_clusters = value;
    if (node.inq_prop_val("max_iterations", value))
        max_iterations = value;
    return true;
}

bool VDimRedKMeans::read_params_from_xml(const VXmlNode& node)
{
    VString side;
    if (!VSideFileInqSource(node, "data_filename", side))
        return false;
    VFile file(side, 0);
    if (!file.inq_is_open())
        return false;
    VArray c;
    if (!file.read(c))
        return false;
    set_centres(std::move(c));
    return true;
}

bool VDimRedKMeans::check_sizes(const VArray& data, const char* method) const
{
    if (centres.inq_is_empty() || data.inq_no_rows() == centres.inq_no_rows())
        return true;
    VError("VDimRedKMeans::%s -- the data's dimension differs from the centres'\n", method);
    return false;
}

void VDimRedKMeans::set_centres(VArray c)
{
    centres = std::move(c);
    const int d = centres.inq_no_rows();
    const int k = centres.inq_no_cols();
    screen_centres.clear();
    largest_centre_norm = 0.0;
    if (centres.inq_is_empty()) {
        centre_rows.clear();
        quarter_distances.clear();
        return;
    }
    centre_rows = centres.inq_transpose();
    // The screen's copy: rows of a whole number of blocks, the last centre
    // repeated in the spare places.
    const int padded = (k + screen_block - 1) / screen_block * screen_block;
    screen_centres.resize(size_t(d) * size_t(padded));
    for (int r = 0; r < d; ++r)
        for (int j = 0; j < padded; ++j)
            screen_centres[size_t(r) * size_t(padded) + size_t(j)] = float(centres.inq(r, std::min(j, k - 1)));
    for (int j = 0; j < k; ++j) {
        double s = 0.0;
        for (int r = 0; r < d; ++r)
            s += centres.inq(r, j) * centres.inq(r, j);
        // A centre that is not finite leaves every column to the pruned search.
        largest_centre_norm = std::isfinite(s) ? std::max(largest_centre_norm, std::sqrt(s)) : far_away;
    }
    quarter_distances.zeros(k, k, 1);
    const double* rows = centre_rows.inq_data_ptr();
    double* h = quarter_distances.inq_data_ptr();
    run_claimed(k, 8, worth_threads(k, k, d), [&](int begin, int end) {
        for (int a = begin; a < end; ++a) {
            for (int b = a + 1; b < k; ++b) {
                double s = 0.0;
                for (int r = 0; r < d; ++r) {
                    const double diff = rows[int64_t(a) * d + r] - rows[int64_t(b) * d + r];
                    s += diff * diff;
                }
                h[int64_t(a) * k + b] = 0.25 * s;
                h[int64_t(b) * k + a] = 0.25 * s;
            }
        }
    });
}

bool VDimRedKMeans::initialise(const VArray& data)
{
    const int n = data.inq_no_cols();
    if (no_clusters == 0 || unsigned(no_clusters) >= unsigned(n) || data.inq_is_empty()) {
        VError("VDimRedKMeans::initialise -- number of clusters is not greater than number of training examples\n");
        return false;
    }
    const VRandPerm perm(static_cast<unsigned>(n));
    VArray c(data.inq_no_rows(), no_clusters);
    for (int j = 0; j < no_clusters; ++j)
        c.set_col(j, data.inq_col(perm.inq(unsigned(j))));
    set_centres(std::move(c));
    return true;
}

bool VDimRedKMeans::initialise(const VArray& data, const VArray& mask)
{
    const int n = data.inq_no_cols();
    if (no_clusters == 0 || unsigned(no_clusters) >= unsigned(n) || data.inq_is_empty()) {
        VError("VDimRedKMeans::initialise -- number of clusters is not greater than number of training examples\n");
        return false;
    }
    if (!mask.inq_same_size(data)) {
        VError("VDimRedKMeans::initialise -- data and mask must be the same size\n");
        return false;
    }
    const VArray m = observed_means(data, mask, nullptr);
    const VRandPerm perm(static_cast<unsigned>(n));
    VArray c(data.inq_no_rows(), no_clusters);
    for (int j = 0; j < no_clusters; ++j)
        c.set_col(j, filled_column(data, mask, perm.inq(unsigned(j)), m));
    set_centres(std::move(c));
    return true;
}

VArray VDimRedKMeans::inq_cluster_indices(const VArray& data) const
{
    if (!check_sizes(data, "inq_cluster_indices"))
        return VArray::ones_array(1, data.inq_no_cols(), 1) * -1.0;
    return nearest_centres(centres, data, nullptr);
}

VArray VDimRedKMeans::inq_cluster_indices(const VArray& data, const VArray& mask) const
{
    if (!check_sizes(data, "inq_cluster_indices"))
        return VArray::ones_array(1, data.inq_no_cols(), 1) * -1.0;
    if (!mask.inq_same_size(data)) {
        VError("VDimRedKMeans::inq_cluster_indices -- data and mask must be the same size\n");
        return VArray::ones_array(1, data.inq_no_cols(), 1) * -1.0;
    }
    return nearest_centres(centres, data, &mask);
}

VArray VDimRedKMeans::inq_cluster_indices_accelerated(const VArray& data) const
{
    const int n = data.inq_no_cols();
    if (centres.inq_is_empty())
        VError("VDimRedKMeans::inq_cluster_indices_accelerated: cluster centers are empty. K-means should be "
               "trained before used. \n");
    VArray indices = VArray::ones_array(1, n, 1) * -1.0;
    if (centres.inq_is_empty() || !check_sizes(data, "inq_cluster_indices_accelerated"))
        return indices;
    const int d = data.inq_no_rows();
    const int k = centres.inq_no_cols();
    const int padded = int(screen_centres.size() / size_t(d));
    const double* rows = centre_rows.inq_data_ptr();
    const double* h = quarter_distances.inq_data_ptr();
    const double* x = data.inq_data_ptr();
    double* out = indices.inq_data_ptr();
    // The screen's distances are within error_factor * (|x| + the largest
    // centre norm)^2 of the exact ones (see screen_error_factor), so every
    // centre that can be nearest lies within twice that of the least screened
    // distance; only those are measured exactly.
    const double error_factor = screen_error_factor(d);
    const int groups = n / screen_lanes;
    run_claimed(groups, 16, worth_threads(n, k, d), [&](int begin, int end) {
        std::vector<float> column(size_t(d) * screen_lanes + 1);
        std::vector<float> screened(size_t(padded) * screen_lanes + 1);
        std::vector<uint8_t> marks(size_t(k) + 1);
        for (int g = begin; g < end; ++g) {
            const int64_t i0 = int64_t(g) * screen_lanes;
            double norm[screen_lanes] = {};
            for (int r = 0; r < d; ++r) {
                const double* xr = x + i0 + int64_t(r) * n;
                for (int p = 0; p < screen_lanes; ++p) {
                    column[size_t(r) * screen_lanes + size_t(p)] = float(xr[p]);
                    norm[p] += xr[p] * xr[p];
                }
            }
            float least[screen_lanes];
            screen_distances(column.data(), screen_centres.data(), padded, d, screened.data(), least);
            // Each column's bound, rounded up to single precision so that the
            // marks keep every centre within it.
            float bound[screen_lanes];
            unsigned exact = 0;  // columns the screen decides
            for (int p = 0; p < screen_lanes; ++p) {
                const double reach = std::sqrt(norm[p]) + largest_centre_norm;
                bound[p] = -std::numeric_limits<float>::infinity();
                // Out of the screen's range (non-finite, or large enough for
                // single precision to overflow): the pruned search alone.
                if (!(reach < screen_limit) || !std::isfinite(least[p]))
                    continue;
                const double b = double(least[p]) + 2.0 * error_factor * reach * reach;
                float f = float(b);
                if (double(f) < b)
                    f = std::nextafter(f, std::numeric_limits<float>::infinity());
                bound[p] = f;
                exact |= 1u << p;
            }
            screen_marks(screened.data(), bound, k, marks.data());
            double best[screen_lanes];
            int best_index[screen_lanes];
            for (int p = 0; p < screen_lanes; ++p) {
                best[p] = far_away;
                best_index[p] = -1;
            }
            for (int j = 0; j < k; ++j) {
                for (unsigned m = marks[size_t(j)]; m != 0; m &= m - 1) {
                    const int p = __builtin_ctz(m);
                    const double s = exact_distance(x + i0 + p, n, rows + int64_t(j) * d, d);
                    if (s < best[p]) {
                        best[p] = s;
                        best_index[p] = j;
                    }
                }
            }
            for (int p = 0; p < screen_lanes; ++p)
                out[i0 + p] = (exact >> p) & 1u ? best_index[p] : pruned_nearest(x + i0 + p, n, rows, h, k, d);
        }
    });
    for (int i = groups * screen_lanes; i < n; ++i)
        out[i] = pruned_nearest(x + i, n, rows, h, k, d);
    return indices;
}

void VDimRedKMeans::update_cluster_centers(const VArray& indices, const VArray& data)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    const int k = centres.inq_no_cols();
    if (indices.inq_count() != n || !check_sizes(data, "update_cluster_centers") || k == 0)
        return;
    std::vector<int> label(size_t(n) + 1);
    std::vector<int64_t> count(static_cast<size_t>(k), 0);
    for (int i = 0; i < n; ++i) {
        const int j = int(indices.inq(i));
        label[size_t(i)] = j >= 0 && j < k ? j : -1;
        if (label[size_t(i)] >= 0)
            ++count[size_t(label[size_t(i)])];
    }
    VArray c = centres;
    const double* x = data.inq_data_ptr();
    double* cp = c.inq_data_ptr();
    // Four rows at a time, so that the data is read once and in order with
    // four additions in flight; every sum still adds its members in column
    // order.
    const int quads = (d + 3) / 4;
    run_claimed(quads, 1, worth_threads(n, 1, d), [&](int begin, int end) {
        std::vector<double> sums(size_t(k) * 4 + 1);
        for (int q = begin; q < end; ++q) {
            const int r0 = 4 * q;
            const int rows = std::min(4, d - r0);
            if (rows == 4) {
                member_sums<4>(x + int64_t(r0) * n, n, label.data(), k, sums.data());
            } else {
                for (int t = 0; t < rows; ++t)
                    member_sums<1>(x + int64_t(r0 + t) * n, n, label.data(), k, sums.data() + int64_t(t) * k);
            }
            for (int t = 0; t < rows; ++t)
                for (int j = 0; j < k; ++j)
                    if (count[size_t(j)] > 0)
                        cp[j + int64_t(r0 + t) * k] = sums[size_t(t) * size_t(k) + size_t(j)] / double(count[size_t(j)]);
        }
    });
    // Emptied clusters take a random example, in cluster order, so that a
    // seeded generator repeats the training.
    for (int j = 0; j < k; ++j)
        if (count[size_t(j)] == 0)
            c.set_col(j, data.inq_cols_random(1));
    set_centres(std::move(c));
}

void VDimRedKMeans::update_cluster_centers(const VArray& indices, const VArray& data, const VArray& mask)
{
    const int n = data.inq_no_cols();
    const int k = centres.inq_no_cols();
    if (indices.inq_count() != n || !check_sizes(data, "update_cluster_centers") || k == 0)
        return;
    if (!mask.inq_same_size(data)) {
        VError("VDimRedKMeans::update_cluster_centers -- data and mask must be the same size\n");
        return;
    }
    const VArray m = observed_means(data, mask, nullptr);
    std::vector<std::vector<int>> members(static_cast<size_t>(k));
    for (int i = 0; i < n; ++i) {
        const int j = int(indices.inq(i));
        if (j >= 0 && j < k)
            members[size_t(j)].push_back(i);
    }
    VArray c = centres;
    for (int j = 0; j < k; ++j) {
        const std::vector<int>& list = members[size_t(j)];
        if (list.empty()) {
            c.set_col(j, filled_column(data, mask, VRandInt(n - 1), m));
            continue;
        }
        VArray mean = observed_means(data, mask, &list);
        // A dimension missing in every member takes the overall mean.
        for (int r = 0; r < mean.inq_no_rows(); ++r) {
            bool present = false;
            for (size_t t = 0; t < list.size() && !present; ++t)
                present = mask.inq(r, list[t]) == 0.0;
            if (!present)
                mean.set(r, 0, m.inq(r));
        }
        c.set_col(j, mean);
    }
    set_centres(std::move(c));
}

double VDimRedKMeans::inq_cost(const VArray& data, const VArray& indices) const
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    const int k = centres.inq_no_cols();
    if (indices.inq_count() != n || !check_sizes(data, "inq_cost"))
        return far_away;
    double cost = 0.0;
    for (int i = 0; i < n; ++i) {
        const int j = int(indices.inq(i));
        if (j < 0 || j >= k)
            continue;
        for (int r = 0; r < d; ++r) {
            const double diff = data.inq(r, i) - centres.inq(r, j);
            cost += diff * diff;
        }
    }
    return cost;
}

VArray VDimRedKMeans::run_iterations(const VArray& data)
{
    VArray previous = VArray::zeros_array(1, data.inq_no_cols(), 1);
    VArray last;
    for (int it = 0; it < max_iterations; ++it) {
        last = inq_cluster_indices(data);
        const bool converged = last == previous;
        if (!converged)
            previous = last;
        update_cluster_centers(last, data);
        if (converged)
            break;
    }
    return last;
}

VArray VDimRedKMeans::run_iterations(const VArray& data, const VArray& mask)
{
    VArray previous = VArray::zeros_array(1, data.inq_no_cols(), 1);
    VArray last;
    for (int it = 0; it < max_iterations; ++it) {
        last = inq_cluster_indices(data, mask);
        const bool converged = last == previous;
        if (!converged)
            previous = last;
        update_cluster_centers(last, data, mask);
        if (converged)
            break;
    }
    return last;
}

double VDimRedKMeans::train(const VArray& data)
{
    if (!initialise(data))
        return far_away;
    input_dimensions = data.inq_no_rows();
    output_dimensions = 1;
    run_iterations(data);
    return 1.0;
}

double VDimRedKMeans::train(const VArray& data, const VArray& mask)
{
    if (!initialise(data, mask))
        return far_away;
    input_dimensions = data.inq_no_rows();
    output_dimensions = 1;
    run_iterations(data, mask);
    return 1.0;
}

double VDimRedKMeans::train(const VArray& data, int no_attempts)
{
    if (no_attempts == 1)
        return train(data);
    input_dimensions = data.inq_no_rows();
    output_dimensions = 1;
    double best_cost = 1e100;
    VArray best;
    for (int a = 0; a < no_attempts; ++a) {
        if (!initialise(data))
            return far_away;
        VArray last = run_iterations(data);
        // Without any round there is no assignment to cost: the one of the
        // starting centres stands in.
        if (last.inq_is_empty())
            last = inq_cluster_indices(data);
        const double cost = inq_cost(data, last);
        if (cost < best_cost) {
            best_cost = cost;
            best = centres;
            VPrint("Best Cost: %f\n", cost);
        }
        VPrint("kmeans - outer iteration %d\n", a);
    }
    set_centres(std::move(best));
    return 1.0;
}

VArray VDimRedKMeans::reconstruct(const VArray& indices) const
{
    const int k = centres.inq_no_cols();
    for (int i = 0; i < indices.inq_count(); ++i) {
        const double j = indices.inq(i);
        if (!(j >= 0.0 && j < k)) {
            VError("VDimRedKMeans::reconstruct -- index is out of range\n");
            return VArray();
        }
    }
    return centres.inq_cols_by_index(indices);
}

VArray VDimRedKMeans::inq_cluster_center(unsigned index) const
{
    if (index >= unsigned(centres.inq_no_cols()) || centres.inq_is_empty()) {
        VError("VDimRedKMeans::inq_cluster_center -- index is out of range\n");
        return VArray();
    }
    return centres.inq_col(int(index));
}

void VDimRedKMeans::set_cluster_centers(const VArray& c)
{
    set_centres(c);
    no_clusters = c.inq_no_cols();
    max_iterations = 0;
}

}  // namespace TavikVisionLib
