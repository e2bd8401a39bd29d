// The Sky section in the real window: with a labelled sky, picking a
// replacement sky, a drag over the move-and-scale overlay and a wheel step
// over it are one undo step each; without a sky model the section is still
// there, without the sky weight slider, and the data check named the file
// once.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/FileSwitchMediator.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionSky.h"
#include "app/sections/OverlayMoveAndScale.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/merge/MergeOp.h"
#include "operations/sky/SkyOp.h"
#include "operations/source/ScaleOp.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QFile>
#include <QMutexLocker>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUrl>
#include <QWheelEvent>
#include <QtTest/QTest>

namespace {

// Drives the real window through the Sky section and checks the outcome in undo counts and in the
// parameters of the operations underneath. A test calls use_data first, which redirects the
// program's data directory, and then open_sky_section, which loads a photo, labels it and brings
// the section up. After that it sends mouse and wheel events to the view, settles, and compares
// what the operations hold with what they held before. The data directory is shared by the whole
// process, so it is remembered at construction and put back in TearDown.
class WindowSkySectionTest : public WindowTest {
protected:
    void TearDown() override
    {
        // The base teardown runs while the data directory still points at this test's folder. The
        // folder itself lasts longer still, since the data member goes only when the fixture is
        // destroyed, after TearDown.
        WindowTest::TearDown();
        set_data_directory(previous_data);
    }
    // Does nothing when no dialog is found. Otherwise it keeps the event loop running until the
    // dialog reports itself hidden, for at most five seconds, because invoking close need not hide
    // it at once.
    void close_message()
    {
        if (QObject* message = find("message_dialog")) {
            QMetaObject::invokeMethod(message, "close");
            wait_until([&] { return !message->property("visible").toBool(); }, 5000);
        }
    }
    // A data folder with the trained data and, unless left out, the sky
    // model, with the program's clouds and styles.
    bool use_data(bool with_sky_model)
    {
        // Both early checks come before the directory is changed, so a false return leaves the
        // process as it was and the caller can simply skip.
        const QString root = trained_data_root();
        if (root.isEmpty() || !data.isValid())
            return false;
        QStringList names{QStringLiteral("Zds"), QStringLiteral("CloudTextures"), QStringLiteral("CloudShadows"),
                          QStringLiteral("CloudReplacements")};
        // The Sky folder is the only difference between the two set-ups, so whatever differs
        // between the tests with and without it comes from the model.
        if (with_sky_model)
            names << QStringLiteral("Sky");
        link_data_folders(data.path(), root, names);
        set_data_directory(ZFilePath(data.path(), true));
        return true;
    }
    // Opens the photo (the wallpaper unless named), labels its sky and
    // water, opens the Edit step and chooses the Sky section.
    EditorSectionSky* open_sky_section(QString photo = QString())
    {
        if (photo.isEmpty())
            photo = sky_wallpaper_photo();
        if (photo.isEmpty())
            return nullptr;
        bool loaded = false;
        // The context object of the connection. It is destroyed when this function returns, which
        // disconnects the lambda before the local flag it refers to is gone.
        QObject guard;
        // Connected before load_image is called, so the signal counts even if it is emitted during
        // that call.
        QObject::connect(item, &QmlVistelItem::image_loaded, &guard, [&] { loaded = true; });
        item->load_image(photo);
        if (!wait_until([&] { return loaded; }, 60000))
            return nullptr;
        editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
        if (!editor || !wait_until([&] { return editor->is_segmentation_ready(); }, 60000))
            return nullptr;
        close_message();
        const LabelSnapshot s = editor->inq_label_snapshot();
        // The points are fractions of the label snapshot, not of the window. For a snapshot of
        // 1600 by 800, Sky goes to (800, 100) and Water to (533, 700). The height is multiplied by
        // 7 before the division by 8, since 7 / 8 alone is 0 in integers.
        editor->add_label(s.width / 2, s.height / 8, QStringLiteral("Sky"));
        editor->add_label(s.width / 3, s.height * 7 / 8, QStringLiteral("Water"));
        if (!wait_until([&] { return editor->inq_n_labels() >= 2; }, 30000))
            return nullptr;
        settle();
        QObject* edit = find("edit_button");
        if (!edit)
            return nullptr;
        QMetaObject::invokeMethod(edit, "toggle");
        // In Qt Quick Controls, toggle() changes the checked state without emitting toggled(),
        // which is kept for a user's own action. The signal is therefore invoked by hand, so that
        // handlers attached to it run.
        QMetaObject::invokeMethod(edit, "toggled");
        if (!wait_until([&] { return editor->inq_n_sections() == 8; }, 60000))
            return nullptr;
        // Buttons count from zero, so number 7 belongs to the last of the eight sections. The
        // result is not checked; this only gives the panel time to build its buttons.
        wait_until([&] { return visual(QStringLiteral("section_button_7")) != nullptr; }, 10000);
        close_message();
        // The sky section is expected at index 2. If another kind of section stood there,
        // qobject_cast would give null, and the callers' assertion on the returned pointer would
        // stop the test.
        auto* sky = qobject_cast<EditorSectionSky*>(static_cast<EditorSection*>(editor->inq_section(2)));
        // The same index as in the editor's list. The argument is wrapped in a QVariant because
        // functions declared in QML without types take their parameters that way.
        if (sky)
            QMetaObject::invokeMethod(find("edit_panel"), "choose", Q_ARG(QVariant, 2));
        settle();
        return sky;
    }

