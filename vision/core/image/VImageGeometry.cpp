// VImage: pixel colours, grey and colour conversion, the colourfulness test,
// the bounding rectangle of the non-zero pixels, crops to upright, turned and
// mirrored rectangles, scaling and rotation.
#include "vision/core/image/VImage.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TavikVisionLib {

namespace {

const char* const gray_refusal = "VImage::rgb_to_gray - can only convert arrays of three dimensions\n";

// (77 r + 154 g + 25 b) >> 8 on 16 bits: the largest sum, 65280, fits.
void gray_fast(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out, int64_t n)
{
    // The weights add up to 256, so the shift divides by their sum and an even grey keeps its
    // value: white gives 65280 >> 8 = 255. Pure green gives 154 * 255 = 39270, which becomes 153.
    for (int64_t i = 0; i < n; ++i)
        out[i] = uint8_t(uint16_t(uint16_t(77 * r[i]) + uint16_t(154 * g[i]) + uint16_t(25 * b[i])) >> 8);
}

// Floating-point counterpart of gray_fast. Its weights add up to 0.9999 and the result is cut, so
// white gives 254.97 and is stored as 254; the two conversions can therefore differ by a level.
void gray_exact(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out, int64_t n)
{
    // The values are not negative, so truncation and floor agree.
    for (int64_t i = 0; i < n; ++i)
        out[i] = uint8_t(0.2989 * r[i] + 0.587 * g[i] + 0.114 * b[i]);
}

// Position e of a mirrored axis of n positions: the pattern 0 .. n - 1,
// n - 1 .. 0 repeats in both directions.
inline int mirrored(int64_t e, int n)
{
    // Division truncates toward zero, so a negative e can leave a negative remainder, which is
    // moved into 0 .. n - 1 with the quotient lowered to match. Odd quotients are the reversed
    // copies. With n = 4, e = -1 becomes q = -1, m = 3 and gives 0, while e = 4 becomes q = 1, m =
    // 0 and gives 3. n must not be 0.
    int64_t q = e / n, m = e % n;
    if (m < 0) {
        m += n;
        --q;
    }
    return int((q % 2 == 0) ? m : n - 1 - m);
}

}  // namespace

// Lists the pixels row by row, so pixel (r, c) is entry r * cols + c. With fewer than three layers
// the list is empty.
std::vector<VRgb> VImage::inq_colours() const
{
    std::vector<VRgb> colours;
    if (layers < 3)
        return colours;
    colours.reserve(size_t(rows) * cols);
    for (int r = 0; r < int(rows); ++r)
        for (int c = 0; c < int(cols); ++c)
            colours.push_back(inq_colour(r, c));
    return colours;
}

std::vector<VRgb> VImage::inq_colours(const VArray& mask) const
{
    std::vector<VRgb> colours;
    if (layers < 3)
        return colours;
    // Only positions the mask has are read.
    const int mr = std::min(int(rows), mask.inq_no_rows()), mc = std::min(int(cols), mask.inq_no_cols());
    for (int r = 0; r < mr; ++r)
        for (int c = 0; c < mc; ++c)
            if (mask.inq(r, c) > 0.0)
                colours.push_back(inq_colour(r, c));
    return colours;
}

// Lays the image out with one row per layer and one column per pixel, then flattens the mask to a
// row so that its entries line up with those columns.
VArray VImage::inq_masked_pixels(const VArray& mask) const
{
    VArray pixels(*this);
    const int n = int(rows) * int(cols);
    pixels.resize(int(layers), n, 1, 1, 1);
    VArray selection = mask;
    selection.reshape_to_row();
    return pixels.inq_cols(selection);
}

VImage VImage::rgb_to_gray() const
{
    // An empty or one-layer image comes back as a copy, unlike in rgb_to_gray_exact, which refuses
    // both.
    if (count == 0 || layers == 1)
        return *this;
    if (layers != 3) {
        VError(gray_refusal);
        return VImage();
    }
    const int64_t n = int64_t(rows) * cols;
    VImage out(int(rows), int(cols), 1);
    // The layers are stored as whole planes one after another, so the second and third start n and
    // 2 * n bytes after the first.
    gray_fast(data, data + n, data + 2 * n, out.data, n);
    out.colour_type = 1;
    return out;
}

VImage VImage::rgb_to_gray_exact() const
{
    if (count == 0 || layers != 3) {
        VError(gray_refusal);
        return VImage();
    }
    const int64_t n = int64_t(rows) * cols;
    VImage out(int(rows), int(cols), 1);
    gray_exact(data, data + n, data + 2 * n, out.data, n);
    out.colour_type = 1;
    return out;
}

bool VImage::rgb_to_gray_in_place()
{
    // Checked here as well because rgb_to_gray would hand back a one-layer image without
    // complaint. A refusal returns before the assignment and leaves the pixels as they were.
    if (count == 0 || layers != 3) {
        VError(gray_refusal);
        return false;
    }
    *this = rgb_to_gray();
    return true;
}

