/*
 * Turns a photo's palette into a restyled one and loads and saves the styles and sliders used for
 * it. A caller samples a palette, lets choose_style pick a style and reorder the palette for it,
 * takes the coordinates, and gives them with slider weights to apply_sliders. That order matters,
 * because coordinates come from differences to the style's mean, entry by entry. Styles enter
 * through read or add_style, and both run complete_style to derive the inverse and the norms.
 * Sliders point back to the model that owns them.
 */
#include "operations/recolour/SwatchModel.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZShortMatrixMN.h"
#include "foundation/streams/ZPendingFile.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZWFile.h"
#include "operations/colour/ColourSetMatch.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int mean_exponent = 7;   // x 128
constexpr int basis_exponent = 9;  // x 512
constexpr int default_colours = 128;

// One sample of a map as blue, green, red in channel units.
struct PixelReader {
    const ZGeneralPixelMap& map;
    bool wide;
    int channels;

    explicit PixelReader(const ZGeneralPixelMap& m)
        : map(m), wide(m.inq_bytes_per_channel() == 2), channels(m.inq_n_channels_of_map())
    {
    }
    int value(int x, int y, int k) const
    {
        // A grey map has one value per pixel, so k is ignored and blue, green and red come out
        // equal. With four channels, red of pixel 5 is at 4 x 5 + 2 = 22.
        const int index = channels == 1 ? x : channels * x + k;
        if (wide)
            return reinterpret_cast<const uint16_t*>(map.inq_row(y))[index];
        return map.inq_row(y)[index];
    }
    ColourSample colour(int x, int y) const { return {value(x, y, 0), value(x, y, 1), value(x, y, 2)}; }
    int mask(int x, int y) const { return value(x, y, 0); }
};

std::vector<ColourSample> to_colours(const ZShortVector& palette)
{
    std::vector<ColourSample> colours(palette.inq_count() / 3);
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = {palette[int(3 * i)], palette[int(3 * i + 1)], palette[int(3 * i + 2)]};
    return colours;
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Luminance as the brightness restoration weighs it, in integers.
int luminance_of(const ZShortVector& p, int j)
{
    // Red, green and blue weigh 3, 6 and 1 tenths: red 200, green 100 and blue 10 give 1210 / 10 =
    // 121.
    return (3 * p[3 * j + 2] + 6 * p[3 * j + 1] + p[3 * j]) / 10;
}

int luminance_bin(int l)
{
    // 32 bins of 8 levels: 121 falls in bin 15. Reconstructed colours may leave 0 to 255, so the
    // index is clamped.
    return std::clamp(l * 32 / 256, 0, 31);
}

// Sums and counts per bin into smoothed ratios, blended towards 1 by the
// style contrast.
ZVector blend_ratios(const ZVector& sums, const ZVector& counts, double contrast)
{
    ZVector ratio(32);
    // An empty bin is divided by 1 to avoid 0 / 0, and enters the smoothing with its count of 0.
    for (int b = 0; b < 32; ++b)
        ratio[b] = sums[b] / (counts[b] > 0 ? counts[b] : 1.0);
    if (counts.inq_sum() > 0)
        ratio.smooth_weighted(16.0, counts);
    // Contrast 0 keeps the ratio and contrast 1 turns it into 1, no correction; 0.8 at contrast
    // 0.5 becomes 0.9.
    for (int b = 0; b < 32; ++b)
        ratio[b] = ratio[b] * (1.0 - contrast) + contrast;
    return ratio;
}

}  // namespace

void reorder_palette(ZShortVector& x, const ZShortVector& reference)
{
    const int n = std::min(x.inq_count(), reference.inq_count()) / 3;
    if (n <= 0)
        return;
    const std::vector<ColourSample> a = to_colours(reference);
    const std::vector<ColourSample> b = to_colours(x);
    std::vector<int> perm(n);
    match_colour_sets8_least(a.data(), b.data(), perm.data(), n);
    for (int i = 0; i < n; ++i) {
        const ColourSample& c = b[perm[i]];
        x[3 * i] = static_cast<int16_t>(c.blue);
        x[3 * i + 1] = static_cast<int16_t>(c.green);
        x[3 * i + 2] = static_cast<int16_t>(c.red);
    }
}

SwatchModel::~SwatchModel() = default;

int SwatchModel::inq_n_colours() const
{
    return styles.empty() ? default_colours : styles[0].mean.inq_count() / 3;
}

int SwatchModel::inq_n_coordinates() const
{
    return styles.empty() ? 0 : styles[0].basis.inq_n_columns();
}

