#include "operations/core/parameters/ParameterPoint.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <cmath>
#include <limits>

namespace {

constexpr double fixed_one = 1073741824.0;  // 2^30
constexpr double same_point = 1e-12;

// Stored coordinates are int32 in 2^30 fixed point, so only -2 .. 2 fits;
// points further out are saturated rather than wrapped.
int32_t to_fixed(double v)
{
    const double scaled = v * fixed_one;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

// The fractions (fx, fy) as pixels of a w x h picture under mode.
void pixel_coordinates(double fx, double fy, int w, int h, int mode, double& px, double& py)
{
    px = fx;
    py = fy;
    if (mode == 0) {
        px = fx * w;
        py = fy * h;
    } else if ((mode == 1 && w < h) || (mode == 2 && h < w)) {
        px = (w - h) / 2 + h * fx;
        py = h * fy;
    } else if (mode == 1 || mode == 2) {
        px = w * fx;
        py = (h - w) / 2 + w * fy;
    }
}

// The point (px, py) in pixels of a w x h picture as fractions under mode.
void normalised_coordinates(double px, double py, int w, int h, int mode, double& nx, double& ny)
{
    nx = px;
    ny = py;
    if (w <= 0 || h <= 0)
        return;
    if (mode == 0) {
        nx = px / w;
        ny = py / h;
    } else if ((mode == 1 && w < h) || (mode == 2 && h < w)) {
        nx = (px - (w - h) / 2) / h;
        ny = py / h;
    } else if (mode == 1 || mode == 2) {
        nx = px / w;
        ny = (py - (h - w) / 2) / w;
    }
}

}  // namespace

ParameterPoint::ParameterPoint(int n_readers, const MetaParameterPoint* meta, ParameterOwner* operation)
    : Parameter(meta, operation, n_readers), point_meta(meta), x(meta->default_x), y(meta->default_y)
{
}

ParameterPoint::~ParameterPoint() = default;

QPointF ParameterPoint::read_value(int reader)
{
    clear_change_flag(reader);
    return QPointF(x, y);
}

bool ParameterPoint::set_value(double new_x, double new_y)
{
    if (std::fabs(new_x - x) <= same_point && std::fabs(new_y - y) <= same_point)
        return false;
    x = new_x;
    y = new_y;
    notify_changed();
    return true;
}

QPointF ParameterPoint::inq_normalised() const
{
    double nx = 0.0, ny = 0.0;
    normalised_coordinates(x, y, reference_width, reference_height, mode, nx, ny);
    return QPointF(nx, ny);
}

void ParameterPoint::normalise()
{
    normalised_coordinates(x, y, reference_width, reference_height, mode, x, y);
    reference_width = 1;
    reference_height = 1;
}

void ParameterPoint::denormalise(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    reference_width = width;
    reference_height = height;
    pixel_coordinates(x, y, width, height, mode, x, y);
}

QRectF ParameterPoint::inq_storable_area() const
{
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    const double lowest = std::numeric_limits<int32_t>::min() / fixed_one;
    const double highest = std::numeric_limits<int32_t>::max() / fixed_one;
    pixel_coordinates(lowest, lowest, reference_width, reference_height, mode, x0, y0);
    pixel_coordinates(highest, highest, reference_width, reference_height, mode, x1, y1);
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

void ParameterPoint::set_reference_size(const ZVirtualGeneralPixelMap& map)
{
    normalise();
    denormalise(map.inq_width(), map.inq_height());
}

void ParameterPoint::assign(const Parameter* other)
{
    const auto* point = dynamic_cast<const ParameterPoint*>(other);
    if (!point)
        return;
    // Both points are compared and copied as fractions, so a point copied
    // from an operation on a large picture lands at the same relative place
    // on a small one. Neither point is run through normalise and back: that
    // round trip would move it by rounding.
    const QPointF from = point->inq_normalised();
    const QPointF here = inq_normalised();
    if (std::fabs(from.x() - here.x()) <= same_point && std::fabs(from.y() - here.y()) <= same_point)
        return;
    const int width = reference_width;
    const int height = reference_height;
    x = from.x();
    y = from.y();
    reference_width = 1;
    reference_height = 1;
    // Observers hear of the change with the point back in pixels of this
    // operation's picture, the form they always see it in.
    denormalise(width, height);
    notify_changed();
}

void ParameterPoint::write(ZWStream& stream) const
{
    const QPointF normalised = inq_normalised();
    stream.write_int32(to_fixed(normalised.x()));
    stream.write_int32(to_fixed(normalised.y()));
    stream.write_int32(0);
}

void ParameterPoint::read(ZRStream& stream)
{
    int32_t a = 0, b = 0, unused = 0;
    if (!stream.read_int32(a) || !stream.read_int32(b) || !stream.read_int32(unused))
        return;
    x = a / fixed_one;
    y = b / fixed_one;
    reference_width = 1;
    reference_height = 1;
}

bool ParameterPoint::is_similar(const Parameter* other) const
{
    const auto* point = dynamic_cast<const ParameterPoint*>(other);
    if (!point)
        return false;
    const double dx = point->x - x;
    const double dy = point->y - y;
    const double area = static_cast<double>(reference_height) * reference_width;
    return (dx * dx + dy * dy) / (area > 0.0 ? area : 1.0) < 0.01;
}
