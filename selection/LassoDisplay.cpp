#include "selection/LassoDisplay.h"

#include <QThread>

LassoDisplay::LassoDisplay(int width, int height, std::shared_ptr<SelectionCanvasLink> link)
    : SelectionCanvasSide(std::move(link)), width(width), height(height)
{
    // Shown once the first lasso point is drawn.
    setVisible(false);
}

LassoDisplay::~LassoDisplay() = default;

void LassoDisplay::check_thread() const
{
    Q_ASSERT(QThread::currentThread() == thread());
}

QRectF LassoDisplay::boundingRect() const
{
    QRectF bounds;
    for (const QPolygonF& part : parts)
        bounds = bounds.united(part.boundingRect());
    return bounds.united(path.boundingRect());
}

void LassoDisplay::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*)
{
    // The lasso's drawing on the canvas comes with its pointer handling.
}

void LassoDisplay::save_parts(LassoParts& parts_out, LassoKinds& kinds_out) const
{
    check_thread();
    parts_out = parts;
    kinds_out = kinds;
}

void LassoDisplay::restore_parts(const LassoParts& new_parts, const LassoKinds& new_kinds)
{
    check_thread();
    prepareGeometryChange();
    parts = new_parts;
    kinds = new_kinds;
    ++n_restores;
}

void LassoDisplay::clear_parts(bool also_drawing)
{
    check_thread();
    prepareGeometryChange();
    if (also_drawing) {
        path.clear();
        outline.clear();
    }
    parts.clear();
    kinds.clear();
}

void LassoDisplay::invert_parts()
{
    check_thread();
    for (int i = 1; i < kinds.size(); i += 2) {
        if (kinds[i] == lasso_inside)
            kinds[i] = lasso_outside;
        else if (kinds[i] == lasso_outside)
            kinds[i] = lasso_inside;
    }
    update();
}

void LassoDisplay::request_start_command()
{
    check_thread();
    SelectionRequest request;
    request.kind = SelectionRequest::start_command;
    request.parts = parts;
    request.kinds = kinds;
    send(std::move(request));
}

void LassoDisplay::request_update_mask(const ZIntRect& area, bool preview, bool finish)
{
    check_thread();
    SelectionRequest request;
    request.kind = SelectionRequest::update_mask;
    request.area = area;
    request.preview = preview;
    request.finish = finish;
    request.parts = parts;
    request.kinds = kinds;
    send(std::move(request));
}

void LassoDisplay::request_revert()
{
    check_thread();
    SelectionRequest request;
    request.kind = SelectionRequest::revert;
    send(std::move(request));
}

void LassoDisplay::invert_selection()
{
    check_thread();
    // With parts the inversion is a lasso step: its undo gives the parts
    // back as they were before.
    if (!parts.isEmpty())
        request_start_command();
    invert_parts();
    SelectionRequest request;
    request.kind = SelectionRequest::invert;
    request.parts = parts;
    request.kinds = kinds;
    send(std::move(request));
}
