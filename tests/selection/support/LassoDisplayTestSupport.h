// Shared fixtures of the lasso display tests: a display on its own with a
// clock the test moves, a display of a make-selection operation whose
// requests are held until the test runs them, and shapes to draw.
#pragma once

#include "selection/LassoDisplay.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMetaObject>

#include <vector>

// A polygon of n points on a circle, counter-clockwise on screen from
// angle 0, the last point short of the first.
QPolygonF circle_points(const QPointF& centre, double radius, int n, double turn = 1.0);

// What the display said through the hub.
struct HintLog {
    HintLog();
    ~HintLog();
    struct Hint {
        QString text;
        bool along_bottom;
        QObject* caller;
    };
    QStringList texts() const;
    std::vector<Hint> hints;
    QMetaObject::Connection connection;
};

// A display with no operation behind it: its requests go nowhere.
struct BareDisplay {
    BareDisplay(int width, int height);
    // A sample after advance milliseconds.
    void sample(const QPointF& p, int64_t advance = 60);
    // Draws a lasso through the points: a press, drags and the release.
    void draw(const QPolygonF& points);

    std::shared_ptr<SelectionCanvasLink> link;
    int64_t now = 0;
    LassoDisplay display;
};

// An editor that keeps the canvas's requests in the link, where the test
// reads them and runs them when it wants (run_requests).
class HoldingEditor : public QueueEditor {
public:
    HoldingEditor() : QueueEditor(nullptr) {}
    void queue_invoke(QObject*, const char*, bool) override {}
    void request_render() override {}
};

// The display of a make-selection operation on a pattern picture, shown by
// a hidden view at scale 1.
struct DisplayNet {
    explicit DisplayNet(int width = 400, int height = 300);
    ~DisplayNet();

    std::vector<SelectionRequest> take_requests();
    // Carries out the held requests on this thread.
    void run_requests();
    void draw(const QPolygonF& points);

    SelectionNet s;
    HoldingEditor editor;
    QGraphicsScene scene;
    QGraphicsView view;
    QGraphicsRectItem* parent = nullptr;
    LassoDisplay* display = nullptr;
    int64_t now = 0;
    HintLog hints;
};
