// SmartBrushHelpOverlay: two labels left of the smart brush for a new user,
// "Detects" led from the inner detection circle and "Applies" from the
// outer circle where the brush paints. White outlined text over a faint
// shadow, about 20 device pixels high at every zoom. The origin is the
// brush centre (the brush method moves the item there); radii and
// coordinates are image pixels, y down. The circles are the brush's own
// items; this one draws only the labels, from a path built when the radii
// or the zoom change.
#pragma once

#include <QGraphicsItem>
#include <QPainterPath>

class SmartBrushHelpOverlay : public QGraphicsItem {
public:
    // The labels' height in device pixels.
    static constexpr double text_pixels = 20.0;
    // The shadow's offset from the white copy, in device pixels.
    static constexpr double shadow_pixels = 1.5;
    // Zoom changes up to this leave the path as it is.
    static constexpr double zoom_tolerance = 1e-8;

    explicit SmartBrushHelpOverlay(QGraphicsItem* parent);
    ~SmartBrushHelpOverlay() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void set_radii(double apply, double detect);

    double apply_radius = 0.0;
    double detect_radius = 0.0;
    // Device pixels per item unit the path was built for.
    double level_of_detail = 1.0;
    QPainterPath label_path;

private:
    void rebuild_path();
};
