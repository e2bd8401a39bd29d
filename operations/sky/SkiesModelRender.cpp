// Drawing skies into a photo, recolouring it, and splitting its sky into a
// smooth atmosphere and a cloud layer. Sky polynomials are on the 8-bit
// scale at both depths and meet 16-bit pixels times 257. Alpha is never
// written.
#include "operations/sky/SkiesModel.h"

#include "foundation/system/ZRandom.h"
#include "pixelmaps/filters/ColourNeighbourhoodFilter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

template <class T>
struct Scale;

template <>
struct Scale<uint8_t> {
    static constexpr double limit = 255.0;
    static constexpr double sky = 1.0;  // polynomial to pixel units
};

template <>
struct Scale<uint16_t> {
    static constexpr double limit = 65535.0;
    static constexpr double sky = 257.0;
};

// (r - 0.5) / 2 for 256 draws of the generator seeded with 3: the same in
// every call, so tiles and threads meet without seams.
struct DitherTable {
    double values[256];
    DitherTable()
    {
        ZRandom random(3);
        for (double& d : values)
            d = (random.next_double() - 0.5) * 0.5;
    }
};

// Where each channel reads the dither table: (u a + v b) modulo 256.
constexpr double dither_u[3] = {23443.0, 29034.0, 97852.0};
constexpr double dither_v[3] = {12412.0, 92857.0, 23985.0};

inline int mask_at(const ZGeneralPixelMap* mask, int x, int y)
{
    if (mask->inq_pixel_type() == grey16)
        return reinterpret_cast<const uint16_t*>(mask->inq_row(y))[x];
    return mask->inq_row(y)[x];
}

struct RenderArgs {
    const SkyParams* new_params;
    const SkyParams* old_params;
    double strength;
    double gains[3];
    const ZGeneralPixelMap* src;
    int src_x, src_y;
    ZGeneralPixelMap* dst;
    int dst_x, dst_y;
    const ZGeneralPixelMap* mask;
    int mask_x, mask_y;
    int x0, y0, width, height;
    int extent, full_width, full_height;
    bool from_row_0;
};

template <class T>
void render_rows(const RenderArgs& r)
{
    using S = Scale<T>;
    const DitherTable dither;
    const int mask_max = r.mask && r.mask->inq_pixel_type() == grey16 ? 65535 : 255;
    const double fw = std::max(r.full_width, 1);
    for (int i = 0; i < r.height; ++i) {
        const int y = r.y0 + i;
        const double v = r.from_row_0 ? double(y) / std::max(r.extent, 1)
                                      : double(r.full_height - y) / std::max(r.full_height - r.extent, 1);
        double pn[3][4], po[3][4];
        for (int k = 0; k < 3; ++k) {
            r.new_params->inq_row_polynomial(k, v, pn[k]);
            r.old_params->inq_row_polynomial(k, v, po[k]);
        }
        const T* s = reinterpret_cast<const T*>(r.src->inq_row(r.src_y + i)) + 4 * r.src_x;
        T* d = reinterpret_cast<T*>(r.dst->inq_row(r.dst_y + i)) + 4 * r.dst_x;
        for (int j = 0; j < r.width; ++j, s += 4, d += 4) {
            const int m = r.mask ? mask_at(r.mask, r.mask_x + j, r.mask_y + i) : mask_max;
            const double u = double(r.x0 + j) / fw;
            if (m == 0) {
                if (r.strength != 0.0) {
                    for (int k = 0; k < 3; ++k)
                        d[k] = T(std::min(s[k] * r.gains[k], S::limit));
                } else if (s != d) {
                    d[0] = s[0], d[1] = s[1], d[2] = s[2];
                }
                continue;
            }
            double n[3];
            for (int k = 0; k < 3; ++k)
                n[k] = std::clamp(pn[k][0] + u * (pn[k][1] + u * (pn[k][2] + u * pn[k][3])), 0.0, 255.0);
            if (m == mask_max) {
                for (int k = 0; k < 3; ++k) {
                    const int index = int(u * dither_u[k] + v * dither_v[k]) & 255;
                    d[k] = T(std::clamp(std::trunc((n[k] + dither.values[index]) * S::sky), 0.0, S::limit));
                }
                continue;
            }
            const double a = double(m) / mask_max;
            for (int k = 0; k < 3; ++k) {
                const double source = s[k];
                const double sky = a * n[k] * S::sky;
                double out;
                if (a > 0.1 && a < 0.9) {
                    // Unmix the old sky out of the edge pixel to find what lies in
                    // front of it; towards the ends of the range lean on the
                    // source, where the unmixing is least sure.
                    const double old = po[k][0] + u * (po[k][1] + u * (po[k][2] + u * po[k][3]));
                    double front =
                        std::clamp(r.gains[k] * (source - a * old * S::sky) / (1.0 - a), 0.0, S::limit);
                    const double e = 4.0 * (a - 0.5) * (a - 0.5);
                    if (e > 0.05)
                        front = front * (1.0 - e) + std::min(r.gains[k] * source, S::limit) * e;
                    out = sky + (1.0 - a) * front;
                } else if (r.strength != 0.0) {
                    out = sky + (1.0 - a) * std::min(r.gains[k] * source, S::limit);
                } else {
                    out = source * (1.0 - a) + sky;
                }
                d[k] = T(std::clamp(std::trunc(out), 0.0, S::limit));
            }
        }
    }
}

