#include "operations/core/files/PixelMapStream.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/streams/ZWStream.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Below this a damaged size costs little, so the map is allocated before the
// bytes are known to be there; above it a stream that cannot say how much
// it holds is first read into a buffer that grows with the bytes arriving.
constexpr int64_t direct_read_limit = int64_t(64) << 20;

bool read_rows_into(ZRStream& stream, ZGeneralPixelMap& map, int row_bytes)
{
    for (int y = 0; y < map.inq_height(); ++y) {
        if (!stream.read(map.inq_row(y), row_bytes))
            return false;
    }
    return true;
}

}  // namespace

void write_pixel_map(const ZGeneralPixelMap* map, ZWStream& stream)
{
    if (!map || map->inq_width() <= 0 || map->inq_height() <= 0 || !map->inq_data()) {
        stream.write_int32(0);
        return;
    }
    stream.write_int32(1);
    stream.write_packed_int(static_cast<uint32_t>(map->inq_width()));
    stream.write_packed_int(static_cast<uint32_t>(map->inq_height()));
    stream.write_packed_int(static_cast<uint32_t>(map->inq_pixel_type()));
    // Row by row: a view's stride spans its parent's rows, and its last row
    // ends well before stride x height bytes.
    const int row_bytes = map->inq_bytes_per_pixel() * map->inq_width();
    // A memory stream (a packet's payload) takes the rows in one block
    // rather than growing by doubling, a copy of all so far at each step.
    if (auto* memory = dynamic_cast<ZWMemory*>(&stream)) {
        ZData& buffer = memory->inq_buffer();
        const int64_t total = int64_t(row_bytes) * map->inq_height();
        if (int64_t(buffer.inq_capacity()) - buffer.inq_size() < total && buffer.inq_size() + total <= INT32_MAX)
            buffer.reserve(static_cast<int>(total));
    }
    for (int y = 0; y < map->inq_height(); ++y)
        stream.write(map->inq_row(y), row_bytes);
}

bool read_pixel_map(ZRStream& stream, std::unique_ptr<ZGeneralPixelMap>& map)
{
    map.reset();
    int32_t presence = 0;
    if (!stream.read_int32(presence))
        return false;
    // Writers only ever put 0 or 1 here; anything else is damage.
    if (presence == 0)
        return true;
    if (presence != 1)
        return false;

    int32_t width = 0, height = 0, type = 0;
    // A truncated PackedInt reads as 0 and only the state tells.
    if (!stream.read_packed_int(width) || !stream.read_packed_int(height) || !stream.read_packed_int(type) ||
        !stream.is_good())
        return false;
    if (type < 0 || type >= z_n_pixel_types || width <= 0 || height <= 0)
        return false;
    const int64_t n_pixels = int64_t(width) * height;
    const int64_t bytes_per_pixel = ZGeneralPixelMap::inq_bytes_per_pixel(type);
    if (bytes_per_pixel <= 0 || n_pixels > max_stored_pixel_map_pixels)
        return false;
    const int64_t row_bytes = bytes_per_pixel * width;
    const int64_t total = row_bytes * height;
    if (total > max_stored_pixel_map_bytes)
        return false;

    auto* memory = dynamic_cast<ZRMemory*>(&stream);
    if (memory && !memory->has_bytes(total))
        return false;

    if (memory || total <= direct_read_limit) {
        auto result = std::make_unique<ZGeneralPixelMap>(width, height, type);
        if (!read_rows_into(stream, *result, static_cast<int>(row_bytes)))
            return false;
        map = std::move(result);
        return true;
    }

    ZData staged;
    if (!stream.read_data(total, staged) || staged.inq_size() != total)
        return false;
    auto result = std::make_unique<ZGeneralPixelMap>(width, height, type);
    for (int y = 0; y < height; ++y)
        std::memcpy(result->inq_row(y), staged.inq_data() + int64_t(y) * row_bytes, static_cast<size_t>(row_bytes));
    map = std::move(result);
    return true;
}

ZGeneralPixelMap* read_pixel_map(ZRStream& stream)
{
    std::unique_ptr<ZGeneralPixelMap> map;
    read_pixel_map(stream, map);
    return map.release();
}
