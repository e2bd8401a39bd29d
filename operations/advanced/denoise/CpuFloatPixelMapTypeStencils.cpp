// The floating-point image's finite differences along rows and columns, the
// four-neighbour Laplacian and its transpose, the diffusion and total
// variation terms built from them, the Gaussian blur before resizing and
// the text and 16-bit TIFF exports.
//
// Every difference operator is a short stencil along one line (a row along
// x, a column of the band along y) whose taps depend on the position in the
// line; the tables below give them, and the transposed operators are the
// exact transposes of the forward ones, boundary lines included.
#include "operations/advanced/denoise/CpuFloatPixelMapType.h"
#include "operations/advanced/denoise/SparseCpuFloatPixelMapType.h"

#include "foundation/files/ZFilePath.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <opencv2/imgproc.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <cmath>
#include <iostream>

namespace {

// The header cannot name this enum because it is local to this file, so apply_difference takes its
// two kinds as int and casts them back before it calls taps_of.
enum StencilKind {
    forward_kind,             // D_F
    backward_kind,            // D_B
    forward_transposed_kind,  // D_F transposed
    backward_transposed_kind, // D_B transposed
    second_kind,              // second difference
    laplacian_kind,           // one axis of the Laplacian
    laplacian_transposed_kind // its transpose
};

// One row of a difference matrix in sparse form: up to three neighbours, each with an offset
// relative to the current position and a weight. add does not check for room, so a new kind in
// taps_of must stay within three taps or both arrays have to grow, as do the three-element row
// pointer arrays of the callers.
struct Taps {
    int n = 0;
    int offset[3] = {0, 0, 0};
    double weight[3] = {0, 0, 0};
    void add(int o, double w)
    {
        offset[n] = o;
        weight[n] = w;
        ++n;
    }
};

// The taps of position k in a line of n >= 4 values.
Taps taps_of(StencilKind kind, int k, int n)
{
    // The switch gives row k of an n x n matrix, with the boundary lines folded inwards so that no
    // tap leaves 0 .. n - 1. This is why the callers refuse short lines first. If a forward or
    // backward kind changes, its transposed kind has to change with it, otherwise the pair stops
    // being exact transposes.
    Taps t;
    switch (kind) {
    // Next minus current. The last position has no next value and uses the previous one instead:
    // for 1, 4, 9, 16 the results are 3, 5, 7 and 9 - 16 = -7.
    case forward_kind:
        if (k < n - 1)
            t.add(1, 1);
        else
            t.add(-1, 1);
        t.add(0, -1);
        break;
    // Previous minus current, so the sign is opposite to the usual backward difference. Position 0
    // reads its successor: 1, 4, 9, 16 gives 3, -3, -5, -7.
    case backward_kind:
        if (k == 0)
            t.add(1, 1);
        else
            t.add(-1, 1);
        t.add(0, -1);
        break;
    // Column k of the forward matrix read as a row. Position k - 1 contributes +1 and k itself -1.
    // The folded last line also reads n - 2, which therefore gets a third tap: with n = 4,
    // position 2 yields v1 - v2 + v3.
    case forward_transposed_kind:
        if (k > 0)
            t.add(-1, 1);
        t.add(0, -1);
        if (k == n - 2)
            t.add(1, 1);
        break;
    case backward_transposed_kind:
        if (k == 1)
            t.add(-1, 1);
        if (k < n - 1)
            t.add(1, 1);
        t.add(0, -1);
        break;
    // Twice the centre minus both neighbours, positive at a peak, which is the opposite sign to
    // the Laplacian below. At an end the single neighbour counts twice, so 1, 4, 9, 16 gives -6 at
    // position 0 and -2 at position 1.
    case second_kind:
        t.add(0, 2);
        if (k == 0) {
            t.add(1, -2);
        } else if (k == n - 1) {
            t.add(-1, -2);
        } else {
            t.add(-1, -1);
            t.add(1, -1);
        }
        break;
    case laplacian_kind:
        // Half of the centre per axis; an edge counts its one neighbour twice.
        if (k == 0) {
            t.add(1, 0.5);
        } else if (k == n - 1) {
            t.add(-1, 0.5);
        } else {
            t.add(-1, 0.25);
            t.add(1, 0.25);
        }
        t.add(0, -0.5);
        break;
    // Each weight is the one that the neighbour's own Laplacian line gives to this position. With
    // n = 4, position 1 takes 0.5 from position 0, which is an edge, but 0.25 from position 2,
    // which is not.
    case laplacian_transposed_kind:
        // A neighbour on the edge gave this pixel half of its weight.
        if (k > 0)
            t.add(-1, k - 1 == 0 ? 0.5 : 0.25);
        if (k < n - 1)
            t.add(1, k + 1 == n - 1 ? 0.5 : 0.25);
        t.add(0, -0.5);
        break;
    }
    return t;
}

// Channel c of pixel x of a row of four values a pixel, stencilled along x.
template <class V>
inline double along_x(const V* row, const Taps& t, int x, int c)
{
    // Offsets count pixels, hence the factor 4 that steps over whole pixels within the same
    // channel. The sum is kept in double even for float images, and rounding to T happens when the
    // caller stores it.
    double s = 0;
    for (int i = 0; i < t.n; ++i)
        s += t.weight[i] * double(row[4 * (x + t.offset[i]) + c]);
    return s;
}

// The same along y: rows[i] is the row at offset t.offset[i].
template <class V>
inline double along_y(const V* const* rows, const Taps& t, int x, int c)
{
    double s = 0;
    for (int i = 0; i < t.n; ++i)
        s += t.weight[i] * double(rows[i][4 * x + c]);
    return s;
}

inline double squared(double v)
{
    return v * v;
}

} // namespace