// An index out of range gets a shared empty vector, static so that the reference stays valid.
// Target sliders rely on this when they ask for style 0.
const ZVector& SwatchModel::inq_column_norms(int s) const
{
    static const ZVector none;
    return s >= 0 && s < inq_n_styles() ? styles[s].norms : none;
}

std::vector<ZWideString> SwatchModel::inq_slider_names() const
{
    std::vector<ZWideString> names;
    for (const auto& slider : sliders)
        names.push_back(slider->inq_name());
    return names;
}

void SwatchModel::complete_style(Style& style)
{
    style.basis.inq_normalised_transpose(style.inverse);
    const int k = style.basis.inq_n_columns();
    const int n = style.basis.inq_n_rows() / 3;
    style.norms = ZVector(k);
    for (int j = 0; j < k; ++j) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            // The channels weigh 1, 6 and 3, in the proportions of luminance_of. A column holding
            // 1, 1, 1 for a single colour has the norm sqrt(1 + 36 + 9), about 6.8.
            const double b = style.basis.inq_value(3 * i, j);
            const double g = 6.0 * style.basis.inq_value(3 * i + 1, j);
            const double r = 3.0 * style.basis.inq_value(3 * i + 2, j);
            sum += b * b + g * g + r * r;
        }
        style.norms[j] = std::sqrt(sum);
    }
}

void SwatchModel::add_style(const ZShortVector& raw, const ZVector& mean, const ZMatrix& basis)
{
    Style style;
    style.raw = raw;
    style.mean = mean;
    style.basis = basis;
    complete_style(style);
    styles.push_back(std::move(style));
}

void SwatchModel::add_slider(std::unique_ptr<SwatchModelSlider> slider)
{
    slider->set_model(this);
    sliders.push_back(std::move(slider));
}

bool SwatchModel::read(const ZFilePath& path, QString* error)
{
    try {
        ZRFile file;
        file.open(path);
        return read(file, error);
    } catch (const ZException& e) {
        return fail(error, e.inq_description().to_qstring());
    }
}

bool SwatchModel::read(ZRStream& stream, QString* error)
{
    // All parts are read into a local model and moved over at the end, so an early return leaves
    // this one untouched.
    SwatchModel fresh;
    int32_t n_styles = 0;
    if (!stream.read_int32(n_styles) || n_styles < 0)
        return fail(error, QStringLiteral("the style count is missing or negative"));
    int n = -1;
    int k = 0;
    for (int32_t s = 0; s < n_styles; ++s) {
        Style style;
        ZShortVector mean;
        ZShortMatrixMN basis;
        if (!style.raw.read(stream) || !mean.read(stream) || !basis.read(stream))
            return fail(error, QStringLiteral("style %1 is cut short").arg(s));
        // The first style sets n and k for the rest; a first style without colours fails the n <=
        // 0 test below.
        if (s == 0) {
            n = mean.inq_count() / 3;
            k = basis.inq_n_columns();
        }
        if (n <= 0 || style.raw.inq_count() != 3 * n || mean.inq_count() != 3 * n ||
            basis.inq_n_rows() != 3 * n || basis.inq_n_columns() != k)
            return fail(error, QStringLiteral("style %1 does not have the palette size of the first style").arg(s));
        for (int i = 0; i < 3 * n; ++i)
            if (style.raw[i] < 0 || style.raw[i] > 255)
                return fail(error, QStringLiteral("style %1 has a colour outside 0 to 255").arg(s));
        mean.to_vector(style.mean, mean_exponent);
        style.basis.set_from_short_matrix(basis, basis_exponent);
        complete_style(style);
        fresh.styles.push_back(std::move(style));
    }
    int8_t flag = 0;
    int32_t n_sliders = 0;
    if (!stream.read_int8(flag) || !stream.read_int32(n_sliders) || n_sliders < 0)
        return fail(error, QStringLiteral("the slider list is missing"));
    fresh.luminance = flag != 0;
    for (int32_t i = 0; i < n_sliders; ++i) {
        int32_t type = 0;
        ZWideString name;
        if (!stream.read_int32(type) || !stream.read_wide_string(name))
            return fail(error, QStringLiteral("slider %1 is cut short").arg(i));
        std::unique_ptr<SwatchModelSlider> slider;
        if (type == 1)
            slider = std::make_unique<SwatchModelSliderTarget>(&fresh);
        else if (type == 2)
            slider = std::make_unique<SwatchModelSliderAverage>(&fresh);
        else
            return fail(error, QStringLiteral("slider %1 has the unknown type %2").arg(i).arg(type));
        slider->set_name(name);
        if (!slider->read(stream, k))
            return fail(error, QStringLiteral("slider %1 is cut short or does not fit the styles").arg(i));
        fresh.sliders.push_back(std::move(slider));
    }

    // No check can fail from here on. The sliders still point to fresh, which ends with this call,
    // so they must be given this model.
    styles = std::move(fresh.styles);
    sliders = std::move(fresh.sliders);
    luminance = fresh.luminance;
    for (auto& slider : sliders)
        slider->set_model(this);
    read_extension(stream);
    return true;
}

