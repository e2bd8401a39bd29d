// OverlayMoveAndScale: the Sky section's overlay with which the user drags
// and zooms the replacement clouds over the photo. A scale operation's
// "Width" and "Height" (percent of its input 1) size the cloud image and a
// merge operation's "Offset" places it; whatever the user does, the placed
// image covers the keep-within rectangle and is never scaled past the
// maximum scale (counted from the scale that just covers the rectangle
// when the picture must be enlarged to cover it). The rectangle follows the
// area it is measured from (the section measures it anew when that area
// changes, e.g. once the photo's sky is found). When the section switches
// to another image the overlay re-fits it: the image just covers the
// rectangle, its bottom edge on the rectangle's bottom edge. With the photo's own clouds in use it returns
// to the neutral placement (no offset, 100 %) and tells QML it is off.
//
// Threads: the object lives on the GUI thread, where QML calls it; every
// change goes through the editor's parameter-setting rule (requests from
// the GUI thread, undoable changes at once elsewhere). The net is read only
// on the editor thread: the re-fit runs there (queued through the request
// queue), and the overlay answers the GUI thread from what the editor
// thread published -- the cloud image's size, the current "Offset" and the
// placed size -- under its own mutex.
#pragma once

#include "app/nodes/DirectCallGuard.h"
#include "app/sections/Overlay.h"
#include "foundation/math/ZIntRect.h"

#include <QMutex>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include <functional>

class EditorThreadCall;
class MergeOp;
class PixelMapOperation;
class ScaleOp;
class ThreadedOpNetEditor;
class ZVirtualGeneralPixelMap;

class OverlayMoveAndScale : public Overlay {
    Q_OBJECT

public:
    // Made on the editor thread; keep_within in picture pixels, right and
    // bottom exclusive (the first measure of it: set_keep_within follows
    // the area as it changes). The switch op's output_swapped queues a
    // re-fit.
    OverlayMoveAndScale(QObject* parent, const QString& prompt, ThreadedOpNetEditor* editor, ScaleOp* scale_op,
                        MergeOp* merge_op, const ZIntRect& keep_within, double max_scale, PixelMapOperation* switch_op,
                        PixelMapOperation* base_op);
    ~OverlayMoveAndScale() override;

    Q_INVOKABLE QString inq_qml_file() override { return QStringLiteral("MoveAndScaleOverlay.qml"); }
    Q_INVOKABLE virtual QString inq_prompt() { return prompt; }
    // An undo macro on the merge op's net opens; the pan start is the
    // current "Offset".
    Q_INVOKABLE void start_pan();
    // The image moves to the pan start plus (dx, dy), totals since the
    // press in picture pixels, clamped so that it covers the rectangle.
    Q_INVOKABLE void pan(double dx, double dy);
    Q_INVOKABLE void end_pan();
    // Zooms by scale_amount about center (picture pixels from the image's
    // top-left), never past the maximum scale (times the covering scale
    // when that is above 1) nor below covering the rectangle; one undo
    // step.
    Q_INVOKABLE void scale(const QPointF& center, double scale_amount);
    Q_INVOKABLE QRect inq_keep_within() const;
    // Whether a replacement image is placed (the last enabled_changed).
    Q_INVOKABLE bool is_enabled() const;

    // Editor thread: the area the clouds must cover, measured anew. A
    // placed image that covers it stays where the user left it; one that
    // no longer covers it is moved (or, too small for it, fitted again), so
    // that a drag or a wheel step always works on the sky as it is now.
    void set_keep_within(const ZIntRect& rect);
    ZIntRect inq_keep_within_rect() const;
    // Editor thread: how the rectangle is measured; every fit measures it
    // first, so a picture picked fits the sky as it is then, even when no
    // change of the sky's area was heard of since (an area read for the
    // first time tells no change). An empty measure keeps the last one.
    void set_measure(std::function<ZIntRect()> measure_rect);