// ---- Checks ----------------------------------------------------------------------

template <class T>
bool CpuFloatPixelMapType<T>::check_stencil(const CpuFloatPixelMapType* output, int y0, int y1,
                                            const char* name) const
{
    // The boundary formulas address the two outermost lines on each side.
    if (width < 4 || height < 4 || y1 - y0 < 4) {
        // The band height is tested whichever axis the caller asks for, so a band of three rows is
        // refused along x as well. Callers run resolve_band first: the default bounds of -1 and -1
        // would otherwise look like a band of height 0.
        report_float_image_message((std::string("*** image under 4 x 4 in ") + name + " ***").c_str());
        return false;
    }
    return output == nullptr || check_output(*output, name);
}

// The floor comes from min_max over the whole image, not over the caller's band, so that bands
// processed on separate threads use the same e and leave no seams. A channel spanning 0 to 200
// gets e = 2. A constant channel gets 1 with the guard set and 0 without it.
template <class T>
void CpuFloatPixelMapType<T>::difference_floor(double e[3], bool guard_zero_range) const
{
    ZF_Pixel lo, hi;
    min_max(lo, hi);
    const double range[3] = {hi.blue - lo.blue, hi.green - lo.green, hi.red - lo.red};
    for (int c = 0; c < 3; ++c)
        e[c] = guard_zero_range && range[c] == 0 ? 1.0 : 0.01 * range[c];
}

// ---- Differences ------------------------------------------------------------------

template <class T>
void CpuFloatPixelMapType<T>::apply_difference(CpuFloatPixelMapType& output, bool along_y_axis, int kind_x,
                                               int kind_y, int y0, int y1) const
{
    // The line length along y is the band height, not the image height. Together with the position
    // y - y0 below, this keeps every row read inside the band, so the folded formulas apply at the
    // band's edges and splitting an image into bands changes the results there.
    const int n = y1 - y0;
    for (int y = y0; y < y1; ++y) {
        T* o = output.rows[static_cast<size_t>(y)];
        if (!along_y_axis) {
            const T* r = rows[static_cast<size_t>(y)];
            for (int x = 0; x < width; ++x) {
                const Taps t = taps_of(static_cast<StencilKind>(kind_x), x, width);
                // Computed before storing: the output may be this image.
                const double v0 = along_x(r, t, x, 0), v1 = along_x(r, t, x, 1), v2 = along_x(r, t, x, 2);
                o[4 * x] = static_cast<T>(v0);
                o[4 * x + 1] = static_cast<T>(v1);
                o[4 * x + 2] = static_cast<T>(v2);
            }
        } else {
            // The taps depend only on the row, so they and the source row pointers are worked out
            // once and reused for the whole width. Along x they change with the pixel and are
            // looked up inside the loop.
            const Taps t = taps_of(static_cast<StencilKind>(kind_y), y - y0, n);
            const T* src[3];
            for (int i = 0; i < t.n; ++i)
                src[i] = rows[static_cast<size_t>(y + t.offset[i])];
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    o[4 * x + c] = static_cast<T>(along_y(src, t, x, c));
        }
    }
}

