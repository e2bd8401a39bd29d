// The canvas items of object removal, drawn from copies of the areas: the
// settings dialog, the arrow, the warp pins and the source and destination
// area items, driven by synthetic events through a hidden view. Their
// gestures are only recorded here; the operation's side is tried elsewhere.
#include "operations/advanced/removal/RemoveObjectArrow.h"
#include "operations/advanced/removal/RemoveObjectDestAreaUi.h"
#include "operations/advanced/removal/RemoveObjectDlg.h"
#include "operations/advanced/removal/RemoveObjectPinUi.h"
#include "operations/advanced/removal/RemoveObjectSourceAreaUi.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>

#include <gtest/gtest.h>

namespace {

// Every request the items make, in order.
class RecordingGestures : public RemoveObjectGestures {
public:
    // The log holds one short string for a call and leaves out coordinates and values, so a test
    // can compare a whole gesture with a QStringList. The last transform, pin position and value
    // are kept apart for separate checks.
    void press_source(int area, int source) override { log << QStringLiteral("press %1/%2").arg(area).arg(source); }
    void set_source_transform(int area, int source, const QTransform& t) override
    {
        log << QStringLiteral("transform %1/%2").arg(area).arg(source);
        last_transform = t;
    }
    void move_pin(int area, int source, int index, const QPointF& p, bool is_source) override
    {
        log << QStringLiteral("pin %1/%2/%3 %4").arg(area).arg(source).arg(index).arg(is_source ? "source" : "dest");
        last_pin = p;
    }
    void set_area_setting(int area, RemoveObjectSetting which, float value) override
    {
        // The setting goes in as its enum number. The dialog test expects 0 for contrast, 1 for
        // unrelight and 2 for edges, so reordering the enum breaks those strings.
        log << QStringLiteral("setting %1/%2").arg(area).arg(static_cast<int>(which));
        last_value = value;
    }
    void begin_item_drag() override { log << QStringLiteral("begin drag"); }
    void end_item_drag() override { log << QStringLiteral("end drag"); }

    QStringList log;
    QTransform last_transform;
    QPointF last_pin;
    // Starts at a value that no expectation below asks for, so a request that was not made can't
    // pass for one that was.
    float last_value = -1.0f;
};

// Stands in for the controller: counts the presses that reach it.
class CountingRoot : public QGraphicsRectItem {
public:
    explicit CountingRoot(QGraphicsItem* parent) : QGraphicsRectItem(QRectF(0, 0, 600, 400), parent)
    {
        // Without a pen the bounding rectangle is exactly 600 by 400; a pen would widen it by half
        // its width on each side.
        setPen(Qt::NoPen);
    }
    int presses = 0;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override
    {
        ++presses;
        // An ignored press leaves this item without the mouse grab, so it is counted here but no
        // move or release follows it.
        event->ignore();
    }
};

// Sends one mouse event to the viewport, where QGraphicsView takes its mouse input. A move passes
// NoButton as the button and the held ones in buttons, as Qt does. mapFromScene gives whole
// pixels, so fractions of scene_pos are lost.
void send(QGraphicsView& view, QEvent::Type type, const QPointF& scene_pos, Qt::MouseButton button,
          Qt::MouseButtons buttons)
{
    const QPointF local = view.mapFromScene(scene_pos);
    const QPointF global = view.viewport()->mapToGlobal(local.toPoint());
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    // sendEvent delivers before it returns, so the log can be checked on the next line and the
    // event may live on the stack.
    QApplication::sendEvent(view.viewport(), &event);
}

QPainterPath rect_path(const QRectF& r)
{
    QPainterPath p;
    p.addRect(r);
    return p;
}

// Builds a source with its pins in a zigzag from the piece's corner. For a piece at (20, 20) they
// are (25, 25), (35, 30), (45, 25) and (55, 30), so no three neighbours lie on one line. The
// callers ask for four at most.
RemoveObjectSourceCopy source_copy(const QRectF& piece, const QTransform& t, int n_pins = 0)
{
    RemoveObjectSourceCopy s;
    s.path = rect_path(piece);
    s.transform = t;
    s.n_pins = n_pins;
    for (int i = 0; i < n_pins; ++i)
        s.pins[i] = piece.topLeft() + QPointF(5 + 10 * i, 5 + 5 * (i % 2));
    return s;
}

// Counts by dynamic type over the whole scene, hidden items included, so an item that was merely
// hidden instead of deleted still shows up.
template <class T>
int count_items(QGraphicsScene& scene)
{
    int n = 0;
    for (QGraphicsItem* item : scene.items())
        if (dynamic_cast<T*>(item))
            ++n;
    return n;
}

class RemovalItemsTest : public ::testing::Test {
protected:
    // canvas is declared before root, so canvas.top exists when root is made. As a child item root
    // is deleted by its parent, not by the fixture.
    RemovalItemsTest() : root(new CountingRoot(canvas.top)) {}

