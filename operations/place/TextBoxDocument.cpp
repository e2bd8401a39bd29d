#include "operations/place/TextBoxDocument.h"

#include "platform/PlatformFonts.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QUrl>

#include <cmath>

namespace {

// Where an own resource lives in the resource system.
QString resource_path(const QUrl& name)
{
    if (name.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0)
        return QLatin1Char(':') + name.path();
    return name.path();
}

// What a refused or missing image becomes: one transparent pixel. A null
// answer would make Qt try the name as a file path itself and, failing
// that, draw its "missing image" icon into the text.
QImage transparent_pixel()
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

TextBoxDocument::TextBoxDocument(const QTextDocument* copy) : QTextDocument(nullptr)
{
    platform::install_font_substitutes();
    if (copy) {
        setDefaultFont(copy->defaultFont());
        setHtml(copy->toHtml());
    } else {
        setDefaultFont(QFont(platform::dialog_font_family(), 9));
    }
    measure();
}

TextBoxDocument::~TextBoxDocument() = default;

void TextBoxDocument::set_text(const QString& html)
{
    setHtml(html);
    measure();
}

void TextBoxDocument::measure()
{
    ideal_width = idealWidth();
    height = size().height();
}

bool TextBoxDocument::is_own_resource(const QUrl& name)
{
    if (name.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0)
        return true;
    return name.scheme().isEmpty() && name.host().isEmpty() && name.path().startsWith(QLatin1String(":/"));
}

QVariant TextBoxDocument::loadResource(int type, const QUrl& name)
{
    QVariant result;
    if (is_own_resource(name)) {
        QFile file(resource_path(name));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (type == ImageResource) {
                QImage image;
                if (image.loadFromData(bytes))
                    result = image;
            } else if (type == StyleSheetResource) {
                result = QString::fromUtf8(bytes);
            } else {
                result = bytes;
            }
        }
    }
    if (result.isNull() && type == ImageResource)
        result = transparent_pixel();
    if (!result.isNull())
        addResource(type, name, result);
    return result;
}

TextBoxPlacement TextBoxPlacement::from_corners(const QPointF& c0, const QPointF& c1, const QPointF& c3, int level)
{
    const double u = std::ldexp(1.0, level);
    auto distance = [](const QPointF& a, const QPointF& b) {
        const float dx = static_cast<float>(a.x()) - static_cast<float>(b.x());
        const float dy = static_cast<float>(a.y()) - static_cast<float>(b.y());
        return static_cast<double>(std::sqrt(dx * dx + dy * dy));
    };
    TextBoxPlacement p;
    p.width = distance(c0, c1) / u;
    p.height = distance(c0, c3) / u;
    p.angle = std::atan2(c1.y() / u - c0.y() / u, c1.x() / u - c0.x() / u) * 180.0 / M_PI;
    p.origin = QPointF(c0.x() / u, c0.y() / u);
    return p;
}

QTransform TextBoxPlacement::inq_transform() const
{
    QTransform t;
    t.translate(origin.x(), origin.y());
    t.rotate(angle);
    return t;
}

