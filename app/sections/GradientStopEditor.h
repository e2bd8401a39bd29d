// GradientStopEditor: changes the stops of one gradient parameter for a
// section's colour pickers and sliders. An edit names one stop (a new
// position, a new colour, or both) or replaces the whole list, and is
// applied to the parameter's value as it stands when the edit is carried
// out, so that an undo between two picks is never reverted by the second.
//
// Threads: the editor interface's parameter-setting rule. On its request
// thread (the GUI thread) an edit is queued and the object is invoked
// through the editor's request queue, after every request made before it;
// the object lives on the thread that made it (the editor thread, which
// runs no event loop, so the invocation is direct there). Elsewhere (the
// editor thread: presets, previews) the edit is applied at once through
// the parameter's net.
#pragma once

#include "operations/core/parameters/MetaParameterTyped.h"

#include <QColor>
#include <QMutex>
#include <QObject>
#include <QVector>

class ThreadedOpNetEditor;
template <typename T>
class ParameterTyped;

class GradientStopEditor : public QObject {
    Q_OBJECT

public:
    GradientStopEditor(ThreadedOpNetEditor* editor, ParameterTyped<ZGradientStops>* parameter);
    ~GradientStopEditor() override;

    // Stop index gets position (kept when negative) and colour (kept when
    // invalid). A stop beyond the list is left out.
    void edit_stop(int index, double position, const QColor& colour);
    // The list becomes stops.
    void replace_stops(const ZGradientStops& stops);

    ParameterTyped<ZGradientStops>* inq_parameter() const { return parameter; }

    // The parameter's value with the edits applied, in order.
    struct Edit {
        int index = -1;  // -1: replace the list
        double position = -1.0;
        QColor colour;
        ZGradientStops stops;
    };
    static ZGradientStops apply_edits(ZGradientStops value, const QVector<Edit>& edits);

    // Editor thread: carries out the queued edits.
    Q_INVOKABLE void apply_pending();

private:
    void submit(const Edit& edit);
    void apply_now(const QVector<Edit>& edits);

    ThreadedOpNetEditor* editor;
    ParameterTyped<ZGradientStops>* parameter;
    QMutex pending_mutex;
    QVector<Edit> pending;
};
