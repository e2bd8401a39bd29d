// The lasso display's painting on the offscreen platform: nothing while
// hidden, vertex squares of a constant size on screen, and trashcans that
// keep their size at every zoom and are hit over their whole white box.
#include "tests/selection/support/LassoDisplayTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

namespace {

// A paint device that keeps the rectangles drawn on it, in device pixels.
class RectRecorder : public QPaintDevice {
public:
    class Engine : public QPaintEngine {
    public:
        // With every feature claimed, QPainter hands over untransformed rectangles and leaves the
        // mapping to the engine, which is why drawRects applies the transform itself.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override
        {
            // The state holds a valid transform just when this flag is set, so the last one is
            // kept for the rectangles drawn in between.
            if (state.state() & QPaintEngine::DirtyTransform)
                transform = state.transform();
        }
        void drawRects(const QRectF* r, int n) override
        {
            // mapRect gives a positive width even under a negative scale, so the sizes can be
            // compared directly in the mirrored view. Nothing is clipped, so rectangles off the
            // device are kept too.
            for (int i = 0; i < n; ++i)
                rects << transform.mapRect(r[i]);
        }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        Type type() const override { return QPaintEngine::User; }

        QTransform transform;
        QVector<QRectF> rects;
    };

    QPaintEngine* paintEngine() const override { return &engine; }
    // QPainter asks the device for these values. A pixel ratio of 1 makes logical and device
    // pixels the same, so a recorded width of 4 means four device pixels.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 2000;
        case PdmWidthMM:
        case PdmHeightMM:
            return 500;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

