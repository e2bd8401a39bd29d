// Operations a project brought, opened by a click on the picture: a project
// holding Selective Tone and a crop frame opens with neither tool open; a
// click inside the frame opens the crop with its four handles and its name
// and Done beside the picture, a click on the brush (the picture's centre)
// opens Selective Tone with its brush, and a click on neither opens nothing.
// The sections' own operations (Style's vignette, the Lighting model) get
// no stand-in: their controls are the sections'.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlCanvasItem.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "app/item/CanvasOperationTarget.h"
#include "operations/advanced/selectivetone/SelectiveToneOp.h"
#include "operations/canvas/MouseInterface.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/source/CropOp.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowGrabs.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The summer photo (1600 x 1000) with Selective Tone and, behind it, a crop
// whose frame stands over picture pixels 1000..1400 x 150..450 and that
// cuts nothing (not active), before the end of the edits.
bool write_project(const QString& path)
{
    const QString photo = inq_source_path("") + QStringLiteral("/data/training/photos/summer_1am.jpg");
    VistelEditor editor(nullptr);
    editor.load(photo);
    editor.initialise_segmentation();
    OperationNet* net = editor.inq_main_net();
    PixelMapOperation* end = editor.inq_main_chain_end();
    if (!net || !end)
        return false;
    auto* tone = dynamic_cast<SelectiveToneOp*>(net->add_operation(OpTypeIds::selective_tone, 0, 0, nullptr));
    auto* crop = dynamic_cast<CropOp*>(net->add_operation(OpTypeIds::crop, 0, 0, nullptr));
    if (!tone || !crop)
        return false;
    net->set_input(tone, end->inq_input_source(0), 0, 0);
    net->set_input(crop, tone, 0, 0);
    net->set_input(end, crop, 0, 0);
    net->set_parameter(crop->active_parameter(), false);
    // The corners named "Bottom" have the smaller y.
    net->set_parameter(crop->bottom_left_parameter(), 1000.0, 150.0, false);
    net->set_parameter(crop->top_right_parameter(), 1400.0, 450.0, false);
    net->set_parameter(crop->bottom_right_parameter(), 1400.0, 150.0, false);
    net->set_parameter(crop->top_left_parameter(), 1000.0, 450.0, false);
    if (crop->inq_crop_rect() != ZIntRect(ZIntPoint(1000, 150), 400, 300))
        return false;
    save_operation_net(*net, ZFilePath(path));
    return true;
}

} // namespace

