// The tone curves of Tone and Hue Saturation Brightness written out from
// their formulas, for the kernel tests: one value at a time, no tables.
#pragma once

#include <algorithm>
#include <cmath>

namespace tone_reference {

// The cubic Hermite piece from (x0, y0) to (x1, y1), slopes m0 and m1, in
// single precision.
struct Hermite {
    float x0, x1, c0, c1, c2, c3;
    Hermite(float x0_, float x1_, float y0, float y1, float m0, float m1) : x0(x0_), x1(x1_)
    {
        const float d = x1 - x0;
        c0 = y0;
        c1 = m0 * d;
        c2 = 3.0f * y1 - (2.0f * m0 * d + 3.0f * y0) - m1 * d;
        c3 = m0 * d + 2.0f * y0 - 2.0f * y1 + m1 * d;
    }
    float at(float x) const
    {
        const float d = x1 - x0;
        const float t = d != 0.0f ? (x - x0) / d : (x < x0 ? 0.0f : 1.0f);
        return ((c3 * t + c2) * t + c1) * t + c0;
    }
};

// P(x0, x1, m0, m1) of the Tone chain applied to v: the curve inside its
// interval, v elsewhere.
inline double piece(double v, double x0, double x1, double m0, double m1)
{
    const Hermite h{float(x0), float(x1), float(x0), float(x1), float(m0), float(m1)};
    const float f = float(v);
    return f >= float(x0) && f <= float(x1) ? double(h.at(f)) : v;
}

inline double unit(double x)
{
    return std::min(1.0, std::max(0.0, x));
}

inline double compress(double y, double F, double hc, double hd)
{
    const double z = 1.0 - hc / 2.0;
    if (hc == 0.0 || !(F > 1.0) || !(y > z))
        return y;
    const double k = F * (1.0 + hd);
    return 1.0 - (1.0 - z) / std::pow(F - z, k) * std::pow(F - y, k);
}

struct Tone {
    double b = 0, g = 0, c = 0, lc = 0, e = 0, r = 0, fr = 0, fl = 0, bl = 0, bk[3] = {0, 0, 0}, va = 0,
           ek[3] = {1, 1, 1}, gamma = 1, hc = 0.5, hd = 0.5, hi = 0, li = 0, da = 0, sh = 0, dh = 0;
    bool stats = false;
    int means[3] = {0, 0, 0};
};

// Entry i of channel k (0 blue, 1 green, 2 red) of the Tone tables.
inline int tone_entry(const Tone& t, int i, int k, int N)
{
    const double mu = std::pow(double(t.means[k]) / N, t.gamma);
    const double u = t.va / 2.0;
    double x = std::pow(double(i) / N, t.gamma) - t.dh / 4.0;
    x = std::max(x, 0.0);
    x = unit((x - 0.5) * (1.0 + t.lc) + 0.5);
    if (t.stats) {
        const Hermite low(0.0f, float(mu), 0.0f, float(mu), float(1 - u), float(1 + u));
        const Hermite high(float(mu), 1.0f, float(mu), 1.0f, float(1 + u), float(1 - u));
        x = unit(x < mu ? double(low.at(float(x))) : double(high.at(float(x))));
    }
    x = unit(piece(x, 0, 1, 1 - t.c, 1 - t.c));
    const double E = 1 + t.e;
    double y;
    if (E < 1 && x > 0.8)
    {
        const double t5 = (x - 0.8) * 5.0;
        y = std::pow(E, 1.0 - 0.2 * t5) * x;
    }
    else
        y = compress(x * E, E, t.hc, t.hd);
    y = unit(piece(y, 0, 1, 1 + t.b, 1 - t.b));
    y = std::pow(y, 1 + t.g);
    y = piece(y, 0.55, 1, 1, 1 + t.r);
    y = piece(y, 0.8, 1, 1, 1 + t.fr);
    y = piece(y, 0, 0.5, 1 + t.fl, 1);
    y = piece(y, 0, 0.3, 1 - t.bl, 1 + t.bl);
    y = piece(y, 0.5, 1, 1, 1 - t.hi);
    y = piece(y, 0, 1, 1, 1 - t.li);
    y = piece(y, 0, 1, 1 + t.da, 1);
    y = unit(piece(y, 0, 0.5, 1 + t.sh, 1));
    y = unit(piece(y, 0, 1, 1 + t.bk[k], 1 - t.bk[k]));
    y = compress(y * t.ek[k], t.ek[k], t.hc, t.hd);
    const double v = N * std::pow(y, 1 / t.gamma) + 0.5;
    return v <= 0 ? 0 : v >= N ? N : int(v);
}

// Entry i of a Hue Saturation Brightness tone curve.
inline int hsv_tone_entry(int i, int N, float b, float gamma, float c, float e, float k, float d)
{
    const float E = 1.0f + e;
    const float v = float(i) / float(N);
    double x = double(v * E);
    const double t = 1.0 - double(k) / 2.0;
    if (k != 0.0f && E > 1.0f && x > t)
        x = 1.0 - (1.0 - t) * std::pow((E - x) / (E - t), double(d) * E);
    if (E < 1.0f && v > 0.8f) {
        const double w = 5.0 * (double(v) - 0.8);
        x = v * std::pow(double(E), 1.0 - w + 0.1 * w);
    }
    const Hermite bright(0, 1, 0, 1, 1 + b, 1 - b);
    const Hermite contrast(0, 1, 0, 1, 1 - c, 1 - c);
    if (x >= 0 && x <= 1)
        x = bright.at(float(x));
    x = std::pow(x, 1.0 + gamma);
    if (x >= 0 && x <= 1)
        x = contrast.at(float(x));
    const double entry = x * N + 0.5;
    return entry <= 0 ? 0 : entry >= N ? N : int(entry);
}

} // namespace tone_reference
