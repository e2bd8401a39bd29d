#include "operations/recolour/SwatchColourCube.h"

#include "foundation/math/ZIntRect.h"
#include "foundation/system/MultiThreadRectApply.h"
#include "operations/colour/MaskedOneToOnePMO.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>

namespace {

constexpr int coarse_side = 5;

// The colour weight of a cell seen from a node, positions on the 0-256
// scale: the red-mean weighted distance, with a floor that keeps it finite.
int64_t cell_weight(int nb, int ng, int nr, int cb, int cg, int cr)
{
    const int64_t db = nb - cb;
    const int64_t dg = ng - cg;
    const int64_t dr = nr - cr;
    const int64_t rm = (nr + cr) / 2;
    const int64_t d = (((767 - rm) * db * db) >> 8) + (((rm + 512) * dr * dr) >> 8) + (dg * dg + 16) * 4;
    return 64000 / d;
}

// The weighted mean of the counted cells within reach steps of node
// (b, g, r) of a grid of the given side and spacing; false when none.
bool weighted_mean(const std::vector<std::array<int64_t, 4>>& cells, int grid, int spacing, int reach, int b, int g,
                   int r, int32_t out[3])
{
    int64_t sum[3] = {0, 0, 0};
    int64_t weight = 0;
    for (int cb = std::max(0, b - reach); cb <= std::min(grid - 1, b + reach); ++cb)
        for (int cg = std::max(0, g - reach); cg <= std::min(grid - 1, g + reach); ++cg)
            for (int cr = std::max(0, r - reach); cr <= std::min(grid - 1, r + reach); ++cr) {
                const std::array<int64_t, 4>& cell = cells[(cb * grid + cg) * grid + cr];
                if (cell[3] == 0)
                    continue;
                const int64_t w = cell_weight(b * spacing, g * spacing, r * spacing, cb * spacing, cg * spacing,
                                              cr * spacing);
                for (int k = 0; k < 3; ++k)
                    sum[k] += w * cell[k];
                weight += w * cell[3];
            }
    if (weight == 0)
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<int32_t>(sum[k] / weight);
    return true;
}

template <class T>
struct CubeTraits;

template <>
struct CubeTraits<uint8_t> {
    static int node_value(int v) { return v; }
    static int step(int interpolated) { return interpolated - 255; }
    static constexpr int max = 255;
};

template <>
struct CubeTraits<uint16_t> {
    static int node_value(int v) { return v / 257; }
    static int step(int interpolated) { return (interpolated - 255) * 257; }
    static constexpr int max = 65535;
};

// Corner offsets in table values: red +1 node, green +17, blue +289.
constexpr int dr = 3;
constexpr int dg = 3 * 17;
constexpr int db = 3 * 289;

template <class T>
inline void map_colour(const uint16_t* table, int b, int g, int r, int out[3])
{
    using C = CubeTraits<T>;
    const int vb = C::node_value(b);
    const int vg = C::node_value(g);
    const int vr = C::node_value(r);
    const int fb = vb & 15;
    const int fg = vg & 15;
    const int fr = vr & 15;
    const uint16_t* p = table + 3 * SwatchColourCube::node_index(vb >> 4, vg >> 4, vr >> 4);
    const int in[3] = {b, g, r};
    for (int k = 0; k < 3; ++k) {
        const uint16_t* q = p + k;
        // Along red, then green, then blue: the same sum as weighting the
        // eight corners by their products, exactly, in integers.
        const int c00 = q[0] * (16 - fr) + q[dr] * fr;
        const int c01 = q[dg] * (16 - fr) + q[dg + dr] * fr;
        const int c10 = q[db] * (16 - fr) + q[db + dr] * fr;
        const int c11 = q[db + dg] * (16 - fr) + q[db + dg + dr] * fr;
        const int c0 = c00 * (16 - fg) + c01 * fg;
        const int c1 = c10 * (16 - fg) + c11 * fg;
        const int v = (c0 * (16 - fb) + c1 * fb) >> 12;
        out[k] = std::clamp(in[k] + C::step(v), 0, C::max);
    }
}

template <class T>
void apply_rows(const uint16_t* table, const ZGeneralPixelMap& image, ZGeneralPixelMap& output,
                const ZGeneralPixelMap* mask, bool fade)
{
    const int w = std::min(image.inq_width(), output.inq_width());
    const int h = std::min(image.inq_height(), output.inq_height());
    const int channels = image.inq_n_channels_of_map();
    for (int y = 0; y < h; ++y) {
        const T* in = reinterpret_cast<const T*>(image.inq_row(y));
        T* out = reinterpret_cast<T*>(output.inq_row(y));
        const T* m = mask ? reinterpret_cast<const T*>(mask->inq_row(y)) : nullptr;
        int mapped[3];
        if (channels == 4) {
            for (int x = 0; x < w; ++x, in += 4, out += 4) {
                const int mv = m ? m[x] : CubeTraits<T>::max;
                out[3] = in[3];
                if (mv == 0) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    continue;
                }
                map_colour<T>(table, in[0], in[1], in[2], mapped);
                if (m && fade) {
                    for (int k = 0; k < 3; ++k)
                        out[k] = masked_blend<T>(uint32_t(mapped[k]), in[k], uint32_t(mv));
                } else {
                    for (int k = 0; k < 3; ++k)
                        out[k] = static_cast<T>(mapped[k]);
                }
            }
        } else {
            for (int x = 0; x < w; ++x) {
                const int mv = m ? m[x] : CubeTraits<T>::max;
                if (mv == 0) {
                    out[x] = in[x];
                    continue;
                }
                map_colour<T>(table, in[x], in[x], in[x], mapped);
                const int grey = (mapped[0] + mapped[1] + mapped[2] + 1) / 3;
                out[x] = m && fade ? masked_blend<T>(uint32_t(grey), in[x], uint32_t(mv)) : static_cast<T>(grey);
            }
        }
    }
}

}  // namespace