    // Mutable because paintEngine() is const but has to return a pointer to a changeable engine.
    // Being a member, it still holds the rectangles after the painter is gone.
    mutable Engine engine;
};

struct PaintedLasso : BareDisplay {
    PaintedLasso() : BareDisplay(2000, 2000)
    {
        display.load_path(circle_points(QPointF(1000, 1000), 300, 24));
        display.release(display.inq_path().last());
        // Moves the two lines apart but leaves the display hidden, so the tests that expect
        // something drawn call hover_enter first.
        display.set_separation(40);
    }
};

TEST(LassoDisplayPaintTest, HiddenDisplayDrawsNothing)
{
    PaintedLasso l;
    // Leaves a second, unreleased path beside the finished lasso, so the hidden display has both a
    // drawing and parts that it must hold back.
    l.display.load_path(circle_points(QPointF(600, 600), 100, 20));  // drawing too
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QImage blank = image;
    {
        QPainter painter(&image);
        // 2000 * 0.2 = 400, so the whole display fits the image and nothing is missed for lying
        // outside it.
        painter.scale(0.2, 0.2);
        l.display.paint(&painter, nullptr, nullptr);
    }
    EXPECT_EQ(image, blank);
    l.display.hover_enter(QPointF(0, 0));
    {
        QPainter painter(&image);
        painter.scale(0.2, 0.2);
        l.display.paint(&painter, nullptr, nullptr);
    }
    EXPECT_NE(image, blank);
}

TEST(LassoDisplayPaintTest, VertexSquaresAreFourDevicePixelsAtEveryZoom)
{
    // A square part of kind 2 (black) on white: up and left of its first
    // corner only the vertex square is drawn, two device pixels from the
    // vertex plus half the 3-pixel pen, at every zoom.
    BareDisplay d(2000, 2000);
    const QPolygonF square({QPointF(400, 400), QPointF(1200, 400), QPointF(1200, 1200), QPointF(400, 1200)});
    d.display.restore_parts({square, square}, {lasso_outside, lasso_outside});
    d.display.hover_enter(QPointF(0, 0));
    for (double zoom : {2.0, 0.25}) {
        SCOPED_TRACE(zoom);
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        const QPointF corner(100, 100);
        {
            QPainter painter(&image);
            // Puts the square's first corner on pixel (100, 100) at both zooms. At 2 the shift is
            // 100 - 800 = -700 and 400 * 2 - 700 = 100; at 0.25 the shift is 0 and 400 * 0.25 =
            // 100.
            painter.translate(corner - square[0] * zoom);
            painter.scale(zoom, zoom);
            d.display.paint(&painter, nullptr, nullptr);
        }
        int reach_left = 0;
        int reach_up = 0;
        // Walks away from the corner along row 98 and column 98, keeping the farthest dark pixel.
        // The expected reach is 2 + 1.5 = 3.5, hence 3 or 4. A square scaled with the picture
        // would have a half side of 4 at zoom 2 and 0.5 at zoom 0.25, and fail.
        for (int k = 1; k < 10; ++k) {
            if (qGray(image.pixel(100 - k, 98)) < 128)
                reach_left = k;
            if (qGray(image.pixel(98, 100 - k)) < 128)
                reach_up = k;
        }
        EXPECT_GE(reach_left, 3);
        EXPECT_LE(reach_left, 4);
        EXPECT_GE(reach_up, 3);
        EXPECT_LE(reach_up, 4);
    }
}

TEST(LassoDisplayPaintTest, MirroredViewsDrawEachSquareAtFourDevicePixels)
{
    PaintedLasso l;
    l.display.hover_enter(QPointF(0, 0));
    int n_vertices = 0;
    for (const QPolygonF& part : l.display.inq_parts())
        n_vertices += part.size();
    for (double zoom : {2.0, 0.25}) {
        SCOPED_TRACE(zoom);
        RectRecorder device;
        {
            QPainter painter(&device);
            // Maps x to 1500 - x * zoom. At zoom 2 the lasso's centre lands at 1500 - 2000 = -500,
            // left of the device, which does no harm because the recorder does not clip.
            painter.translate(1500, 20);
            painter.scale(-zoom, zoom);
            l.display.paint(&painter, nullptr, nullptr);
        }
        // No view: the squares are the only rectangles.
        ASSERT_EQ(device.engine.rects.size(), n_vertices);
        for (const QRectF& r : device.engine.rects) {
            EXPECT_NEAR(r.width(), 4, 1e-9);
            EXPECT_NEAR(r.height(), 4, 1e-9);
        }
        // Ties the first recorded rectangle to the first vertex of the first part, so the squares
        // must start there and be centred on their vertices.
        const QPointF first(1500 - l.display.inq_parts()[0][0].x() * zoom, 20 + l.display.inq_parts()[0][0].y() * zoom);
        EXPECT_NEAR(device.engine.rects[0].center().x(), first.x(), 1e-9);
        EXPECT_NEAR(device.engine.rects[0].center().y(), first.y(), 1e-9);
    }
}

TEST(LassoDisplayPaintTest, TrashcanBoxIsHitOutsideItsIconButNotAtTheCore)
{
    PaintedLasso l;
    QGraphicsScene scene;
    // The scene takes ownership of the item, but the display is a member of l. It has to be
    // removed again at the end, or the scene's destructor would delete it as well.
    scene.addItem(&l.display);
    QGraphicsView view(&scene);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(800, 800);
    int index = -1;
    for (double zoom : {0.5, 2.0}) {
        SCOPED_TRACE(zoom);
        view.setTransform(QTransform::fromScale(zoom, zoom));
        QRectF icon;
        QRectF frame;
        // The rectangles come back in item units, so a constant size on screen means 16 / 0.5 = 32
        // units at zoom 0.5 and 16 / 2 = 8 at zoom 2. The tolerance of 1.01 leaves room for one
        // pixel of rounding.
        l.display.trashcan_rects(icon, 0, frame);
        // 16 x 16 icon pixels in a box 4 view pixels wider on every side.
        EXPECT_NEAR(icon.width() * zoom, 16, 1.01);
        EXPECT_NEAR(frame.width() * zoom, 24, 1.01);
        const QPointF band_corner = l.display.inq_parts()[0].boundingRect().topLeft();
        EXPECT_NEAR(frame.left(), band_corner.x(), 1.01 / zoom);

        // 1.5 view pixels inside the frame, less than the 4 pixels of white border, so the point
        // is in the box but not on the icon.
        const QPointF in_box = frame.topLeft() + QPointF(1.5, 1.5) / zoom;
        ASSERT_FALSE(icon.contains(in_box));
        EXPECT_TRUE(l.display.find_trashcan(in_box, index));
        EXPECT_EQ(index, 0);
        // The trashcan sits at the corner of the band line, part 0. The same corner of the core
        // line must not answer.
        const QPointF core_corner = l.display.inq_parts()[1].boundingRect().topLeft();
        EXPECT_FALSE(l.display.find_trashcan(core_corner + QPointF(1, 1), index));
    }

    // A press in the box deletes the lasso.
    {
        QRectF icon;
        QRectF frame;
        l.display.trashcan_rects(icon, 0, frame);
        l.display.press(frame.bottomRight() - QPointF(0.1, 0.1));
        EXPECT_TRUE(l.display.inq_parts().isEmpty());
    }

    // Without a view there is no trashcan.
    view.setScene(nullptr);
    QRectF icon;
    QRectF frame;
    // The press above removed the parts, so new ones are needed to show that the missing view, not
    // a missing lasso, is the reason. (11, 11) is just inside the band's corner, where a trashcan
    // would sit.
    l.display.restore_parts({QPolygonF({QPointF(10, 10), QPointF(50, 10), QPointF(30, 40)}),
                             QPolygonF({QPointF(20, 15), QPointF(40, 15), QPointF(30, 30)})},
                            {lasso_band, lasso_inside});
    l.display.trashcan_rects(icon, 0, frame);
    EXPECT_TRUE(frame.isNull());
    EXPECT_FALSE(l.display.find_trashcan(QPointF(11, 11), index));
    scene.removeItem(&l.display);
}

TEST(LassoDisplayPaintTest, BoundsCoverPartsAndTheDrawingWithAMargin)
{
    BareDisplay d(1000, 1000);
    EXPECT_EQ(d.display.boundingRect(), QRectF(0, 0, 0, 0));
    d.display.load_path(QPolygonF({QPointF(100, 200), QPointF(300, 250), QPointF(200, 400)}));
    // The path spans 100 to 300 across and 200 to 400 down. A margin of 15 on each side gives 100
    // - 15 = 85, 200 - 15 = 185 and 200 + 30 = 230.
    EXPECT_EQ(d.display.boundingRect(), QRectF(85, 185, 230, 230));
    d.display.release(QPointF(200, 400));
    d.display.restore_parts({QPolygonF({QPointF(500, 500), QPointF(600, 520), QPointF(550, 700)}),
                             QPolygonF({QPointF(520, 520), QPointF(580, 530), QPointF(550, 650)})},
                            {lasso_band, lasso_inside});
    // The empty start adds nothing (Qt's union skips null rectangles).
    EXPECT_EQ(d.display.boundingRect(), QRectF(500, 500, 100, 200));
}

}  // namespace