    // Queues a re-fit behind every request made so far (on the GUI thread),
    // or re-fits at once (on the editor thread).
    void request_reset();
    // Editor thread, on a section bound in a loaded net: takes up the
    // placement the net holds ("Offset", "Width" and "Height" as the user
    // left them) without changing it, so that drags and wheel steps go on
    // from there; a replacement image in use turns the overlay on.
    void take_placement_from_net();

    // What the editor thread published (tests, benchmarks).
    double inq_placed_width() const;
    double inq_placed_height() const;
    // The placed image's top-left in picture pixels.
    Q_INVOKABLE QPointF inq_offset() const;

signals:
    void enabled_changed(bool enabled);

public slots:
    void image_switched();
    // Re-fits the image, or returns to the neutral placement; reads the
    // net, so it runs on the editor thread (the GUI thread queues it).
    void reset_scale();

private:
    struct Placement {
        double w = 0.0;  // placed size in picture pixels
        double h = 0.0;
        double iw = 0.0;  // the cloud image's size; 0 without one
        double ih = 0.0;
        QPointF offset;
        double px_per_percent_w = 10.0;  // one percent of the scale op's input 1
        double px_per_percent_h = 10.0;
        // The rectangle the image must cover, as last measured.
        ZIntRect keep_within;
        // Where the merge's "Offset" comes back from a saved project, in
        // picture pixels; empty before it is read.
        QRectF storable;
        bool enabled = false;
        // Moved or scaled by the user, or taken from the net as a project
        // holds it; a fit of the program's own follows the sky as it is found.
        bool placed_by_user = false;
        // The operation behind the switch whose picture is placed.
        const PixelMapOperation* source = nullptr;
    };

    void refit_now();
    // After the switch's output was made anew: re-fits only when another
    // picture came in, never for the same picture read again (a refresh of
    // the pictures, as an export makes), which keeps the user's placement.
    void refit_if_switched();
    // The scale op's pixels per percent, where the "Offset" can be stored,
    // and the cloud image behind the switch (read first when just picked);
    // null while there is none.
    ZVirtualGeneralPixelMap* read_cloud_image(Placement& p, bool& switched_ready) const;
    // The largest scale whose picture the scale operation still makes.
    static double largest_scale(double iw, double ih);
    // Loads the pictures that feed op (a pick clears the loader's output).
    static void load_pictures_behind(PixelMapOperation* op);
    void publish_offset();
    void publish_size();
    // The size as the scale op holds it, unless it is what was asked for;
    // the caller holds placement_mutex.
    void take_size_locked(double width, double height);
    // A step of the GUI thread: counted before its requests go out (true
    // when they are requests), and followed by a call that counts it
    // carried out, queued behind them.
    bool begin_step();
    void end_step(bool queued);
    // Editor thread: one step carried out; the last one publishes the net.
    void step_carried_out();
    // The size as the scale op holds it (its percentages are floats): a
    // project reopened goes on from the very size it saved.
    static void hold_as_stored(Placement& p);
    // Writes w and h into the scale op; the caller holds no lock.
    void apply_size(const Placement& p);
    // Whether the image placed by p covers its rectangle.
    static bool covers(const Placement& p);
    // Places the image at (x, y) clamped to cover the rectangle.
    void move_clamped(double x, double y, const Placement& p);
    Placement snapshot() const;

    const QString prompt;
    ThreadedOpNetEditor* editor;
    // The section goes after its net (on the GUI thread, once QML has let
    // go of it): a re-fit queued before the net went finds no operations.
    QPointer<ScaleOp> scale_op;
    QPointer<MergeOp> merge_op;
    QPointer<PixelMapOperation> switch_op;
    QPointer<PixelMapOperation> base_op;
    const double max_scale;
    std::function<ZIntRect()> measure;
    // The net's direct calls from the editor thread.
    DirectCallGuard guard;
    EditorThreadCall* refit_call = nullptr;
    EditorThreadCall* switch_call = nullptr;
    EditorThreadCall* step_call = nullptr;

    mutable QMutex placement_mutex;
    Placement placement;
    // Steps asked for on the GUI thread, and those carried out since.
    int steps_asked = 0;
    int steps_carried_out = 0;
    QPointF pan_start;  // GUI thread only
};
