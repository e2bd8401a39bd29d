// MoveRotateScalePMO: the base of the operations that put their effect on
// the picture through a rotated rectangle, the frame (place and merge, text
// box, crop and rotate).
//
// The frame is kept twice. Its stored, undoable form is four corner point
// parameters that each kind declares and numbers through
// inq_corner_parameter: 0 "Bottom left", 1 "Bottom right", 2 "Top right",
// 3 "Top left". Its working form is a centre, a width, a height and an angle
// (radians, the direction of the edge from corner 0 to corner 1):
//   corner i = centre + R(angle) (sx_i w/2, sy_i h/2),
//   (sx, sy) = (-1,-1), (+1,-1), (+1,+1), (-1,+1).
// Coordinates are level-0 pixels of input 0 (origin top-left, y down): the
// "Bottom" corners have the smaller y. The base keeps both forms in step,
// owns the frame's canvas item and applies the rules of the drags (limits,
// aspect ratio, minimum size, reversed dragging).
//
// Threads. The operation and its parameters belong to the editor thread;
// the canvas item lives on the GUI thread.
// - Setters and write_corners called directly write through the net, one
//   undo group each: they run where the net is edited.
// - Gestures come from the canvas item on the GUI thread. Each step changes
//   the working frame, moves the item at once and sends the four corners to
//   the editor thread as one named undo group through the canvas's
//   ThreadedOpNetEditor. Until the editor thread has carried the group out,
//   corner changes do not rebuild the working frame (the drag is ahead of
//   the parameters); the rebuild happens once, after the group.
// - A change of the corners on the editor thread (undo, a file, a preset)
//   rebuilds the working frame there and moves the item through a queued
//   call on the GUI thread.
// One recursive mutex guards the working frame and the item pointer.
#pragma once

#include "operations/canvas/MouseInterface.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <mutex>
#include <set>

class BaseMoveRotateScaleWidget;
class ParameterPoint;
class QPainter;
class QThread;
class ThreadedOpNetEditor;

// Length of v.
double point_length(const QPointF& v);
// atan2(v.y, v.x).
double vector_angle(const QPointF& v);
// v turned by a radians: (x cos a - y sin a, x sin a + y cos a).
QPointF rotate_vector(double a, const QPointF& v);

class MoveRotateScalePMO : public MouseInterface {
    Q_OBJECT

public:
    // What the canvas items share with their operation: the lock over the
    // working frame, the operation while it lives and the item while it
    // lives (the canvas may delete the item with its parent).
    struct FrameLink {
        std::recursive_mutex mutex;
        MoveRotateScalePMO* owner = nullptr;
        BaseMoveRotateScaleWidget* widget = nullptr;
        QThread* thread = nullptr;
        // The items not yet deleted.
        std::set<const BaseMoveRotateScaleWidget*> live;
    };

    explicit MoveRotateScalePMO(MetaPixelMapOperation* meta);
    ~MoveRotateScalePMO() override;

    // ---- What a kind supplies ----------------------------------------------------------

    // The point parameter of corner i (0-3).
    virtual ParameterPoint* inq_corner_parameter(int i) = 0;
    // Extra drawing inside the frame item, origin at the centre, unrotated.
    virtual void paint_frame_decoration(QPainter* painter, double width, double height);
    // Drags move and turn the frame against the pointer.
    virtual bool is_reversed();
    // Moves and scalings keep the frame inside input 0's rectangle.
    virtual bool is_limited_to_input();
    // Width and height may fall below one pixel.
    virtual bool allows_small_size();
    // Called at the end of every update_from_corners.
    virtual void frame_changed();

    // ---- Frame and corners ---------------------------------------------------------------

    // Rebuilds the working frame from corners 0, 1 and 2 and moves the item;
    // with notify_canvas the top-level item hears that handles moved. Does
    // nothing while corners are being written.
    void update_from_corners(bool notify_canvas);
    // Writes the working frame into the four corners as one undo group
    // named undo_text (each corner recorded even when unchanged), then
    // rebuilds the frame from them.
    void write_corners(const QString& undo_text);
    void refresh_frame() { update_from_corners(true); }
    void sync_widget_rotation();

    double inq_width() const;
    double inq_height() const;
    double inq_angle() const;
    QPointF inq_centre() const;
    QSizeF inq_size() const;
    double inq_aspect_width() const;
    double inq_aspect_height() const;
    int inq_aspect_mode() const;

    // Each ends in write_corners under its own undo text.
    void set_centre(const QPointF& c);
    void set_width(double w);
    void set_height(double h);
    void set_size(double w, double h);
    void set_angle(double a);
    void commit_frame();
    // Keeps the ratio aw : ah: mode 0 free (nothing is written), 1 for every
    // scale drag, 2 for the corner handles only. The frame takes the ratio
    // at the same area and shrinks about its centre to fit input 0.
    void set_aspect_ratio(double aw, double ah, int mode);

    // ---- Gestures (from the canvas items, scene coordinates) ------------------------------

    void move_frame_by(double dx, double dy);
    void scale_frame_by(double dx, double dy, bool corner, int index);
    // The rotate drag: grab_offset noted at the press (inq_angle() minus the
    // pointer's direction from the centre), the pointer and the centre in
    // scene coordinates; Shift alone snaps to whole 15 degrees.
    void rotate_frame_to(double grab_offset, const QPointF& pointer, const QPointF& centre,
                         Qt::KeyboardModifiers modifiers);
    // Gives (dw, dh) the kept aspect ratio at the same geometric mean when
    // their signs agree exactly when same_sign says; otherwise both become 0.
    void constrain_aspect_ratio(double& dw, double& dh, bool same_sign);
    void set_placeholder(bool on);
    bool is_placeholder() const;

    // ---- Overrides --------------------------------------------------------------------------

    // Replaces the item by a new one under parent (a null parent only
    // removes it). Called on the GUI thread.
    void create_canvas_items(QGraphicsItem* parent) override;
    void handle_parameter_change(Parameter* parameter) override;

    // The current item (GUI thread), null when there is none.
    BaseMoveRotateScaleWidget* inq_widget() const;
    const std::shared_ptr<FrameLink>& inq_frame_link() const { return link; }
    // How many canvas groups the editor thread has still to carry out.
    int inq_pending_canvas_writes() const;

    // Run by the editor thread after a canvas group: the corners now hold
    // what the drag wrote, and the frame is rebuilt from them.
    Q_INVOKABLE void canvas_corners_written();

protected:
    // Input 0's level-0 rectangle; false without an input map.
    bool inq_limit_rect(double& x0, double& y0, double& x1, double& y1);
    // The frame as the corners hold it, read on the calling thread.
    void inq_corner_frame(QPointF& centre, double& width, double& height, double& angle);

private:
    enum class WriteRoute { net, canvas };
    // Writes through the canvas's editor when the item has one (a gesture),
    // else through the net.
    void write_corners_by(const QString& undo_text, WriteRoute route);
    void commit_gesture(const QString& undo_text);
    // Item updates: directly on the GUI thread, else queued to it.
    void show_frame(bool notify_canvas);
    void delete_widget();

    std::shared_ptr<FrameLink> link;

    double angle = 0.0;
    double width = 0.0;
    double height = 0.0;
    QPointF centre;
    bool placeholder = false;
    double aspect_width = 0.0;
    double aspect_height = 0.0;
    int aspect_mode = 0;
    bool writing_corners = false;
    int pending_canvas_writes = 0;
    // Input 0's rectangle as last seen on the editor thread, for the limits
    // of drags on the GUI thread.
    double limit_x1 = 0.0;
    double limit_y1 = 0.0;
    bool has_limit = false;
};
