/*
 * Cuts an image into roughly hexagonal superpixels by clustering pixels on colour and position.
 * slic_hex_segment drives the work through one SlicHexContext: it lays out centres, alternates
 * assignment and centre update for a fixed number of passes, fills single-pixel holes, splits
 * labels into connected components and merges small ones into a neighbour. Assignment and update
 * work on bands of rows that threads may share; the later steps are sequential and each relies on
 * the labels left by the one before. VSegmentSLIC prepares the pixels, derives the grid step and
 * handles the settings.
 */
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/core/diagnostics/VCancel.h"
#include "vision/core/diagnostics/VError.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"

#include <omp.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace TavikVisionLib {

namespace {

// A cluster: mean colour and mean position of its pixels. The box bounds those pixels inclusively
// and limits the next search; before the first assignment it is a window around the grid position
// instead.
struct SlicCentre {
    float colour[4];
    float x, y;
    uint32_t box[4];  // first column, first row, last column, last row
};

// One edge of the region graph. Edges are stored on both sides with the same length, so a change
// to one list needs the matching change in the other.
struct SlicNeighbour {
    int32_t label;
    int32_t length;  // 4-adjacent pixel pairs shared
};

// A connected component. While the graph is built, x and y hold sums and then become means. The
// boundary equals the sum of the neighbour lengths, so the image border does not count, and a
// count of 0 marks a region that has been merged away.
struct SlicRegion {
    float colour[4];
    double x, y;
    int32_t count;
    std::vector<SlicNeighbour> neighbours;
    int32_t boundary;
    uint32_t box[4];
};

// The assignment and the centre update work on bands of rows. Each band
// is cut the same way whatever the number of threads, and the update's
// per-band sums are added in band order, so the result does not depend on
// which thread ran which band. With pixels of 8 bits scaled to floats (as
// segment_image gives), every partial sum is exact in a double, so any cut
// gives the same centres as one pass over the whole image.
struct SlicBandSums {
    std::vector<double> sums;     // 6 per centre: four channels, x, y
    std::vector<int64_t> counts;  // per centre
    std::vector<uint32_t> boxes;  // 4 per centre
};

// State shared by the steps of one segmentation. The pixels, labels and label_count pointers
// belong to the caller; the vectors are the context's own working memory.
struct SlicHexContext {
    const float* pixels;
    int rows, cols;
    size_t stride;  // floats per row
    int step;
    double compactness;
    int32_t* labels;
    uint32_t* label_count;
    std::vector<SlicCentre> centres;
    std::vector<double> distances;
    double half_spacing;  // S sqrt(3) / 2
    double row_spacing;   // 1.5 S
    double spatial_weight;
    double window_factor = 2.0;
    // Band b holds rows bands[b] .. bands[b + 1] - 1.
    std::vector<int> bands;
    int threads = 1;
    std::vector<SlicBandSums> band_sums;