    CanvasScene canvas;
    CountingRoot* root;
    RecordingGestures gestures;
    // Matches the rectangle of CountingRoot, so the picture and the item beneath the others cover
    // the same ground.
    const QRectF image_rect{0, 0, 600, 400};
};

}  // namespace

// ---- Settings dialog -------------------------------------------------------------------------

TEST(RemoveObjectDlgTest, SlidersStartFromTheAreaAndOnlyHandleDragsSendValues)
{
    RecordingGestures gestures;
    RemoveObjectAreaCopy painted;  // 0.5 / 0.6 / 0.2
    RemoveObjectDlg dlg(nullptr, painted, &gestures, 3);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Remove Area Settings"));
    EXPECT_TRUE(dlg.windowFlags() & Qt::Tool);
    EXPECT_EQ(dlg.inq_form().contrast_slider->value(), 50);
    EXPECT_EQ(dlg.inq_form().unrelight_slider->value(), 60);
    EXPECT_EQ(dlg.inq_form().edges_slider->value(), 20);

    RemoveObjectAreaCopy line;
    line.contrast = 0.0f;
    line.unrelight = 1.0f;
    line.edges = 1.0f;
    RemoveObjectDlg line_dlg(nullptr, line, &gestures, 0);
    EXPECT_EQ(line_dlg.inq_form().contrast_slider->value(), 0);
    EXPECT_EQ(line_dlg.inq_form().unrelight_slider->value(), 100);
    // Edges of 1.0 show as 99, while unrelight of 1.0 shows as 100. If opening the dialog sent its
    // slider values, such an area would drop from 1.0 to 0.99 without being touched.
    EXPECT_EQ(line_dlg.inq_form().edges_slider->value(), 99);
    EXPECT_TRUE(gestures.log.isEmpty());  // opening changes nothing

    // Page steps and programmatic values move the slider only.
    QSlider* contrast = dlg.inq_form().contrast_slider;
    contrast->triggerAction(QAbstractSlider::SliderPageStepAdd);
    contrast->setValue(10);
    EXPECT_TRUE(gestures.log.isEmpty());

    // A handle drag sends value / 100 and takes no undo step.
    contrast->setSliderDown(true);
    // With the handle down, setSliderPosition makes QAbstractSlider emit sliderMoved, which the
    // page step and setValue above do not. Releasing the handle must add no second entry, hence
    // exactly two entries for two drags.
    contrast->setSliderPosition(37);
    contrast->setSliderDown(false);
    QSlider* edges = dlg.inq_form().edges_slider;
    edges->setSliderDown(true);
    edges->setSliderPosition(99);
    edges->setSliderDown(false);
    EXPECT_EQ(gestures.log, QStringList({"setting 3/0", "setting 3/2"}));
    EXPECT_FLOAT_EQ(gestures.last_value, 0.99f);
    // The handle is still down when the log is checked, so the value has to go out during the drag
    // and not at the release.
    dlg.inq_form().unrelight_slider->setSliderDown(true);
    dlg.inq_form().unrelight_slider->setSliderPosition(100);
    EXPECT_EQ(gestures.log.last(), QStringLiteral("setting 3/1"));
    EXPECT_FLOAT_EQ(gestures.last_value, 1.0f);
}

// ---- Arrow -------------------------------------------------------------------------------------

