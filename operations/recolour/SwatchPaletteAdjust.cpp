/*
 * Turns the target palette into the final one by running its colours through a fixed chain of tone
 * steps. The values are clamped, optionally blended with noise, raised to the working gamma as
 * fractions, changed step by step in one shared array, and converted back to 0 to 255. Colours are
 * stored as triples with blue first and red last. The channel statistics are taken once, before
 * the gains, and later steps reuse them, so moving a step changes what the others work on.
 */
#include "operations/recolour/SwatchPaletteAdjust.h"

#include "foundation/math/ZVector.h"
#include "foundation/system/ZRandom.h"
#include "imagefiles/colour/ZHermiteSegment.h"
#include "operations/recolour/SwatchModel.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A curve piece applied only inside its interval.
double apply_piece(const ZHermiteSegment& s, float x0, float x1, double y)
{
    // Compared as float, the type of the bounds, so that a value equal to a bound counts as
    // inside. Values outside pass through unchanged.
    const float f = static_cast<float>(y);
    if (f < x0 || f > x1)
        return y;
    return s.evaluate(f);
}

// The arguments are the interval, the values at its two ends and the slopes there. Ends that map
// to themselves make the curve meet the untouched values outside without a jump.
struct Piece {
    float x0;
    float x1;
    ZHermiteSegment segment;
    Piece(float a, float b, float y0, float y1, float m0, float m1) : x0(a), x1(b), segment(a, b, y0, y1, m0, m1) {}
    double operator()(double y) const { return apply_piece(segment, x0, x1, y); }
};

int luminance_bin(double y)
{
    // 0.5 falls in band 32; 1.0 would give 64 and is clamped to 63, the last band.
    return std::clamp(static_cast<int>(y * 64.0), 0, 63);
}

// The hi/low key gains per luminance band: how much each band must be
// raised for the palette's luminance to follow the curve H0.
std::vector<double> key_gains(const std::vector<double>& v, int n)
{
    ZVector histogram(64);
    for (int i = 0; i < n; ++i)
        histogram[luminance_bin(0.3 * v[3 * i + 2] + 0.6 * v[3 * i + 1] + 0.1 * v[3 * i])] += 1.0;
    ZVector ones(64);
    ones.fill(1.0);
    histogram.smooth_weighted(64.0, ones);
    for (int i = 1; i < 64; ++i)
        histogram[i] += histogram[i - 1];
    const double total = histogram[63];
    const Piece h0(0, 1, 0, 1, 1, 0);
    ZVector gain(64);
    double level = 0.0;
    for (int i = 0; i < 64; ++i) {
        // Finds, in steps of 0.01, the first level at which the curve covers this band's
        // cumulative count. The count never falls from band to band, so the search carries on from
        // the previous level.
        while (level < 1.0 && histogram[i] > h0(level) * total)
            level += 0.01;
        // Divides by the band's upper edge: band 31 ends at 0.5, so a level of 0.75 gives a gain
        // of 1.5.
        gain[i] = level / ((i + 1) / 64.0);
    }
    gain.smooth_weighted(64.0, ones);
    // Keeps gain times upper edge from falling as the bands rise, so a darker band is not lifted
    // above a brighter one. It runs downwards because each limit needs the finished gain of the
    // band above.
    for (int i = 62; i >= 0; --i)
        gain[i] = std::min(gain[i], gain[i + 1] * (i + 2) / (i + 1));
    return std::vector<double>(gain.inq_data(), gain.inq_data() + 64);
}

}  // namespace