    const float* pixel(int r, int c) const { return pixels + size_t(r) * stride + size_t(c) * 4; }
};

// Starting value for minimum searches; any ordinary distance or score is below it.
constexpr double largest = std::numeric_limits<double>::max();

// The default band height, and the smallest image run on several threads.
constexpr int slic_band_rows = 48;
constexpr int64_t slic_threaded_pixels = 65536;

// Places centres on a hexagonal grid of side S: rows are 1.5 S apart, centres in a row S sqrt(3)
// apart, and alternate rows are shifted by half that. With S = 10 and 100 rows, centre_rows is
// int(2 * 95 / 30 + 1) = 7 and y runs from 5 to 95. An image with too few rows or columns for the
// grid gets no centres at all.
void slic_hex_init_centres(SlicHexContext& k)
{
    const int rows = k.rows, cols = k.cols, s = k.step;
    k.distances.assign(size_t(rows) * cols, largest);
    std::fill(k.labels, k.labels + size_t(rows) * cols, 0);
    k.half_spacing = s * std::sqrt(3.0) / 2.0;
    k.row_spacing = 1.5 * s;
    const double c = k.half_spacing;
    const int centre_rows = std::max(0, int(2.0 * double(rows - s + s / 2) / (3.0 * s) + 1.0));
    const double r0 = k.window_factor * s;
    k.centres.clear();
    for (int r = 0; r < centre_rows; ++r) {
        const double y = double(s - s / 2) + r * k.row_spacing;
        for (double x = (r % 2 == 0) ? 2.0 * c : c; x < cols; x += 2.0 * c) {
            // The colour starts at zero for every centre, so the colour term is the same for all
            // of them and the first assignment is decided by position alone.
            SlicCentre centre{};
            centre.x = float(x);
            centre.y = float(y);
            uint32_t* b = centre.box;
            b[0] = uint32_t(std::max(0.0, x - r0));
            b[1] = uint32_t(std::max(0.0, y - r0));
            b[2] = uint32_t(std::min(double(cols), x + r0));
            b[3] = uint32_t(std::min(double(rows), y + r0));
            // A window side that ends within r0 of the image border is moved onto the border. With
            // S = 10, r0 is 20, and a centre at x = 25.98 has its left side moved from 5 to 0. On
            // the right and bottom this also turns a clipped value of cols or rows into the last
            // valid index, as the box is inclusive.
            if (b[0] < r0)
                b[0] = 0;
            if (b[1] < r0)
                b[1] = 0;
            if (double(cols) - b[2] <= r0)
                b[2] = uint32_t(cols - 1);
            if (double(rows) - b[3] <= r0)
                b[3] = uint32_t(rows - 1);
            k.centres.push_back(centre);
        }
    }
    // The squared distance is scaled so that a pixel S away from the centre pays compactness
    // squared. A larger compactness therefore gives more regular shapes, a smaller one lets colour
    // decide.
    k.spatial_weight = k.compactness * k.compactness / (double(s) * s);
}

BandRunnerSet& slic_runners()
{
    // One set for the whole process, built on first use and kept, so later segmentations reuse it.
    static BandRunnerSet set;
    return set;
}

// Runs f(first_row, end_row, band) for every band, on the band runners
// when there are several threads and enough rows.
template <class F>
void slic_for_bands(const SlicHexContext& k, F&& f)
{
    const int n = int(k.bands.size()) - 1;
    // The sequential path passes the same bands to f as the threaded one, which keeps the results
    // identical.
    if (k.threads <= 1 || n <= 1) {
        for (int b = 0; b < n; ++b)
            f(k.bands[size_t(b)], k.bands[size_t(b) + 1], b);
        return;
    }
    // One job per band, each band its own index: the band's rows come
    // from k.bands, not from the runner's cut.
    slic_runners().run_claimed_bands(ZIntRect(0, 0, 1, n), n, k.threads, [&](const ZIntRect& piece, int) {
        for (int b = piece.y0; b < piece.y1; ++b)
            f(k.bands[size_t(b)], k.bands[size_t(b) + 1], b);
    });
}

// Labels each pixel of the band with the nearest centre whose widened box covers it. Only rows
// band_y0 to band_y1 - 1 are written and the centres are only read, so bands can run at the same
// time without locks.
void slic_hex_assign_band(SlicHexContext& k, int band_y0, int band_y1)
{
    const int cols = k.cols;
    // Distances start afresh in each pass because the centres have moved. A pixel that no box
    // reaches keeps label 0.
    std::fill(k.labels + size_t(band_y0) * cols, k.labels + size_t(band_y1) * cols, 0);
    std::fill(k.distances.begin() + ptrdiff_t(band_y0) * cols, k.distances.begin() + ptrdiff_t(band_y1) * cols,
              largest);
    const uint32_t last_col = uint32_t(cols - 1), last_row = uint32_t(k.rows - 1);
    const uint32_t top = uint32_t(band_y0), bottom = uint32_t(band_y1 - 1);
    for (size_t j = 0; j < k.centres.size(); ++j) {
        const SlicCentre& centre = k.centres[j];
        const uint32_t* b = centre.box;
        // An empty centre's box (first past last) wraps to the whole image.
        const uint32_t dx = uint32_t(int32_t(double(int32_t(b[2] - b[0])) * 0.15));
        // The box grows by 15 percent of its size on each side so a cluster can gain pixels beyond
        // its present extent: columns 20 to 60 are searched from 14 to 66. For an empty centre the
        // difference is -2147483647, so the margin becomes 3972844749 as unsigned; that exceeds
        // the box start, giving 0, and the far side is cut to the last column or row.
        const uint32_t dy = uint32_t(int32_t(double(int32_t(b[3] - b[1])) * 0.15));
        const uint32_t x0 = b[0] > dx ? b[0] - dx : 0;
        const uint32_t x1 = std::min(b[2] + dx, last_col);
        const uint32_t y0 = std::max(b[1] > dy ? b[1] - dy : 0, top);
        const uint32_t y1 = std::min({b[3] + dy, last_row, bottom});
        // The widened box lies wholly above or below this band.
        if (y0 > y1)
            continue;
        const float c0 = centre.colour[0], c1 = centre.colour[1], c2 = centre.colour[2], c3 = centre.colour[3];
        const double cx = centre.x, cy = centre.y, w = k.spatial_weight;
        for (uint32_t y = y0; y <= y1; ++y) {
            const float* p = k.pixel(int(y), int(x0));
            int32_t* lab = k.labels + size_t(y) * cols;
            double* dist = k.distances.data() + size_t(y) * cols;
            const double ddy = (double(y) - cy) * (double(y) - cy);
            for (uint32_t x = x0; x <= x1; ++x, p += 4) {
                const float e0 = p[0] - c0, e1 = p[1] - c1, e2 = p[2] - c2, e3 = p[3] - c3;
                const float colour = e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3;
                const double ddx = double(x) - cx;
                const double d = double(colour) + (ddx * ddx + ddy) * w;
                // The comparison is strict and centres are visited in index order, so a tie goes
                // to the lower index whatever the band cut.
                if (d < dist[x]) {
                    dist[x] = d;
                    lab[x] = int32_t(j);
                }
            }
        }
    }
}

void slic_hex_assign(SlicHexContext& k)
{
    slic_for_bands(k, [&](int y0, int y1, int) { slic_hex_assign_band(k, y0, y1); });
}

// Gathers one band's share of the sums, counts and boxes into its own SlicBandSums, with no write
// to shared state. slic_hex_update divides only after all bands are added, since means of bands
// could not be combined without their counts.
void slic_hex_update_band(const SlicHexContext& k, int band_y0, int band_y1, SlicBandSums& out)
{
    const size_t n = k.centres.size();
    out.sums.assign(n * 6, 0.0);
    out.counts.assign(n, 0);
    out.boxes.resize(n * 4);
    for (size_t j = 0; j < n; ++j) {
        // Minimum above maximum marks a box without pixels. The first pixel replaces both sides,
        // and merging such a box into another leaves the other unchanged.
        out.boxes[j * 4] = out.boxes[j * 4 + 1] = 2147483647u;
        out.boxes[j * 4 + 2] = out.boxes[j * 4 + 3] = 0;
    }
    for (int y = band_y0; y < band_y1; ++y) {
        const float* p = k.pixel(y, 0);
        const int32_t* lab = k.labels + size_t(y) * k.cols;
        for (int x = 0; x < k.cols; ++x, p += 4) {
            const size_t j = size_t(lab[x]);
            if (j >= n)
                continue;  // no centre at all (an image too small for the grid)
            double* s = out.sums.data() + j * 6;
            s[0] += p[0];
            s[1] += p[1];
            s[2] += p[2];
            s[3] += p[3];
            s[4] += x;
            s[5] += y;
            ++out.counts[j];
            uint32_t* b = out.boxes.data() + j * 4;
            b[0] = std::min(b[0], uint32_t(x));
            b[1] = std::min(b[1], uint32_t(y));
            b[2] = std::max(b[2], uint32_t(x));
            b[3] = std::max(b[3], uint32_t(y));
        }
    }
}

// Recomputes every centre from the pixels now carrying its label. The bands are gathered first,
// possibly on threads, and then added here in band order on the calling thread.
void slic_hex_update(SlicHexContext& k)
{
    const size_t n = k.centres.size();
    std::vector<SlicBandSums>& bands = k.band_sums;
    // Sized before the bands start, so each job writes to its own element and no element moves
    // meanwhile. The vector stays in the context, which lets later passes reuse its memory.
    bands.resize(k.bands.size() - 1);
    slic_for_bands(k, [&](int y0, int y1, int b) { slic_hex_update_band(k, y0, y1, bands[size_t(b)]); });
    std::vector<double> sums(n * 6, 0.0);
    std::vector<int64_t> counts(n, 0);
    for (SlicCentre& c : k.centres) {
        c = SlicCentre{};
        c.box[0] = c.box[1] = 2147483647u;
        c.box[2] = c.box[3] = 0;
    }
    for (const SlicBandSums& band : bands)
        for (size_t j = 0; j < n; ++j) {
            for (int i = 0; i < 6; ++i)
                sums[j * 6 + i] += band.sums[j * 6 + i];
            counts[j] += band.counts[j];
            uint32_t* b = k.centres[j].box;
            const uint32_t* o = band.boxes.data() + j * 4;
            b[0] = std::min(b[0], o[0]);
            b[1] = std::min(b[1], o[1]);
            b[2] = std::max(b[2], o[2]);
            b[3] = std::max(b[3], o[3]);
        }
    *k.label_count = uint32_t(n);
    for (size_t j = 0; j < n; ++j) {
        // A centre without pixels keeps zero colour, zero position and the inverted box set above.
        // It stays in the list because labels are indices into it.
        if (counts[j] == 0)
            continue;
        const double* s = sums.data() + j * 6;
        const double count = double(counts[j]);
        SlicCentre& c = k.centres[j];
        for (int ch = 0; ch < 4; ++ch)
            c.colour[ch] = float(s[ch] / count);
        c.x = float(s[4] / count);
        c.y = float(s[5] / count);
    }
}

// Gives an interior pixel the label of its four neighbours when they all agree. This runs before
// slic_relabel_components, where such a pixel would otherwise become a region of its own. It works
// in place, so a pixel changed here counts for the ones after it.
void slic_fill_isolated_pixels(SlicHexContext& k)
{
    const int rows = k.rows, cols = k.cols;
    if (rows < 3 || cols < 3)
        return;
    int32_t* l = k.labels;
    for (int y = 1; y < rows - 1; ++y)
        for (int x = 1; x < cols - 1; ++x) {
            const size_t i = size_t(y) * cols + x;
            const int32_t up = l[i - cols];
            if (l[i + cols] == up && l[i - 1] == up && l[i + 1] == up)
                l[i] = up;
        }
}

// Gives each 4-connected patch of equal labels its own number, counted from 0 in the order in
// which a row-by-row scan meets them. One cluster label may cover several separate patches, and
// the region graph needs one region per patch. An explicit stack replaces recursion, whose depth
// could reach the pixel count.
void slic_relabel_components(SlicHexContext& k)
{
    const int rows = k.rows, cols = k.cols;
    const size_t n = size_t(rows) * cols;
    std::vector<int32_t> fresh(n, -1);
    std::vector<size_t> stack;
    int32_t next = 0;
    for (size_t start = 0; start < n; ++start) {
        if (fresh[start] >= 0)
            continue;
        const int32_t old = k.labels[start];
        fresh[start] = next;
        stack.push_back(start);
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            const int x = int(i % size_t(cols));
            const auto visit = [&](size_t j) {
                // Pixels are marked when pushed, not when popped, so each enters the stack once.
                if (fresh[j] < 0 && k.labels[j] == old) {
                    fresh[j] = next;
                    stack.push_back(j);
                }
            };
            // The column tests stop the fill from running off one row into the next, as i - 1 and
            // i + 1 are neighbours in memory across the row end.
            if (x > 0)
                visit(i - 1);
            if (x < cols - 1)
                visit(i + 1);
            if (i >= size_t(cols))
                visit(i - cols);
            if (i + cols < n)
                visit(i + cols);
        }
        ++next;
    }
    std::copy(fresh.begin(), fresh.end(), k.labels);
    *k.label_count = uint32_t(next);
}