template <class T>
void gain_rows(const double* gains, double strength, const ZGeneralPixelMap& src, int src_x, int src_y,
               ZGeneralPixelMap& dst, int dst_x, int dst_y, int width, int height)
{
    for (int i = 0; i < height; ++i) {
        const T* s = reinterpret_cast<const T*>(src.inq_row(src_y + i)) + 4 * src_x;
        T* d = reinterpret_cast<T*>(dst.inq_row(dst_y + i)) + 4 * dst_x;
        if (strength == 0.0) {
            if (s != d)
                for (int j = 0; j < width; ++j)
                    d[4 * j] = s[4 * j], d[4 * j + 1] = s[4 * j + 1], d[4 * j + 2] = s[4 * j + 2];
            continue;
        }
        for (int j = 0; j < width; ++j)
            for (int k = 0; k < 3; ++k)
                d[4 * j + k] = T(std::min(s[4 * j + k] * gains[k], Scale<T>::limit));
    }
}

// ---- Cloud separation -------------------------------------------------------

// The fixed-point one of every opacity and pixel value.
constexpr int64_t S = 16448;

struct CloudArgs {
    const ZGeneralPixelMap* image;
    ZIntRect rect;
    const ZGeneralPixelMap* mask;
    const ZGeneralPixelMap* gradient;
    ZGeneralPixelMap* clouds;
    ZGeneralPixelMap* opacity;
    int size;
    int64_t cap, floor, bias;
    bool clamp_only;  // precision 0: clamp colours, never raise the opacity
};

