// The Edit step in the real window, with a Fixes and a Generic "Water"
// section that the test puts behind the open photo: the strip names them,
// the panel lists the chosen section's nodes in order and hides a node whose
// visible turns false, and the Fixes section's horizon overlay shows six
// handles whose drag is one undo step; on a labelled photo the handles stand
// on the horizon found from its sky.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/BaseWidgetNode.h"
#include "app/sections/EditorSectionFixes.h"
#include "app/sections/EditorSectionGeneric.h"
#include "app/sections/RVEPoint.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/StraightenOp.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/net/OperationNet.h"
#include "scene/make3d/Make3DOp.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowGrabs.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QQuickItem>
#include <QUndoStack>
#include <QtTest/QTest>

#include <vector>

namespace {

class WindowEditTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure())
            return;
        saved_data = inq_data_directory();
        // The Recolor style of the Water section.
        set_data_directory(ZFilePath(inq_source_path("/data"), true));
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        set_data_directory(saved_data);
    }

    // Opens the example photo and puts Fixes and Water behind it, as the
    // editor thread would, then tells the window; false when the photo is
    // missing or did not open.
    bool open_with_sections()
    {
        if (!open_example_photo())
            return false;
        editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
        if (!editor)
            return false;
        {
            QMutexLocker hold(&editor->editor_mutex);
            OperationNet* net = editor->inq_main_net();
            PixelMapOperation* end = editor->inq_main_chain_end();
            PixelMapOperation* output = end->inq_input_source(0);
            PixelMapOperation* preview_output = nullptr;
            fixes = new EditorSectionFixes(item, output);
            water = new EditorSectionGeneric(QStringLiteral("Water"), item, fixes->inq_output_op(), 0);
            int position = 0;
            editor->insert_section_pair(position, fixes, output, nullptr, preview_output);
            editor->insert_section_pair(position, water, output, nullptr, preview_output);
            editor->set_fixes_section(fixes);
            net->set_input(end, output, 0, 0);
            net->clear_undo_stack();
        }
        emit item->section_list_updated();
        item->request_render();
        view->rootObject()->setProperty("edit_open", true);
        return true;
    }
    int undo_count()
    {
        QMutexLocker hold(&editor->editor_mutex);
        return editor->inq_main_net()->inq_undo_stack()->count();
    }
    // Clicks the middle of target once the layouts have placed it (its
    // place in the window no longer moves).
    void click(QQuickItem* target)
    {
        auto centre = [&] { return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)); };
        QPointF last(-1, -1);
        wait_until(
            [&] {
                const QPointF now = centre();
                const bool settled = target->width() > 0 && now == last;
                last = now;
                return settled;
            },
            5000);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre().toPoint());
    }

    ZFilePath saved_data;
    VistelEditor* editor = nullptr;
    EditorSectionFixes* fixes = nullptr;
    EditorSectionGeneric* water = nullptr;
};

TEST_F(WindowEditTest, ThePanelListsTheChosenSectionsNodesInOrder)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    ASSERT_TRUE(open_with_sections());
    QQuickItem* panel = visual(QStringLiteral("edit_panel"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("section_button_1")) != nullptr; }, 10000));
    EXPECT_EQ(visual(QStringLiteral("section_button_0"))->property("text").toString(), QStringLiteral("Fixes"));
    EXPECT_EQ(visual(QStringLiteral("section_button_1"))->property("text").toString(), QStringLiteral("Water"));
    EXPECT_TRUE(panel->isVisible());

    click(visual(QStringLiteral("section_button_1")));
    ASSERT_TRUE(wait_until([&] { return panel->property("chosen").toInt() == 1; }, 5000));
    const int n = water->inq_total_n_widget_nodes();
    ASSERT_GT(n, 10);
    std::vector<int> shown;
    ASSERT_TRUE(wait_until(
        [&] {
            shown.clear();
            for (int i = 0; i < n; ++i) {
                QQuickItem* delegate = visual(QStringLiteral("section_node_%1").arg(i));
                auto* node = delegate ? qobject_cast<BaseWidgetNode*>(delegate->property("node").value<QObject*>())
                                      : nullptr;
                if (!node)
                    return false;
                shown.push_back(node->inq_unique_section_id());
            }
            return true;
        },
        10000));
    std::vector<int> listed;
    for (int i = 0; i < n; ++i)
        listed.push_back(qobject_cast<BaseWidgetNode*>(water->inq_widget_node(i))->inq_unique_section_id());
    EXPECT_EQ(shown, listed);
    EXPECT_EQ(listed.front(), 0);  // the style combo-slider, then the rest in the table's order

    // The Style Contrast slider hides while no style is chosen; a node whose
    // visible turns false is hidden, and shows again.
    QQuickItem* contrast = visual(QStringLiteral("section_node_1"));
    EXPECT_TRUE(wait_until([&] { return !contrast->isVisible(); }, 5000));
    BaseWidgetNode* vibrance = water->inq_node(11);
    QQuickItem* vibrance_delegate = nullptr;
    for (int i = 0; i < n && !vibrance_delegate; ++i)
        if (water->inq_widget_node(i) == vibrance)
            vibrance_delegate = visual(QStringLiteral("section_node_%1").arg(i));
    ASSERT_NE(vibrance_delegate, nullptr);
    EXPECT_TRUE(vibrance_delegate->isVisible());
    vibrance->set_visible(false);
    EXPECT_TRUE(wait_until([&] { return !vibrance_delegate->isVisible(); }, 5000));
    vibrance->set_visible(true);
    EXPECT_TRUE(wait_until([&] { return vibrance_delegate->isVisible(); }, 5000));
    // No overlay for this section.
    EXPECT_FALSE(find("section_overlay")->property("active").toBool());
}