// The entry for a label in a neighbour list, or null.
SlicNeighbour* find_entry(std::vector<SlicNeighbour>& list, int32_t label)
{
    for (SlicNeighbour& e : list)
        if (e.label == label)
            return &e;
    return nullptr;
}

// Keeps at most one entry per label, which reduce_entry relies on when it stops at the first
// match.
void add_to_entry(std::vector<SlicNeighbour>& list, int32_t label, int32_t length)
{
    if (SlicNeighbour* e = find_entry(list, label))
        e->length += length;
    else
        list.push_back({label, length});
}

// Lowers an entry; one that would not stay positive is removed, the last
// entry taking its place.
void reduce_entry(std::vector<SlicNeighbour>& list, int32_t label, int32_t length)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].label != label)
            continue;
        list[i].length -= length;
        if (list[i].length <= 0) {
            list[i] = list.back();
            list.pop_back();
        }
        return;
    }
}

// Collects size, mean colour, box and shared border lengths for every label. The regions vector
// must already have one element per label, since labels index it directly and references into it
// are held while neighbour lists grow.
void slic_build_region_graph(SlicHexContext& k, std::vector<SlicRegion>& regions)
{
    const int rows = k.rows, cols = k.cols;
    for (SlicRegion& r : regions) {
        r = SlicRegion{};
        r.box[0] = r.box[1] = r.box[2] = r.box[3] = uint32_t(-1);
    }
    std::vector<double> colour_sums(regions.size() * 4, 0.0);
    // Records one adjacent pixel pair on both sides. The scan looks only right and down, so each
    // pair is seen once: a single row labelled 0 0 1 gives both regions a boundary of 1.
    const auto touch = [&](int32_t a, int32_t b) {
        ++regions[size_t(a)].boundary;
        ++regions[size_t(b)].boundary;
        add_to_entry(regions[size_t(a)].neighbours, b, 1);
        add_to_entry(regions[size_t(b)].neighbours, a, 1);
    };
    for (int y = 0; y < rows; ++y) {
        const int32_t* lab = k.labels + size_t(y) * cols;
        const float* p = k.pixel(y, 0);
        for (int x = 0; x < cols; ++x, p += 4) {
            const int32_t a = lab[x];
            SlicRegion& r = regions[size_t(a)];
            double* cs = colour_sums.data() + size_t(a) * 4;
            for (int ch = 0; ch < 4; ++ch)
                cs[ch] += p[ch];
            r.x += x;
            r.y += y;
            // The first pixel sets the box outright, because the placeholder left by the reset is
            // the largest uint32_t and would win every maximum.
            if (r.count == 0) {
                r.box[0] = r.box[2] = uint32_t(x);
                r.box[1] = r.box[3] = uint32_t(y);
            } else {
                r.box[0] = std::min(r.box[0], uint32_t(x));
                r.box[1] = std::min(r.box[1], uint32_t(y));
                r.box[2] = std::max(r.box[2], uint32_t(x));
                r.box[3] = std::max(r.box[3], uint32_t(y));
            }
            ++r.count;
            if (x < cols - 1 && lab[x + 1] != a)
                touch(a, lab[x + 1]);
            if (y < rows - 1 && lab[x + cols] != a)
                touch(a, lab[x + cols]);
        }
    }
    for (size_t i = 0; i < regions.size(); ++i) {
        SlicRegion& r = regions[i];
        if (r.count == 0)
            continue;
        for (int ch = 0; ch < 4; ++ch)
            r.colour[ch] = float(colour_sums[i * 4 + ch] / r.count);
        r.x /= r.count;
        r.y /= r.count;
    }
}

