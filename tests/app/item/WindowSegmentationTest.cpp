// The segmentation in the window: every photo opened gets the operation, the
// result view still shows the photo and the segments view shows the one
// class a fresh photo has.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <algorithm>

TEST_F(WindowTest, OpenedPhotoGetsTheSegmentationAndItsSegmentsViewIsAllUnlabelled)
{
    const QString photo = find_wallpaper_photo();
    if (photo.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    struct RestoreDataFolder {
        ZFilePath previous = inq_data_directory();
        ~RestoreDataFolder() { set_data_directory(previous); }
    } restore;
    QTemporaryDir root;
    const QString vision = root.path() + "/VisionConfig";
    ASSERT_TRUE(QDir().mkpath(vision));
    ASSERT_TRUE(seg_data::copy_folder(vision));
    set_data_directory(ZFilePath(root.path(), true));
    int errors = 0;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::error, &listening, [&](QString) { ++errors; });
    bool loaded = false;
    QObject::connect(item, &QmlVistelItem::image_loaded, &listening, [&] { loaded = true; });
    item->load_image(QUrl::fromLocalFile(photo).toString());
    ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));

    auto* editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    int classes = -1;
    bool inert = true;
    ASSERT_TRUE(wait_until(
        [&] {
            QMutexLocker hold(&editor->editor_mutex);
            for (PixelMapOperation* op : editor->inq_main_net()->inq_operations())
                if (auto* segmentation = qobject_cast<SegmentationOp*>(op)) {
                    classes = segmentation->inq_n_label_classes();
                    inert = segmentation->is_inert();
                    return true;
                }
            return false;
        },
        30000));
    EXPECT_FALSE(inert);
    EXPECT_EQ(classes, 1);

    // The view's mean colourfulness (largest minus smallest channel), or
    // -1 while nothing is shown.
    auto colourfulness = [&] {
        QMutexLocker lock(item->inq_display_mutex());
        const ZGeneralPixelMap* shown = item->inq_view_map();
        if (!shown || item->is_showing_original())
            return -1.0;
        return view_colourfulness(*shown);
    };
    // The result view shows the photo in its colours.
    double in_colour = -1.0;
    ASSERT_TRUE(wait_until([&] { return (in_colour = colourfulness()) > 5.0; }, 30000)) << in_colour;

    // The segments view: the photo turned towards grey, with no class
    // painted over it (the Unlabelled class, the first selection, never is).
    // The view opens faded almost to the photo; the greyscaling is set full.
    editor->set_sel_vis_greyscale_opacity(1.0);
    item->set_viewing(VistelEditor::VIEW_SEGMENTS);
    double segments = -1.0;
    EXPECT_TRUE(wait_until([&] { segments = colourfulness(); return segments >= 0.0 && segments < in_colour / 2; }, 30000))
        << segments << " against the photo's " << in_colour;
    item->set_viewing(VistelEditor::VIEW_RESULT);
    EXPECT_TRUE(wait_until([&] { return colourfulness() > in_colour * 0.9; }, 30000));
    EXPECT_EQ(errors, 0);
}