template <class T>
void separate_rows(const CloudArgs& c)
{
    constexpr bool wide = sizeof(T) == 2;
    constexpr int64_t pixel_scale = wide ? 64 : S;  // channel to the S scale
    constexpr int64_t out_scale = wide ? 65535 : 255;
    const int64_t mask_max = c.mask && c.mask->inq_pixel_type() == grey16 ? 65535 : 255;
    const int width = c.rect.x1 - c.rect.x0, height = c.rect.y1 - c.rect.y0;

    const double r = c.size / 70.0;
    ZIntRect area = c.rect;
    area.inflate(int(std::ceil(r)));
    area.intersect(c.image->inq_rect());
    const int64_t d = std::max(1, int(r / 2));
    const int bw = int((area.x1 - area.x0 + d - 1) / d), bh = int((area.y1 - area.y0 + d - 1) / d);
    ZGeneralPixelMap background;
    bool has_background = false;

    for (int i = 0; i < height; ++i) {
        const T* p = reinterpret_cast<const T*>(c.image->inq_row(c.rect.y0 + i)) + 4 * c.rect.x0;
        const T* g = reinterpret_cast<const T*>(c.gradient->inq_row(i));
        T* out = reinterpret_cast<T*>(c.clouds->inq_row(i));
        T* alpha = reinterpret_cast<T*>(c.opacity->inq_row(i));
        const int64_t Y = i + c.rect.y0 - area.y0;
        const int by = int(Y / d), by1 = std::min(by + 1, bh - 1);
        const int64_t fy = Y % d;
        for (int j = 0; j < width; ++j, p += 4, g += 4, out += 4) {
            const int64_t m = c.mask ? mask_at(c.mask, j, i) : mask_max;
            if (m == 0) {
                out[0] = out[1] = out[2] = 0;
                alpha[j] = 0;
                continue;
            }
            if (!has_background) {
                // The local background: the picture reduced by blocks of d and
                // smoothed within its edges, read back bilinearly.
                background.resize(bw, bh, bgra16);
                for (int y = 0; y < bh; ++y) {
                    const T* src = reinterpret_cast<const T*>(c.image->inq_row(area.y0 + y * int(d))) + 4 * area.x0;
                    uint16_t* b = reinterpret_cast<uint16_t*>(background.inq_row(y));
                    for (int x = 0; x < bw; ++x)
                        for (int k = 0; k < 4; ++k)
                            b[4 * x + k] = uint16_t(wide ? src[4 * x * d + k] : src[4 * x * d + k] * 257);
                }
                ColourNeighbourhoodFilter(&background).edge_preserving_smooth(r / double(d), 64);
                has_background = true;
            }
            const int64_t X = j + c.rect.x0 - area.x0;
            const int bx = int(X / d), bx1 = std::min(bx + 1, bw - 1);
            const int64_t fx = X % d;
            const uint16_t* l0 = reinterpret_cast<const uint16_t*>(background.inq_row(by));
            const uint16_t* l1 = reinterpret_cast<const uint16_t*>(background.inq_row(by1));

            int64_t P[3], Q[3], G[3];
            int64_t texture = 0;
            for (int k = 0; k < 3; ++k) {
                P[k] = int64_t(p[k]) * pixel_scale;
                G[k] = wide ? int64_t(g[k]) / 257 : int64_t(g[k]);
                Q[k] = (((d - fx) * l0[4 * bx + k] + fx * l0[4 * bx1 + k]) * (d - fy) +
                        ((d - fx) * l1[4 * bx + k] + fx * l1[4 * bx1 + k]) * fy) *
                       64 / d / d;
                texture += std::abs(Q[k] - P[k]);
            }
            int64_t o = texture / 2056 - 24;
            if (o < 120) {
                // Close to its background: pulled toward it.
                o = std::max<int64_t>(o, 0);
                for (int k = 0; k < 3; ++k)
                    P[k] = (P[k] / 120) * o + (Q[k] / 120) * (120 - o);
            }
            // How far the pixel's colour differences follow the gradient's.
            const int64_t V = ((P[0] - P[1]) / std::max(G[0] - G[1], c.floor) +
                               (P[0] - P[2]) / std::max(G[0] - G[2], c.floor) +
                               (P[1] - P[2]) / std::max(G[1] - G[2], c.floor)) /
                              3;
            const int64_t a0 = std::clamp(S - V, int64_t(0), S);
            const int64_t a = a0 * S / (((S - a0) * (255 - c.bias) + a0 * c.bias) / c.bias);
            int64_t am = a * m / mask_max;
            const int64_t as = (am * 16191 + 4227136) / S;
            const int64_t rest = S - as;
            int64_t C[3];
            bool fits = true;
            for (int k = 0; k < 3; ++k) {
                C[k] = (P[k] - rest * G[k]) / as;
                fits = fits && C[k] >= 0 && C[k] <= 255;
            }
            int64_t opacity;
            if (fits || c.clamp_only) {
                opacity = a * out_scale / S;
            } else {
                // Raise the opacity until the cloud colour fits the range.
                for (int k = 0; k < 3; ++k) {
                    if (C[k] < 0)
                        am = std::max(am, (P[k] - S * G[k]) / -std::max<int64_t>(std::max(c.cap, G[k]), 1));
                    else if (C[k] > 255)
                        am = std::max(am, (P[k] - S * G[k]) / std::max<int64_t>(std::max(255 - G[k], c.cap), 1));
                }
                const int64_t full = c.mask ? am * mask_max / m : am;
                opacity = std::clamp(full, int64_t(1), S) * out_scale / S;
                const int64_t divisor = std::max<int64_t>(am, 1);
                for (int k = 0; k < 3; ++k)
                    C[k] = (P[k] - (S - am) * G[k]) / divisor;
            }
            for (int k = 0; k < 3; ++k)
                out[k] = T(std::clamp(C[k], int64_t(0), int64_t(255)) * (wide ? 257 : 1));
            alpha[j] = T(opacity);
        }
    }
}

}  // namespace