// The band must be resolved before the size check, here and in the stencils that follow. Passing
// this image as its own output returns silently. The output also needs a buffer of its own rather
// than a shared one, because along y the backward stencil reads row y - 1 after that row has been
// written.
template <class T>
void CpuFloatPixelMapType<T>::forward_difference(CpuFloatPixelMapType& output, bool along_y_axis, int y0,
                                                 int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "forward_difference"))
        return;
    apply_difference(output, along_y_axis, forward_kind, backward_kind, y0, y1);
}

// This is the transpose of forward_difference only when both calls use the same band, since the
// folded lines sit at the band's edges. For such a pair, the sum of D u times v equals the sum of
// u times D transposed v in each of the three channels.
template <class T>
void CpuFloatPixelMapType<T>::forward_difference_transposed(CpuFloatPixelMapType& output, bool along_y_axis, int y0,
                                                            int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "forward_difference_transposed"))
        return;
    apply_difference(output, along_y_axis, forward_transposed_kind, backward_transposed_kind, y0, y1);
}

// The same two stencils as forward_difference with the axes exchanged, so each result is one-sided
// towards the other neighbour. forward_difference_transposed is not the transpose of this one.
template <class T>
void CpuFloatPixelMapType<T>::forward_difference_alt(CpuFloatPixelMapType& output, bool along_y_axis, int y0,
                                                     int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "forward_difference_alt"))
        return;
    apply_difference(output, along_y_axis, backward_kind, forward_kind, y0, y1);
}

template <class T>
void CpuFloatPixelMapType<T>::second_difference(CpuFloatPixelMapType& output, bool along_y_axis, int y0,
                                                int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "second_difference"))
        return;
    apply_difference(output, along_y_axis, second_kind, second_kind, y0, y1);
}

template <class T>
void CpuFloatPixelMapType<T>::abs_difference(CpuFloatPixelMapType& output, bool along_y_axis, int y0,
                                             int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "abs_difference"))
        return;
    double e[3];
    // Without the guard, a constant channel has a floor of 0 and comes out as 0 everywhere.
    // tv_weight_from_differences relies on that and adds its own floor for such channels.
    difference_floor(e, false);
    apply_difference(output, along_y_axis, forward_kind, backward_kind, y0, y1);
    // A second pass over the stored differences, so for float images the magnitude is taken from
    // values already rounded to float. With a floor of 2, a difference of -7 becomes 9.
    for (int y = y0; y < y1; ++y) {
        T* o = output.rows[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                o[4 * x + c] = static_cast<T>(std::fabs(double(o[4 * x + c])) + e[c]);
    }
}

// ---- Laplacian ------------------------------------------------------------------------

namespace {

// output = the x stencil plus the y stencil of the band, one pass.
template <class T>
void apply_both_axes(const std::vector<T*>& in, const std::vector<T*>& out, int width, StencilKind kind, int y0,
                     int y1)
{
    // Each axis brings half of the centre weight, so an interior pixel gets a quarter of its four
    // neighbours' sum minus its full value. With neighbours 4, 8, 6, 6 and centre 5 the result is
    // 24 / 4 - 5 = 1. The input rows are read while output rows are being written, so the two must
    // not overlap.
    const int n = y1 - y0;
    for (int y = y0; y < y1; ++y) {
        const Taps ty = taps_of(kind, y - y0, n);
        const T* src[3];
        for (int i = 0; i < ty.n; ++i)
            src[i] = in[static_cast<size_t>(y + ty.offset[i])];
        const T* r = in[static_cast<size_t>(y)];
        T* o = out[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const Taps tx = taps_of(kind, x, width);
            for (int c = 0; c < 3; ++c)
                o[4 * x + c] = static_cast<T>(along_x(r, tx, x, c) + along_y(src, ty, x, c));
        }
    }
}

} // namespace