TEST_F(WindowEditTest, AHorizonHandleDragIsOneUndoStep)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    ASSERT_TRUE(open_with_sections());
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("section_button_0")) != nullptr; }, 10000));
    click(visual(QStringLiteral("section_button_0")));
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("horizon_handle_5")) != nullptr; }, 10000));
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(visual(QStringLiteral("horizon_line_%1").arg(i)), nullptr);

    // The bottom of the left vertical (clear of the panel) stands where its
    // point is.
    ParameterPoint* moved = fixes->inq_straighten()->inq_point_parameter(2);
    RVEPoint* point = fixes->inq_points()[2];
    QQuickItem* handle = visual(QStringLiteral("horizon_handle_2"));
    QQuickItem* picture = visual(QStringLiteral("vistel_item"));
    auto handle_at = [&] {
        return picture->mapFromItem(handle, QPointF(handle->width() / 2, handle->height() / 2));
    };
    const double zoom = view->rootObject()->property("zoom").toDouble();
    QPointF before;
    ASSERT_TRUE(wait_until(
        [&] {
            before = point->inq_position();
            const QPointF shown = handle_at();
            return before.x() > 1.0 && std::abs(shown.x() - before.x() * zoom) < 1.0 &&
                   std::abs(shown.y() - before.y() * zoom) < 1.0;
        },
        10000))
        << handle_at().x() << "," << handle_at().y() << " " << before.x() * zoom << "," << before.y() * zoom;

    const int steps_before = undo_count();
    const QPointF start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    QTest::mouseMove(view.get(), start.toPoint());
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, start.toPoint());
    for (int i = 1; i <= 10; ++i) {
        const QPointF p = start + QPointF(0, -3.0 * i);
        QMouseEvent move(QEvent::MouseMove, p, view->mapToGlobal(p.toPoint()), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &move);
        QTest::qWait(15);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, (start + QPointF(0, -30.0)).toPoint(), 15);
    // The drag moved the point up by 30 window pixels and switched
    // Straighten on, all in one undo step.
    EXPECT_TRUE(wait_until([&] { return std::abs(moved->inq_value().y() - (before.y() - 30.0 / zoom)) < 1.5; },
                           10000))
        << moved->inq_value().y() << " " << before.y() - 30.0 / zoom;
    EXPECT_TRUE(wait_until([&] { return undo_count() == steps_before + 1; }, 10000));
    EXPECT_TRUE(fixes->inq_straighten()->active.inq_value());
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(undo_count(), steps_before + 1);

    // One undo takes the drag back, and the handle follows.
    item->undo();
    EXPECT_TRUE(wait_until([&] { return std::abs(moved->inq_value().y() - before.y()) < 1e-6; }, 10000));
    // The point and the switch come back in one undo step, but each reaches
    // the window on its own: wait for both.
    EXPECT_TRUE(wait_until([&] { return !fixes->inq_straighten()->active.inq_value(); }, 10000));
    EXPECT_TRUE(wait_until([&] { return std::abs(handle_at().y() - before.y() * zoom) < 1.0; }, 10000));
    // Straighten on again for the window's picture.
    item->redo();
    EXPECT_TRUE(wait_until([&] { return fixes->inq_straighten()->active.inq_value(); }, 10000));
}

} // namespace

