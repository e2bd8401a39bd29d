// LassoDisplay: the canvas side of the freehand lasso. It keeps the lasso
// parts drawn so far, two per finished lasso (its band part, kind 1, then
// its core part, kind 0 or 2), and asks the lasso method, on the editor
// thread, to start an undo step, to recompute the mask from its parts, to
// revert the mask or to invert the selection.
//
// GUI thread only (debug builds assert it): the method never calls it
// directly; undo and redo reach restore_parts through a queued call.
#pragma once

#include "selection/SelectionCanvasSide.h"

#include <QRectF>

class LassoDisplay : public SelectionCanvasSide {
    Q_OBJECT

public:
    LassoDisplay(int width, int height, std::shared_ptr<SelectionCanvasLink> link);
    ~LassoDisplay() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Copies of the parts and their kinds.
    void save_parts(LassoParts& parts_out, LassoKinds& kinds_out) const;
    // The parts become copies of the given ones; the mask is not touched.
    void restore_parts(const LassoParts& new_parts, const LassoKinds& new_kinds);
    // Empties the parts (and with also_drawing the lasso being drawn).
    void clear_parts(bool also_drawing);
    // Every core part (odd index) of kind 0 becomes kind 2 and back.
    void invert_parts();

    // Requests to the method, each carrying the current parts.
    void request_start_command();
    void request_update_mask(const ZIntRect& area, bool preview, bool finish);
    void request_revert();

    const LassoParts& inq_parts() const { return parts; }
    const LassoKinds& inq_kinds() const { return kinds; }
    int inq_width() const { return width; }
    int inq_height() const { return height; }
    // How often restore_parts ran (undo and redo deliver through it).
    int inq_n_restores() const { return n_restores; }

public slots:
    // Inverts the selection: the parts when there are any (one undo step
    // with the new mask), else the mask itself.
    void invert_selection();

private:
    void check_thread() const;

    int width;
    int height;
    LassoParts parts;
    LassoKinds kinds;
    QPolygonF path;
    QPolygonF outline;
    int n_restores = 0;
};