// The weights at each pixel sum to 0, edges and corners included, so a constant image gives 0.
// That does not hold for the transposed form, whose weights at the pixels next to an edge sum to
// more than 0 and at the edge itself to less.
template <class T>
void CpuFloatPixelMapType<T>::laplacian(CpuFloatPixelMapType& output, int y0, int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "laplacian"))
        return;
    apply_both_axes(rows, output.rows, width, laplacian_kind, y0, y1);
}

template <class T>
void CpuFloatPixelMapType<T>::laplacian_transposed(CpuFloatPixelMapType& output, int y0, int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "laplacian_transposed"))
        return;
    apply_both_axes(rows, output.rows, width, laplacian_transposed_kind, y0, y1);
}

template <class T>
void CpuFloatPixelMapType<T>::biharmonic(CpuFloatPixelMapType& output, const ZF_Pixel& s, int y0, int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "biharmonic"))
        return;
    // The intermediate has the full image size even for a narrow band, so that the same row
    // indices work in both steps. Only the band's rows are filled, and the transposed step reads
    // no others.
    CpuFloatPixelMapType lap(width, height, ZF_Pixel());
    laplacian(lap, y0, y1);
    // Scaling twice multiplies by s squared per channel: s = 3 gives a factor of 9.
    lap.scale(lap, s, y0, y1);
    lap.scale(lap, s, y0, y1);
    lap.laplacian_transposed(output, y0, y1);
}

// ---- Diffusion and total variation ------------------------------------------------------

template <class T>
void CpuFloatPixelMapType<T>::diffusion(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& weights,
                                        const ZF_Pixel& s, int y0, int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "diffusion"))
        return;
    // Weights larger than the image are accepted here and read from their top-left corner; smaller
    // ones would be read past their rows.
    if (weights.width < width || weights.height < height) {
        report_float_image_message("*** wrong size in diffusion ***");
        return;
    }
    const double s2[3] = {squared(s.blue), squared(s.green), squared(s.red)};
    const int n = y1 - y0;
    const size_t row_values = static_cast<size_t>(values_per_row);
    // g = s^2 G D I of one row, along x for the current row and along y for
    // the (at most three) rows the transposed y stencil reads; the y rows
    // are kept in three slots by row index modulo 3.
    std::vector<double> gx(row_values);
    // The transposed y stencil reads at most rows y - 1, y and y + 1. Three consecutive indices
    // have different remainders modulo 3, so filling one slot cannot overwrite another that the
    // current row still needs. Each row is computed once: row 5 fills slots for rows 5 and 6 if
    // they are not there yet, and row 6 then finds its own and adds only row 7. The value -1 marks
    // an empty slot.
    std::vector<double> gy(3 * row_values);
    int gy_row[3] = {-1, -1, -1};
    auto gy_of = [&](int r) -> const double* {
        double* g = gy.data() + static_cast<size_t>(r % 3) * row_values;
        if (gy_row[r % 3] == r)
            return g;
        const Taps t = taps_of(backward_kind, r - y0, n);
        const T* src[3];
        for (int i = 0; i < t.n; ++i)
            src[i] = rows[static_cast<size_t>(r + t.offset[i])];
        // The weight belongs to row r, where the difference is taken, and not to the output row
        // that asks for it. Using the output row's weight would break the agreement with
        // diffusion_from_differences.
        const T* w = weights.rows[static_cast<size_t>(r)];
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                g[4 * x + c] = s2[c] * double(w[4 * x + c]) * along_y(src, t, x, c);
        gy_row[r % 3] = r;
        return g;
    };
    for (int y = y0; y < y1; ++y) {
        const T* r = rows[static_cast<size_t>(y)];
        const T* w = weights.rows[static_cast<size_t>(y)];
        // The whole row of weighted x differences has to be ready before the transposed stencil
        // runs, since that one reads x - 1 and, near the right end, x + 1.
        for (int x = 0; x < width; ++x) {
            const Taps t = taps_of(forward_kind, x, width);
            for (int c = 0; c < 3; ++c)
                gx[4 * static_cast<size_t>(x) + c] = s2[c] * double(w[4 * x + c]) * along_x(r, t, x, c);
        }
        const Taps ty = taps_of(backward_transposed_kind, y - y0, n);
        const double* g[3];
        for (int i = 0; i < ty.n; ++i)
            g[i] = gy_of(y + ty.offset[i]);
        T* o = output.rows[static_cast<size_t>(y)];
        // Because a transpose follows its own difference, the result has the sign of a negated
        // Laplacian. With weights and s of 1, a row 0, 0, 1, 0, 0, 0 has x differences 1 at
        // position 1 and -1 at position 2, and the x part at position 2 is 1 + 1 = 2, positive at
        // the peak.
        for (int x = 0; x < width; ++x) {
            const Taps tx = taps_of(forward_transposed_kind, x, width);
            for (int c = 0; c < 3; ++c)
                o[4 * x + c] = static_cast<T>(along_x(gx.data(), tx, x, c) + along_y(g, ty, x, c));
        }
    }
}

