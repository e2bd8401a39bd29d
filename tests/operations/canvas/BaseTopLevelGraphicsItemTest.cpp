/*
 * Checks how a press that a child item ignores becomes a selection of the operation the child
 * named, and how an item finds the top-level item and editor above it. The child calls
 * set_pending_selection and ignores the event; the press then falls to the top-level item behind
 * it, and the operation reports selected. The lookups go up the parent chain and give null when
 * its topmost item is of another class.
 */
#include "operations/canvas/BaseTopLevelGraphicsItem.h"

#include "tests/operations/canvas/support/CanvasTestSupport.h"

#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>

#include <gtest/gtest.h>

namespace {

// A child that lets every press through, after naming its operation, as the
// placeholder of the move/rotate/scale frame does.
class PassingChild : public QGraphicsRectItem {
public:
    PassingChild(QGraphicsItem* parent, PixelMapOperation* op) : QGraphicsRectItem(0, 0, 100, 100, parent), op(op) {}

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override
    {
        // A null op makes a child that names nothing, so the top-level item gets the press with no
        // operation pending.
        if (op)
            if (BaseTopLevelGraphicsItem* top = BaseTopLevelGraphicsItem::find_for(this))
                top->set_pending_selection(op, event);
        // Needed: the scene accepts a press before delivering it, and only an ignored one goes on
        // to the item below.
        event->ignore();
    }

private:
    PixelMapOperation* op;
};

TEST(BaseTopLevelGraphicsItemTest, APressPassedOnSelectsTheOperation)
{
    register_canvas_test_kinds();
    OperationNet net("Top", 1);
    PixelMapOperation* op = net.add_operation(MetaTestMeshOp::type_id, 1, 0, nullptr);
    CanvasScene canvas;
    auto* naming = new PassingChild(canvas.top, op);
    auto* silent = new PassingChild(canvas.top, nullptr);
    // This child now covers x 200 to 300, so the press at 250 reaches it and the one at 50 reaches
    // only the first child.
    silent->setPos(200, 0);
    QList<PixelMapOperation*> selected;
    QObject::connect(op, &PixelMapOperation::selected, [&](PixelMapOperation* which) { selected.append(which); });

    canvas.press(QPointF(50, 50));
    canvas.release(QPointF(50, 50));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0), op);

    // No pending operation: the press is ignored and nothing is selected.
    canvas.press(QPointF(250, 50));
    canvas.release(QPointF(250, 50));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(canvas.scene.mouseGrabberItem(), nullptr);
    (void)naming;
}

TEST(BaseTopLevelGraphicsItemTest, FindsTheTopLevelItemByACheckedCast)
{
    CanvasScene canvas;
    QueueEditor editor(nullptr);
    canvas.top->set_editor(&editor);
    auto* child = new QGraphicsRectItem(0, 0, 1, 1, canvas.top);
    auto* grandchild = new QGraphicsRectItem(0, 0, 1, 1, child);
    EXPECT_EQ(BaseTopLevelGraphicsItem::find_for(grandchild), canvas.top);
    EXPECT_EQ(BaseTopLevelGraphicsItem::find_for(canvas.top), canvas.top);
    EXPECT_EQ(BaseTopLevelGraphicsItem::find_editor(grandchild), &editor);

    // A plain rectangle ends this chain, so the lookup must test the class of the topmost item
    // before it casts.
    auto* plain = canvas.scene.addRect(0, 0, 1, 1);
    auto* under_plain = new QGraphicsRectItem(0, 0, 1, 1, plain);
    EXPECT_EQ(BaseTopLevelGraphicsItem::find_for(under_plain), nullptr);
    EXPECT_EQ(BaseTopLevelGraphicsItem::find_editor(under_plain), nullptr);
    EXPECT_EQ(BaseTopLevelGraphicsItem::find_for(nullptr), nullptr);
}

} // namespace