void SkiesModel::render_sky(const SkyParams& new_params, const SkyParams& old_params, double strength,
                            const ZGeneralPixelMap& src, int src_x, int src_y, ZGeneralPixelMap& dst, int dst_x,
                            int dst_y, const ZGeneralPixelMap* mask, int mask_x, int mask_y, int x0, int y0,
                            int width, int height, int extent, int full_width, int full_height) const
{
    RenderArgs r{&new_params, &old_params, strength, {1.0, 1.0, 1.0}, &src, src_x, src_y, &dst, dst_x, dst_y,
                 mask, mask_x, mask_y, x0, y0, width, height, extent, full_width, full_height, sky_from_row_0};
    // How the sky changes, on average over the picture: the rest of the
    // picture follows it by the strength.
    for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                const double u = a * 0.25, v = b * 0.25;
                const double ratio = new_params.inq_colour(k, u, v) / std::max(old_params.inq_colour(k, u, v), 1.0);
                sum += std::clamp(ratio, 0.2, 2.0);
            }
        r.gains[k] = strength * (sum / 16.0) + (1.0 - strength);
    }
    if (dst.inq_pixel_type() == bgra16)
        render_rows<uint16_t>(r);
    else
        render_rows<uint8_t>(r);
}

void SkiesModel::render_fitted_sky(const SkyParams& new_params, const SkyParams& old_params, ZGeneralPixelMap& map,
                                   const ZGeneralPixelMap* mask, const ZIntRect& rect, int level, int extent,
                                   int full_width, int full_height) const
{
    render_sky(new_params, old_params, 0.0, map, 0, 0, map, 0, 0, mask, 0, 0, rect.x0, rect.y0, rect.x1 - rect.x0,
               rect.y1 - rect.y0, extent >> level, full_width >> level, full_height >> level);
}

void SkiesModel::apply_colour_gains(double gain_b, double gain_g, double gain_r, double strength,
                                    const ZGeneralPixelMap& src, int src_x, int src_y, ZGeneralPixelMap& dst,
                                    int dst_x, int dst_y, int width, int height) const
{
    const double gains[3] = {strength * gain_b + (1.0 - strength), strength * gain_g + (1.0 - strength),
                             strength * gain_r + (1.0 - strength)};
    if (dst.inq_pixel_type() == bgra16)
        gain_rows<uint16_t>(gains, strength, src, src_x, src_y, dst, dst_x, dst_y, width, height);
    else
        gain_rows<uint8_t>(gains, strength, src, src_x, src_y, dst, dst_x, dst_y, width, height);
}

void SkiesModel::separate_clouds(const ZGeneralPixelMap& image, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                                 const ZGeneralPixelMap& gradient, ZGeneralPixelMap& clouds,
                                 ZGeneralPixelMap& opacity, int size) const
{
    if (rect.is_empty())
        return;
    const int64_t p = std::clamp(precision, 0, 255);
    const int64_t cap = 255 - p;
    const double t = std::clamp(double(cloud_density), -1.0, 1.0) * 0.5 + 0.5;
    CloudArgs c{&image, rect, mask, &gradient, &clouds, &opacity, size, cap, std::max<int64_t>(1, 32 * cap / 255),
                std::clamp<int64_t>(int64_t((1.0 - t) * 16 + t * 239), 1, 254), p == 0};
    if (image.inq_pixel_type() == bgra16)
        separate_rows<uint16_t>(c);
    else
        separate_rows<uint8_t>(c);
}

SkyParams SkiesModel::estimate_layers(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                                      ZGeneralPixelMap& layer0, ZGeneralPixelMap& layer1, ZGeneralPixelMap& opacity)
{
    SkyParams params = fit_sky_params(image, mask);
    adjust_sky_params(params);
    const int width = image.inq_width(), height = image.inq_height();
    layer0.resize(width, height, image.inq_pixel_type());
    layer0.copy_from(image);
    // The clouds keep the picture's alpha; their colours come next.
    layer1.resize(width, height, image.inq_pixel_type());
    layer1.copy_from(image);
    if (!mask)
        return params;
    const int extent = inq_sky_extent(mask, height);
    const ZIntRect all(0, 0, width, height);
    render_fitted_sky(params, params, layer0, mask, all, 0, extent, width, height);
    opacity.resize(mask->inq_width(), mask->inq_height(), mask->inq_pixel_type());
    separate_clouds(image, all, mask, layer0, layer1, opacity, std::max(width, height));
    return params;
}

void SkiesModel::render_with_sky_weights(const ZVector& weights, ZGeneralPixelMap& map,
                                         const ZGeneralPixelMap* mask) const
{
    ZVector mixed = estimated_params;
    if (weights.inq_length_squared() > 0.0)
        mix_skies(mixed, weights);
    SkyParams new_params, old_params;
    new_params.set_from_vector(mixed);
    old_params.set_from_vector(estimated_params);
    const int width = map.inq_width(), height = map.inq_height();
    render_fitted_sky(new_params, old_params, map, mask, ZIntRect(0, 0, width, height), 0,
                      inq_sky_extent(mask, height), width, height);
}
