// The brush of Selective Tone on the canvas: the circle lives on the GUI
// thread and follows the pointer at once; brush steps travel to the editor
// thread (the queue's own) as requests; a stroke is one undo step; changes
// made on the editor thread reach the circle only through queued calls.
#include "operations/advanced/selectivetone/SelectiveToneOp.h"

#include "foundation/streams/ZData.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "pixelmaps/map/ZPixelType.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/operations/colour/support/ColourMatchTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsEllipseItem>

#include <mutex>

using namespace colour_test;

TEST(SelectiveToneCanvasTest, AStrokeTravelsToTheEditorThreadAsOneUndoStep)
{
    register_advanced_test_kinds();
    CanvasScene canvas;
    QueueEditor editor(nullptr);
    canvas.top->set_editor(&editor);

    // The net and the operation belong to the queue's thread.
    std::unique_ptr<OperationNet> net;
    SelectiveToneOp* op = nullptr;
    std::unique_ptr<ZGeneralPixelMap> before;
    ZData before_record;
    int steps = 0;
    editor.post([&] {
        net = std::make_unique<OperationNet>("Canvas", 100);
        PixelMapOperation* source = add_map_source(*net, make_pattern(300, 200, bgra8, 9).release());
        op = dynamic_cast<SelectiveToneOp*>(net->add_operation(OpTypeIds::selective_tone, 5, 0, nullptr));
        op->set_input(source, 0, 0);
        before = render(*net, op);
        before_record = record_of(*op);
        steps = net->inq_undo_stack()->count();
    });
    editor.wait_idle();
    ASSERT_TRUE(op && before);

    std::mutex views_mutex;
    QList<int> views;
    const QMetaObject::Connection connection = QObject::connect(
        &imaging_core, &ImagingCore::set_n_concurrent_views, &imaging_core,
        [&](int n) {
            std::lock_guard<std::mutex> lock(views_mutex);
            views << n;
        },
        Qt::DirectConnection);

    op->create_canvas_items(canvas.top);
    QGraphicsEllipseItem* circle = op->inq_brush_circle();
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->parentItem(), canvas.top);
    EXPECT_EQ(circle->rect(), QRectF(-32, -32, 64, 64));
    op->create_canvas_items(canvas.top);
    EXPECT_EQ(op->inq_brush_circle(), circle) << "one circle";

    // The circle follows the pointer at once, before the editor thread
    // runs anything.
    EXPECT_TRUE(op->hover_move(100.0f, 80.0f));
    EXPECT_EQ(circle->pos(), QPointF(100, 80));
    EXPECT_TRUE(op->mouse_press(150.0f, 120.0f, 1));
    EXPECT_EQ(circle->pos(), QPointF(150, 120));
    EXPECT_TRUE(op->mouse_move(170.0f, 125.0f, 1));
    EXPECT_EQ(circle->pos(), QPointF(170, 125));
    EXPECT_TRUE(op->mouse_release(170.0f, 125.0f, 1));
    editor.wait_idle();
    QObject::disconnect(connection);
    {
        std::lock_guard<std::mutex> lock(views_mutex);
        EXPECT_EQ(views, (QList<int>{4, 1}));
    }
    const QStringList log = editor.take_log();
    EXPECT_EQ(log.count(QStringLiteral("invoke run_canvas_requests")), 3);
    EXPECT_EQ(log.count(QStringLiteral("render")), 3);

    std::unique_ptr<ZGeneralPixelMap> brushed;
    ZData brushed_record;
    int after_steps = 0;
    editor.post([&] {
        brushed = render(*net, op);
        brushed_record = record_of(*op);
        after_steps = net->inq_undo_stack()->count();
    });
    editor.wait_idle();
    ASSERT_TRUE(brushed);
    EXPECT_EQ(after_steps, steps + 1);
    EXPECT_TRUE(op->inq_edit(0)->has_clusters());
    EXPECT_FALSE(same_pixels(*brushed, *before));

    // Undo and redo on the editor thread bring back record and pixels.
    std::unique_ptr<ZGeneralPixelMap> undone;
    std::unique_ptr<ZGeneralPixelMap> redone;
    bool undone_record = false;
    bool redone_record = false;
    editor.post([&] {
        net->undo();
        undone = render(*net, op);
        undone_record = record_of(*op) == before_record;
        net->redo();
        redone = render(*net, op);
        redone_record = record_of(*op) == brushed_record;
    });
    editor.wait_idle();
    ASSERT_TRUE(undone && redone);
    EXPECT_TRUE(undone_record);
    EXPECT_TRUE(same_pixels(*undone, *before));
    EXPECT_TRUE(redone_record);
    EXPECT_TRUE(same_pixels(*redone, *brushed));

    // A radius set on the editor thread reaches the circle only when the
    // GUI thread runs its events.
    editor.post([&] { op->set_brush_radius(10.0f); });
    editor.wait_idle();
    EXPECT_EQ(circle->rect(), QRectF(-32, -32, 64, 64));
    QApplication::processEvents();
    EXPECT_EQ(circle->rect(), QRectF(-10, -10, 20, 20));
    EXPECT_EQ(circle->pos(), QPointF(150, 100)) << "the picture's centre";
    EXPECT_EQ(op->inq_brush_radius(), 10.0f);

    EXPECT_TRUE(op->hover_leave(0.0f, 0.0f));
    EXPECT_FALSE(circle->isVisible());
    EXPECT_TRUE(op->hover_enter(0.0f, 0.0f));
    EXPECT_TRUE(circle->isVisible());

    op->create_canvas_items(nullptr);
    EXPECT_EQ(op->inq_brush_circle(), nullptr);
    editor.post([&] { net.reset(); });
    editor.wait_idle();
}

TEST(SelectiveToneCanvasTest, ACircleDeletedWithItsParentIsForgotten)
{
    register_advanced_test_kinds();
    OperationNet net("Parent", 100);
    auto* op = dynamic_cast<SelectiveToneOp*>(net.add_operation(OpTypeIds::selective_tone, 5, 0, nullptr));
    ASSERT_NE(op, nullptr);
    auto* parent = new QGraphicsRectItem(0, 0, 10, 10);
    op->create_canvas_items(parent);
    ASSERT_NE(op->inq_brush_circle(), nullptr);
    delete parent;
    EXPECT_EQ(op->inq_brush_circle(), nullptr);
    // Pointer events without a circle or an editor still answer.
    EXPECT_TRUE(op->hover_move(1.0f, 1.0f));
    op->create_canvas_items(nullptr);
}