    // Initialised when the fixture is constructed, thus before use_data can replace the directory.
    // GoogleTest builds a new fixture for each test, so each one remembers the value it started
    // from.
    ZFilePath previous_data = inq_data_directory();
    QTemporaryDir data;
    // Null until open_sky_section has loaded a photo. It has to be fetched again after another
    // project is opened.
    VistelEditor* editor = nullptr;
};


} // namespace

TEST_F(WindowSkySectionTest, PickDragAndWheelOverTheOverlayAreOneUndoStepEach)
{
    if (!use_data(true) || sky_wallpaper_photo().isEmpty())
        GTEST_SKIP() << "no wallpaper photo or no trained data";
    EditorSectionSky* sky = open_sky_section();
    ASSERT_NE(sky, nullptr);
    // The overlay is loaded but stays off while the photo's clouds are in use.
    QQuickItem* area = nullptr;
    // The lambda stores the item as well as testing it, so area is set once the assertion passes.
    ASSERT_TRUE(wait_until([&] { return (area = visual(QStringLiteral("move_and_scale_area"))) != nullptr; }, 10000));
    EXPECT_FALSE(area->property("enabled").toBool());

    // A replacement sky, picked as the combo delegate picks it.
    auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
    ASSERT_NE(combo, nullptr);
    // Value 2 is picked below, and indices start at zero, so at least three values are needed.
    ASSERT_GE(combo->inq_n_values(), 3);
    int before = main_net_undo_steps();
    combo->set_cur_value(2);
    settle();
    EXPECT_EQ(main_net_undo_steps(), before + 1);
    ASSERT_TRUE(wait_until([&] { return area->property("enabled").toBool(); }, 10000));
    QQuickItem* prompt = visual(QStringLiteral("move_and_scale_prompt"));
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());

    // A drag over the sky.
    MergeOp* merge = sky->inq_output_merge_op();
    QPointF offset;
    {
        // Parameters are read under the editor's mutex. The block ends before any event is sent,
        // so the lock is not held while the window works on the drag.
        QMutexLocker hold(&editor->editor_mutex);
        offset = merge->offset_parameter()->inq_value();
    }
    const QRect keep = sky->inq_move_and_scale_overlay()->inq_keep_within();
    const double zoom = view->rootObject()->property("zoom").toDouble();
    ASSERT_GT(zoom, 0.0);
    // The rectangle is in image pixels: times the zoom it gives the overlay's coordinates, and
    // mapToScene turns these into window coordinates. With left 0, width 1000 and zoom 0.5, the
    // middle lies at x = 250 in the overlay. Dividing by 2.0 keeps the half pixel of an odd width.
    const QPointF start = area->mapToScene(QPointF((keep.left() + keep.width() / 2.0) * zoom,
                                                   (keep.top() + keep.height() / 2.0) * zoom));
    before = main_net_undo_steps();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, start.toPoint());
    // Six moves of 5 pixels to the left, with the event loop running between them so that they
    // arrive as separate moves. The release comes at the last position, 30 pixels from the start,
    // and the whole gesture must still add just one undo step.
    for (int i = 1; i <= 6; ++i) {
        QTest::mouseMove(view.get(), (start - QPointF(5.0 * i, 0)).toPoint());
        QTest::qWait(15);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, (start - QPointF(30, 0)).toPoint());
    settle();
    EXPECT_EQ(main_net_undo_steps(), before + 1);
    {
        QMutexLocker hold(&editor->editor_mutex);
        EXPECT_NE(merge->offset_parameter()->inq_value(), offset);
    }

    // A wheel step: the clouds grow about the pointer.
    float width_before;
    {
        QMutexLocker hold(&editor->editor_mutex);
        width_before = sky->inq_cloud_scale_op()->width_parameter()->inq_value();
    }
    before = main_net_undo_steps();
    const QPoint at = start.toPoint();
    // Qt gives wheel angles in eighths of a degree, so 120 is 15 degrees, one notch of an ordinary
    // mouse wheel. The pixel delta stays empty, as it does for such a mouse.
    QWheelEvent wheel(QPointF(at), view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &wheel);
    settle();
    EXPECT_EQ(main_net_undo_steps(), before + 1);
    {
        QMutexLocker hold(&editor->editor_mutex);
        EXPECT_GT(sky->inq_cloud_scale_op()->width_parameter()->inq_value(), width_before);
    }
    QTest::qWait(200);
}