// Visits the regions once in index order and joins each one smaller than the minimum to its best
// neighbour, updating graph, labels, counts and boxes as it goes. A region that has already
// absorbed others is judged by its grown count. Afterwards a region below the minimum can remain
// only if it has no neighbours, that is, if it fills the image. Labels are then made consecutive
// again.
void slic_merge_small_regions(SlicHexContext& k, std::vector<SlicRegion>& regions, uint32_t minimum)
{
    const int cols = k.cols;
    for (size_t ri = 0; ri < regions.size(); ++ri) {
        SlicRegion& r = regions[ri];
        const int32_t self = int32_t(ri);
        if (r.count <= 0 || uint32_t(r.count) >= minimum || r.neighbours.empty())
            continue;
        // The most similar neighbour, favouring a long shared border.
        size_t best = 0;
        double best_score = largest;
        for (size_t e = 0; e < r.neighbours.size(); ++e) {
            const SlicRegion& o = regions[size_t(r.neighbours[e].label)];
            float colour = 0.0f;
            for (int ch = 0; ch < 4; ++ch) {
                const float d = r.colour[ch] - o.colour[ch];
                colour += d * d;
            }
            // Whole-number ratio of the full border to the shared part, at least 1. A boundary of
            // 40 with 10 shared gives 4 and adds 0.0003 to the score, so border length mainly
            // separates neighbours of nearly equal colour. Entries stay positive, so the division
            // is defined.
            const uint32_t ratio = uint32_t(r.boundary) / uint32_t(r.neighbours[e].length);
            const double score = double(colour) + (double(ratio) - 1.0) * 0.0001;
            if (score < best_score) {
                best_score = score;
                best = e;
            }
        }
        const int32_t target_label = r.neighbours[best].label;
        const int32_t shared = r.neighbours[best].length;
        SlicRegion& t = regions[size_t(target_label)];
        reduce_entry(t.neighbours, self, shared);
        // The shared border vanishes from both sides. With t at 30, r at 12 and 5 shared, the new
        // boundary is 30 + 12 - 10 = 32.
        t.boundary += r.boundary - 2 * shared;
        // Every other neighbour of r now borders t instead. Both directions are updated so the
        // graph stays symmetric; the lists changed here are never r's own, so the loop's iterators
        // stay valid.
        for (const SlicNeighbour& e : r.neighbours) {
            if (e.label == target_label)
                continue;
            add_to_entry(t.neighbours, e.label, e.length);
            std::vector<SlicNeighbour>& other = regions[size_t(e.label)].neighbours;
            add_to_entry(other, target_label, e.length);
            reduce_entry(other, self, e.length);
        }
        // Only r's box is searched for its pixels. This holds for regions that grew by merging
        // because the target's box is widened below to cover what it absorbed.
        for (uint32_t y = r.box[1]; y <= r.box[3]; ++y) {
            int32_t* lab = k.labels + size_t(y) * cols;
            for (uint32_t x = r.box[0]; x <= r.box[2]; ++x)
                if (lab[x] == self)
                    lab[x] = target_label;
        }
        // The target's colour stays the mean it had when the graph was built; only count,
        // boundary, neighbours and box follow the merge.
        t.count += r.count;
        t.box[0] = std::min(t.box[0], r.box[0]);
        t.box[1] = std::min(t.box[1], r.box[1]);
        t.box[2] = std::max(t.box[2], r.box[2]);
        t.box[3] = std::max(t.box[3], r.box[3]);
        r.count = 0;
        r.boundary = 0;
        std::vector<SlicNeighbour>().swap(r.neighbours);
    }
    // Closes the gaps left by merged regions. If region 1 of 0, 1, 2 was absorbed, the map is 0,
    // -1, 1. No pixel or remaining list entry still names an absorbed region, so the -1 is never
    // written out.
    std::vector<int32_t> renumber(regions.size(), -1);
    int32_t m = 0;
    for (size_t i = 0; i < regions.size(); ++i)
        if (regions[i].count > 0)
            renumber[i] = m++;
    const size_t n = size_t(k.rows) * cols;
    for (size_t i = 0; i < n; ++i)
        k.labels[i] = renumber[size_t(k.labels[i])];
    for (SlicRegion& r : regions)
        for (SlicNeighbour& e : r.neighbours)
            e.label = renumber[size_t(e.label)];
    *k.label_count = uint32_t(m);
}

}  // namespace