TextBoxRaster::TextBoxRaster(TextBoxDocument& document, const TextBoxPlacement& placement, const QRectF& visible,
                             double ideal_width, double document_height)
    : frame(placement)
{
    if (!(frame.width >= 2.0 && frame.height >= 2.0) || !(ideal_width > 0.0) || !(document_height > 0.0))
        return;
    // The raster pixels that can reach the visible area, with a margin for
    // the bilinear sampling; the whole raster is ceil(W) x ceil(H).
    const QRectF whole(0.0, 0.0, std::ceil(frame.width), std::ceil(frame.height));
    bool invertible = false;
    const QTransform inverse = frame.inq_transform().inverted(&invertible);
    if (!invertible)
        return;
    const QRectF reach = inverse.mapRect(visible).adjusted(-2.0, -2.0, 2.0, 2.0).intersected(whole);
    if (reach.isEmpty())
        return;
    const QRect part = reach.toAlignedRect().intersected(whole.toAlignedRect());
    if (part.isEmpty())
        return;
    image = QImage(part.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.fill(Qt::transparent);
    offset = part.topLeft();

    // The 0.99 keeps the last glyph clear of the frame's right edge.
    const double sx = 0.99 * frame.width / ideal_width;
    const double sy = frame.height / document_height;
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.translate(-offset.x(), -offset.y());
    painter.scale(sx, sy);
    // One pixel beyond the ideal width so that no line wraps.
    document.setTextWidth(std::trunc(document.idealWidth()) + 1.0);
    const QRectF in_document(part.x() / sx, part.y() / sy, part.width() / sx, part.height() / sy);
    document.drawContents(&painter, in_document);
    document.setTextWidth(-1.0);
}

QRect TextBoxRaster::reach_of(const QRect& area) const
{
    if (image.isNull())
        return QRect();
    const QRectF raster_rect(offset, image.size());
    return frame.inq_transform().mapRect(raster_rect).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(area);
}

QImage TextBoxRaster::resample(const QRect& area) const
{
    QImage out(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    out.fill(Qt::transparent);
    const QRect reach = reach_of(area);
    if (reach.isEmpty())
        return out;
    const double radians = frame.angle * M_PI / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    const int w = image.width();
    const int h = image.height();
    const double ox = offset.x() + 0.5;
    const double oy = offset.y() + 0.5;
    auto texel = [&](int x, int y) -> uint32_t {
        if (static_cast<unsigned>(x) >= static_cast<unsigned>(w) || static_cast<unsigned>(y) >= static_cast<unsigned>(h))
            return 0;
        return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    };
    for (int y = reach.top(); y <= reach.bottom(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y - area.top()));
        const double gy = y + 0.5 - frame.origin.y();
        // The columns whose samples can fall inside the raster: where both
        // raster coordinates lie within (-1, size), widened by two pixels.
        // Each pixel is still tested on its own below.
        double lo = reach.left();
        double hi = reach.right();
        auto narrow = [&](double a, double b, double limit) {
            // a x' + b in (-1, limit) for x' = x + 0.5 - origin.x
            if (std::fabs(a) < 1e-9) {
                if (!(b > -1.0 - 1e-3 && b < limit + 1e-3))
                    hi = lo - 1.0;
                return;
            }
            double x_first = (-1.0 - b) / a + frame.origin.x() - 0.5;
            double x_last = (limit - b) / a + frame.origin.x() - 0.5;
            if (x_first > x_last)
                std::swap(x_first, x_last);
            lo = std::max(lo, std::floor(x_first) - 2.0);
            hi = std::min(hi, std::ceil(x_last) + 2.0);
        };
        narrow(c, s * gy - ox, w);
        narrow(-s, c * gy - oy, h);
        for (int x = static_cast<int>(lo); x <= static_cast<int>(hi); ++x) {
            const double gx = x + 0.5 - frame.origin.x();
            // Back through the rotation into the raster, relative to the
            // centres of its pixels.
            const double rx = c * gx + s * gy - ox;
            const double ry = -s * gx + c * gy - oy;
            if (!(rx > -1.0 && ry > -1.0 && rx < w && ry < h))
                continue;
            const double fx0 = std::floor(rx);
            const double fy0 = std::floor(ry);
            const int x0 = static_cast<int>(fx0);
            const int y0 = static_cast<int>(fy0);
            const uint32_t t00 = texel(x0, y0);
            const uint32_t t01 = texel(x0 + 1, y0);
            const uint32_t t10 = texel(x0, y0 + 1);
            const uint32_t t11 = texel(x0 + 1, y0 + 1);
            // Most of a text raster is empty.
            if ((t00 | t01 | t10 | t11) == 0)
                continue;
            // Weights in 1/256, from the pixel's own position only.
            const uint32_t ax = static_cast<uint32_t>((rx - fx0) * 256.0);
            const uint32_t ay = static_cast<uint32_t>((ry - fy0) * 256.0);
            const uint32_t w00 = (256 - ax) * (256 - ay);
            const uint32_t w01 = ax * (256 - ay);
            const uint32_t w10 = (256 - ax) * ay;
            const uint32_t w11 = ax * ay;
            uint32_t pixel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t v = (((t00 >> shift) & 0xff) * w00 + ((t01 >> shift) & 0xff) * w01 +
                                    ((t10 >> shift) & 0xff) * w10 + ((t11 >> shift) & 0xff) * w11 + 32768) >>
                                   16;
                pixel |= v << shift;
            }
            row[x - area.left()] = pixel;
        }
    }
    return out;
}

void TextBoxRaster::draw(QPainter& painter, const QRect& piece, const QPoint& corner) const
{
    if (image.isNull())
        return;
    // Only the part the text can reach is resampled and blended.
    const QRect reach = reach_of(piece);
    if (reach.isEmpty())
        return;
    const QImage overlay = resample(reach);
    painter.save();
    painter.resetTransform();
    painter.drawImage(reach.topLeft() - corner, overlay);
    painter.restore();
}
