/*
 * Normalises, equalises, crops and takes logarithms of images held as doubles. The global steps
 * gather a mean and deviation over the image first and then rewrite it pixel by pixel. The
 * tile-wise steps first build a small table per tile, either an equalisation map or a mean and
 * deviation, and then blend neighbouring tables at each pixel. A false result can mean a refused
 * input with nothing written, or a zero deviation with the output still filled in, so callers
 * cannot take it as a sign that output is unusable.
 */
#include "vision/descriptors/preproc/VPreProcImProc.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace TavikVisionLib {

namespace {

// An output that already has the right rows and columns keeps its old contents, so callers must
// write every pixel of layer 0.
void size_output(VArray& output, const VArray& input)
{
    if (output.inq_no_rows() != input.inq_no_rows() || output.inq_no_cols() != input.inq_no_cols())
        output.zeros(input.inq_no_rows(), input.inq_no_cols(), 1);
}

// Elements of layer 0.
int64_t plane_size(const VArray& image) { return int64_t(image.inq_no_rows()) * image.inq_no_cols(); }

double mean_of(const double* v, int64_t n)
{
    double sum = 0.0;
    for (int64_t k = 0; k < n; ++k)
        sum += v[k];
    return n > 0 ? sum / double(n) : 0.0;
}

// Divides by n, not n - 1, and gives 0 for an empty set, which plane_statistics then treats like a
// constant one.
double deviation_of(const double* v, int64_t n, double mean)
{
    double sum = 0.0;
    for (int64_t k = 0; k < n; ++k)
        sum += (v[k] - mean) * (v[k] - mean);
    return n > 0 ? std::sqrt(sum / double(n)) : 0.0;
}

// The mean and deviation of n values; a constant set gets the deviation 1,
// so that dividing by it changes nothing, and false.
bool plane_statistics(const double* v, int64_t n, double& mean, double& sd)
{
    mean = mean_of(v, n);
    sd = deviation_of(v, n, mean);
    if (sd != 0.0)
        return true;
    sd = 1.0;
    return false;
}

// The argument order matters: a NaN compares false inside std::max and comes out as 0, so the
// result can be used as a table index once truncated.
double clamp_byte(double v) { return std::min(255.0, std::max(0.0, v)); }

// The non-empty plane of input spread as bytes around 128, 42 levels a
// deviation (whole deviations only when truncated) into normalised; false
// for a constant plane, whose deviation counts as 1.
bool byte_plane(const VArray& input, bool truncated, VArray& normalised)
{
    const int64_t n = plane_size(input);
    const double* in = input.inq_data_ptr();
    double mean = 0.0, sd = 1.0;
    const bool flag = plane_statistics(in, n, mean, sd);
    normalised = VArray(input.inq_no_rows(), input.inq_no_cols());
    double* v = normalised.inq_data_ptr();
    // A pixel 1.9 deviations above the mean becomes 128 + 42 = 170 when truncated and 207.8
    // otherwise. Truncation leaves at most nine levels: 0, 2, 44, 86, 128, 170, 212, 254 and 255.
    if (truncated) {
        for (int64_t k = 0; k < n; ++k)
            v[k] = clamp_byte(128.0 + 42.0 * std::trunc((in[k] - mean) / sd));
    } else {
        for (int64_t k = 0; k < n; ++k)
            v[k] = clamp_byte((in[k] - mean) / sd * 42.0 + 128.0);
    }
    return flag;
}

// The tile grid: tile sides by integer division, the last tile taking the
// remainder.
struct Tiles {
    // Ten columns in three tiles give width 3 and the column ranges 0..2, 3..5 and 6..9.
    int across = 1, down = 1, width = 1, height = 1;
    int first_col(int i) const { return i * width; }
    int last_col(int i, int cols) const { return i == across - 1 ? cols - 1 : (i + 1) * width - 1; }
    int first_row(int j) const { return j * height; }
    int last_row(int j, int rows) const { return j == down - 1 ? rows - 1 : (j + 1) * height - 1; }
};

// The grid of across x down tiles over image; an image with fewer columns
// or rows than tiles (tiles of no pixels) is reported under step and gives
// false.
bool tiles_of(const VArray& image, int across, int down, const char* step, Tiles& t)
{
    // Passing this test guarantees a tile width and height of at least 1, which the divisions by
    // them in the tile-wise steps rely on.
    if (across < 1 || down < 1 || image.inq_no_cols() < across || image.inq_no_rows() < down) {
        VError("VPreProcImProc::%s - image is smaller than the tile grid", step);
        return false;
    }
    t.across = across;
    t.down = down;
    t.width = image.inq_no_cols() / across;
    t.height = image.inq_no_rows() / down;
    return true;
}

}  // namespace

