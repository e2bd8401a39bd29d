// The smart brush's help labels on the offscreen platform: nothing before
// the radii, the bounding rectangle's shadow margin, the text height that
// follows the zoom, the tolerance before a rebuild, the leader lines'
// starts, and a text that measures no height. No glyph pixels compared.
#include "selection/brush/SmartBrushHelpOverlay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTranslator>

#include <cmath>

namespace {

// Paints the overlay onto a transparent picture with the brush centre at
// its middle, scaled by zoom; answers whether any pixel was drawn.
bool paint_at(SmartBrushHelpOverlay& overlay, double zoom)
{
    QImage picture(400, 300, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.translate(200, 150);
    painter.scale(zoom, zoom);
    QStyleOptionGraphicsItem option;
    overlay.paint(&painter, &option, nullptr);
    painter.end();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) != 0)
                return true;
    return false;
}

TEST(SmartBrushHelpOverlay, DrawsNothingBeforeTheRadiiAndItsRectangleIsTheShadowMargin)
{
    SmartBrushHelpOverlay overlay(nullptr);
    EXPECT_TRUE(overlay.label_path.isEmpty());
    EXPECT_EQ(overlay.boundingRect(), QRectF(-1.5, -1.5, 1.5, 1.5));
    EXPECT_FALSE(paint_at(overlay, 1.0));
    EXPECT_TRUE(overlay.label_path.isEmpty());
}

TEST(SmartBrushHelpOverlay, RectangleGrowsByTheShadowOffsetToTheLeftAndTopOnly)
{
    SmartBrushHelpOverlay overlay(nullptr);
    overlay.set_radii(60.0, 15.0);
    ASSERT_FALSE(overlay.label_path.isEmpty());
    const QRectF r = overlay.label_path.boundingRect();
    const QRectF b = overlay.boundingRect();
    EXPECT_DOUBLE_EQ(b.left(), r.left() - 1.5);
    EXPECT_DOUBLE_EQ(b.top(), r.top() - 1.5);
    EXPECT_DOUBLE_EQ(b.right(), r.right());
    EXPECT_DOUBLE_EQ(b.bottom(), r.bottom());
    // Labels left of the outer circle, one above the centre, one below.
    EXPECT_LT(r.right(), 0.0);
    EXPECT_LT(r.top(), 0.0);
    EXPECT_GT(r.bottom(), 0.0);
    EXPECT_TRUE(paint_at(overlay, 1.0));
}

// h, the measured text height: the "Detects" underline lies h above the
// centre.
double text_height(const SmartBrushHelpOverlay& overlay)
{
    return -overlay.label_path.elementAt(1).y;
}

TEST(SmartBrushHelpOverlay, ZoomingInHalvesTheTextHeightInItemUnits)
{
    // Measured in whole pixels of the scaled font: within 2 of 20 / zoom.
    SmartBrushHelpOverlay overlay(nullptr);
    overlay.set_radii(40.0, 10.0);
    EXPECT_NEAR(text_height(overlay), SmartBrushHelpOverlay::text_pixels, 2.0);
    const double left_1 = overlay.label_path.boundingRect().left();
    paint_at(overlay, 2.0);
    EXPECT_DOUBLE_EQ(overlay.level_of_detail, 2.0);
    EXPECT_NEAR(text_height(overlay), SmartBrushHelpOverlay::text_pixels / 2, 2.0);
    // The labels end nearer the outer circle and take less room.
    EXPECT_GT(overlay.label_path.boundingRect().left(), left_1);
    EXPECT_DOUBLE_EQ(overlay.boundingRect().left(), overlay.label_path.boundingRect().left() - 0.75);
}

TEST(SmartBrushHelpOverlay, ZoomChangeWithinTheToleranceRebuildsNothing)
{
    SmartBrushHelpOverlay overlay(nullptr);
    overlay.set_radii(40.0, 10.0);
    const QPainterPath before = overlay.label_path;
    paint_at(overlay, 1.0 + 1e-9);
    EXPECT_EQ(overlay.level_of_detail, 1.0);
    EXPECT_EQ(overlay.label_path, before);
    paint_at(overlay, 1.001);
    EXPECT_NEAR(overlay.level_of_detail, 1.001, 1e-12);
}

TEST(SmartBrushHelpOverlay, LeaderLinesStartOnTheirCircles)
{
    const struct {
        double apply, detect;
    } cases[] = {{0.0, 0.0}, {50.0, 20.0}, {30.0, 120.0}};
    for (const auto& c : cases) {
        SmartBrushHelpOverlay overlay(nullptr);
        overlay.set_radii(c.apply, c.detect);
        const QPainterPath& p = overlay.label_path;
        ASSERT_GT(p.elementCount(), 8);
        const QPointF detects(p.elementAt(0).x, p.elementAt(0).y);
        EXPECT_NEAR(std::hypot(detects.x(), detects.y()), c.detect, 1e-9);
        EXPECT_LE(detects.x(), 0.0);
        EXPECT_LE(detects.y(), 0.0);
        // The "Applies" leader is the first move after the first text.
        bool seen_text = false;
        for (int i = 4; i < p.elementCount(); ++i) {
            const QPainterPath::Element e = p.elementAt(i);
            if (!e.isMoveTo())
                continue;
            const QPointF q(e.x, e.y);
            if (std::abs(std::hypot(q.x(), q.y()) - c.apply) < 1e-9 && q.y() >= 0.0 && q.x() <= 0.0) {
                seen_text = true;
                break;
            }
        }
        EXPECT_TRUE(seen_text) << c.apply << " / " << c.detect;
    }
}

// Translates "Detects" to an empty text, which measures no height.
class BlankTranslator : public QTranslator {
public:
    QString translate(const char*, const char* source, const char*, int) const override
    {
        return QString::fromLatin1(source) == QLatin1String("Detects") ? QStringLiteral("") : QString();
    }
    bool isEmpty() const override { return false; }
};

TEST(SmartBrushHelpOverlay, TextOfNoHeightDrawsNoLabels)
{
    BlankTranslator blank;
    QCoreApplication::installTranslator(&blank);
    ASSERT_TRUE(QObject::tr("Detects").isEmpty());
    SmartBrushHelpOverlay overlay(nullptr);
    overlay.set_radii(50.0, 20.0);
    QCoreApplication::removeTranslator(&blank);
    EXPECT_TRUE(overlay.label_path.isEmpty());
    EXPECT_FALSE(paint_at(overlay, 1.0));
}

} // namespace
