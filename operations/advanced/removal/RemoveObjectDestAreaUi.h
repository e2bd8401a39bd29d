// RemoveObjectDestAreaUi: one destination area on the canvas, drawn from the
// copy the operation handed over: its blue outline, a "more" button that
// opens the area's settings dialog, and one source-area item per source
// area (children of the controller, like this item).
//
// The button shows while the pointer is over the area's box; any press on
// it opens the dialog (placed at the cursor the first time) and goes no
// further.
//
// Threads: the GUI thread, with the scene.
#pragma once

#include "operations/advanced/removal/RemoveObjectAreaCopy.h"

#include <QGraphicsPathItem>
#include <QObject>
#include <QPointer>

class RemoveObjectDlg;
class RemoveObjectSourceAreaUi;

class RemoveObjectDestAreaUi : public QGraphicsPathItem, public QObject {
public:
    // parent: the controller, whose parent item is the canvas item that
    // keeps the more button inside.
    RemoveObjectDestAreaUi(const RemoveObjectAreaCopy& copy, QGraphicsItem* parent, RemoveObjectGestures* gestures,
                           int area_index, const QRectF& image_rect);
    ~RemoveObjectDestAreaUi() override;

    const RemoveObjectAreaCopy& inq_copy() const { return copy; }
    int inq_area_index() const { return area_index; }

    void create_source_uis();
    void update_source_uis();
    void update_geometry();
    void update_more_button(const QPointF& point);
    // The share of a split stroke's box (rect) that this area holds: of its
    // outline's box, or of a red copy source's box when more; *part is -1,
    // the area itself.
    float inq_best_fraction_inside(const QRectF& rect, int* part) const;
    void begin_source_drag();
    void end_source_drag(RemoveObjectSourceAreaUi* dragged);
    // A dialog slider moved: the copy shows the value the operation is
    // asked for.
    void set_setting(RemoveObjectSetting which, float value);

    // The more button's offset for an image of that size: a quarter of each
    // side (whole pixels) up and to the left.
    static QPointF more_button_offset(const QSize& image);

    QGraphicsPixmapItem* inq_more_button() const { return more_button; }
    RemoveObjectDlg* inq_settings_dialog() const { return settings_dialog; }
    QList<RemoveObjectSourceAreaUi*> inq_source_uis() const;

protected:
    bool sceneEventFilter(QGraphicsItem* watched, QEvent* event) override;

private:
    RemoveObjectAreaCopy copy;
    RemoveObjectGestures* gestures;
    int area_index;
    QRectF image_rect;
    QList<QPointer<RemoveObjectSourceAreaUi>> source_uis;
    QGraphicsPixmapItem* more_button = nullptr;
    RemoveObjectDlg* settings_dialog = nullptr;
};

// The share of rect's overlap with the box of the area, or with the box of
// one of its copy sources when that is more; 0 for an empty box.
float area_best_fraction_inside(const RemoveObjectAreaCopy& area, const QRectF& rect);