SwatchColourCube::SwatchColourCube()
{
    std::fill(table, table + 3 * n_nodes, uint16_t(255));
}

void SwatchColourCube::build(const ZShortVector& final_palette, const ZShortVector& source_palette)
{
    const int count = std::min(final_palette.inq_count(), source_palette.inq_count()) / 3;
    coarse_cells.assign(coarse_side * coarse_side * coarse_side, {0, 0, 0, 0});
    fine_cells.assign(n_nodes, {0, 0, 0, 0});
    coarse.assign(coarse_side * coarse_side * coarse_side, {255, 255, 255});
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        int d[3];
        int s[3];
        for (int k = 0; k < 3; ++k) {
            s[k] = std::clamp<int>(source_palette[3 * i + k], 0, 255);
            d[k] = std::clamp<int>(final_palette[3 * i + k], 0, 255) - s[k] + 255;
            total += d[k];
        }
        const int cb = (s[0] * 4 + 128) / 256;
        const int cg = (s[1] * 4 + 128) / 256;
        const int cr = (s[2] * 4 + 128) / 256;
        if (cb < coarse_side && cg < coarse_side && cr < coarse_side) {
            std::array<int64_t, 4>& cell = coarse_cells[(cb * coarse_side + cg) * coarse_side + cr];
            for (int k = 0; k < 3; ++k)
                cell[k] += d[k];
            cell[3] += 1;
        }
        const int fb = (s[0] + 8) * 16 / 256;
        const int fg = (s[1] + 8) * 16 / 256;
        const int fr = (s[2] + 8) * 16 / 256;
        std::array<int64_t, 4>& cell = fine_cells[node_index(fb, fg, fr)];
        for (int k = 0; k < 3; ++k)
            cell[k] += d[k];
        cell[3] += 1;
    }
    average = count > 0 ? static_cast<int32_t>(total / (3 * count)) : 255;

    MultiThreadRectApply<SwatchColourCube, &SwatchColourCube::build_coarse_rows>::apply(
        this, ZIntRect(0, 0, 1, coarse_side));
    MultiThreadRectApply<SwatchColourCube, &SwatchColourCube::build_fine_rows>::apply(this,
                                                                                      ZIntRect(0, 0, 1, side));
    limit_from_above();
    limit_from_below();
    coarse_cells.clear();
    fine_cells.clear();
}

