/*
 * Moves palette coordinates in place by a slider's strength x, and stores the slider's data. A
 * target slider pulls them towards the nearest of its targets, while an average slider applies the
 * soft limit to the coordinates directly. Strength 0 leaves them unchanged in both. Each read must
 * take its values in the order the matching write puts them, and a target slider needs its model
 * set before apply, for the column norms.
 */
#include "operations/recolour/SwatchModelSlider.h"

#include "foundation/math/ZShortMatrixMN.h"
#include "foundation/math/ZShortVector.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "operations/recolour/SwatchModel.h"

#include <cmath>
#include <limits>

namespace {

// Centres and matrices are stored times 1024, limits and decays times 256.
constexpr int vector_exponent = 10;
constexpr double file_scale = 256.0;

bool read_square(ZRStream& stream, int k, ZMatrix& m)
{
    // apply multiplies these matrices with vectors of k coordinates, so another shape is refused.
    ZShortMatrixMN s;
    if (!s.read(stream) || s.inq_n_rows() != k || s.inq_n_columns() != k)
        return false;
    m.set_from_short_matrix(s, vector_exponent);
    return true;
}

int32_t scaled_int(double value)
{
    // The integer part of the product, kept inside 32 bits.
    const double v = value * file_scale;
    // NaN is the one value unequal to itself. Converting it, or a number beyond 32 bits, to an
    // integer is undefined, hence the tests; 1.5 is stored as 384.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

void SwatchModelSliderTarget::apply(double x, ZVector& c) const
{
    // Without a target there is nowhere to pull the palette: it stays.
    if (x == 0.0 || targets.empty())
        return;
    // The norms are those of style 0, whichever style is in use; a coordinate without a norm adds
    // nothing to the distance.
    const ZVector& norms = model->inq_column_norms(0);
    const int k = c.inq_count();
    int best = 0;
    double best_distance = 0.0;
    for (int i = 0; i < static_cast<int>(targets.size()); ++i) {
        const ZVector& t = targets[i].centre;
        double d = 0.0;
        for (int j = 0; j < k && j < t.inq_count(); ++j)
            d += std::fabs(c[j] - t[j]) * (j < norms.inq_count() ? norms[j] : 0.0);
        if (i == 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    const Target& a = targets[best];
    // The offset from the centre is projected, limited there and brought back by back. The loop
    // below then blends by x: at x = 0.25 a coordinate of 10 with moved 14 becomes 11.
    ZVector q = a.projection * (c - a.centre);
    // The divisors grow with the strength: j x + 1.
    apply_soft_limit(q, x, limit, [x](int j) { return j * x + 1.0; });
    const ZVector moved = a.centre + a.back * q;
    for (int j = 0; j < k; ++j)
        c[j] = c[j] * (1.0 - x) + moved[j] * x;
}

void SwatchModelSliderTarget::write(ZWStream& stream) const
{
    stream.write_int32(static_cast<int32_t>(targets.size()));
    stream.write_int32(scaled_int(limit));
    stream.write_int8(average ? 1 : 0);
    for (const Target& t : targets) {
        ZShortVector(t.centre, vector_exponent).write(stream);
        ZShortMatrixMN(t.back, vector_exponent).write(stream);
        ZShortMatrixMN(t.projection, vector_exponent).write(stream);
    }
}

bool SwatchModelSliderTarget::read(ZRStream& stream, int k)
{
    int32_t n = 0;
    int32_t l = 0;
    int8_t flag = 0;
    if (!stream.read_int32(n) || !stream.read_int32(l) || !stream.read_int8(flag) || n < 0)
        return false;
    limit = l / file_scale;
    average = flag != 0;
    // A false return from here on leaves the slider partly filled, so the caller must discard it,
    // as SwatchModel::read does.
    targets.clear();
    for (int32_t i = 0; i < n; ++i) {
        // Each target takes more than a few bytes: a damaged count ends at
        // the stream's end rather than in a huge allocation.
        Target t;
        ZShortVector centre;
        if (!centre.read(stream) || centre.inq_count() != k)
            return false;
        centre.to_vector(t.centre, vector_exponent);
        if (!read_square(stream, k, t.back) || !read_square(stream, k, t.projection))
            return false;
        targets.push_back(std::move(t));
    }
    return true;
}

void SwatchModelSliderAverage::apply(double x, ZVector& c) const
{
    if (x == 0.0)
        return;
    // Index 0 has the divisor 1 at any strength; with x = 0.5 and a decay of 2, index 3 has 4.
    const double d = decay;
    // The divisors grow with the strength: j x D + 1.
    apply_soft_limit(c, x, limit, [x, d](int j) { return j * x * d + 1.0; });
}

void SwatchModelSliderAverage::write(ZWStream& stream) const
{
    stream.write_int32(scaled_int(limit));
    stream.write_int32(scaled_int(decay));
}

bool SwatchModelSliderAverage::read(ZRStream& stream, int)
{
    int32_t l = 0;
    int32_t d = 0;
    if (!stream.read_int32(l) || !stream.read_int32(d))
        return false;
    limit = l / file_scale;
    decay = d / file_scale;
    return true;
}
