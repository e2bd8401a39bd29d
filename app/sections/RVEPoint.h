// RVEPoint: one draggable picture point shown to QML that keeps several
// point parameters of different operations on one position -- the Fixes
// section's horizon and vertical ends, which the Lighting section's scene
// model and the segmentation's horizon follow.
//
// QML reads the position from the first bound parameter and moves every
// bound parameter at once when it drags (one request per parameter). When a
// bound parameter of the leading operation changes for another reason
// (undo, redo, a preset), its position is copied to the other bound
// parameters and QML hears position_changed. Changes of parameters of any
// other operation are not followed.
//
// Threads: the point lives on the GUI thread; its parameters change on the
// editor thread and their parameter_changed reaches it queued, followed by
// the editor's process_queue_emptied, which ends a drag's own echo.
#pragma once

#include <QList>
#include <QObject>
#include <QPointF>

#include <atomic>

class ParameterPoint;
class PixelMapOperation;
class ThreadedOpNetEditor;

class RVEPoint : public QObject {
    Q_OBJECT
    Q_PROPERTY(QPointF position READ inq_position WRITE set_position NOTIFY position_changed)

public:
    RVEPoint(QObject* parent, ThreadedOpNetEditor* editor, ParameterPoint* first);

    // Brings p to the point's position, then follows it too.
    void bind_parameter(ParameterPoint* p);
    const QList<ParameterPoint*>& inq_parameters() const { return parameters; }
    bool is_setting() const { return setting; }

    Q_INVOKABLE QPointF inq_position() const;
    Q_INVOKABLE void set_position(QPointF point);

    // The operation whose parameter changes are followed, program-wide:
    // written on the editor thread, read on the GUI thread.
    static std::atomic<PixelMapOperation*> leading_op;

signals:
    // The point moved for a reason other than its own set_position.
    void position_changed(QObject* which);

private slots:
    void notify_position_changed();
    void process_queue_emptied();

private:
    ThreadedOpNetEditor* editor;
    QList<ParameterPoint*> parameters;
    bool setting = false;
};
