// The smart brush's help labels: their layout and their two-pass drawing.
#include "selection/brush/SmartBrushHelpOverlay.h"

#include <QFont>
#include <QFontMetrics>
#include <QObject>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <cmath>

// Draws two text labels with leader lines from one cached path, first as a shadow and then in
// white. The path is in item units, so its text size depends on the zoom: set_radii rebuilds it
// for new circles and paint rebuilds it when the zoom has changed. The bounding rectangle is
// derived from the same path and zoom, so the scene is told before either changes.
SmartBrushHelpOverlay::SmartBrushHelpOverlay(QGraphicsItem* parent) : QGraphicsItem(parent) {}

SmartBrushHelpOverlay::~SmartBrushHelpOverlay() = default;

void SmartBrushHelpOverlay::set_radii(double apply, double detect)
{
    prepareGeometryChange();
    apply_radius = apply;
    detect_radius = detect;
    rebuild_path();
}

QRectF SmartBrushHelpOverlay::boundingRect() const
{
    // The path and its white copy shifted up and left by the shadow offset.
    const QRectF r = label_path.boundingRect();
    const double m = shadow_pixels / level_of_detail;
    return QRectF(r.x() - m, r.y() - m, r.width() + m, r.height() + m);
}

void SmartBrushHelpOverlay::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const double lod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform());
    if (std::abs(lod - level_of_detail) > zoom_tolerance) {
        prepareGeometryChange();
        level_of_detail = lod;
        rebuild_path();
    }
    const QColor shadow(0, 0, 0, 64);
    painter->setPen(QPen(shadow));
    painter->setBrush(QBrush(shadow));
    painter->drawPath(label_path);
    // The offset is divided by the zoom to stay constant on screen: at zoom 3, 1.5 device pixels
    // are 0.5 item units.
    painter->translate(-shadow_pixels / level_of_detail, -shadow_pixels / level_of_detail);
    painter->setPen(QPen(Qt::white));
    painter->setBrush(QBrush(Qt::white));
    painter->drawPath(label_path);
}

void SmartBrushHelpOverlay::rebuild_path()
{
    const double a = apply_radius;
    const double b = detect_radius;
    const QString detects = QObject::tr("Detects");
    const QString applies = QObject::tr("Applies");
    QFont font(QStringLiteral("Helvetica"));
    font.setWeight(25);
    label_path = QPainterPath();
    label_path.setFillRule(Qt::OddEvenFill);
    // A text that measures no height (no glyphs to ink) gives no labels
    // rather than a font scaled without bound.
    const int h0 = QFontMetrics(font).boundingRect(detects).height();
    if (h0 <= 0 || level_of_detail <= 0.0)
        return;
    // If the text first measures 15 high and the zoom is 2, the factor is 20 / 30, giving about 10
    // item units or 20 device pixels.
    font.setPointSizeF(font.pointSizeF() * text_pixels / (level_of_detail * h0));
    const QRect measured = QFontMetrics(font).boundingRect(detects);
    const double w = measured.width();
    const double h = measured.height();

    // The leader starts on the circle, up and left of the centre: for b = 14 at about (-10, -9.8).
    label_path.moveTo(-b / 1.4, -std::sqrt(b * b - (b / 1.4) * (b / 1.4)));
    label_path.lineTo(-a - h, -h);
    label_path.lineTo(-a - h - w, -h);
    // Going back along the underline leaves the subpath without area. Filling closes a subpath,
    // and ending at the far left would paint a triangle.
    label_path.lineTo(-a - h, -h);
    label_path.addText(QPointF(-a - h - w, -h - h / 10), font, detects);

    // This mirrors the first label below the centre, on the apply circle. It reuses the width of
    // the first text, so both underlines are equally long.
    label_path.moveTo(-a / 1.4, std::sqrt(a * a - (a / 1.4) * (a / 1.4)));
    label_path.lineTo(-a - h, h);
    label_path.lineTo(-a - h - w, h);
    label_path.lineTo(-a - h, h);
    label_path.addText(QPointF(-a - h - w, h - h / 10), font, applies);
}
