#include "app/editor/ViewFrameSpare.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& spare_mutex()
{
    static QMutex mutex;
    return mutex;
}

// Never destroyed: a frame's image may go after the statics of the program.
ZGeneralPixelMap*& spare_map()
{
    static ZGeneralPixelMap* map = nullptr;
    return map;
}

// The shape keep_only last gave; unknown (kept maps of any shape are taken)
// until then and after a release.
struct FrameShape {
    bool known = false;
    int width = 0;
    int height = 0;
    int pixel_type = 0;
};

FrameShape& frame_shape()
{
    static FrameShape shape;
    return shape;
}

bool has_shape(const ZGeneralPixelMap& map, int width, int height, int pixel_type)
{
    return map.inq_width() == width && map.inq_height() == height && map.inq_pixel_type() == pixel_type;
}

// Swaps the spare for another under the lock; the caller deletes the old
// one outside it.
ZGeneralPixelMap* exchange(ZGeneralPixelMap* map)
{
    QMutexLocker lock(&spare_mutex());
    ZGeneralPixelMap* old = spare_map();
    spare_map() = map;
    return old;
}

} // namespace

void ViewFrameSpare::keep(ZGeneralPixelMap* map)
{
    if (map && !map->inq_owns_data()) {
        delete map;
        return;
    }
    ZGeneralPixelMap* old = map;
    {
        QMutexLocker lock(&spare_mutex());
        const FrameShape& shape = frame_shape();
        if (!map || !shape.known || has_shape(*map, shape.width, shape.height, shape.pixel_type)) {
            old = spare_map();
            spare_map() = map;
        }
    }
    delete old;
}

std::unique_ptr<ZGeneralPixelMap> ViewFrameSpare::take(int width, int height, int pixel_type)
{
    std::unique_ptr<ZGeneralPixelMap> spare(exchange(nullptr));
    if (spare && has_shape(*spare, width, height, pixel_type))
        return spare;
    return nullptr;
}

void ViewFrameSpare::keep_only(int width, int height, int pixel_type)
{
    ZGeneralPixelMap* other = nullptr;
    {
        QMutexLocker lock(&spare_mutex());
        frame_shape() = {true, width, height, pixel_type};
        ZGeneralPixelMap* const spare = spare_map();
        if (spare && !has_shape(*spare, width, height, pixel_type)) {
            other = spare;
            spare_map() = nullptr;
        }
    }
    delete other;
}

bool ViewFrameSpare::is_kept()
{
    QMutexLocker lock(&spare_mutex());
    return spare_map() != nullptr;
}

void ViewFrameSpare::release()
{
    ZGeneralPixelMap* old = nullptr;
    {
        QMutexLocker lock(&spare_mutex());
        frame_shape() = FrameShape();
        old = spare_map();
        spare_map() = nullptr;
    }
    delete old;
}