bool VImage::rgb_to_gray_exact_in_place()
{
    if (count == 0 || layers != 3) {
        VError(gray_refusal);
        return false;
    }
    *this = rgb_to_gray_exact();
    return true;
}

VImage VImage::inq_gray_to_rgb() const
{
    if (count != 0 && layers > 1) {
        VError("VImage::gray to rgb - can only convert grayscale arrays\n");
        return VImage();
    }
    VImage out(int(rows), int(cols), 3);
    const int64_t n = int64_t(rows) * cols;
    // Each of the three planes receives the same grey plane; the test on n skips the copy when
    // there are no pixels.
    for (int l = 0; l < 3 && n > 0; ++l)
        std::memcpy(out.data + l * n, data, size_t(n));
    out.colour_type = 2;
    return out;
}

bool VImage::gray_to_rgb()
{
    *this = inq_gray_to_rgb();
    return count == 0;
}

// Measures how far the colours spread away from a single line in colour space. When all three
// layers are equal, every covariance entry is the same v, the eigenvalues are 3v, 0 and 0, and the
// answer is false. Since the means are subtracted, a picture of one uniform colour also counts as
// not coloured.
bool VImage::inq_is_colour() const
{
    if (layers != 3 || count == 0)
        return false;
    // The colour covariance of the pixels: a grey picture varies along one
    // direction only.
    const int64_t n = int64_t(rows) * cols;
    const uint8_t* p[3] = {data, data + n, data + 2 * n};
    double mean[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        int64_t sum = 0;
        for (int64_t i = 0; i < n; ++i)
            sum += p[k][i];
        mean[k] = double(sum) / double(n);
    }
    VArray covariance(3, 3);
    // The matrix is symmetric, so only the pairs with b >= a are summed and each result is stored
    // on both sides of the diagonal.
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b) {
            double sum = 0.0;
            for (int64_t i = 0; i < n; ++i)
                sum += (p[a][i] - mean[a]) * (p[b][i] - mean[b]);
            covariance.set(a, b, sum / double(n));
            covariance.set(b, a, sum / double(n));
        }
    VArray values;
    covariance.eigenvectors(&values, 2);
    return values.inq_count() >= 2 && values.inq(1) > 5.0;
}

VRect VImage::inq_bounding_rect() const
{
    // The limits start inverted, so the first non-zero pixel sets all four. r_max still being -1
    // after the loops means that none was found in any layer.
    int r_min = int(rows), r_max = -1, c_min = int(cols), c_max = -1;
    for (int l = 0; l < int(layers); ++l)
        for (int r = 0; r < int(rows); ++r) {
            const uint8_t* row = data + inq_index(r, 0, l);
            for (int c = 0; c < int(cols); ++c)
                if (row[c] != 0) {
                    r_min = std::min(r_min, r);
                    r_max = std::max(r_max, r);
                    c_min = std::min(c_min, c);
                    c_max = std::max(c_max, c);
                }
        }
    if (r_max < 0)
        return VRect(0.0, 0.0);
    // The corners are pixel indices with column as x and row as y, and the last column and row are
    // not increased by one: a single non-zero pixel at row 5, column 3 gives (3, 5) for both
    // corners.
    return VRect(VPoint2D(c_min, r_min), VPoint2D(c_max, r_max));
}

VImage VImage::inq_clip_to_rect(const VRect& rect) const
{
    // A turned rectangle cannot be copied row by row, so it is mapped onto an upright box of the
    // same size and the image is resampled into that.
    if (rect.angle != 0.0) {
        const VRect box(rect.width, rect.height);
        VTransform2DEuc to_box;
        to_box.compute(rect, box);
        return to_box.apply_to_image(*this, box);
    }
    const int x0 = int(rect.inq_min_x()), x1 = int(rect.inq_max_x());
    const int y0 = int(rect.inq_min_y()), y1 = int(rect.inq_max_y());
    VImage out(std::max(0, y1 - y0), std::max(0, x1 - x0), int(layers));
    // Limits the copy to output columns that have a source column. With x0 = -2, x1 = 5 and 10
    // columns, the output is 7 wide and columns 2 to 6 receive source columns 0 to 4. Where the
    // rectangle leaves the image, nothing is copied. The loop's test c_from < c_to keeps a
    // negative length from turning into a huge size_t.
    const int c_from = std::max(0, -x0), c_to = std::min(out.inq_no_cols(), int(cols) - x0);
    const int r_from = std::max(0, -y0), r_to = std::min(out.inq_no_rows(), int(rows) - y0);
    for (int l = 0; l < int(layers); ++l)
        for (int r = r_from; r < r_to && c_from < c_to; ++r)
            std::memcpy(out.inq_data_ptr(r, c_from, l), inq_data_ptr(y0 + r, x0 + c_from, l), size_t(c_to - c_from));
    return out;
}