// Expects four floats per pixel, rows row_stride_bytes apart, and room for rows * cols labels. On
// return the labels run from 0 to *label_count - 1 and each names one 4-connected region. An empty
// image gives a count of 0 and leaves the labels untouched. A bands value of 0 or less chooses the
// default cut.
void slic_hex_segment(const float* pixels, int rows, int cols, size_t row_stride_bytes, int step,
                      double compactness, int32_t* labels, uint32_t* label_count, int iterations, int bands)
{
    SlicHexContext k;
    k.pixels = pixels;
    k.rows = rows;
    k.cols = cols;
    k.stride = row_stride_bytes / sizeof(float);
    k.step = std::max(step, 1);  // a step of 0 would divide by zero
    k.compactness = compactness;
    k.labels = labels;
    k.label_count = label_count;
    *label_count = 0;
    if (rows <= 0 || cols <= 0)
        return;
    // Bands of at least slic_band_rows rows unless asked otherwise; the
    // threads only where the image is large enough to pay for waking them.
    const int n_bands = std::clamp(bands > 0 ? bands : rows / slic_band_rows, 1, rows);
    // The limit of one band per row above means no band is empty. For 100 rows the default is 100
    // / 48 = 2 bands with cuts at 0, 50 and 100; the product is 64-bit to avoid overflow.
    for (int b = 0; b <= n_bands; ++b)
        k.bands.push_back(int(int64_t(b) * rows / n_bands));
    // A call from inside an OpenMP parallel region stays on its own thread, so the two levels of
    // threading do not multiply.
    const bool worth_threads = int64_t(rows) * cols >= slic_threaded_pixels && !omp_in_parallel();
    k.threads = worth_threads ? std::min(inq_worker_count(), int(BandRunnerSet::max_bands)) : 1;
    slic_hex_init_centres(k);
    for (int i = 0; i < iterations; ++i) {
        v_cancel_point();
        slic_hex_assign(k);
        slic_hex_update(k);
    }
    v_cancel_point();
    slic_fill_isolated_pixels(k);
    slic_relabel_components(k);
    // The clustering is finished, so its two large vectors are released before the region graph
    // takes memory.
    std::vector<double>().swap(k.distances);
    std::vector<SlicCentre>().swap(k.centres);
    std::vector<SlicRegion> regions(*label_count);
    slic_build_region_graph(k, regions);
    // A full hexagon of side S covers about 2.6 S squared pixels, so this minimum is roughly three
    // quarters of a regular cell: 200 of 260 pixels for S = 10.
    slic_merge_small_regions(k, regions, uint32_t(2 * k.step * k.step));
}