namespace {

// The lake photo at 640 x 400: sky above about y 65, a tree line to about
// y 105, water below (whose reflections the segmentation partly takes for
// sky).
QString lake_photo(const QTemporaryDir& dir)
{
    const QImage image(QStringLiteral("/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg"));
    if (image.isNull())
        return QString();
    const QString path = dir.filePath(QStringLiteral("lake.png"));
    return image.scaled(640, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path) ? path : QString();
}

// The Fixes section's horizon handles stand on the horizon the scene model
// found from the labelled sky, not where the straighten operation starts
// them (three fifths down the picture), and the preview's Fixes section
// has the same horizon.
TEST_F(WindowEditTest, TheFixesHorizonIsTheOneFoundFromTheSky)
{
    QTemporaryDir dir;
    const QString photo = lake_photo(dir);
    const QString root = trained_data_root();
    if (photo.isEmpty() || root.isEmpty())
        GTEST_SKIP() << "no wallpaper photo or no trained data";
    // The fixture sets the data folder back as the test ends.
    set_data_directory(ZFilePath(root, true));
    ASSERT_TRUE(open_and_wait(photo, 60000));
    editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(wait_until([&] { return editor->is_segmentation_ready(); }, 60000));
    close_message();
    editor->add_label(320, 25, QStringLiteral("Sky"));
    editor->add_label(320, 90, QStringLiteral("Tree"));
    editor->add_label(320, 300, QStringLiteral("Water"));
    ASSERT_TRUE(wait_until([&] { return editor->inq_n_labels() >= 3; }, 30000));
    settle();
    QObject* edit = find("edit_button");
    ASSERT_NE(edit, nullptr);
    QMetaObject::invokeMethod(edit, "toggle");
    QMetaObject::invokeMethod(edit, "toggled");
    ASSERT_TRUE(wait_until([&] { return editor->inq_n_sections() >= 3; }, 60000));
    settle();

    auto* left = qobject_cast<RVEPoint*>(editor->inq_horizon_point(0));
    auto* right = qobject_cast<RVEPoint*>(editor->inq_horizon_point(1));
    ASSERT_TRUE(left && right);
    QPointF model_left, model_right;
    {
        QMutexLocker hold(&editor->editor_mutex);
        Make3DOp* model = editor->inq_lighting_model();
        ASSERT_NE(model, nullptr);
        model_left = model->inq_line_point_parameter(0)->inq_value();
        model_right = model->inq_line_point_parameter(1)->inq_value();
    }
    // The scene model's horizon (level: no building here) lies away from
    // where the straighten operation starts it, so that the test tells the
    // two apart.
    EXPECT_DOUBLE_EQ(model_left.y(), model_right.y());
    EXPECT_GT(std::abs(model_left.y() - 400 * 0.6), 8.0) << model_left.y();
    // What the Fixes overlay reads.
    EXPECT_TRUE(wait_until([&] { return left->inq_position() == model_left && right->inq_position() == model_right; },
                           10000))
        << left->inq_position().y() << " " << right->inq_position().y() << " for " << model_left.y();
    for (ParameterPoint* parameter : left->inq_parameters())
        EXPECT_EQ(parameter->inq_value(), model_left);
    {
        QMutexLocker hold(&editor->editor_mutex);
        // Every Fixes section of the photo, the preview's too, straightens
        // along that horizon.
        for (bool preview : {false, true}) {
            auto* fixes = dynamic_cast<EditorSectionFixes*>(editor->find_section(QStringLiteral("Fixes"), preview));
            ASSERT_NE(fixes, nullptr) << preview;
            EXPECT_EQ(fixes->inq_straighten()->inq_point_parameter(0)->inq_value(), model_left) << preview;
            EXPECT_EQ(fixes->inq_straighten()->inq_point_parameter(1)->inq_value(), model_right) << preview;
        }
    }

    // The overlay's handles, with the Fixes section chosen, stand there.
    QQuickItem* button = nullptr;
    ASSERT_TRUE(wait_until([&] { return (button = find_visual(view->rootObject(), QStringLiteral("section_button_0"))) != nullptr; }, 10000));
    QMetaObject::invokeMethod(button, "clicked");
    QQuickItem* handle = nullptr;
    ASSERT_TRUE(wait_until([&] { return (handle = find_visual(view->rootObject(), QStringLiteral("horizon_handle_0"))) != nullptr; }, 10000));
    QQuickItem* picture = find_visual(view->rootObject(), QStringLiteral("vistel_item"));
    ASSERT_NE(picture, nullptr);
    const double zoom = view->rootObject()->property("zoom").toDouble();
    EXPECT_TRUE(wait_until(
        [&] {
            const QPointF shown = picture->mapFromItem(handle, QPointF(handle->width() / 2, handle->height() / 2));
            return std::abs(shown.y() - model_left.y() * zoom) < 1.0;
        },
        10000));
    close_message();
    EXPECT_TRUE(save_window_grabs(view.get(), QStringLiteral("WindowEditTest.fixes_horizon")));
}

}  // namespace