// A camera-sized photo: its sky is wider than twice each cloud picture,
// which must be enlarged past twice its own size to cover it. The wheel
// still grows the clouds about the pointer, and a step back shrinks them.
TEST_F(WindowSkySectionTest, TheWheelGrowsCloudsThatMustBeEnlargedToCoverALargeSky)
{
    QTemporaryDir folder;
    const QImage large = QImage(example_photo()).scaledToWidth(3000, Qt::SmoothTransformation);
    const QString photo = QDir(folder.path()).filePath(QStringLiteral("by_the_water_3000.jpg"));
    // The conditions run from left to right, so the enlarged photo is written only when the data,
    // the folder and the picture are all usable. A skip after use_data has switched the directory
    // is still undone by TearDown.
    if (!use_data(true) || !folder.isValid() || large.isNull() || !large.save(photo, "JPEG", 92))
        GTEST_SKIP() << "no photo or no trained data";
    EditorSectionSky* sky = open_sky_section(photo);
    ASSERT_NE(sky, nullptr);
    auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
    ASSERT_NE(combo, nullptr);
    ASSERT_GE(combo->inq_n_values(), 3);
    OverlayMoveAndScale* overlay = sky->inq_move_and_scale_overlay();
    const QRect keep = overlay->inq_keep_within();
    // Makes sure the case really arises: 2064 is twice 1032, so a cloud picture up to 1032 pixels
    // wide must be enlarged past 200 percent to span this sky.
    ASSERT_GT(keep.width(), 2064) << "the sky is no wider than twice the widest cloud picture";
    const double zoom = view->rootObject()->property("zoom").toDouble();
    ASSERT_GT(zoom, 0.0);
    for (int v = 2; v < combo->inq_n_values(); ++v) {
        SCOPED_TRACE(sky->inq_mediator()->inq_values().value(v).toStdString());
        combo->set_cur_value(v);
        settle();
        QQuickItem* area = wait_for_visual(QStringLiteral("move_and_scale_area"), Ready::enabled);
        ASSERT_NE(area, nullptr);
        // The width right after picking, before any wheel step, is the baseline for both
        // directions.
        const double fitted = overlay->inq_placed_width();
        const QPoint centre = area->mapToScene(QPointF((keep.left() + keep.width() / 2.0) * zoom,
                                                       (keep.top() + keep.height() / 2.0) * zoom))
                                  .toPoint();
        // One step up must multiply the width by 1.1 and one step down must undo exactly that.
        // From 3000 the width goes to 3300 and back to 3000, each within 3. A step down by a
        // factor of 0.9 would end at 2970 and fail.
        for (int angle : {120, -120}) {
            QWheelEvent wheel(QPointF(centre), view->mapToGlobal(centre), QPoint(), QPoint(0, angle), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view.get(), &wheel);
            settle();
            if (angle > 0)
                EXPECT_NEAR(overlay->inq_placed_width(), fitted * 1.1, fitted * 1e-3) << "the wheel grew no cloud";
        }
        EXPECT_NEAR(overlay->inq_placed_width(), fitted, fitted * 1e-3);
        float width_percent;
        {
            QMutexLocker hold(&editor->editor_mutex);
            width_percent = sky->inq_cloud_scale_op()->width_parameter()->inq_value();
        }
        // The operation holds its width as a percentage of the photo, which is 3000 pixels wide,
        // so one percent is 30 pixels. This ties the overlay's figure to the parameter: a placed
        // width of 3300 would have to be stored as 110.
        EXPECT_NEAR(width_percent * 30.0, fitted, fitted * 1e-3);
    }
}

TEST_F(WindowSkySectionTest, WithoutTheSkyModelTheSectionIsThereWithoutWeightsAndTheFileIsNamedOnce)
{
    // Created before the data folder is switched and the photo opened, so that messages raised
    // along the way can be collected.
    UserMessageLog messages;
    if (!use_data(false) || sky_wallpaper_photo().isEmpty())
        GTEST_SKIP() << "no wallpaper photo or no trained data";
    EditorSectionSky* sky = open_sky_section();
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->inq_name(), QStringLiteral("Sky"));
    // The missing slider leaves a null at its own index rather than moving the others up, so the
    // combo is still found at 11.
    EXPECT_EQ(sky->inq_node(1), nullptr);
    EXPECT_NE(sky->inq_node(11), nullptr);
    int named = 0;
    // Counts messages, not mentions: a text that names the file twice adds one. Both silence and a
    // repeated warning fail the check.
    for (const QString& text : messages.texts)
        if (text.contains(QStringLiteral("sm.sm")))
            ++named;
    EXPECT_EQ(named, 1) << messages.texts.join('\n').toStdString();
}

