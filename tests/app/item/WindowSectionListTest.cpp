// The section list in the real window: after labelling a sky and water,
// opening the Edit step lists Fixes, Lighting, one section per labelled
// class, Depth, Style, Whole Picture and Global Presets; a Style slider
// drag and a drag of the Lighting overlay's light handle are one undo step
// each.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionLighting.h"
#include "app/sections/EditorSectionStyle.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/net/OperationNet.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"

#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QQuickItem>
#include <QUndoStack>
#include <QtTest/QTest>

#include <cmath>

namespace {

class WindowSectionListTest : public WindowTest {
protected:
    VistelEditor* editor = nullptr;
};

} // namespace

TEST_F(WindowSectionListTest, EditStepListsTheSectionsAndDragsAreOneUndoStepEach)
{
    open_wallpaper_in_edit_step(editor);
    if (!editor)
        return;
    QStringList names;
    for (int i = 0; i < editor->inq_n_sections(); ++i)
        names << static_cast<EditorSection*>(editor->inq_section(i))->inq_name();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Fixes"), QStringLiteral("Lighting"), QStringLiteral("Sky"),
                                  QStringLiteral("Water"), QStringLiteral("Depth"), QStringLiteral("Style"),
                                  QStringLiteral("Whole Picture"), QStringLiteral("Global Presets")}));
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("section_button_7")) != nullptr; }, 10000));
    // The trained data's folder has no cloud pictures: the message naming
    // them would hold the pointer.
    close_message();

    // A Style slider drag as the slider delegate makes it: one undo group.
    EditorSectionStyle* style = editor->inq_style_section();
    auto* vignette = qobject_cast<BaseSliderNode*>(style->inq_node(1));
    ASSERT_NE(vignette, nullptr);
    settle();
    int before = main_net_undo_steps();
    item->begin_undo_group();
    for (int i = 1; i <= 8; ++i)
        vignette->set_slider_value(0.1 * i);
    item->end_undo_group();
    settle();
    EXPECT_EQ(main_net_undo_steps(), before + 1);

    // Lighting chosen, strength up: the light handle shows; its drag is one step.
    EditorSectionLighting* lighting = editor->inq_lighting_section();
    QMetaObject::invokeMethod(find("edit_panel"), "choose", Q_ARG(QVariant, 1));
    lighting->inq_strength_node()->set_slider_value(0.8);
    settle();
    QQuickItem* handle = wait_for_visual(QStringLiteral("lighting_handle"), Ready::shown);
    ASSERT_NE(handle, nullptr);
    before = main_net_undo_steps();
    const float horizontal = lighting->inq_relight_op()->horizontal_parameter().inq_value();
    const QPointF start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, start.toPoint());
    for (int i = 1; i <= 6; ++i) {
        QTest::mouseMove(view.get(), (start + QPointF(8.0 * i, 0)).toPoint());
        QTest::qWait(15);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, (start + QPointF(48, 0)).toPoint());
    settle();
    EXPECT_EQ(main_net_undo_steps(), before + 1) << start.x() << "," << start.y() << " in " << view->width() << "x"
                                        << view->height();
    EXPECT_GT(lighting->inq_relight_op()->horizontal_parameter().inq_value(), horizontal);
    EXPECT_FLOAT_EQ(lighting->inq_cloud_relight_op()->horizontal_parameter().inq_value(),
                    lighting->inq_relight_op()->horizontal_parameter().inq_value());
}