template <class T>
void CpuFloatPixelMapType<T>::diffusion_from_differences(CpuFloatPixelMapType& output,
                                                         const CpuFloatPixelMapType& weights, const ZF_Pixel& s,
                                                         int y0, int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "diffusion_from_differences"))
        return;
    // Six full-size images replace the few row buffers of diffusion, and for float images each
    // step rounds to float, so the two results can differ in the last digits.
    const ZF_Pixel zero;
    CpuFloatPixelMapType dx(width, height, zero), dy(width, height, zero);
    CpuFloatPixelMapType gx(width, height, zero), gy(width, height, zero);
    CpuFloatPixelMapType tx(width, height, zero), ty(width, height, zero);
    forward_difference(dx, false, y0, y1);
    forward_difference(dy, true, y0, y1);
    dx.product(gx, weights, y0, y1);
    dy.product(gy, weights, y0, y1);
    for (int i = 0; i < 2; ++i) {
        gx.scale(gx, s, y0, y1);
        gy.scale(gy, s, y0, y1);
    }
    // The transposed steps must get the same axis flags and the same band as the differences
    // above, or the result is no longer D transposed times D.
    gx.forward_difference_transposed(tx, false, y0, y1);
    gy.forward_difference_transposed(ty, true, y0, y1);
    tx.add(output, ty, y0, y1);
}

template <class T>
void CpuFloatPixelMapType<T>::tv_weight(CpuFloatPixelMapType& output, const ZF_Pixel& s, int y0, int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "tv_weight"))
        return;
    double e[3];
    // The guarded floor keeps the square root below above 0 for a constant channel.
    difference_floor(e, true);
    const double s2[3] = {squared(s.blue), squared(s.green), squared(s.red)};
    const int n = y1 - y0;
    for (int y = y0; y < y1; ++y) {
        const Taps ty = taps_of(backward_kind, y - y0, n);
        const T* src[3];
        for (int i = 0; i < ty.n; ++i)
            src[i] = rows[static_cast<size_t>(y + ty.offset[i])];
        const T* r = rows[static_cast<size_t>(y)];
        T* o = output.rows[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const Taps tx = taps_of(forward_kind, x, width);
            for (int c = 0; c < 3; ++c) {
                const double gx = std::fabs(along_x(r, tx, x, c)) + e[c];
                const double gy = std::fabs(along_y(src, ty, x, c)) + e[c];
                // Flat areas get large weights and edges small ones. With s = 1 and e = 2, a flat
                // pixel gives 1 / sqrt(8), about 0.354, while an x difference of 100 gives 1 /
                // sqrt(102^2 + 2^2), about 0.0098. The factor s squared is already included, and
                // diffusion multiplies its weights by the square of its own s again.
                o[4 * x + c] = static_cast<T>(s2[c] / std::sqrt(gx * gx + gy * gy));
            }
        }
    }
}

