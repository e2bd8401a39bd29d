// BaseWidgetNode: the model of one control of a task section (a slider, a
// combo box, a combo box of sliders, a toggle, a colour picker, a label or a
// spacer). QML asks a section for its nodes, reads inq_widget_node_type to
// choose the control it draws, and talks to the node through its signals,
// invokables and properties. Bound nodes (the RVE classes and
// FileListComboNode) are tied to parameters of the section's operations and
// change them through ThreadedOpNetEditor::set_parameter_from_any_thread:
// on the GUI thread a queued request, on the editor thread (presets,
// previews) at once. Plain nodes hold their own state under a lock, as QML
// writes it and the editor thread reads it.
//
// A bound node never reads its parameters on the GUI thread, where the
// editor thread changes them: it keeps a copy, taken on the thread that
// changed the parameter when parameter_changed is emitted there, and
// answers QML from the copy; off the GUI thread it reads the parameter.
// Those direct calls go through `guard`, which a bound node closes first in
// its destructor.
//
// Nodes are made on the editor thread by their section, moved to the GUI
// thread before they get their parent (the section or the parent node), and
// owned by the program, never by the QML engine. Every node writes its value
// into a preset record (write_to_stream) and reads it back
// (read_from_stream, false when the record ends before the value does).
#pragma once

#include "app/nodes/DirectCallGuard.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class ThreadedOpNetEditor;
class ZRStream;
class ZWMemory;

class BaseWidgetNode : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ inq_visible WRITE set_visible NOTIFY visible_changed)
    Q_PROPERTY(QString tip READ inq_tip WRITE set_tip)
    Q_PROPERTY(QString tip_image READ inq_tip_image WRITE set_tip_image)

public:
    enum WidgetNodeType {
        WT_SLIDER = 0,
        WT_COMBO = 1,
        WT_COMBO_SLIDER = 2,
        WT_SPACER = 3,
        WT_LABEL = 4,
        WT_COLOUR = 5,
        WT_TOGGLE = 6
    };
    Q_ENUM(WidgetNodeType)

    BaseWidgetNode(QObject* parent, const QString& name, int unique_section_id, int indentation,
                   const QString& tip);
    ~BaseWidgetNode() override;

    Q_INVOKABLE virtual WidgetNodeType inq_widget_node_type() const = 0;
    // The node's value as a preset record holds it, after the record's id.
    virtual void write_to_stream(ZWMemory& stream);
    // Reads what write_to_stream wrote and sets the node to it; false when
    // the stream ends before the value is complete.
    virtual bool read_from_stream(ZRStream& stream);

    Q_INVOKABLE int inq_indentation() const { return indentation; }
    Q_INVOKABLE int inq_unique_section_id() const { return unique_section_id; }
    Q_INVOKABLE QString inq_tip() const;
    Q_INVOKABLE QString inq_tip_image() const;
    bool inq_visible() const { return visible.load(); }
    bool is_saved_in_presets() const { return saved_in_presets.load(); }
    void set_saved_in_presets(bool saved) { saved_in_presets = saved; }
    void set_tip(const QString& text);
    void set_tip_image(const QString& name);

    // The GUI thread (recorded by the image item): true when the caller is
    // on it.
    static bool is_gui_thread();

public slots:
    // Stores the flag and emits visible_changed, also when it does not change.
    void set_visible(bool vis);

signals:
    void visible_changed(bool visible);

protected:
    // Preset values: a big-endian 32-bit float, and UTF-8 text with a
    // terminating zero byte (false when the stream ends first).
    static bool read_float(ZRStream& stream, float& value);
    static bool read_text(ZRStream& stream, QString& text);
    static void write_float(ZWMemory& stream, float value);
    static void write_text(ZWMemory& stream, const QString& text);
    // Moves an object made on another thread to the GUI thread, then gives
    // it its parent (an object can only be parented within one thread).
    static void adopt_into_gui_thread(QObject* object, QObject* parent);

private:
    int indentation;
    int unique_section_id;
    std::atomic<bool> visible{true};
    std::atomic<bool> saved_in_presets{true};
    mutable QMutex text_mutex;
    QString tip;
    QString tip_image;

protected:
    DirectCallGuard guard;
};