TEST(RemoveObjectArrowTest, HeadKeepsItsScreenSizeAndShortShaftsRunBackPastTheTail)
{
    RemoveObjectArrow arrow(nullptr);
    QLineF shaft;
    QPolygonF head;
    EXPECT_FALSE(arrow.inq_shape(QTransform(), &shaft, &head));  // fresh: both ends at (0, 0)

    arrow.set_points(QPointF(0, 0), QPointF(100, 0));
    // At scale one the head is 10 long and 4 to each side of the axis. The shaft stops at the
    // head's base, 100 - 10 = 90, and not at the tip.
    ASSERT_TRUE(arrow.inq_shape(QTransform(), &shaft, &head));
    EXPECT_EQ(shaft.p2(), QPointF(90, 0));
    EXPECT_EQ(head, QPolygonF({QPointF(100, 0), QPointF(90, 4), QPointF(90, -4)}));
    ASSERT_TRUE(arrow.inq_shape(QTransform::fromScale(2, 2), &shaft, &head));
    EXPECT_EQ(shaft.p2(), QPointF(95, 0));  // ten device pixels are five scene units
    EXPECT_EQ(head[1], QPointF(95, 2));

    arrow.set_points(QPointF(0, 0), QPointF(4, 0));
    ASSERT_TRUE(arrow.inq_shape(QTransform(), &shaft, &head));
    EXPECT_EQ(shaft.p1(), QPointF(0, 0));
    // The shaft is shorter than the head, so the base falls at 4 - 10 = -6, behind the tail at 0.
    // The end is not clamped to the tail, and the head keeps its full length.
    EXPECT_EQ(shaft.p2(), QPointF(-6, 0));
    EXPECT_EQ(head[0], QPointF(4, 0));

    // The ends are about 0.36 apart, so comparing them for equality would not catch this case; it
    // has to be judged in device pixels.
    arrow.set_points(QPointF(10, 10), QPointF(10.2, 10.3));  // one device pixel
    EXPECT_FALSE(arrow.inq_shape(QTransform(), &shaft, &head));

    arrow.set_points(QPointF(0, 0), QPointF(30, 40));
    // The box around the points is taken one unit larger each way, 31 by 41, and then widened on
    // every side by a twentieth of its diagonal: 0.05 * 51.4 is about 2.57. The margin grows with
    // the arrow, since no view scale is passed in here.
    const double m = 0.05 * std::sqrt(31.0 * 31.0 + 41.0 * 41.0);
    EXPECT_EQ(arrow.boundingRect(), QRectF(-m, -m, 31 + 2 * m, 41 + 2 * m));
}

TEST(RemoveObjectArrowTest, PaintsStraightIntoAnImageWithoutAnyView)
{
    RemoveObjectArrow arrow(nullptr);
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    auto draw = [&] {
        // Clearing first makes each count that of a single drawing.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // With a null option and a null widget, paint can take the scale from nothing but the
        // painter.
        arrow.paint(&painter, nullptr, nullptr);
    };
    auto inked = [&] {
        int n = 0;
        // Any alpha above zero counts, so softened edges are included.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) != 0;
        return n;
    };
    draw();
    EXPECT_EQ(inked(), 0);
    arrow.set_points(QPointF(5, 30), QPointF(55, 30));
    draw();
    EXPECT_GT(inked(), 100);
    // The tip is at x = 55 and the head's base at 45, so (50, 30) lies on the axis in the middle
    // of the head, away from its edges.
    EXPECT_GE(qRed(image.pixel(50, 30)), 240);  // the white head
    EXPECT_EQ(qAlpha(image.pixel(50, 30)), 255);
}

// ---- Pins and source items --------------------------------------------------------------------

