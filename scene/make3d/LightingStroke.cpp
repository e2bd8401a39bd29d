#include "scene/make3d/LightingStroke.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <cmath>

namespace {

// The bytes of the smallest stroke (an empty path and three doubles) and of
// one path element (type and two doubles).
constexpr qint64 min_stroke_bytes = 4 + 3 * 8;
constexpr qint64 element_bytes = 4 + 2 * 8;
// Strokes lie on the picture; Qt's rasteriser and path walks work in fixed
// point that ends at 2^25 pixels, and a curve far beyond it takes them
// practically forever to flatten, so a coordinate past it is damage.
constexpr double coordinate_limit = double(1 << 25);

bool is_coordinate(double v)
{
    return std::isfinite(v) && std::fabs(v) <= coordinate_limit;
}

void set_up(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_5_15);
    stream.setByteOrder(QDataStream::BigEndian);
}

bool is_component(double v)
{
    return std::isfinite(v) && std::fabs(v) <= 1.0 + 1e-9;
}

// One path in Qt's stream form, rebuilt through the path's own calls so that
// only well-formed paths come out.
bool read_path(QDataStream& stream, QPainterPath& path)
{
    qint32 size = 0;
    stream >> size;
    if (stream.status() != QDataStream::Ok || size < 0)
        return false;
    path = QPainterPath();
    if (size == 0)
        return true;
    if (size > stream.device()->bytesAvailable() / element_bytes)
        return false;
    for (qint32 i = 0; i < size; ++i) {
        qint32 type = 0;
        double x = 0.0, y = 0.0;
        stream >> type >> x >> y;
        if (stream.status() != QDataStream::Ok || !is_coordinate(x) || !is_coordinate(y))
            return false;
        if (i == 0 && type != QPainterPath::MoveToElement)
            return false;
        if (type == QPainterPath::MoveToElement) {
            path.moveTo(x, y);
        } else if (type == QPainterPath::LineToElement) {
            path.lineTo(x, y);
        } else if (type == QPainterPath::CurveToElement && i + 2 < size) {
            double c[4];
            for (int k = 0; k < 2; ++k) {
                qint32 data_type = 0;
                stream >> data_type >> c[2 * k] >> c[2 * k + 1];
                if (stream.status() != QDataStream::Ok || data_type != QPainterPath::CurveToDataElement ||
                    !is_coordinate(c[2 * k]) || !is_coordinate(c[2 * k + 1]))
                    return false;
            }
            path.cubicTo(x, y, c[0], c[1], c[2], c[3]);
            i += 2;
        } else {
            return false;
        }
    }
    qint32 start = 0, fill = 0;
    stream >> start >> fill;
    if (stream.status() != QDataStream::Ok || (fill != Qt::OddEvenFill && fill != Qt::WindingFill))
        return false;
    path.setFillRule(Qt::FillRule(fill));
    // Qt merges a run of moves into one and drops a line to a point it takes
    // for the last one (within 1e-12 where a coordinate is zero), so elements
    // can come out as a lone move. Qt stores such a path as the empty path,
    // without its point and fill rule: it is read as that, so the strokes held
    // are the ones saving them keeps.
    if (path.isEmpty())
        path = QPainterPath();
    return true;
}

}  // namespace

void write_lighting_strokes(ZWStream& out, const std::vector<LightingStroke>& strokes)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream stream(&buffer);
        set_up(stream);
        stream << qint32(strokes.size());
        for (const LightingStroke& s : strokes)
            stream << s.path << s.nx << s.ny << s.nz;
    }
    out.write_int32(bytes.size());
    out.write(bytes.constData(), bytes.size());
}

bool read_lighting_strokes(ZRStream& in, std::vector<LightingStroke>& strokes)
{
    int32_t n = 0;
    if (!in.read_int32(n) || n < 0)
        return false;
    // The block grows with the bytes that arrive: a damaged count fails here.
    ZData block;
    if (!in.read_data(n, block))
        return false;
    QByteArray bytes = block.to_qbytearray();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    set_up(stream);
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok || count < 0 || count > buffer.bytesAvailable() / min_stroke_bytes)
        return false;
    std::vector<LightingStroke> read;
    read.reserve(size_t(count));
    for (qint32 i = 0; i < count; ++i) {
        LightingStroke s;
        if (!read_path(stream, s.path))
            return false;
        stream >> s.nx >> s.ny >> s.nz;
        if (stream.status() != QDataStream::Ok || !is_component(s.nx) || !is_component(s.ny) || !is_component(s.nz))
            return false;
        read.push_back(std::move(s));
    }
    strokes = std::move(read);
    return true;
}
