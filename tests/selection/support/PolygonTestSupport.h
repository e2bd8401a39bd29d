// Shared fixtures of the polygon tool tests: a display on its own over a
// guide pyramid, and the display of a make-selection operation whose
// requests are held until the test runs them.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/PolygonDisplay.h"
#include "selection/PolygonMethod.h"
#include "tests/selection/support/LassoDisplayTestSupport.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>

#include <functional>
#include <memory>

// A pyramid (all levels computed) over a four-byte guide map whose sample
// at (x, y) is value(x, y); the pyramid keeps its level 0 alive.
std::shared_ptr<MipPyramid> guide_pyramid(int width, int height, const std::function<int(int, int)>& value);

// A display with no operation behind it: its requests go nowhere.
struct BarePolygonDisplay {
    // A flat guide image of the given size.
    BarePolygonDisplay(int width, int height);
    explicit BarePolygonDisplay(std::shared_ptr<MipPyramid> pyramid);
    ~BarePolygonDisplay();

    // Clicks placing the corners and a click on the first one.
    void draw(const QPolygonF& corners);

    std::shared_ptr<SelectionCanvasLink> link;
    QGraphicsScene scene;
    QGraphicsRectItem* parent;
    PolygonDisplay* display;
};

// The polygon display of a make-selection operation on a picture, with the
// requests held until run_requests carries them out on this thread.
struct PolygonNet {
    explicit PolygonNet(std::unique_ptr<ZGeneralPixelMap> picture, bool keep_existing = false);
    ~PolygonNet();

    void run_requests();
    // Clicks placing the corners, a click on the first corner and the
    // release, through the operation's pointer events; then the requests.
    void draw(const QPolygonF& corners);
    PolygonMethod* method() const;

    SelectionNet s;
    HoldingEditor editor;
    QGraphicsScene scene;
    QGraphicsRectItem* parent = nullptr;
    PolygonDisplay* display = nullptr;
};
