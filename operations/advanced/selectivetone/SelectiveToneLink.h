// What the brush circle of one SelectiveToneOp shares with it across the
// GUI and editor threads.
#pragma once

#include "operations/advanced/selectivetone/SelectiveToneOp.h"

#include <QGraphicsEllipseItem>

#include <deque>
#include <mutex>

class QThread;
class ThreadedOpNetEditor;

// A brush step queued by the canvas: a copy of the pointer event with the
// radius at the time.
struct SelectiveToneRequest {
    enum Kind { press, drag, release };
    int kind = press;
    float x = 0.0f;
    float y = 0.0f;
    float radius = 0.0f;
};

// The circle tells the link when the canvas deletes it with its parent.
class SelectiveToneCircle : public QGraphicsEllipseItem {
public:
    SelectiveToneCircle(const std::shared_ptr<SelectiveToneOp::CanvasLink>& link, QGraphicsItem* parent);
    ~SelectiveToneCircle() override;

private:
    std::shared_ptr<SelectiveToneOp::CanvasLink> link;
};

struct SelectiveToneOp::CanvasLink {
    // Guards everything here.
    std::recursive_mutex mutex;
    // Null once the operation is being destroyed.
    SelectiveToneOp* owner = nullptr;
    SelectiveToneCircle* circle = nullptr;
    QGraphicsItem* parent = nullptr;
    QThread* canvas_thread = nullptr;
    std::deque<SelectiveToneRequest> requests;
    float radius = 32.0f;
    // Input 0's level-0 size, where the circle starts.
    int input_width = 0;
    int input_height = 0;
};
