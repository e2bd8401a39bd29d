// What the canvas items of object removal show, and what they ask for.
//
// The records belong to the editor thread; the canvas items live on the GUI
// thread. The items therefore draw from a copy of the areas that the
// operation hands them after every change, and each gesture goes back to
// the operation as a request (RemoveObjectGestures) that the editor thread
// carries out on the records.
#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>

// One source area as drawn: its piece, where it copies from, its pins.
struct RemoveObjectSourceCopy {
    QPainterPath path;
    QTransform transform;
    QPointF pins[4];
    int n_pins = 0;

    bool operator==(const RemoveObjectSourceCopy& o) const;
    bool operator!=(const RemoveObjectSourceCopy& o) const { return !(*this == o); }
};

// One destination area as drawn, with its three settings.
struct RemoveObjectAreaCopy {
    QPainterPath path;
    float unrelight = 0.6f;
    float contrast = 0.5f;
    float edges = 0.2f;
    QList<RemoveObjectSourceCopy> sources;

    bool operator==(const RemoveObjectAreaCopy& o) const;
    bool operator!=(const RemoveObjectAreaCopy& o) const { return !(*this == o); }
};

// All areas of the operation, in its order, and the picture's rectangle.
struct RemoveObjectAreasCopy {
    QList<RemoveObjectAreaCopy> areas;
    QRectF image_rect;

    bool operator==(const RemoveObjectAreasCopy& o) const { return areas == o.areas && image_rect == o.image_rect; }
    bool operator!=(const RemoveObjectAreasCopy& o) const { return !(*this == o); }
};

// The settings of a destination area that its dialog edits.
enum class RemoveObjectSetting { contrast, unrelight, edges };

// The requests of the items' own gestures, addressed by the area's index in
// the operation's list and the source area's index in the area. Each call
// only hands the request on; the records change later, on the editor
// thread.
class RemoveObjectGestures {
public:
    virtual ~RemoveObjectGestures() = default;

    // A press on a source area's red outline or on one of its pins: one
    // undo step before the drag that follows.
    virtual void press_source(int area, int source) = 0;
    // The copy source dragged to a new transform.
    virtual void set_source_transform(int area, int source, const QTransform& transform) = 0;
    // Pin index dragged to p (destination coordinates; on the source side
    // the new texture position of the pin).
    virtual void move_pin(int area, int source, int index, const QPointF& p, bool is_source) = 0;
    // A dialog's slider dragged; no undo step.
    virtual void set_area_setting(int area, RemoveObjectSetting which, float value) = 0;
    // A drag of an item began or ended: the items must stay as they are
    // meanwhile, whatever copy arrives.
    virtual void begin_item_drag() = 0;
    virtual void end_item_drag() = 0;
};