// Solves the hexagon area 3 sqrt(3) / 2 * S squared = rows * cols / superpixels for S. An image of
// 480 by 640 with 250 superpixels gives the root of 614400 / 1299, about 21.7, cut to 21. Cutting
// makes cells slightly smaller, so the grid tends to hold more of them than requested.
int VSegmentSLIC::inq_grid_step(int rows, int cols, int superpixels)
{
    const int area2 = 2 * rows * cols;
    const int cells3 = 3 * std::max(superpixels, 1);
    const int step = int(std::sqrt(double(area2) / (std::sqrt(3.0) * double(cells3))));
    // More superpixels than the image can hold: one-pixel steps.
    return std::max(step, 1);
}

VSegmentation VSegmentSLIC::segment_image(const VArray& image)
{
    if (image.inq_no_layers() != 3 || image.inq_count() == 0) {
        VError("VSegmentSLIC::segment_image -- the image must have three layers and at least one pixel\n");
        return VSegmentation();
    }
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    cv::Mat raster;
    try {
        cv::Mat bgra;
        // Four channels match the layout slic_hex_segment reads. The added alpha is the same in
        // every pixel, so it adds nothing to the distance from a centre that owns pixels, while an
        // empty centre, with 0 there, pays about 1 more. Scaling by 1 / 255 sets the colour range
        // that compactness and the merge score are weighed against.
        cv::cvtColor(image.to_cv_mat_uchar(), bgra, cv::COLOR_BGR2BGRA);
        bgra.convertTo(raster, CV_32FC4, 1.0 / 255.0);
    } catch (const cv::Exception& e) {
        VError("VSegmentSLIC::segment_image -- could not prepare the image: %s\n", e.what());
        return VSegmentation();
    }
    VArrayInt labels(rows, cols);
    uint32_t count = 0;
    // The row step is passed in bytes as OpenCV reports it, so padded rows would be read
    // correctly.
    slic_hex_segment(raster.ptr<float>(0), rows, cols, raster.step[0], inq_grid_step(rows, cols, no_superpixels),
                     compactness, labels.inq_data_ptr(), &count, no_iterations);
    return VSegmentation(std::move(labels));
}

