/*
 * Builds guide pyramids from a function of the position and clicks polygons into displays over
 * them. One fixture calls its display directly, while the other sends pointer events through a
 * make-selection operation, whose requests wait in the canvas link until they are run on the
 * calling thread. Both close an outline by clicking its first corner again.
 */
#include "tests/selection/support/PolygonTestSupport.h"

#include "pixelmaps/containers/PixelMapContainer.h"
#include "selection/ZGeneralPixelMapSegmenter.h"

std::shared_ptr<MipPyramid> guide_pyramid(int width, int height, const std::function<int(int, int)>& value)
{
    auto map = std::make_shared<ZGeneralPixelMap>(width, height, bgra8);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = map->inq_row(y);
        for (int x = 0; x < width; ++x) {
            // The value is split over two channels, low byte first: 300 is stored as 44 and 1.
            // Only 0 to 65535 survives this.
            const int v = value(x, y);
            row[4 * x] = static_cast<uint8_t>(v & 0xff);
            row[4 * x + 1] = static_cast<uint8_t>(v >> 8);
            row[4 * x + 2] = 0;
            row[4 * x + 3] = 255;
        }
    }
    // The pyramid is given a bare pointer to the map, so the deleter holds a share of it: the map
    // outlives the pyramid, however long that is kept.
    std::shared_ptr<MipPyramid> pyramid(new MipPyramid(map.get(), true, false),
                                        [map](MipPyramid* p) { delete p; });
    // Called for the computing alone; level 0 is the map itself, so the loop starts at 1.
    for (int level = 1; level < pyramid->inq_n_levels(); ++level)
        pyramid->inq_level(level);
    return pyramid;
}

BarePolygonDisplay::BarePolygonDisplay(int width, int height)
    : BarePolygonDisplay(guide_pyramid(width, height, [](int, int) { return 100; }))
{
}

// The size is read here because the body then moves the pyramid into the display.
BarePolygonDisplay::BarePolygonDisplay(std::shared_ptr<MipPyramid> pyramid)
    : link(std::make_shared<SelectionCanvasLink>()),
      parent(new QGraphicsRectItem(0, 0, pyramid->inq_width(), pyramid->inq_height()))
{
    scene.addItem(parent);
    display = new PolygonDisplay(std::move(pyramid), parent, link);
}

BarePolygonDisplay::~BarePolygonDisplay()
{
    // This runs before the members are destroyed, so the display goes while its scene and parent
    // still exist.
    delete display;
}

// Needs at least one corner. Four corners make five clicks, with the pointer moved onto the first
// corner before the closing one.
void BarePolygonDisplay::draw(const QPolygonF& corners)
{
    for (const QPointF& p : corners) {
        display->mouse_press(p);
        display->mouse_release();
    }
    display->hover_move(corners.first());
    display->mouse_press(corners.first());
    display->mouse_release();
}

PolygonNet::PolygonNet(std::unique_ptr<ZGeneralPixelMap> picture, bool keep_existing) : s(std::move(picture))
{
    s.op->set_keep_existing(keep_existing);
    s.op->set_method(method_polygon);
    PixelMapContainer* mask = s.op->inq_mask_container();
    // Without a mask container the parent is an empty rectangle.
    parent = new QGraphicsRectItem(0, 0, mask ? mask->inq_width() : 0, mask ? mask->inq_height() : 0);
    scene.addItem(parent);
    s.op->create_canvas_items(parent);
    std::shared_ptr<SelectionCanvasLink> link = s.op->inq_canvas_link();
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    link->editor = &editor;
    // Null when the link's side is not a PolygonDisplay.
    display = dynamic_cast<PolygonDisplay*>(link->side);
}

PolygonNet::~PolygonNet()
{
    std::shared_ptr<SelectionCanvasLink> link = s.op->inq_canvas_link();
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    // The editor is destroyed before the operation's net, so the link must not keep its address.
    link->editor = nullptr;
    link->requests.clear();
}

void PolygonNet::run_requests()
{
    s.op->run_canvas_requests();
}

// Null while the operation has no segmenter.
PolygonMethod* PolygonNet::method() const
{
    return s.op->inq_segmenter() ? s.op->inq_segmenter()->inq_polygon() : nullptr;
}

void PolygonNet::draw(const QPolygonF& corners)
{
    for (const QPointF& p : corners) {
        s.op->mouse_press(p.x(), p.y(), 0);
        s.op->mouse_release(p.x(), p.y(), 0);
    }
    s.op->hover_move(corners.first().x(), corners.first().y());
    s.op->mouse_press(corners.first().x(), corners.first().y(), 0);
    s.op->mouse_release(corners.first().x(), corners.first().y(), 0);
    // Requests from all the clicks are held until here and run together, after the outline is
    // closed.
    run_requests();
}