template <class T>
void CpuFloatPixelMapType<T>::tv_weight_from_differences(CpuFloatPixelMapType& output, const ZF_Pixel& s, int y0,
                                                         int y1) const
{
    resolve_band(y0, y1);
    if (&output == this || !check_stencil(&output, y0, y1, "tv_weight_from_differences"))
        return;
    CpuFloatPixelMapType ax(width, height, ZF_Pixel()), ay(width, height, ZF_Pixel());
    abs_difference(ax, false, y0, y1);
    abs_difference(ay, true, y0, y1);
    // A channel of zero range has no floor in abs_difference: give it the
    // floor of 1 that tv_weight uses instead of dividing by zero.
    ZF_Pixel lo, hi;
    // The range is taken over the whole image, as in difference_floor, so both agree on which
    // channels are constant whatever band is being processed.
    min_max(lo, hi);
    double extra[3];
    extra[0] = hi.blue == lo.blue ? 1.0 : 0.0;
    extra[1] = hi.green == lo.green ? 1.0 : 0.0;
    extra[2] = hi.red == lo.red ? 1.0 : 0.0;
    const double s2[3] = {squared(s.blue), squared(s.green), squared(s.red)};
    for (int y = y0; y < y1; ++y) {
        const T* p = ax.rows[static_cast<size_t>(y)];
        const T* q = ay.rows[static_cast<size_t>(y)];
        T* o = output.rows[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double gx = double(p[4 * x + c]) + extra[c], gy = double(q[4 * x + c]) + extra[c];
                o[4 * x + c] = static_cast<T>(s2[c] / std::sqrt(gx * gx + gy * gy));
            }
    }
}

// ---- Blur before resizing -------------------------------------------------------------

