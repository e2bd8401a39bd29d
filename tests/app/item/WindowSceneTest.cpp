// The Scene step in the window: shut until the segmentation is ready (and
// saying why when its data cannot be used), and labels placed by a click
// land on the picture pixel under the pointer at every zoom.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

namespace {

class WindowSceneTest : public WindowTest {
protected:
    void SetUp() override
    {
        previous_data = inq_data_directory();
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        set_data_directory(previous_data);
    }

    bool open(const QString& path)
    {
        bool loaded = false;
        QObject guard;
        QObject::connect(item, &QmlVistelItem::image_loaded, &guard, [&] { loaded = true; });
        item->load_image(path);
        if (!wait_until([&] { return loaded && item->inq_file_path() == path; }, 30000))
            return false;
        editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
        return editor != nullptr;
    }
    void close_messages()
    {
        QObject* message = find("message_dialog");
        QMetaObject::invokeMethod(message, "close");
        wait_until([&] { return !message->property("visible").toBool(); }, 5000);
    }
    void zoom_to(double zoom)
    {
        QMetaObject::invokeMethod(view->rootObject(), "set_zoom", Q_ARG(QVariant, zoom), Q_ARG(QVariant, 300.0),
                                  Q_ARG(QVariant, 250.0));
    }

    ZFilePath previous_data;
    VistelEditor* editor = nullptr;
};

TEST_F(WindowSceneTest, SceneStepIsShutUntilTheSegmentationIsReadyAndSaysWhyWithoutItsData)
{
    QTemporaryDir empty;
    set_data_directory(ZFilePath(empty.path(), true));
    ASSERT_TRUE(open(example_photo()));
    close_messages();
    view->rootObject()->setProperty("scene_open", true);
    QObject* controls = find("scene_controls");
    QObject* problem = find("scene_problem");
    ASSERT_TRUE(controls && problem);
    // The segmentation exists, but cannot take labels.
    ASSERT_TRUE(wait_until([&] { return !problem->property("text").toString().contains("prepared"); }, 30000))
        << problem->property("text").toString().toStdString();
    EXPECT_FALSE(controls->property("enabled").toBool());
    EXPECT_TRUE(problem->property("visible").toBool());
    EXPECT_FALSE(editor->is_segmentation_ready());
}

TEST_F(WindowSceneTest, ClickPlacesALabelOnThePicturePixelUnderThePointerAtEveryZoom)
{
    const QString root = trained_data_root();
    const QString photo = small_wallpaper_photo();
    if (root.isEmpty() || photo.isEmpty())
        GTEST_SKIP() << "no wallpaper photo or no trained data";
    set_data_directory(ZFilePath(root, true));
    QObject* controls = find("scene_controls");
    ASSERT_NE(controls, nullptr);
    EXPECT_FALSE(controls->property("enabled").toBool());
    ASSERT_TRUE(open(photo));
    view->rootObject()->setProperty("scene_open", true);
    ASSERT_TRUE(wait_until([&] { return controls->property("enabled").toBool(); }, 60000));
    close_messages();
    auto* overlay = qobject_cast<QQuickItem*>(find("scene_overlay"));
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->isVisible());

    for (double zoom : {0.5, 2.0}) {
        SCOPED_TRACE(zoom);
        zoom_to(zoom);
        ASSERT_TRUE(wait_until([&] { return std::abs(overlay->width() / 640.0 - zoom) < 1e-9; }, 5000));
        const QPoint at(333, 317);
        const QPointF expected = overlay->mapFromScene(at) / zoom;
        const int before = editor->inq_n_labels();
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(wait_until([&] { return editor->inq_n_labels() > before; }, 30000));
        const int label = editor->inq_n_labels() - 1;
        EXPECT_EQ(editor->inq_label_type(label), QStringLiteral("Sky"));
        EXPECT_NEAR(editor->inq_label_x_pos(label), expected.x(), 1.0);
        EXPECT_NEAR(editor->inq_label_y_pos(label), expected.y(), 1.0);
        // y runs down: a click lower in the window is a larger row (apart
        // in time, so that the two are no double click).
        QTest::qWait(600);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at + QPoint(40, 40));
        ASSERT_TRUE(wait_until([&] { return editor->inq_n_labels() > label + 1; }, 30000));
        EXPECT_NEAR(editor->inq_label_y_pos(label + 1) - editor->inq_label_y_pos(label), 40 / zoom, 1.0 + 1.0 / zoom);
    }
}

}  // namespace
