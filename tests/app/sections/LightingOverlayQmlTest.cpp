// The Lighting overlay's QML on its own: the light handle maps a drag onto
// the direction sliders inside one undo group and shows only while the
// strength is not 0; the stroke mode sends the item's lighting-stroke
// requests in picture pixels, the stroke's tilt after it; "Estimate
// heights" asks the item.
#include "app/nodes/SliderNodes.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTest>

#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// What the Lighting section's overlay hands the QML: the hidden Horizontal
// and Vertical sliders and the strength.
class OverlayStandIn : public QObject {
    Q_OBJECT

public:
    SliderNode x{nullptr, QStringLiteral("Horizontal"), -2.0, 2.0, -0.5, 1, 0};
    SliderNode y{nullptr, QStringLiteral("Vertical"), -1.0, 1.0, 0.4, 2, 0};
    SliderNode amount{nullptr, QStringLiteral("Strength"), 0.0, 1.0, 1.0, 0, 0};

    Q_INVOKABLE QObject* inq_lighting_x() { return &x; }
    Q_INVOKABLE QObject* inq_lighting_y() { return &y; }
    Q_INVOKABLE QObject* inq_lighting_amount() { return &amount; }
};

// The image item's requests the overlay makes, recorded.
class ItemStandIn : public QObject {
    Q_OBJECT

public:
    QStringList calls;
    QList<QPointF> points;

    Q_INVOKABLE void begin_undo_group() { calls << QStringLiteral("begin"); }
    Q_INVOKABLE void end_undo_group() { calls << QStringLiteral("end"); }
    Q_INVOKABLE void start_lighting_scribble(double x, double y)
    {
        calls << QStringLiteral("start");
        points << QPointF(x, y);
    }
    Q_INVOKABLE void continue_lighting_scribble(double x, double y)
    {
        calls << QStringLiteral("continue");
        points << QPointF(x, y);
    }
    Q_INVOKABLE void aim_lighting_stroke(double x, double y)
    {
        calls << QStringLiteral("aim");
        points << QPointF(x, y);
    }
    Q_INVOKABLE void end_lighting_scribble() { calls << QStringLiteral("stroke end"); }
    Q_INVOKABLE void estimate_object_heights() { calls << QStringLiteral("estimate"); }
};

class LightingOverlayQmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The offscreen platform has no OpenGL.
        use_software_scene_graph();
        view_holder = std::make_unique<QQuickView>();
        QQuickView& view = *view_holder;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(400, 300);
        view.setSource(QUrl(QStringLiteral("qrc:/qml/LightingOverlay.qml")));
        ASSERT_EQ(view.status(), QQuickView::Ready);
        root = view.rootObject();
        ASSERT_NE(root, nullptr);
        root->setProperty("vistel_item", QVariant::fromValue<QObject*>(&item));
        root->setProperty("overlay", QVariant::fromValue<QObject*>(&overlay));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QTest::qWait(50);
    }

    QQuickItem* child(const char* name) { return root->findChild<QQuickItem*>(QLatin1String(name)); }

    std::unique_ptr<QQuickView> view_holder;
    QQuickItem* root = nullptr;
    OverlayStandIn overlay;
    ItemStandIn item;
};

} // namespace