VXmlNode VSegmentSLIC::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VSegmentSLIC"));
    node.add_property("no_superpixels", no_superpixels);
    node.add_property("compactness", compactness);
    node.add_property("no_iterations", no_iterations);
    return node;
}

bool VSegmentSLIC::read_config_from_xml(const VXmlNode& node)
{
    // The names must match those in write_config_to_xml. Values are not checked here;
    // inq_grid_step treats a superpixel count below 1 as 1.
    node.inq_prop_val("no_superpixels", no_superpixels);
    node.inq_prop_val("compactness", compactness);
    node.inq_prop_val("no_iterations", no_iterations);
    return true;
}

// Clears the list first so a repeated call does not add the parameters twice. The order is fixed,
// because SetOptParameters reads them back by index: superpixel count first, compactness second.
bool VSegmentSLIC::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    VOptParam superpixels;
    superpixels.set_values_random_start(VString("no_superpixels"), VArray(std::vector<double>{250.0}));
    VOptParam weight;
    weight.set_values_random_start(VString("compactness"), VArray(std::vector<double>{0.001}));
    add_parameter(superpixels);
    add_parameter(weight);
    return true;
}

bool VSegmentSLIC::SetOptParameters()
{
    // Both indices below need define_opt_parameters to have run; otherwise the settings are left
    // as they are and false is returned.
    if (parameters.size() < 2) {
        VError("VSegmentSLIC::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    parameters[0].inq_value(no_superpixels);
    parameters[1].inq_value(compactness);
    return true;
}

}  // namespace TavikVisionLib
