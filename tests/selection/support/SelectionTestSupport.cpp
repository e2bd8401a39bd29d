/*
 * Sets up a net with a picture source feeding a make-selection operation, and reads the resulting
 * mask back as bytes or single values. Building a net registers the operation kinds first, since
 * the operation is made from its type id. The rest makes input for such nets, synthetic or from a
 * photo, and lets queued GUI events run.
 */
#include "tests/selection/support/SelectionTestSupport.h"

#include "operations/core/operation/OpTypeId.h"
#include "operations/canvas/MetaMakeSelectionOp.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "selection/SelectionRegistration.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QCoreApplication>
#include <QImage>

#include <cstring>

void register_selection_test_kinds()
{
    // The initialiser of a static local runs once, even with several threads calling, so later
    // calls register nothing twice.
    static const bool done = [] {
        register_general_test_kinds();
        install_selection_factories();
        OpRegistry::instance().register_op(new MetaMakeSelectionOp);
        return true;
    }();
    (void)done;
}

SelectionNet::SelectionNet(std::unique_ptr<ZGeneralPixelMap> picture, const std::map<int, ZGeneralPixelMap*>& selections)
{
    register_selection_test_kinds();
    // The unique_ptr gives up the picture here; nothing in this fixture deletes it afterwards.
    source = add_map_source(net, picture.release(), selections);
    // The cast is unchecked and relies on this type id being registered to make a MakeSelectionOp.
    op = static_cast<MakeSelectionOp*>(net.add_operation(OpTypeId(500), 2, 0, nullptr));
    op->set_input(source, 0, 0);
}

QByteArray grey_bytes(const ZGeneralPixelMap& map)
{
    QByteArray bytes;
    // Counts pixel bytes only, leaving out any row padding: a grey16 map 10 wide gives 20 bytes a
    // row. Any other type is taken as one byte a pixel.
    const int row_bytes = map.inq_width() * (map.inq_pixel_type() == grey16 ? 2 : 1);
    for (int y = 0; y < map.inq_height(); ++y)
        bytes.append(reinterpret_cast<const char*>(map.inq_row(y)), row_bytes);
    return bytes;
}

QByteArray SelectionNet::mask_bytes() const
{
    PixelMapContainer* container = op->inq_mask_container();
    if (!container)
        return {};
    ZGeneralPixelMap* map = container->lock();
    // The bytes are copied while the container is locked, so the result stays valid after the
    // unlock. The unlock is made even when lock gave null.
    QByteArray bytes = map ? grey_bytes(*map) : QByteArray();
    container->unlock();
    return bytes;
}

// Gives -1 when there is no mask or no map, a value no pixel can have. The position is not
// checked, so it must lie inside the mask.
int SelectionNet::mask_at(int x, int y) const
{
    PixelMapContainer* container = op->inq_mask_container();
    if (!container)
        return -1;
    ZGeneralPixelMap* map = container->lock();
    int value = -1;
    if (map)
        value = map->inq_pixel_type() == grey16 ? reinterpret_cast<const uint16_t*>(map->inq_row(y))[x]
                                                : map->inq_row(y)[x];
    container->unlock();
    return value;
}

QPolygonF rect_part(double x0, double y0, double x1, double y1)
{
    // Four corners from the top left, clockwise on screen; the first is not repeated at the end.
    return QPolygonF({QPointF(x0, y0), QPointF(x1, y0), QPointF(x1, y1), QPointF(x0, y1)});
}

std::unique_ptr<ZGeneralPixelMap> two_colour_picture(int width, int height, int edge, int type)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    // 257 stretches 8 bits to the full 16-bit range: 255 becomes 65535 and 40 becomes 10280.
    const int scale = type == bgra16 ? 257 : 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // An edge of 0 makes the whole picture the right colour, and one of width or more the
            // left.
            const bool left = x < edge;
            put(*map, x, y, 0, (left ? 40 : 210) * scale);
            put(*map, x, y, 1, (left ? 90 : 190) * scale);
            put(*map, x, y, 2, (left ? 200 : 50) * scale);
            put(*map, x, y, 3, 255 * scale);
        }
    return map;
}

std::unique_ptr<ZGeneralPixelMap> load_scaled_photo(const char* path, int width, int height)
{
    QImage image(QString::fromLatin1(path));
    if (image.isNull())
        return nullptr;
    // Ignoring the aspect ratio gives exactly the size asked for, which the row copies below rely
    // on. The conversion comes last because smooth scaling may change the format; ARGB32 lies in
    // memory as B, G, R, A on little-endian machines.
    image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, bgra8);
    for (int y = 0; y < height; ++y)
        std::memcpy(map->inq_row(y), image.constScanLine(y), static_cast<size_t>(width) * 4);
    return map;
}

void drain_gui_events()
{
    // Handling one event may queue another, so several rounds are run; the fixed count ends the
    // wait even if events keep coming.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}