// Clouds grown with the wheel and then dragged stay where they were put
// when the project is saved and opened again.
TEST_F(WindowSkySectionTest, CloudsGrownAndDraggedReopenWhereTheyWerePut)
{
    if (!use_data(true) || sky_wallpaper_photo().isEmpty())
        GTEST_SKIP() << "no wallpaper photo or no trained data";
    EditorSectionSky* sky = open_sky_section();
    ASSERT_NE(sky, nullptr);
    auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
    ASSERT_NE(combo, nullptr);
    combo->set_cur_value(2);
    settle();
    QQuickItem* area = wait_for_visual(QStringLiteral("move_and_scale_area"), Ready::enabled);
    ASSERT_NE(area, nullptr);
    const QRect keep = sky->inq_move_and_scale_overlay()->inq_keep_within();
    const double zoom = view->rootObject()->property("zoom").toDouble();
    const QPoint centre = area->mapToScene(QPointF((keep.left() + keep.width() / 2.0) * zoom,
                                                   (keep.top() + keep.height() / 2.0) * zoom))
                              .toPoint();
    // Four notches at the factor of 1.1 come to about 1.46 times the fitted width, well away from
    // the size a fresh pick would give.
    for (int i = 0; i < 4; ++i) {
        QWheelEvent wheel(QPointF(centre), view->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &wheel);
        settle();
    }
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, centre);
    // The drag moves on both axes, 30 pixels left and 18 up in all, so that both coordinates of
    // the offset are exercised by saving and reopening.
    for (int i = 1; i <= 6; ++i) {
        QTest::mouseMove(view.get(), centre - QPoint(5 * i, 3 * i));
        QTest::qWait(15);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, centre - QPoint(30, 18));
    settle();
    QPointF offset;
    float width = 0.0f;
    float height = 0.0f;
    {
        QMutexLocker hold(&editor->editor_mutex);
        offset = sky->inq_output_merge_op()->offset_parameter()->inq_value();
        width = sky->inq_cloud_scale_op()->width_parameter()->inq_value();
        height = sky->inq_cloud_scale_op()->height_parameter()->inq_value();
    }
    // With a zero offset, the comparison after reopening could pass even if the offset had never
    // been saved.
    ASSERT_NE(offset, QPointF(0, 0));

    const QString project = QDir(data.path()).filePath(QStringLiteral("placed.kx"));
    int done = 0;
    {
        // The inner block ends the connection before the project is opened again, so later
        // work_done signals no longer reach the counter.
        QObject guard;
        QObject::connect(item, &QmlVistelItem::work_done, &guard, [&](bool, QString) { ++done; });
        call("save_project_to", QUrl::fromLocalFile(project).toString());
        ASSERT_TRUE(wait_until([&] { return done > 0; }, 60000));
    }
    close_message();
    ASSERT_TRUE(open_and_wait(project, 60000));
    // The editor is fetched anew and the section is looked up again below; pointers from before
    // the reopening are not used any more. The expected offset, width and height were copied out
    // as plain values.
    editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    ASSERT_NE(editor, nullptr);
    settle();
    // The Sky section chosen again, as the photographer goes on with it.
    auto* reopened = qobject_cast<EditorSectionSky*>(editor->find_section(QStringLiteral("Sky"), false));
    ASSERT_NE(reopened, nullptr);
    QMetaObject::invokeMethod(find("edit_panel"), "choose", Q_ARG(QVariant, 2));
    settle();
    QTest::qWait(200);
    settle();
    // Held to the end of the test, which is possible because only reads follow and nothing waits
    // on the event loop.
    QMutexLocker hold(&editor->editor_mutex);
    // The project keeps the offset as floats.
    const QPointF kept = reopened->inq_output_merge_op()->offset_parameter()->inq_value();
    // The offset is compared as doubles, so the tolerance has to absorb the rounding to float,
    // which near 1000 is about 0.00003. Width and height are floats on both sides and are held to
    // the much tighter EXPECT_FLOAT_EQ.
    EXPECT_NEAR(kept.x(), offset.x(), 1e-3);
    EXPECT_NEAR(kept.y(), offset.y(), 1e-3);
    EXPECT_FLOAT_EQ(reopened->inq_cloud_scale_op()->width_parameter()->inq_value(), width);
    EXPECT_FLOAT_EQ(reopened->inq_cloud_scale_op()->height_parameter()->inq_value(), height);
}