VImage VImage::inq_clip_to_rect(const VRect& rect, int mode) const
{
    if (mode == 0) {
        VError("VImage::inq_clip_to_rect -- makes no sense to clip to the original\n");
        return VImage();
    }
    return VTransform2DEuc().apply_to_image(*this, rect.inq_aligned_rect(mode));
}

VImage VImage::inq_clip_to_rect_mirrored(const VRect& rect) const
{
    // Must come before any call of mirrored, which divides by the number of rows or columns.
    if (count == 0)
        return VImage();
    const VRect rounded = rect.inq_rounded();
    const VPoint2D corner = rect.inq_top_left();
    const int x0 = int(corner.x), y0 = int(corner.y);
    VImage out(int(rounded.height), int(rounded.width), int(layers));
    // The column mapping is the same for every row and layer, so it is worked out once. With 4
    // columns, x0 = -2 and a width of 8, it reads 1, 0, 0, 1, 2, 3, 3, 2.
    std::vector<int> source_cols(size_t(out.inq_no_cols()));
    for (int j = 0; j < out.inq_no_cols(); ++j)
        source_cols[size_t(j)] = mirrored(int64_t(x0) + j, int(cols));
    for (int l = 0; l < int(layers); ++l)
        for (int i = 0; i < out.inq_no_rows(); ++i) {
            const uint8_t* in = data + inq_index(mirrored(int64_t(y0) + i, int(rows)), 0, l);
            uint8_t* o = out.inq_data_ptr(i, 0, l);
            for (int j = 0; j < out.inq_no_cols(); ++j)
                o[j] = in[source_cols[size_t(j)]];
        }
    return out;
}

VImage VImage::inq_scaled(double factor) const
{
    if (factor == 1.0)
        return *this;
    return inq_resized(cols * factor, rows * factor);
}

VImage VImage::inq_resized(double width, double height) const
{
    const VRect to(width, height);
    VTransform2DAff fit;
    // Width and height are fitted independently, so the proportions change when the target's
    // differ from the image's.
    fit.compute(inq_rect(), to);
    return fit.apply_to_image(*this, to);
}

VImage VImage::inq_scaled_to(double size) const
{
    // The longer side becomes size and the proportions stay: 400 x 300 with size 200 is scaled by
    // 0.5 to 200 x 150.
    return inq_scaled(size / double(std::max(rows, cols)));
}

void VImage::scale(double factor)
{
    if (factor != 1.0)
        *this = inq_scaled(factor);
}

VImage VImage::inq_rotated(double angle, int frame_mode) const
{
    VTransform2DEuc turn;
    turn.set_rotation_about_point(VPoint2D(cols / 2.0, rows / 2.0), angle);
    // With frame_mode 0 the output keeps the original frame, and corners turned out of it are
    // lost. Otherwise the frame is taken around the turned rectangle.
    VRect box = inq_rect();
    if (frame_mode != 0)
        box = turn.apply(box).inq_aligned_rect(frame_mode);
    return turn.apply_to_image(*this, box);
}

VImage VImage::inq_rotated_degrees(double degrees) const
{
    // Only the whole degrees choose the case: 90.7 is handled as an exact quarter turn and 0.9
    // returns a copy. Other angles reach inq_rotated with their fraction, converted to radians.
    const double whole = std::trunc(degrees);
    const bool clockwise = whole == 90.0;
    const bool half = whole == 180.0 || whole == -180.0;
    const bool counter = whole == 270.0 || whole == -90.0;
    if (whole == 0.0)
        return *this;
    if (!clockwise && !half && !counter)
        return inq_rotated(degrees * 3.141592653589793 / 180.0, 1);
    const int R = int(rows), C = int(cols);
    VImage out(half ? R : C, half ? C : R, int(layers));
    out.set_colour_type_from_layers();
    const int64_t plane = int64_t(R) * C;
    for (int l = 0; l < int(layers); ++l) {
        const uint8_t* in = data + l * plane;
        uint8_t* o = out.data + l * plane;
        // Reading a plane backwards reverses rows and columns together, which is a half turn. For
        // the quarter turns, a plane with rows 0 1 2 and 3 4 5 becomes 3 0, 4 1, 5 2 clockwise and
        // 2 5, 1 4, 0 3 the other way.
        if (half) {
            for (int64_t i = 0; i < plane; ++i)
                o[i] = in[plane - 1 - i];
        } else {
            // The output has C rows of R columns.
            for (int i = 0; i < C; ++i)
                for (int j = 0; j < R; ++j)
                    o[int64_t(i) * R + j] = clockwise ? in[int64_t(R - 1 - j) * C + i] : in[int64_t(j) * C + (C - 1 - i)];
        }
    }
    return out;
}

}  // namespace TavikVisionLib