ZShortVector adjust_palette(const ZShortVector& target, const SwatchToneSettings& t)
{
    const int n = target.inq_count() / 3;
    ZShortVector out(target.inq_count());
    if (n <= 0)
        return out;
    ZShortVector palette = target;
    for (int i = 0; i < palette.inq_count(); ++i)
        palette[i] = static_cast<int16_t>(std::clamp<int>(palette[i], 0, 255));

    // 1. Colourfulness: towards a fixed random palette paired with this one.
    if (t.colourfulness != 0.0) {
        // The fixed seed gives the same noise on every call, so equal settings give equal results.
        ZRandom random(1);
        ZShortVector noise(palette.inq_count());
        for (int i = 0; i < noise.inq_count(); ++i)
            noise[i] = random.next_byte();
        reorder_palette(noise, palette);
        for (int i = 0; i < palette.inq_count(); ++i)
            palette[i] = static_cast<int16_t>(noise[i] * t.colourfulness + palette[i] * (1.0 - t.colourfulness));
    }

    // 2. Into the working gamma space.
    const double gamma = t.gamma > 0.0 ? t.gamma : 1.0;
    std::vector<double> v(3 * n);
    // Dividing by 256 puts 255 at about 0.996; the last step multiplies by 256 again. The clamp
    // above keeps the base from being negative.
    for (int i = 0; i < 3 * n; ++i)
        v[i] = std::pow(palette[i] / 256.0, gamma);

    // 3. Channel statistics.
    double mean[3];
    double maximum[3];
    double lo3[3];
    double lo1[3];
    double hi3[3];
    for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        double squares = 0.0;
        maximum[c] = 0.0;
        for (int i = 0; i < n; ++i) {
            const double x = v[3 * i + c];
            sum += x;
            squares += x * x;
            maximum[c] = std::max(maximum[c], x);
        }
        mean[c] = sum / n;
        // Rounding can push the variance of a flat channel slightly below zero, which would make
        // the root NaN.
        const double sd = std::sqrt(std::max(0.0, squares / n - mean[c] * mean[c]));
        lo3[c] = std::max(0.0, mean[c] - 3 * sd);
        lo1[c] = std::max(0.0, mean[c] - sd);
        hi3[c] = std::min(1.0, mean[c] + 3 * sd);
    }

    // 5. Channel gains: exposure, white balance, temperature and tint.
    double w[3] = {1.0, 1.0, 1.0};
    if (t.auto_white_balance != 0.0) {
        double g[3];
        for (int c = 0; c < 3; ++c)
            g[c] = hi3[c] > 0.0 ? 1.0 / hi3[c] : 1.0;
        // Dividing by the mean gain keeps the overall level: upper bounds 0.8, 0.8 and 0.4 give
        // gains 1.25, 1.25 and 2.5, hence weights 0.75, 0.75 and 1.5 at full strength.
        const double mean_gain = (g[0] + g[1] + g[2]) / 3.0;
        for (int c = 0; c < 3; ++c)
            w[c] = g[c] / mean_gain * t.auto_white_balance + (1.0 - t.auto_white_balance);
    }
    // Each unit is one stop: temperature 1 doubles red and halves green and blue, and tint 1
    // doubles green and halves the other two.
    const double gain[3] = {std::pow(2.0, t.exposure - t.temperature - t.tint) * w[0],
                            std::pow(2.0, t.exposure - t.temperature + t.tint) * w[1],
                            std::pow(2.0, t.exposure + t.temperature - t.tint) * w[2]};

    // 6. Curves and dehaze bounds.
    const float rc = static_cast<float>(t.recovery);
    const float fl = static_cast<float>(t.fill_light);
    const float bk = static_cast<float>(t.blacks);
    const Piece recovery(0.8f, 1, 0.8f, 1, 1, rc + 1);
    const Piece fill(0, 0.5f, 0, 0.5f, fl + 1, 1);
    const Piece blacks(0, 0.3f, 0, 0.3f, 1 - bk, bk + 1);
    const double top = std::max({maximum[0], maximum[1], maximum[2]});
    const double bottom = std::max(0.03, std::min({lo1[0], lo1[1], lo1[2]}));

    // 7. Per value.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            double y = gain[c] * v[3 * i + c];
            const double p = gain[c] * maximum[c];
            // Rolls off highlights that the gain pushed past 1: 0.6 stays and the channel's peak p
            // lands on 1. With p = 1.2, a value of 0.9 becomes about 0.71.
            if (y > 0.6 && p > 1.0)
                y = 1.0 - 0.4 * std::pow(std::max(0.0, (p - y) / (p - 0.6)), 0.4 * p);
            if (t.recovery != 0.0)
                y = recovery(y);
            if (t.fill_light != 0.0)
                y = fill(y);
            if (t.blacks != 0.0)
                y = blacks(y);
            // At full strength bottom goes to 0 and top stays: with 0.1 and 0.9, a value of 0.5
            // becomes 0.45. The test keeps the divisor positive.
            if (t.dehaze != 0.0 && top > bottom)
                y = std::clamp((top - (top - y) * top / (top - bottom)) * t.dehaze + (1.0 - t.dehaze) * y, 0.0, 1.0);
            if (t.auto_levels != 0.0) {
                const double a = t.auto_levels;
                // At half strength, bounds 0.2 and 0.8 give d = 0.8, so 0.1 maps to 0 and 0.9 to
                // 1. A flat channel at full strength has almost no range and is left as it is.
                const double d = (hi3[c] - lo3[c]) * a + 1.0 - a;
                if (d > 1e-9)
                    y = std::clamp((y - lo3[c] * a) / d, 0.0, 1.0);
            }
            v[3 * i + c] = y;
        }

    // 9. Hi/low key by luminance band.
    if (t.key != 0.0) {
        const std::vector<double> band_gain = key_gains(v, n);
        const Piece h1(0, 1, 0, 1, 0, 1);
        const double h = t.key;
        for (int i = 0; i < n; ++i) {
            const double y = 0.3 * v[3 * i + 2] + 0.6 * v[3 * i + 1] + 0.1 * v[3 * i];
            const double g = band_gain[luminance_bin(y)];
            const double e = h > 0 ? g * h + 1.0 - h : h1(g * y) * g * (-h) + 1.0 + h;
            // Holds the factor between 0.25 and 4 while staying close to e near 1; e = 2 gives
            // about 1.96.
            double soft;
            if (e > 1.0)
                soft = 1.0 + 3.0 * std::tanh((e - 1.0) / 3.0);
            else if (e > 1e-9)
                soft = 1.0 / (1.0 + 3.0 * std::tanh((1.0 / e - 1.0) / 3.0));
            else
                soft = 0.25;  // the limit as e falls to 0
            for (int c = 0; c < 3; ++c)
                v[3 * i + c] = std::min(1.0, v[3 * i + c] * soft);
        }
    }

    // 8, 10. Contrast around a pivot per channel.
    if (t.contrast != 0.0) {
        double pivot[3];
        double low = 0.0;
        double high = 1.0;
        for (int c = 0; c < 3; ++c) {
            if (t.contrast_method == 1) {
                pivot[c] = mean[c];
            } else if (t.contrast_method == 2) {
                // Pushes the pivot towards the nearer end: a mean of 0.25 gives a = 0.5 and pivot
                // 0.125, and 0.75 gives 0.875.
                const double a = 2.0 * std::max(mean[c], 1.0 - mean[c]) - 1.0;
                pivot[c] = (1.0 - a) * mean[c] + (mean[c] >= 0.5 ? a : 0.0);
            } else {
                pivot[c] = 0.5;
            }
        }
        if (t.contrast_method == 2) {
            low = std::min({lo3[0], lo3[1], lo3[2]});
            high = std::max({hi3[0], hi3[1], hi3[2]});
        }
        const float k = static_cast<float>(t.contrast);
        const float l = static_cast<float>(low);
        const float u = static_cast<float>(high);
        for (int c = 0; c < 3; ++c) {
            const float p = static_cast<float>(pivot[c]);
            // The two pieces meet at the pivot with the same slope 1 + k. For k = 0.5, an l of 0.2
            // drops to 0.1 and a u of 0.8 rises to 0.9.
            const Piece lower(l, p, l * (1 - k), p, 1 - k, 1 + k);
            const Piece upper(p, u, p, u * (1 - k) + k, 1 + k, 1 - k);
            for (int i = 0; i < n; ++i) {
                double& y = v[3 * i + c];
                y = std::min(1.0, y < pivot[c] ? lower(y) : upper(y));
            }
        }
    }

    // 11. Saturation and vibrance in the HSV model.
    if (t.saturation != 0.0 || t.vibrance != 0.0) {
        for (int i = 0; i < n; ++i) {
            const QColor colour = QColor::fromRgbF(std::clamp(v[3 * i + 2], 0.0, 1.0),
                                                   std::clamp(v[3 * i + 1], 0.0, 1.0),
                                                   std::clamp(v[3 * i], 0.0, 1.0));
            qreal hue = 0;
            qreal s = 0;
            qreal value = 0;
            colour.getHsvF(&hue, &s, &value);
            const double s1 = s * (1.0 + t.saturation);
            // Vibrance grows with the saturation already there: s = 0.5, saturation 0.2 and
            // vibrance 0.5 give s1 = 0.6 and s2 = 0.834. Greys have s = 0 and stay grey.
            const double s2 = std::clamp(s1 * (s1 * t.vibrance * 1.3 + 1.0), 0.0, 1.0);
            const QColor changed = QColor::fromHsvF(hue, s2, value);
            v[3 * i + 2] = changed.redF();
            v[3 * i + 1] = changed.greenF();
            v[3 * i] = changed.blueF();
        }
    }

    // 12. Back from the gamma space.
    for (int i = 0; i < 3 * n; ++i) {
        // A negative base with a fractional exponent would give NaN, so the value is raised to 0
        // first.
        const double x = std::max(0.0, v[i]);
        const int16_t q = round_to_int16(std::pow(x, 1.0 / gamma) * 256.0);
        out[i] = static_cast<int16_t>(q > 254 ? 255 : std::max<int16_t>(q, 0));
    }
    return out;
}
