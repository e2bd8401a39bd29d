// BaseTopLevelGraphicsItem: the top-level canvas item under which the
// operations of the open photo put their items. It turns a mouse press that
// a child let through into the operation's selected signal (click to select
// an operation), is told when handles moved, and carries the editor
// interface through which the items under it send their edits: items never
// change a net themselves, they queue requests for the editor thread.
//
// Abstract: the canvas view supplies the concrete item (its bounding
// rectangle, painting and what handles_changed does).
#pragma once

#include <QGraphicsObject>
#include <QPointer>

class PixelMapOperation;
class QGraphicsSceneMouseEvent;
class QWindow;
class ThreadedOpNetEditor;

class BaseTopLevelGraphicsItem : public QGraphicsObject {
    Q_OBJECT

public:
    explicit BaseTopLevelGraphicsItem(QGraphicsItem* parent = nullptr);
    ~BaseTopLevelGraphicsItem() override;

    // A handle under this item moved to follow its parameter.
    virtual void handles_changed() = 0;

    // A child ignores a press it does not take and calls this first, so the
    // press reaching this item selects the operation.
    void set_pending_selection(PixelMapOperation* operation, QGraphicsSceneMouseEvent* event);

    // Where the items under this one send their edits; null drops them.
    void set_editor(ThreadedOpNetEditor* editor) { this->editor = editor; }
    ThreadedOpNetEditor* inq_editor() const { return editor; }
    // The window the canvas is shown in: the items' own windows (dialogs)
    // take it as their transient parent. Null when unknown.
    void set_host_window(QWindow* window);
    QWindow* inq_host_window() const;

    // The top-level item above item (item itself included), by a checked
    // cast of its topmost ancestor: null when that ancestor is no
    // BaseTopLevelGraphicsItem.
    static BaseTopLevelGraphicsItem* find_for(QGraphicsItem* item);
    // The editor of the top-level item above item, or null.
    static ThreadedOpNetEditor* find_editor(QGraphicsItem* item);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QPointer<PixelMapOperation> pending_operation;
    QGraphicsSceneMouseEvent* pending_event = nullptr;
    ThreadedOpNetEditor* editor = nullptr;
    QPointer<QWindow> host_window;
};