TEST_F(LightingOverlayQmlTest, HandleDragSetsBothSlidersInOneUndoGroup)
{
    QQuickItem* handle = child("lighting_handle");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(handle->isVisible());
    // Horizontal -0.5 over a reach of a quarter of the width, Vertical 0.4
    // over half the height (up is positive).
    const QPointF centre = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    EXPECT_NEAR(centre.x(), 200 - 0.5 * 100, 1.0);
    EXPECT_NEAR(centre.y(), 150 - 0.4 * 150, 1.0);

    QTest::mousePress(view_holder.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    for (int i = 1; i <= 5; ++i)
        QTest::mouseMove(view_holder.get(), (centre + QPointF(20 * i, 12 * i)).toPoint());
    QTest::mouseRelease(view_holder.get(), Qt::LeftButton, Qt::NoModifier, (centre + QPointF(100, 60)).toPoint());
    EXPECT_EQ(item.calls, (QStringList{QStringLiteral("begin"), QStringLiteral("end")}));
    EXPECT_NEAR(overlay.x.inq_slider_value(), 0.5, 0.02);
    EXPECT_NEAR(overlay.y.inq_slider_value(), 0.0, 0.02);

    // Dragged past the edges, the sliders stop at their ranges.
    const QPointF moved = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    QTest::mousePress(view_holder.get(), Qt::LeftButton, Qt::NoModifier, moved.toPoint());
    QTest::mouseMove(view_holder.get(), QPoint(399, 0));
    QTest::mouseRelease(view_holder.get(), Qt::LeftButton, Qt::NoModifier, QPoint(399, 0));
    EXPECT_LE(overlay.x.inq_slider_value(), 2.0);
    EXPECT_NEAR(overlay.y.inq_slider_value(), 1.0, 0.02);
    EXPECT_EQ(item.calls.count(QStringLiteral("begin")), 2);
    EXPECT_EQ(item.calls.count(QStringLiteral("end")), 2);

    // Strength 0 hides the handle and the tools; undo moving a slider
    // moves the handle.
    overlay.amount.set_slider_value(0.0);
    QTest::qWait(20);
    EXPECT_FALSE(handle->isVisible());
    EXPECT_FALSE(child("lighting_tools")->isVisible());
    overlay.amount.set_slider_value(0.5);
    overlay.x.set_slider_value(0.0);
    overlay.y.set_slider_value(0.0);
    QTest::qWait(20);
    EXPECT_TRUE(handle->isVisible());
    const QPointF back = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    EXPECT_NEAR(back.x(), 200, 1.0);
    EXPECT_NEAR(back.y(), 150, 1.0);
}

TEST_F(LightingOverlayQmlTest, StrokeModeSendsOneStrokeThenItsTiltInPicturePixels)
{
    root->setProperty("zoom", 0.5);
    root->setProperty("stroke_mode", true);
    QTest::qWait(20);
    EXPECT_FALSE(child("lighting_handle")->isVisible());
    QTest::mousePress(view_holder.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 100));
    QTest::mouseMove(view_holder.get(), QPoint(60, 100));
    QTest::mouseMove(view_holder.get(), QPoint(80, 110));
    QTest::mouseMove(view_holder.get(), QPoint(100, 120));
    QTest::mouseRelease(view_holder.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 120));
    ASSERT_GE(item.calls.size(), 3);
    EXPECT_EQ(item.calls.first(), QStringLiteral("start"));
    EXPECT_EQ(item.calls.count(QStringLiteral("start")), 1);
    EXPECT_GE(item.calls.count(QStringLiteral("continue")), 2);
    EXPECT_EQ(item.points.first(), QPointF(80, 200));
    EXPECT_EQ(item.points.last(), QPointF(200, 240));
    // Released, the stroke waits for its tilt: the pointer aims it and the
    // hint says so.
    EXPECT_EQ(item.calls.count(QStringLiteral("stroke end")), 0);
    EXPECT_TRUE(child("lighting_aim_hint")->isVisible());
    QTest::mouseMove(view_holder.get(), QPoint(110, 90));
    QTest::mouseMove(view_holder.get(), QPoint(120, 80));
    ASSERT_GE(item.calls.count(QStringLiteral("aim")), 1);
    EXPECT_EQ(item.calls.last(), QStringLiteral("aim"));
    EXPECT_EQ(item.points.last(), QPointF(240, 160));
    // A click sets it: one end, and the click draws no new stroke.
    QTest::mouseClick(view_holder.get(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 80));
    EXPECT_EQ(item.calls.last(), QStringLiteral("stroke end"));
    EXPECT_EQ(item.calls.count(QStringLiteral("stroke end")), 1);
    EXPECT_EQ(item.calls.count(QStringLiteral("start")), 1);
    EXPECT_FALSE(child("lighting_aim_hint")->isVisible());
    const int calls = item.calls.size();
    QTest::mouseMove(view_holder.get(), QPoint(150, 60));
    EXPECT_EQ(item.calls.size(), calls) << item.calls.join(" ").toStdString();

    item.calls.clear();
    QMetaObject::invokeMethod(child("lighting_estimate_button"), "clicked");
    EXPECT_EQ(item.calls, QStringList{QStringLiteral("estimate")});
}

// A stroke waiting for its tilt is ended, once, when the stroke mode is
// left; a second stroke then starts afresh.
TEST_F(LightingOverlayQmlTest, LeavingTheStrokeModeSetsTheWaitingTilt)
{
    root->setProperty("stroke_mode", true);
    QTest::qWait(20);
    QTest::mousePress(view_holder.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 100));
    QTest::mouseMove(view_holder.get(), QPoint(80, 100));
    QTest::mouseRelease(view_holder.get(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 100));
    EXPECT_EQ(item.calls.count(QStringLiteral("stroke end")), 0);
    root->setProperty("stroke_mode", false);
    QTest::qWait(20);
    EXPECT_EQ(item.calls.count(QStringLiteral("stroke end")), 1);
    root->setProperty("stroke_mode", true);
    QTest::qWait(20);
    EXPECT_EQ(item.calls.count(QStringLiteral("stroke end")), 1);
    QTest::mousePress(view_holder.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 150));
    EXPECT_EQ(item.calls.count(QStringLiteral("start")), 2);
    QTest::mouseRelease(view_holder.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 150));
    root->setProperty("stroke_mode", false);
    QTest::qWait(20);
    EXPECT_EQ(item.calls.count(QStringLiteral("stroke end")), 2);
}

#include "LightingOverlayQmlTest.moc"