// The rectangle must hold at least one pixel, since the sum is divided by its area.
double VPreProcImProc::inq_mean(const VArray& image, int r0, int r1, int c0, int c1)
{
    double sum = 0.0;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            sum += image.inq(r, c);
    return sum / (double(r1 - r0 + 1) * double(c1 - c0 + 1));
}

// The mean is taken from the caller and should be that of the same rectangle, as local_variance
// passes it.
double VPreProcImProc::inq_standard_deviation(const VArray& image, int r0, int r1, int c0, int c1, double mean)
{
    double sum = 0.0;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const double d = image.inq(r, c) - mean;
            sum += d * d;
        }
    return std::sqrt(sum / (double(r1 - r0 + 1) * double(c1 - c0 + 1)));
}

// One array serves first as the histogram and then, overwritten in place, as its scaled running
// sum. Four pixels with bytes 10, 10, 20 and 30 give a scale of 63.75, so map[10] = 127.5, map[20]
// = 191.25 and map[30] = 255, with 0 below 10.
VArray VPreProcImProc::inq_equalisation_map(const VArray& image, int r0, int r1, int c0, int c1)
{
    VArray map(256, 1);
    double* m = map.inq_data_ptr();
    // Going through int64_t makes values outside a byte wrap modulo 256, so 300 counts as 44; a
    // direct conversion of such a double to uint8_t would be undefined.
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            m[uint8_t(int64_t(image.inq(r, c)))] += 1.0;
    const double scale = 255.0 / (double(r1 - r0 + 1) * double(c1 - c0 + 1));
    double running = 0.0;
    for (int k = 0; k < 256; ++k) {
        running += m[k];
        m[k] = running * scale;
    }
    return map;
}

bool VPreProcImProc::crop(VArray& output, const VArray& input, double x_start, double x_end, double y_start,
                          double y_end) const
{
    const int rows = input.inq_no_rows();
    const int cols = input.inq_no_cols();
    const int x0 = std::max(0, int(double(cols) * x_start));
    const int y0 = std::max(0, int(double(rows) * y_start));
    // The end is inclusive: 100 columns cropped from 0.25 to 0.75 keep columns 25..75, which is 51
    // of them. An end of 1.0 would give column 100 and is cut to 99.
    const int x1 = std::min(cols - 1, int(double(cols) * x_end));
    const int y1 = std::min(rows - 1, int(double(rows) * y_end));
    const int out_rows = y1 - y0 + 1;
    const int out_cols = x1 - x0 + 1;
    // Also catches an empty input, whose last column or row is -1, and a start beyond the end.
    if (out_rows < 1 || out_cols < 1) {
        VError("VPreProcImProc:: crop - output image is less than 1x1");
        return false;
    }
    if (output.inq_no_rows() != out_rows || output.inq_no_cols() != out_cols || output.inq_no_layers() != 1)
        output.zeros(out_rows, out_cols, 1);
    for (int i = 0; i < out_rows; ++i) {
        const double* in = input.inq_data_ptr(y0 + i, x0);
        std::copy(in, in + out_cols, output.inq_data_ptr(i, 0));
    }
    return true;
}

bool VPreProcImProc::variance(VArray& output, const VArray& input) const
{
    const int64_t n = input.inq_count();
    double mean = 0.0, divisor = 1.0;
    const bool flag = plane_statistics(input.inq_data_ptr(), n, mean, divisor);
    size_output(output, input);
    // The smaller count keeps the writes inside output when input holds more elements than one
    // layer.
    const int64_t m = std::min<int64_t>(n, output.inq_count());
    const double* in = input.inq_data_ptr();
    double* out = output.inq_data_ptr();
    for (int64_t k = 0; k < m; ++k)
        out[k] = (in[k] - mean) / divisor;
    return flag;
}

bool VPreProcImProc::log(VArray& output, const VArray& input) const
{
    size_output(output, input);
    const int64_t n = plane_size(input);
    const double* in = input.inq_data_ptr();
    double* out = output.inq_data_ptr();
    // The floor turns zero and negative pixels into about -702.3 instead of minus infinity or NaN.
    for (int64_t k = 0; k < n; ++k)
        out[k] = std::log(std::max(in[k], 1e-305));
    return true;
}

bool VPreProcImProc::histogram(VArray& output, const VArray& input) const
{
    const int rows = input.inq_no_rows();
    const int cols = input.inq_no_cols();
    const int64_t n = plane_size(input);
    // Without this return the equalisation map would divide by an area of zero.
    if (n == 0) {
        size_output(output, input);
        return false;
    }
    VArray normalised;
    const bool flag = byte_plane(input, false, normalised);
    const double* v = normalised.inq_data_ptr();
    const VArray map = inq_equalisation_map(normalised, 0, rows - 1, 0, cols - 1);
    size_output(output, input);
    double* out = output.inq_data_ptr();
    // The normalised values lie in 0..255, and truncating them picks the same bin they were
    // counted in. With a zero deviation every pixel sits at 128, and the whole output becomes 255.
    for (int64_t k = 0; k < n; ++k)
        out[k] = map.inq(int(v[k]));
    return flag;
}