TEST_F(RemovalItemsTest, PinsComeInNumberedPairsAtTheClickAndItsImage)
{
    auto* item = new RemoveObjectSourceAreaUi(source_copy(QRectF(20, 20, 60, 40), QTransform::fromTranslate(100, 0), 4),
                                              root, nullptr, &gestures, 0, 0, image_rect);
    ASSERT_EQ(item->inq_dest_pins().size(), 4);
    ASSERT_EQ(item->inq_source_pins().size(), 4);
    for (int i : {0, 3}) {
        const QImage expected = QPixmap(RemoveObjectPinUi::image_name(i)).toImage();
        // A missing image would give a null QImage on both sides, and two null images compare
        // equal, so the checks below would pass without a picture.
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(item->inq_dest_pins()[i]->pixmap().toImage(), expected);
        EXPECT_EQ(item->inq_source_pins()[i]->pixmap().toImage(), expected);
    }
    // Indices count from 0 but the image names from 1.
    EXPECT_TRUE(RemoveObjectPinUi::image_name(3).endsWith("warp_pin4.png"));
    const RemoveObjectPinUi* dest = item->inq_dest_pins()[1];
    const RemoveObjectPinUi* src = item->inq_source_pins()[1];
    // Destination pins hang on root and source pins on the source item. Deleting the item
    // therefore takes its source pins along by itself, while the destination pins need deleting
    // separately.
    EXPECT_EQ(dest->parentItem(), root);
    EXPECT_EQ(src->parentItem(), item);
    EXPECT_EQ(dest->pos(), item->inq_copy().pins[1]);
    // Pin 1 sits at (35, 30), so its partner under the transform is at (135, 30).
    EXPECT_EQ(src->pos(), item->inq_copy().pins[1] + QPointF(100, 0));
    const QSize size = dest->pixmap().size();
    // The pixmap is shifted up by its height and left by half its width in whole pixels, which
    // puts the middle of its bottom edge on the pin's position. A width of 21 would give -10.
    EXPECT_EQ(dest->offset(), QPointF(-(size.width() / 2), -size.height()));
    EXPECT_TRUE(dest->flags() & QGraphicsItem::ItemIgnoresTransformations);
}