void SwatchColourCube::build_coarse_rows(ZIntRect& band)
{
    for (int b = band.y0; b < band.y1; ++b)
        for (int g = 0; g < coarse_side; ++g)
            for (int r = 0; r < coarse_side; ++r) {
                int32_t v[3];
                if (!weighted_mean(coarse_cells, coarse_side, 64, 1, b, g, r, v))
                    v[0] = v[1] = v[2] = average;
                std::copy(v, v + 3, coarse[(b * coarse_side + g) * coarse_side + r].begin());
            }
}

void SwatchColourCube::build_fine_rows(ZIntRect& band)
{
    for (int b = band.y0; b < band.y1; ++b)
        for (int g = 0; g < side; ++g)
            for (int r = 0; r < side; ++r) {
                int32_t v[3];
                if (!weighted_mean(fine_cells, side, 16, 4, b, g, r, v)) {
                    const auto& c = coarse[((b / 4) * coarse_side + g / 4) * coarse_side + r / 4];
                    std::copy(c.begin(), c.end(), v);
                }
                uint16_t* node = table + 3 * node_index(b, g, r);
                for (int k = 0; k < 3; ++k)
                    node[k] = static_cast<uint16_t>(std::clamp(v[k], 0, 65535));
            }
}

void SwatchColourCube::limit_from_above()
{
    auto pull = [this](int xb, int xg, int xr, int yb, int yg, int yr) {
        uint16_t* x = table + 3 * node_index(xb, xg, xr);
        const uint16_t* y = table + 3 * node_index(yb, yg, yr);
        for (int k = 0; k < 3; ++k)
            if (y[k] + 16 < x[k])
                x[k] = static_cast<uint16_t>((x[k] + y[k] + 16) / 2);
    };
    for (int i = side - 2; i >= 0; --i)
        for (int j = 0; j <= i; ++j)
            for (int k = 0; k <= i; ++k) {
                pull(j, k, i, j, k, i + 1);
                pull(j, k, i, j + 1, k, i + 1);
                pull(j, k, i, j, k + 1, i + 1);
                pull(j, k, i, j + 1, k + 1, i + 1);
                pull(j, i, k, j, i + 1, k);
                pull(j, i, k, j + 1, i + 1, k);
                pull(j, i, k, j, i + 1, k + 1);
                pull(j, i, k, j + 1, i + 1, k + 1);
                pull(i, j, k, i + 1, j, k);
                pull(i, j, k, i + 1, j + 1, k);
                pull(i, j, k, i + 1, j, k + 1);
                pull(i, j, k, i + 1, j + 1, k + 1);
            }
}

void SwatchColourCube::limit_from_below()
{
    for (int b = 0; b < side - 1; ++b)
        for (int g = 0; g < side - 1; ++g)
            for (int r = 0; r < side - 1; ++r) {
                const uint16_t* x = table + 3 * node_index(b, g, r);
                for (int step = 1; step < 8; ++step) {
                    uint16_t* y = table + 3 * node_index(b + (step >> 2), g + ((step >> 1) & 1), r + (step & 1));
                    for (int k = 0; k < 3; ++k)
                        if (y[k] < x[k] - 16)
                            y[k] = static_cast<uint16_t>(x[k] - 16);
                }
            }
}

void SwatchColourCube::apply(const ZGeneralPixelMap& image, ZGeneralPixelMap& output, const ZGeneralPixelMap* mask,
                             bool fade) const
{
    if (image.inq_pixel_type() != output.inq_pixel_type())
        return;
    if (mask && mask->inq_bytes_per_pixel() != image.inq_bytes_per_channel())
        mask = nullptr;
    if (image.inq_bytes_per_channel() == 2)
        apply_rows<uint16_t>(table, image, output, mask, fade);
    else
        apply_rows<uint8_t>(table, image, output, mask, fade);
}
