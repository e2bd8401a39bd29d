/*
 * Plays pointer input into lasso displays on a clock that moves only when the fixtures move it, so
 * timing in the tests is exact. One fixture feeds a display directly; the other takes the display
 * a make-selection operation puts in its canvas link and holds the requests there until they are
 * taken or run. The link is shared with the operation, so its editor, side and requests are
 * touched under its mutex.
 */
#include "tests/selection/support/LassoDisplayTestSupport.h"

#include "operations/core/notify/ImagingCore.h"
#include "selection/SegmenterMethod.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <cmath>

// Screen y grows downwards, hence the minus before the sine. With n = 4, radius 10 and centre (0,
// 0) the points are (10, 0), (0, -10), (-10, 0), (0, 10). A turn of 0.5 spreads them over half the
// circle, and a negative one reverses the direction.
QPolygonF circle_points(const QPointF& centre, double radius, int n, double turn)
{
    QPolygonF points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * turn * i / n;
        points << centre + radius * QPointF(std::cos(a), -std::sin(a));
    }
    return points;
}

HintLog::HintLog()
{
    // The lambda holds this, so the connection must be cut before the log goes.
    connection = QObject::connect(&imaging_core,
                                  QOverload<QString, bool, QObject*>::of(&ImagingCore::user_message),
                                  [this](QString text, bool along_bottom, QObject* caller) {
                                      hints.push_back({text, along_bottom, caller});
                                  });
}

HintLog::~HintLog()
{
    QObject::disconnect(connection);
}

QStringList HintLog::texts() const
{
    QStringList list;
    for (const Hint& h : hints)
        list << h.text;
    return list;
}

BareDisplay::BareDisplay(int width, int height)
    : link(std::make_shared<SelectionCanvasLink>()), display(width, height, link)
{
    display.set_clock([this] { return now; });
}

// The clock moves first, so the point is added at the new time.
void BareDisplay::sample(const QPointF& p, int64_t advance)
{
    now += advance;
    display.add_point(p);
}

// Needs at least one point. Three points give a press, two drags 60 ms apart and a release at the
// third point with no further time passing.
void BareDisplay::draw(const QPolygonF& points)
{
    display.press(points.first());
    for (int i = 1; i < points.size(); ++i) {
        now += 60;
        display.drag(points[i]);
    }
    display.release(points.last());
}

DisplayNet::DisplayNet(int width, int height) : s(make_pattern(width, height, bgra8, 3))
{
    s.op->set_method(method_lasso);
    parent = new QGraphicsRectItem(0, 0, width, height);
    scene.addItem(parent);
    view.setScene(&scene);
    // Without scroll bars or a frame the viewport fills the widget: a 400 x 300 picture gets 500 x
    // 400.
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(width + 100, height + 100);
    s.op->create_canvas_items(parent);
    std::shared_ptr<SelectionCanvasLink> link = s.op->inq_canvas_link();
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    link->editor = &editor;
    // Null when the link's side is not a LassoDisplay; draw does not check for that.
    display = dynamic_cast<LassoDisplay*>(link->side);
    if (display)
        display->set_clock([this] { return now; });
}

DisplayNet::~DisplayNet()
{
    std::shared_ptr<SelectionCanvasLink> link = s.op->inq_canvas_link();
    {
        // The editor is declared after the operation's net and so is destroyed before it; the link
        // must drop its pointer first.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->editor = nullptr;
        link->requests.clear();
    }
    view.setScene(nullptr);
}

std::vector<SelectionRequest> DisplayNet::take_requests()
{
    std::shared_ptr<SelectionCanvasLink> link = s.op->inq_canvas_link();
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    // Copying and clearing under one lock means no request is lost or taken twice; those taken are
    // no longer there for run_requests.
    std::vector<SelectionRequest> taken(link->requests.begin(), link->requests.end());
    link->requests.clear();
    return taken;
}

void DisplayNet::run_requests()
{
    s.op->run_canvas_requests();
}

void DisplayNet::draw(const QPolygonF& points)
{
    display->press(points.first());
    for (int i = 1; i < points.size(); ++i) {
        now += 60;
        display->drag(points[i]);
    }
    display->release(points.last());
}