TEST_F(RemovalItemsTest, PinDragTravelsHalfThePointerAndRecordsAStepAtThePress)
{
    auto* item = new RemoveObjectSourceAreaUi(source_copy(QRectF(20, 20, 200, 100), QTransform::fromTranslate(250, 0), 1),
                                              root, nullptr, &gestures, 2, 1, image_rect);
    const QPainterPath red = item->path();
    const QPointF pin = item->inq_copy().pins[0];  // (25, 25)
    const QPointF grab = pin + QPointF(0, -10);    // ten screen pixels above the tip
    send(canvas.view, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    // The press alone opens and closes a drag, in this order: press_source, then begin_item_drag,
    // then end_item_drag at the release.
    send(canvas.view, QEvent::MouseButtonRelease, grab, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(gestures.log, QStringList({"press 2/1", "begin drag", "end drag"}));  // a step without movement

    gestures.log.clear();
    send(canvas.view, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    // The pointer has not travelled, yet the pin goes from (25, 25) to (25, 35): the position is
    // worked out from the press point and the grab offset, not from the pin's old place.
    send(canvas.view, QEvent::MouseMove, grab, Qt::NoButton, Qt::LeftButton);
    // The press position less twice the grab offset (0, -10).
    EXPECT_EQ(gestures.last_pin, grab + QPointF(0, 20));
    send(canvas.view, QEvent::MouseMove, grab + QPointF(40, 0), Qt::NoButton, Qt::LeftButton);
    // The pointer has gone 40 to the right and the pin 20, from (25, 35) to (45, 35).
    EXPECT_EQ(gestures.last_pin, grab + QPointF(20, 20));
    send(canvas.view, QEvent::MouseButtonRelease, grab + QPointF(40, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(gestures.log.first(), QStringLiteral("press 2/1"));
    EXPECT_EQ(gestures.log[2], QStringLiteral("pin 2/1/0 dest"));
    // A destination pin moves its source pin along; the red outline stays.
    EXPECT_EQ(item->inq_dest_pins()[0]->pos(), grab + QPointF(20, 20));
    // The source pin is the destination pin's new place under the translation by 250: 20 + 250 =
    // 270 across.
    EXPECT_EQ(item->inq_source_pins()[0]->pos(), grab + QPointF(270, 20));
    EXPECT_EQ(item->path(), red);
}

TEST_F(RemovalItemsTest, SourcePinDragReshapesTheRedOutlineAtOnce)
{
    auto* item = new RemoveObjectSourceAreaUi(source_copy(QRectF(20, 20, 100, 100), QTransform::fromTranslate(250, 0), 1),
                                              root, nullptr, &gestures, 0, 0, image_rect);
    const QRectF before = item->path().boundingRect();
    // Calling move_pin directly bypasses the mouse, so the log holds the pin request without a
    // press or a begin and end of drag.
    item->move_pin(0, QPointF(300, 60), true);  // image of pin (25, 25) was (275, 25)
    EXPECT_EQ(gestures.log, QStringList({"pin 0/0/0 source"}));
    // One pin fixes a translation only: from (275, 25) to (300, 60) is (25, 35), and the whole
    // outline shifts by that.
    EXPECT_EQ(item->path().boundingRect(), before.translated(25, 35));
    EXPECT_EQ(item->inq_source_pins()[0]->pos(), QPointF(300, 60));
}

TEST_F(RemovalItemsTest, RedOutlineDragFollowsThePointerWithFourPinsAndTheTransformOtherwise)
{
    // The pointer travels 10 in both cases. Without pins the shift passes through the transform's
    // scale of 2 and the outline goes 20; with four pins it goes 10, level with the pointer.
    struct Case {
        int n_pins;
        QPointF expected_shift;
    } cases[] = {{0, QPointF(20, 0)}, {4, QPointF(10, 0)}};
    for (const Case& c : cases) {
        gestures.log.clear();
        QTransform scale2 = QTransform::fromScale(2, 2);
        RemoveObjectAreaCopy copy;
        // The destination path runs from x = 10 to 90 and holds both pieces. The press at (140,
        // 140) misses it and lands in the middle of the first source's outline.
        copy.path = rect_path(QRectF(10, 50, 80, 270));
        copy.sources << source_copy(QRectF(50, 50, 40, 40), scale2, c.n_pins)
                     << source_copy(QRectF(10, 300, 20, 20), QTransform(), 0);
        auto* dest = new RemoveObjectDestAreaUi(copy, root, &gestures, 0, image_rect);
        RemoveObjectSourceAreaUi* item = dest->inq_source_uis()[0];
        RemoveObjectSourceAreaUi* other = dest->inq_source_uis()[1];
        const QRectF before = item->path().boundingRect();  // (100, 100, 80, 80)
        const QPointF at(140, 140);
        send(canvas.view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        EXPECT_FALSE(dest->isVisible());
        EXPECT_FALSE(item->inq_outline()->isVisible());
        EXPECT_FALSE(other->inq_arrow()->isVisible());
        // The dragged item has to stay visible, because Qt takes the mouse grab from an item that
        // is hidden and the moves would stop arriving.
        EXPECT_TRUE(item->isVisible());
        send(canvas.view, QEvent::MouseMove, at + QPointF(10, 0), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(item->path().boundingRect(), before.translated(c.expected_shift)) << c.n_pins;
        send(canvas.view, QEvent::MouseButtonRelease, at + QPointF(10, 0), Qt::LeftButton, Qt::NoButton);
        EXPECT_TRUE(dest->isVisible());
        EXPECT_TRUE(other->inq_outline()->isVisible());
        EXPECT_EQ(gestures.log, QStringList({"press 0/0", "begin drag", "transform 0/0", "end drag"}));
        // The transform requested is the one the item itself now draws with, so the two sides
        // can't drift apart.
        EXPECT_EQ(gestures.last_transform, item->inq_copy().transform);
        delete dest;
        // Source items are deleted through posted events, and no event loop runs in a test.
        // Delivering them here clears the scene before the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(RemovalItemsTest, RedSideKeepsStraightSegmentsAndFractionsOfEmptyBoxesAreZero)
{
    QPainterPath piece;
    piece.moveTo(0, 0);
    piece.lineTo(10, 0);
    piece.cubicTo(12, 2, 12, 8, 10, 10);
    piece.lineTo(0, 10);
    // The path has six elements: the move, two lines and three for the curve. The curve is left
    // out, which leaves the move and the two line ends.
    EXPECT_EQ(map_piece_vertices(piece, QTransform()).elementCount(), 3);

    RemoveObjectSourceCopy s = source_copy(QRectF(0, 0, 10, 10), QTransform::fromTranslate(100, 0));
    // The fraction is measured on the piece after its transform: the source box is (100, 0, 10,
    // 10) and the rectangle covers 50 of its 100 units. Over the piece's own place the result is
    // zero.
    EXPECT_FLOAT_EQ(source_fraction_inside(s, QRectF(100, 0, 5, 10)), 0.5f);
    EXPECT_FLOAT_EQ(source_fraction_inside(s, QRectF(0, 0, 10, 10)), 0.0f);
    RemoveObjectSourceCopy flat;
    flat.path.moveTo(0, 0);
    flat.path.lineTo(10, 0);  // zero height
    // The box has no area to divide by, so the answer has to be a plain 0; a NaN would fail this
    // comparison.
    EXPECT_EQ(source_fraction_inside(flat, QRectF(-5, -5, 20, 20)), 0.0f);
    RemoveObjectAreaCopy area;
    area.path = flat.path;
    EXPECT_EQ(area_best_fraction_inside(area, QRectF(-5, -5, 20, 20)), 0.0f);
}

TEST_F(RemovalItemsTest, DeletedSourceItemTakesItsPinsAndGuardedPinsIgnorePresses)
{
    auto* item = new RemoveObjectSourceAreaUi(source_copy(QRectF(20, 20, 100, 100), QTransform(), 2), root, nullptr,
                                              &gestures, 0, 0, image_rect);
    // This pin is a child of root and merely refers to item, so it outlives it. It has to notice
    // that item is gone and send no request.
    auto* stray = new RemoveObjectPinUi(root, item, 0, false);  // not one of the item's own
    const QPointF pin = item->inq_copy().pins[0];
    delete item;
    // Of five pins, the item's two pairs go with it and the stray one remains.
    EXPECT_EQ(count_items<RemoveObjectPinUi>(canvas.scene), 1);
    EXPECT_EQ(count_items<RemoveObjectArrow>(canvas.scene), 0);
    send(canvas.view, QEvent::MouseButtonPress, pin + QPointF(0, -10), Qt::LeftButton, Qt::LeftButton);
    send(canvas.view, QEvent::MouseMove, pin + QPointF(30, 0), Qt::NoButton, Qt::LeftButton);
    send(canvas.view, QEvent::MouseButtonRelease, pin + QPointF(30, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(gestures.log.isEmpty());
    delete stray;
}

// ---- Destination items ------------------------------------------------------------------------

TEST_F(RemovalItemsTest, DestinationItemMakesItsSourceItemsAndPlacesTheMoreButton)
{
    RemoveObjectAreaCopy copy;
    copy.path = rect_path(QRectF(100, 100, 50, 40));
    // The two pieces are the left and right halves of the 50 by 40 path.
    copy.sources << source_copy(QRectF(100, 100, 25, 40), QTransform::fromTranslate(200, 0))
                 << source_copy(QRectF(125, 100, 25, 40), QTransform::fromTranslate(0, 200));
    auto* dest = new RemoveObjectDestAreaUi(copy, root, &gestures, 0, image_rect);
    ASSERT_EQ(dest->inq_source_uis().size(), 2);
    // Being children of root, the source items can stay visible when the destination item is
    // hidden.
    EXPECT_EQ(dest->inq_source_uis()[1]->parentItem(), root);
    EXPECT_EQ(dest->inq_more_button()->pos(), QPointF(100, 100));
    EXPECT_FALSE(dest->inq_more_button()->isVisible());
    const QSize size = dest->inq_more_button()->pixmap().size();
    ASSERT_FALSE(size.isEmpty());
    EXPECT_EQ(dest->inq_more_button()->offset(), RemoveObjectDestAreaUi::more_button_offset(size));
    // The offsets agree with a quarter of the size cut to whole pixels: 30 / 4 and 31 / 4 both
    // give 7.
    EXPECT_EQ(RemoveObjectDestAreaUi::more_button_offset(QSize(30, 30)), QPointF(-7, -7));
    EXPECT_EQ(RemoveObjectDestAreaUi::more_button_offset(QSize(31, 31)), QPointF(-7, -7));

    // Just outside the path but inside its box with the pen.
    dest->update_more_button(QPointF(150.3, 120));
    EXPECT_TRUE(dest->inq_more_button()->isVisible());
    dest->update_more_button(QPointF(300, 300));
    EXPECT_FALSE(dest->inq_more_button()->isVisible());

    // Starts at a value neither answer gives, so the -1 below must have been written by the call.
    int part = 7;
    // The rectangle covers half of the destination path and neither red source, which lie at (300,
    // 100) and (125, 300). A part of -1 stands for the destination itself.
    EXPECT_FLOAT_EQ(dest->inq_best_fraction_inside(QRectF(100, 100, 25, 40), &part), 0.5f);
    EXPECT_EQ(part, -1);
    EXPECT_FLOAT_EQ(dest->inq_best_fraction_inside(QRectF(300, 100, 25, 40), &part), 1.0f);  // a red source

    // This path shares nothing with the 600 by 400 picture, so there is no visible corner to put
    // the button at and it goes to (0, 0).
    RemoveObjectAreaCopy off;
    off.path = rect_path(QRectF(700, 500, 20, 20));
    RemoveObjectDestAreaUi off_item(off, root, &gestures, 1, image_rect);
    EXPECT_EQ(off_item.inq_more_button()->pos(), QPointF(0, 0));
    // off_item is on the stack, so it is taken from its parent and from the scene, which would
    // otherwise own it.
    off_item.setParentItem(nullptr);
    canvas.scene.removeItem(&off_item);

    // Drags hide the outline, the button and the decorations, not the red
    // side or the pins.
    dest->update_more_button(QPointF(110, 110));
    dest->begin_source_drag();
    EXPECT_FALSE(dest->isVisible());
    EXPECT_FALSE(dest->inq_more_button()->isVisible());
    EXPECT_FALSE(dest->inq_source_uis()[0]->inq_arrow()->isVisible());
    EXPECT_TRUE(dest->inq_source_uis()[0]->isVisible());
    dest->end_source_drag(dest->inq_source_uis()[0]);
    // The button is back without another call of update_more_button, since it was showing when the
    // drag began.
    EXPECT_TRUE(dest->inq_more_button()->isVisible());
    EXPECT_TRUE(dest->inq_source_uis()[1]->inq_outline()->isVisible());

    // Deleting the item hides its source items at once; the loop deletes them.
    QList<RemoveObjectSourceAreaUi*> sources = dest->inq_source_uis();
    // The list is copied first because the original goes with dest. The pointers in it stay valid
    // until the posted deletions are delivered.
    delete dest;
    EXPECT_FALSE(sources[0]->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(count_items<RemoveObjectSourceAreaUi>(canvas.scene), 0);
    EXPECT_EQ(count_items<RemoveObjectArrow>(canvas.scene), 0);
}

TEST_F(RemovalItemsTest, AnyPressOnTheMoreButtonOpensOneDialogThatStaysWhereItWas)
{
    RemoveObjectAreaCopy copy;
    copy.path = rect_path(QRectF(100, 100, 50, 40));
    auto* dest = new RemoveObjectDestAreaUi(copy, root, &gestures, 4, image_rect);
    // The button starts hidden and a hidden item gets no presses, so it is shown first.
    dest->update_more_button(QPointF(110, 110));
    const QPointF on_button = QPointF(100, 100) + QPointF(3, 3);
    send(canvas.view, QEvent::MouseButtonPress, on_button, Qt::RightButton, Qt::RightButton);
    send(canvas.view, QEvent::MouseButtonRelease, on_button, Qt::RightButton, Qt::NoButton);
    RemoveObjectDlg* dlg = dest->inq_settings_dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    // The button takes the press itself; had it been ignored, root beneath would have counted it.
    EXPECT_EQ(root->presses, 0);
    // No active window: placed at the cursor directly.
    EXPECT_EQ(dlg->parentWidget(), nullptr);
    EXPECT_EQ(dlg->pos(), QCursor::pos());

    // Moving and hiding the dialog shows that the second press brings back the same window at (37,
    // 41), neither making another nor putting it at the cursor again.
    dlg->move(37, 41);
    dlg->hide();
    send(canvas.view, QEvent::MouseButtonPress, on_button, Qt::LeftButton, Qt::LeftButton);
    send(canvas.view, QEvent::MouseButtonRelease, on_button, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(dest->inq_settings_dialog(), dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->pos(), QPoint(37, 41));
    EXPECT_EQ(root->presses, 0);
    EXPECT_TRUE(gestures.log.isEmpty());

    // Slider drags reach the requests with the area's index.
    dlg->inq_form().contrast_slider->setSliderDown(true);
    dlg->inq_form().contrast_slider->setSliderPosition(80);
    EXPECT_EQ(gestures.log, QStringList({"setting 4/0"}));
    delete dest;
}
