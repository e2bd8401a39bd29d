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
    delete exchange(map);
}

std::unique_ptr<ZGeneralPixelMap> ViewFrameSpare::take(int width, int height, int pixel_type)
{
    std::unique_ptr<ZGeneralPixelMap> spare(exchange(nullptr));
    if (spare && spare->inq_width() == width && spare->inq_height() == height &&
        spare->inq_pixel_type() == pixel_type)
        return spare;
    return nullptr;
}

void ViewFrameSpare::keep_only(int width, int height, int pixel_type)
{
    ZGeneralPixelMap* other = nullptr;
    {
        QMutexLocker lock(&spare_mutex());
        ZGeneralPixelMap* const spare = spare_map();
        if (spare && (spare->inq_width() != width || spare->inq_height() != height ||
                      spare->inq_pixel_type() != pixel_type)) {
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
    delete exchange(nullptr);
}