TEST_F(WindowTest, AClickOnAProjectsCropFrameOrToneBrushOpensThatOperationOnTheCanvas)
{
    register_all_ops();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("tone_and_crop.kx"));
    ASSERT_TRUE(write_project(project));

    view->resize(1280, 800);
    auto* canvas = view->rootObject()->findChild<QmlCanvasItem*>(QStringLiteral("canvas_item"));
    ASSERT_NE(canvas, nullptr);
    // The operations the canvas opens, in order.
    QStringList opened;
    QString last;
    QObject context;
    QObject::connect(canvas, &QmlCanvasItem::tool_open_changed, &context, [&] {
        auto* op = qobject_cast<PixelMapOperation*>(canvas->inq_open_tool());
        const QString name = op ? op->inq_name() : QString();
        if (name != last && !name.isEmpty())
            opened << name;
        last = name;
    });
    ASSERT_TRUE(open_and_wait(project));
    close_message();
    settle();
    ASSERT_TRUE(wait_until([&] { return canvas->width() > 0 && item->inq_queue_length() == 0; }, 30000));
    // Queued signals of the editor thread arrive.
    QCoreApplication::processEvents();
    EXPECT_FALSE(canvas->is_tool_open()) << "a project opens with no tool open";

    auto window_pos = [&](const QPointF& pixel) {
        const double s = canvas->width() / item->inq_source_size().width();
        return canvas->mapToScene(pixel * s).toPoint();
    };
    auto click = [&](const QPointF& pixel) {
        QTest::mouseMove(view.get(), window_pos(pixel));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, window_pos(pixel));
    };
    // Neither the frame nor the brush: nothing opens. Then inside the frame,
    // away from its handles: the crop opens with its handles, its name and
    // Done shown.
    click(QPointF(300, 750));
    click(QPointF(1200, 300));
    ASSERT_TRUE(wait_until([&] { return canvas->is_tool_open(); }, 10000)) << "the crop frame's click opened nothing";
    auto* crop = qobject_cast<CropOp*>(canvas->inq_open_tool());
    ASSERT_NE(crop, nullptr);
    ASSERT_EQ(crop->inq_point_items().size(), 4);
    for (auto* handle : crop->inq_point_items()) {
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(handle->isVisible());
    }
    // The handles stand on the frame's corners (single precision).
    const QPointF first = crop->inq_point_items()[0]->pos();
    const QPointF third = crop->inq_point_items()[2]->pos();
    EXPECT_NEAR(first.x(), 1000.0, 1e-3);
    EXPECT_NEAR(first.y(), 150.0, 1e-3);
    EXPECT_NEAR(third.x(), 1400.0, 1e-3);
    EXPECT_NEAR(third.y(), 450.0, 1e-3);
    QObject* panel = find("operation_panel");
    QObject* name = find("operation_name");
    QObject* done = find("operation_done");
    ASSERT_TRUE(panel && name && done);
    EXPECT_TRUE(panel->property("visible").toBool());
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("Crop"));
    EXPECT_FALSE(find("remove_objects_panel")->property("visible").toBool());
    EXPECT_TRUE(save_window_grabs(view.get(), QStringLiteral("canvas_operation_crop_open")));

    // Done closes it. At 100 % (the stand-ins follow the zoom), a click on
    // the brush at the picture's centre opens Selective Tone with its brush.
    QMetaObject::invokeMethod(done, "clicked");
    ASSERT_TRUE(wait_until([&] { return !canvas->is_tool_open(); }, 10000));
    EXPECT_FALSE(panel->property("visible").toBool());
    const double fitted_width = canvas->width();
    QMetaObject::invokeMethod(view->rootObject(), "set_zoom", Q_ARG(QVariant, 1.0), Q_ARG(QVariant, 640.0),
                              Q_ARG(QVariant, 400.0));
    ASSERT_TRUE(wait_until([&] { return canvas->width() > fitted_width + 100; }, 10000));
    settle();
    QCoreApplication::processEvents();
    click(QPointF(800, 500));
    ASSERT_TRUE(wait_until([&] { return canvas->is_tool_open(); }, 10000)) << "the brush's click opened nothing";
    auto* tone = qobject_cast<SelectiveToneOp*>(canvas->inq_open_tool());
    ASSERT_NE(tone, nullptr);
    EXPECT_NE(tone->inq_brush_circle(), nullptr);
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("Selective Tone"));

    // While it is open, a click inside the crop frame opens the crop in its
    // place; Escape closes it, and a click beside both opens nothing.
    click(QPointF(1100, 400));
    ASSERT_TRUE(wait_until([&] { return qobject_cast<CropOp*>(canvas->inq_open_tool()) != nullptr; }, 10000));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return !canvas->is_tool_open(); }, 10000));
    settle();
    QCoreApplication::processEvents();
    click(QPointF(300, 750));
    click(QPointF(900, 500));  // beyond the brush's 32 pixels
    settle();
    QCoreApplication::processEvents();
    EXPECT_FALSE(canvas->is_tool_open());
    EXPECT_EQ(opened, (QStringList{QStringLiteral("Crop"), QStringLiteral("Selective Tone"), QStringLiteral("Crop")}));
}

TEST_F(WindowTest, TheSectionsOwnOperationsGetNoStandInOnTheCanvas)
{
    VistelEditor* editor = nullptr;
    open_wallpaper_in_edit_step(editor);
    if (HasFatalFailure() || IsSkipped() || !editor)
        return;
    auto* canvas = view->rootObject()->findChild<QmlCanvasItem*>(QStringLiteral("canvas_item"));
    ASSERT_NE(canvas, nullptr);
    settle();
    QStringList with_items;
    {
        QMutexLocker lock(&editor->editor_mutex);
        for (PixelMapOperation* op : editor->inq_main_net()->inq_operations())
            if (op->has_canvas_items() && qobject_cast<MouseInterface*>(op))
                with_items << op->inq_name();
    }
    ASSERT_FALSE(with_items.isEmpty()) << "the sections hold no operation with canvas items";
    // Told again now that the sections stand.
    bool told = false;
    QObject context;
    QObject::connect(canvas, &QmlCanvasItem::operation_targets_changed, &context, [&] { told = true; });
    item->refresh_canvas_operations();
    ASSERT_TRUE(wait_until([&] { return told; }, 30000));
    QStringList stand_ins;
    for (CanvasOperationTarget* target : canvas->inq_operation_targets())
        stand_ins << (target->inq_operation() ? target->inq_operation()->inq_name() : QString());
    EXPECT_TRUE(stand_ins.isEmpty()) << stand_ins.join(", ").toStdString() << " of " << with_items.join(", ").toStdString();
}
