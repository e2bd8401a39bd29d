/*
 * Converts between the data an operation writes and vectors of ints, in both directions, and
 * supplies made-up values and a real picture as input. An operation's bytes go through record_of
 * and then ints_of; invented values go through record or rising and then bytes_of. The functions
 * share no state and can be called in any order.
 */
#include "tests/operations/colour/support/ColourMatchTestSupport.h"

#include "foundation/streams/ZWMemory.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QImage>

#include <cstring>

namespace colour_test {

ZData record_of(PixelMapOperation& op)
{
    ZData data;
    ZWMemory out(data);
    op.write_data(out);
    return data;
}

std::vector<int32_t> ints_of(const ZData& d)
{
    std::vector<int32_t> v;
    // With 10 bytes this reads at offsets 0 and 4 and stops at 8, since 12 > 10.
    for (int i = 0; i + 4 <= d.inq_size(); i += 4) {
        const uint8_t* p = d.inq_data() + i;
        v.push_back(static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]));
    }
    return v;
}

ZData bytes_of(const std::vector<int32_t>& v)
{
    ZData data;
    ZWMemory out(data);
    for (int32_t x : v)
        out.write_int32(x);
    return data;
}

std::vector<int32_t> record(const std::vector<std::vector<int32_t>>& blocks)
{
    std::vector<int32_t> v;
    for (const auto& b : blocks) {
        // {{7, 8}, {}} becomes 2, 7, 8, 0: an empty block still leaves its count.
        v.push_back(static_cast<int32_t>(b.size()));
        v.insert(v.end(), b.begin(), b.end());
    }
    return v;
}

std::vector<int32_t> rising(int n, int step)
{
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back((i + 1) * step);
    return v;
}

std::unique_ptr<ZGeneralPixelMap> wallpaper(const char* theme, const char* size, int max_side)
{
    const QString file = QStringLiteral("/usr/share/wallpapers/%1/contents/images/%2.jpg")
                             .arg(QString::fromLatin1(theme), QString::fromLatin1(size));
    QImage image(file);
    if (image.isNull())
        return nullptr;
    image = image.scaled(max_side, max_side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
    auto map = std::make_unique<ZGeneralPixelMap>(image.width(), image.height(), bgra8);
    // Copied row by row, because the two images may pad their rows differently.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(map->inq_row(y), image.constScanLine(y), static_cast<size_t>(image.width()) * 4);
    return map;
}

} // namespace colour_test