template <class T>
void CpuFloatPixelMapType<T>::blur_resize(CpuFloatPixelMapType& destination, double variance,
                                          int kernel_size) const
{
    // The destination must already have its target size, because that size decides the scaling. An
    // empty image on either side, or this image as destination, makes the call do nothing.
    if (is_empty() || destination.is_empty() || &destination == this)
        return;
    const cv::Size size(destination.width, destination.height);
    if (kernel_size <= 0) {
        // OpenCV writes into an existing matrix when its size and type already match. The
        // destination's row pointers therefore stay valid, and a mismatch would leave them
        // pointing at the old buffer.
        cv::resize(mat, destination.mat, size, 0, 0, cv::INTER_LINEAR);
        return;
    }
    // An odd side keeps the Gaussian's peak on the centre pixel the
    // same-size filter puts over each pixel.
    if (kernel_size % 2 == 0)
        ++kernel_size;
    // An odd size puts the centre on a whole index: a requested 4 becomes 5 with its centre at 2,
    // where 4 would have put it at 1.5.
    CpuFloatPixelMapType gaussian(kernel_size, kernel_size, ZF_Pixel());
    gaussian.set_gaussian(variance);
    CpuFloatPixelMapType blurred(width, height, ZF_Pixel());
    SparseCpuFloatPixelMapType<T> kernel(gaussian);
    if (kernel.is_built()) {
        kernel.normalise();
        kernel.conv2(*this, blurred, 2, false);
    } else {
        // Too many entries for the list form: the same correlation with the
        // dense kernel, zero outside the image.
        cv::Mat dense(kernel_size, kernel_size, CV_64F);
        // Channel 0 of the Gaussian serves as the single kernel for all channels. Dividing by the
        // sum makes the weights add up to 1, so areas away from the border keep their level, while
        // pixels near it darken because the zeros outside count with full weight.
        double sum = 0;
        for (int i = 0; i < kernel_size; ++i)
            for (int j = 0; j < kernel_size; ++j) {
                const double v = std::max(0.0, double(gaussian.inq_row(i)[4 * j]));
                dense.at<double>(i, j) = v;
                sum += v;
            }
        dense /= sum;
        cv::filter2D(mat, blurred.mat, -1, dense, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        // filter2D filters the fourth channel like the others, so it is set back to the 0 that the
        // blurred image was created with. The loop goes through the row pointers, which relies on
        // filter2D having kept the existing buffer.
        for (int y = 0; y < height; ++y) {
            T* r = blurred.rows[static_cast<size_t>(y)];
            for (int x = 0; x < width; ++x)
                r[4 * x + 3] = 0;
        }
    }
    cv::resize(blurred.mat, destination.mat, size, 0, 0, cv::INTER_LINEAR);
}

// ---- Exports ----------------------------------------------------------------------------

template <class T>
void CpuFloatPixelMapType<T>::save_ascii(const std::string& file_name, int first_channel, int last_channel) const
{
    QElapsedTimer timer;
    timer.start();
    // Channel limits are clipped to 0 .. 3, and a range that ends up reversed writes no file.
    // Channel 3 gets the suffix -1, so a.txt becomes a-1.txt.
    first_channel = std::max(first_channel, 0);
    last_channel = std::min(last_channel, 3);
    // A name shorter than four characters gets the number in front: abc becomes 2abc for channel
    // 0.
    const size_t cut = file_name.size() >= 4 ? file_name.size() - 4 : 0;
    for (int c = first_channel; c <= last_channel; ++c) {
        const std::string name = file_name.substr(0, cut) + std::to_string(2 - c) + file_name.substr(cut);
        QFile file(QString::fromStdString(name));
        // A file that cannot be opened ends the export without a message. Files of earlier
        // channels remain, and later channels are not tried.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            return;
        QTextStream out(&file);
        // Fifteen decimals in scientific notation are 16 significant digits, more than a float
        // needs to be read back exactly.
        out.setRealNumberPrecision(15);
        out.setRealNumberNotation(QTextStream::ScientificNotation);
        // Net pictures are stored top row first, and so is the file.
        for (int y = 0; y < height; ++y) {
            if (y % 10 == 0)
                std::cout << "*";
            const T* r = rows[static_cast<size_t>(y)];
            // Every value is followed by a comma, the last one included, so a reader that splits
            // on commas finds an empty field at the end of each line.
            for (int x = 0; x < width; ++x)
                out << double(r[4 * x + c]) << ",";
            out << "\n";
        }
    }
    std::cout << std::endl << "saving ascii took " << timer.elapsed() << "milliseconds" << std::endl;
    timer.restart();
}

template <class T>
void CpuFloatPixelMapType<T>::save_tiff(const std::string& file_name, double gain, double offset) const
{
    if (is_empty())
        return;
    cv::Mat values16;
    // The offset is given in 8-bit units and scaled along with the gain: with gain 1 and offset 0,
    // 255 becomes 65535 and 128 becomes 32896. convertTo rounds, and clips anything outside 0 ..
    // 65535. Channel 3 goes through the same gain and offset.
    mat.convertTo(values16, CV_16UC4, gain * 257.0, offset * 257.0);
    // Writers take maps in file order, the last stored row first.
    cv::Mat file_order;
    cv::flip(values16, file_order, 0);
    ZGeneralPixelMap map;
    // The map receives only a pointer and a row step into file_order, so that matrix has to stay
    // alive until the writer has finished.
    map.wrap(width, height, file_order.data, static_cast<int>(file_order.step[0]), bgra16);
    ZTiffImageWriter writer(0);
    writer.keep_alpha = true;
    writer.write(ZFilePath(QString::fromStdString(file_name), false), map);
}

// The header declares both instantiations extern, so other source files link to the members
// generated here. These lines must stay below the definitions, since a member defined after them
// would not be generated by them.
template class CpuFloatPixelMapType<float>;
template class CpuFloatPixelMapType<double>;