bool VPreProcImProc::local_histogram(VArray& output, const VArray& input, int tiles_across, int tiles_down) const
{
    const int rows = input.inq_no_rows();
    const int cols = input.inq_no_cols();
    Tiles t;
    if (!tiles_of(input, tiles_across, tiles_down, "local_histogram", t))
        return false;
    VArray normalised;
    const bool flag = byte_plane(input, true, normalised);

    // Maps are stored tile column by tile column, at y + x * down; map_at has to use the same
    // layout.
    std::vector<VArray> maps(size_t(t.across) * size_t(t.down));
    for (int i = 0; i < t.across; ++i)
        for (int j = 0; j < t.down; ++j)
            maps[size_t(j + i * t.down)] = inq_equalisation_map(normalised, t.first_row(j), t.last_row(j, rows),
                                                                t.first_col(i), t.last_col(i, cols));
    auto map_at = [&](int x, int y, int value) { return maps[size_t(y + x * t.down)].inq(value); };

    size_output(output, input);
    for (int r = 0; r < rows; ++r) {
        // A tile's map applies in full at its first row and fades into the next tile's below it.
        // With 10 rows in two tiles, row 2 gives fy = 0.4 and mixes 0.6 of tile 0 with 0.4 of tile
        // 1, while row 7 is held at 1.0 and uses tile 1 alone.
        const double fy = std::min(double(r) / t.height, double(t.down - 1));
        const int y0 = int(fy);
        const double a = fy - y0;
        for (int c = 0; c < cols; ++c) {
            const double fx = std::min(double(c) / t.width, double(t.across - 1));
            const int x0 = int(fx);
            const double b = fx - x0;
            const int value = int(uint8_t(int64_t(input.inq(r, c))));
            // The tests on a and b are bounds checks as well as shortcuts: in the last tile column
            // or row the fraction is 0, and x0 + 1 or y0 + 1 would lie outside the grid.
            double result = (1.0 - a) * (1.0 - b) * map_at(x0, y0, value);
            if (b != 0.0)
                result += (1.0 - a) * b * map_at(x0 + 1, y0, value);
            if (a != 0.0)
                result += a * (1.0 - b) * map_at(x0, y0 + 1, value);
            if (a != 0.0 && b != 0.0)
                result += a * b * map_at(x0 + 1, y0 + 1, value);
            output.set(r, c, result);
        }
    }
    return flag;
}

bool VPreProcImProc::local_variance(VArray& output, const VArray& input, int tiles_across, int tiles_down) const
{
    const int rows = input.inq_no_rows();
    const int cols = input.inq_no_cols();
    Tiles t;
    if (!tiles_of(input, tiles_across, tiles_down, "local_variance", t))
        return false;
    // One element per tile, with tile rows as rows, so that a fractional index (fy, fx) blends
    // neighbouring tiles.
    VArray means(t.down, t.across), sds(t.down, t.across);
    for (int i = 0; i < t.across; ++i)
        for (int j = 0; j < t.down; ++j) {
            const int r0 = t.first_row(j), r1 = t.last_row(j, rows);
            const int c0 = t.first_col(i), c1 = t.last_col(i, cols);
            const double m = inq_mean(input, r0, r1, c0, c1);
            means.set(j, i, m);
            sds.set(j, i, inq_standard_deviation(input, r0, r1, c0, c1, m));
        }
    size_output(output, input);
    bool flag = true;
    for (int c = 0; c < cols; ++c) {
        // Held at the last tile's index, so pixels beyond that tile's first column take its
        // statistics unblended across columns.
        const double fx = std::min(double(c) / t.width, double(t.across - 1));
        for (int r = 0; r < rows; ++r) {
            const double fy = std::min(double(r) / t.height, double(t.down - 1));
            const double mean = means.inq(fy, fx);
            double sd = sds.inq(fy, fx);
            // The blend is 0 only where every tile contributing to it is constant: halfway between
            // deviations 0 and 4 it is 2 and the pixel is scaled normally. One such pixel makes
            // the result false, but the loop still fills the rest.
            if (sd == 0.0) {
                sd = 1.0;
                flag = false;
            }
            output.set(r, c, (input.inq(r, c) - mean) / sd);
        }
    }
    return flag;
}

}  // namespace TavikVisionLib