// The order of values must match read. The inverse and norms are left out because complete_style
// derives them again, and the extension goes last, where other readers can stop.
void SwatchModel::write(ZWStream& stream, bool with_extension) const
{
    stream.write_int32(static_cast<int32_t>(styles.size()));
    for (const Style& style : styles) {
        style.raw.write(stream);
        ZShortVector(style.mean, mean_exponent).write(stream);
        ZShortMatrixMN(style.basis, basis_exponent).write(stream);
    }
    stream.write_int8(luminance ? 1 : 0);
    stream.write_int32(static_cast<int32_t>(sliders.size()));
    for (const auto& slider : sliders) {
        stream.write_int32(slider->inq_type());
        stream.write_wide_string(slider->inq_name());
        slider->write(stream);
    }
    if (with_extension)
        write_extension(stream);
}

bool SwatchModel::write(const ZFilePath& path, bool with_extension, QString* error) const
{
    ZPendingFile pending;
    if (!pending.create(path))
        return fail(error, QStringLiteral("cannot create a file beside %1: %2")
                               .arg(path.to_native_qstring(), QString::fromLocal8Bit(std::strerror(errno))));
    try {
        ZWFile file;
        file.open(pending);
        write(file, with_extension);
        // Closing belongs inside the try block: an exception from it must also return before the
        // commit.
        file.close(true);
    } catch (const ZException& e) {
        return fail(error, e.inq_description().to_qstring());
    }
    if (!pending.commit())
        return fail(error, QStringLiteral("cannot put %1 in place: %2")
                               .arg(path.to_native_qstring(), QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

void SwatchModel::sample_palette(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ZShortVector& palette,
                                 double threshold) const
{
    sample_palette(inq_n_colours(), image, mask, palette, threshold);
}

void SwatchModel::sample_palette(int n, const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                                 ZShortVector& palette, double threshold)
{
    n = std::max(n, 1);
    std::vector<ColourSample> colours(n, ColourSample{0, 0, 0});
    int taken = 0;
    const int w = image.inq_width();
    const int h = image.inq_height();
    const bool wide = image.inq_bytes_per_channel() == 2;
    if (w > 0 && h > 0 && mask) {
        const int full = wide ? 65535 : 255;
        // The mask must be strictly above t: a threshold of 0.5 in 8 bits gives 127, so 128 is the
        // first value taken.
        const int t = static_cast<int>(threshold * full);
        // The stride for rows and columns bounds the scan: a height of 1020 gives 4, a height
        // below 510 gives 1.
        const int step = std::max(1, h / 255);
        const PixelReader in(image);
        const PixelReader m(*mask);
        int64_t count = 0;
        // Lowest blue, green and red, then the highest of each, kept as whole colours. On a tie
        // the earlier pixel stays.
        ColourSample extremes[6] = {};
        for (int y = 0; y < h && y < mask->inq_height(); y += step)
            for (int x = 0; x < w && x < mask->inq_width(); x += step) {
                if (m.mask(x, y) <= t)
                    continue;
                const ColourSample c = in.colour(x, y);
                if (count == 0) {
                    std::fill(extremes, extremes + 6, c);
                } else {
                    if (c.blue < extremes[0].blue)
                        extremes[0] = c;
                    if (c.green < extremes[1].green)
                        extremes[1] = c;
                    if (c.red < extremes[2].red)
                        extremes[2] = c;
                    if (c.blue > extremes[3].blue)
                        extremes[3] = c;
                    if (c.green > extremes[4].green)
                        extremes[4] = c;
                    if (c.red > extremes[5].red)
                        extremes[5] = c;
                }
                ++count;
            }
        // With no scanned pixel above the threshold, taken stays 0 and the palette comes out
        // black.
        if (count > 0) {
            // The extremes go in first, since a small patch of strong colour may be lost in the
            // shrunken image.
            for (int i = 0; i < 6 && taken < n; ++i)
                colours[taken++] = extremes[i];
            // count x step x step estimates the masked pixels at full size, and u is the scale
            // that leaves about n of them, with 4 percent more per side in reserve. With n = 128,
            // step 4 and count 800, u is sqrt(128 / 12800) x 1.04 = 0.104, so a height of 1020
            // becomes 106.
            const double u = std::sqrt(double(n) / (double(step) * double(count) * double(step))) * 1.04;
            const int sw = std::max(1, static_cast<int>(w * u));
            const int sh = std::max(1, static_cast<int>(h * u));
            ZGeneralPixelMap small(sw, sh, image.inq_pixel_type());
            ZGeneralPixelMap small_mask(sw, sh, mask->inq_pixel_type());
            small.scale_from(image);
            small_mask.scale_from(*mask);
            const PixelReader s(small);
            const PixelReader sm(small_mask);
            for (int y = 0; y < sh && taken < n; ++y)
                for (int x = 0; x < sw && taken < n; ++x)
                    if (sm.mask(x, y) > t)
                        colours[taken++] = s.colour(x, y);
            // Places still free go to pixels a little below the threshold, such as a soft mask
            // edge. For t = 127 in 8 bits low is 96, so 97 to 127 are taken; the first pass took
            // those above t, so no pixel is used twice.
            const int low = std::max(1, t - (wide ? 8191 : 31));
            for (int y = 0; y < sh && taken < n; ++y)
                for (int x = 0; x < sw && taken < n; ++x) {
                    const int v = sm.mask(x, y);
                    if (v > low && v <= t)
                        colours[taken++] = s.colour(x, y);
                }
        }
    } else if (w > 0 && h > 0) {
        // Both sides are rounded up so that there are enough pixels: 300 x 200 with n = 128 gives
        // 14 x 10 = 140, and the last 12 are not read.
        const double d = std::sqrt(double(n) / (double(w) * double(h)));
        const int sw = std::max(1, static_cast<int>(std::ceil(w * d)));
        const int sh = std::max(1, static_cast<int>(std::ceil(h * d)));
        ZGeneralPixelMap small(sw, sh, image.inq_pixel_type());
        small.scale_from(image);
        const PixelReader s(small);
        for (int y = 0; y < sh && taken < n; ++y)
            for (int x = 0; x < sw && taken < n; ++x)
                colours[taken++] = s.colour(x, y);
    }
    // Too few: the rest repeats the colours taken from the first one on.
    if (taken > 0)
        for (int i = taken; i < n; ++i)
            colours[i] = colours[i - taken];
    palette.resize(3 * n);
    for (int i = 0; i < n; ++i) {
        // 65535 / 257 = 255, which brings 16-bit values to the 8-bit scale of the styles.
        const int div = wide ? 257 : 1;
        palette[3 * i] = static_cast<int16_t>(colours[i].blue / div);
        palette[3 * i + 1] = static_cast<int16_t>(colours[i].green / div);
        palette[3 * i + 2] = static_cast<int16_t>(colours[i].red / div);
    }
}

int SwatchModel::choose_style(ZShortVector& palette) const
{
    if (styles.empty() || palette.inq_count() != 3 * inq_n_colours())
        return -1;
    ZShortVector work = palette;
    int best = -1;
    double best_distance = 0.0;
    for (int s = 0; s < inq_n_styles(); ++s) {
        // The pairing goes by the raw palette, the distance by the mean. work keeps the order from
        // the previous style but still holds the same colours.
        reorder_palette(work, styles[s].raw);
        double d = 0.0;
        for (int i = 0; i < work.inq_count(); ++i) {
            const double e = work[i] - styles[s].mean[i];
            d += e * e;
        }
        d = std::sqrt(d);
        // palette is replaced at each new best, so it ends in the order of the returned style;
        // equal distances keep the earlier style.
        if (best < 0 || d < best_distance) {
            best = s;
            best_distance = d;
            palette = work;
        }
    }
    return best;
}

// Needs a valid s, so a -1 from choose_style must be handled before, and a palette already in that
// style's order.
ZVector SwatchModel::inq_coordinates(const ZShortVector& palette, int s) const
{
    const Style& style = styles[s];
    ZVector p(palette, 0);
    return style.inverse * (p - style.mean);
}

// Coordinates of 0 give the rounded mean palette. Results may lie outside 0 to 255 until
// apply_sliders clamps them at its end.
ZShortVector SwatchModel::reconstruct(const ZVector& c, int s) const
{
    const Style& style = styles[s];
    const ZVector v = style.mean + style.basis * c;
    ZShortVector out(v.inq_count());
    for (int i = 0; i < v.inq_count(); ++i)
        out[i] = round_to_int16(v[i]);
    return out;
}

// Averages the ratio of source to styled brightness in each bin of styled brightness, then
// multiplies the styled values by their bin's ratio. The luminance flag chooses between one ratio
// per colour and one per channel value. Styled 100 and source 80 give 0.8, smoothing aside, and at
// contrast 0.25 the factor is 0.8 x 0.75 + 0.25 = 0.85.
ZShortVector SwatchModel::restore_brightness(const ZShortVector& styled, const ZShortVector& source,
                                             double contrast) const
{
    ZShortVector r = styled;
    const int n = std::min(styled.inq_count(), source.inq_count()) / 3;
    ZVector sums(32);
    ZVector counts(32);
    if (luminance) {
        for (int j = 0; j < n; ++j) {
            int ln = luminance_of(styled, j);
            const int lo = luminance_of(source, j);
            // The bin is taken before ln is raised, so the second loop finds the same bin from the
            // styled colour. Counting a luminance under 9 as 8 prevents a division by 0 and huge
            // ratios in the dark: 40 over 2 becomes 40 / 8 = 5.
            const int bin = luminance_bin(ln);
            if (ln < 9)
                ln = 8;
            sums[bin] += double(lo) / ln;
            counts[bin] += 1.0;
        }
        const ZVector ratio = blend_ratios(sums, counts, contrast);
        for (int j = 0; j < n; ++j) {
            // One factor for the three channels keeps their proportions, apart from the dropped
            // fraction.
            const double f = ratio[luminance_bin(luminance_of(styled, j))];
            for (int k = 0; k < 3; ++k)
                r[3 * j + k] = static_cast<int16_t>(std::clamp(styled[3 * j + k] * f, -32768.0, 32767.0));
        }
        return r;
    }
    const int m = 3 * n;
    std::vector<double> v(m);
    for (int i = 0; i < m; ++i) {
        // The lower limit of 1 keeps the division defined. The final loop scales this limited
        // value, so a styled 0 counts as 1 and 300 as 255.
        v[i] = std::clamp<double>(styled[i], 1.0, 255.0);
        const int bin = std::clamp(static_cast<int>(v[i] * 32 / 256), 0, 31);
        sums[bin] += source[i] / v[i];
        counts[bin] += 1.0;
    }
    const ZVector ratio = blend_ratios(sums, counts, contrast);
    for (int i = 0; i < m; ++i)
        r[i] = round_to_int16(v[i] * ratio[std::clamp(static_cast<int>(v[i] * 32 / 256), 0, 31)]);
    return r;
}

// Works in two rounds that both start from c0: first the sliders that are not average, with
// brightness restored against the source, then the average ones, whose change is added on top. An
// s out of range skips both and returns the clamped source.
ZShortVector SwatchModel::apply_sliders(const ZVector& c0, const ZVector& w, int s, const ZShortVector& source,
                                        double style_contrast) const
{
    auto weight = [&w](int i) { return i < w.inq_count() ? w[i] : 0.0; };
    ZShortVector r = source;
    if (s >= 0 && s < inq_n_styles()) {
        ZVector c = c0;
        bool applied = false;
        for (int i = 0; i < inq_n_sliders(); ++i)
            if (weight(i) != 0.0 && !sliders[i]->is_average()) {
                // Within a round a slider continues from the coordinates left by the one before
                // it.
                sliders[i]->apply(weight(i), c);
                applied = true;
            }
        // Without an active slider the source must stay as it is: a reconstruction would lose
        // whatever the basis cannot express.
        if (applied)
            r = restore_brightness(reconstruct(c, s), source, style_contrast);
        c = c0;
        applied = false;
        for (int i = 0; i < inq_n_sliders(); ++i)
            if (weight(i) != 0.0 && sliders[i]->is_average()) {
                sliders[i]->apply(weight(i), c);
                applied = true;
            }
        if (applied) {
            const ZShortVector moved = reconstruct(c, s);
            // Adds the second round's change against the source: r = 120, moved = 90 and source =
            // 100 give 110. If the first round did nothing, r equals source and the result is
            // moved itself.
            for (int i = 0; i < r.inq_count() && i < moved.inq_count(); ++i)
                r[i] = static_cast<int16_t>(std::clamp(r[i] + moved[i] - source[i], -32768, 32767));
        }
    }
    // SwatchColourCube::build expects values from 0 to 255.
    for (int i = 0; i < r.inq_count(); ++i)
        r[i] = static_cast<int16_t>(std::clamp<int>(r[i], 0, 255));
    return r;
}
