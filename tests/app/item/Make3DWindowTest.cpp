// A project with the Lighting section's chain in the window: summer_1am's
// label masks as object selections, Make 3D, and Outdoor Render after it.
// The view shows what the net renders from the project at the view's level;
// the item's lighting-scribble calls, which the editor does not route to the
// operation yet, are dropped without an error and change nothing shown.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "scene/make3d/Make3DOp.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/scene/make3d/support/Make3DSceneSupport.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <memory>

TEST_F(WindowTest, Make3DProjectShowsTheRelitPhotoAndTakesLightingScribblesQuietly)
{
    register_all_ops();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The project: the photo as the editor loads it, relit through its
    // depth and normals as its edit.
    const QString project = dir.filePath(QStringLiteral("relit3d.kx"));
    int width = 0;
    {
        VistelEditor editor(nullptr);
        editor.load(make3d_scene::photo_path());
        // A project holds the photo's segmentation.
        editor.initialise_segmentation();
        OperationNet* net = editor.inq_main_net();
        PixelMapOperation* end = editor.inq_main_chain_end();
        ASSERT_TRUE(net && end);
        make3d_scene::Chain chain;
        ASSERT_TRUE(make3d_scene::build_chain(*net, dir.path(), chain, end->inq_input_source(0)))
            << chain.error.toStdString();
        ASSERT_GT(chain.make3d->count_parameter().inq_value(), 0);
        net->set_input(end, chain.relight, 0, 0);
        save_operation_net(*net, ZFilePath(project));
        width = chain.width;
    }

    // The net's renders at the levels a view may show; the relighting
    // changes the photo.
    std::map<int, std::unique_ptr<ZGeneralPixelMap>> expected;
    for (int level = 0; level < 4; ++level) {
        expected[level] = render_relit_project(project, level);
        ASSERT_NE(expected[level], nullptr) << level;
        ASSERT_EQ(expected[level]->inq_width(), (width + (1 << level) - 1) >> level);
    }

    int errors = 0;
    bool loaded = false;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::error, &listening, [&](const QString& text) {
        ++errors;
        ADD_FAILURE() << text.toStdString();
    });
    QObject::connect(item, &QmlVistelItem::kx_loaded, &listening, [&] { loaded = true; });
    item->load_image(QUrl::fromLocalFile(project).toString());
    ASSERT_TRUE(wait_until([&] { return loaded; }, 60000));

    // Waits until the refined view shows what the net renders at its level.
    int level = -1;
    int different = -1;
    int largest = 0;
    std::unique_ptr<ZGeneralPixelMap> shown;
    auto shows_the_net = [&] {
        return wait_until(
            [&] {
                ZIntRect rect;
                if (!take_refined_view(item, shown, level, rect) || !expected.count(level))
                    return false;
                return compare_view(*shown, rect, level, *expected[level], different, largest) && different == 0;
            },
            60000);
    };
    EXPECT_TRUE(shows_the_net()) << "level " << level << ": " << different << " samples differ, by up to "
                                 << largest;
    EXPECT_EQ(errors, 0);

    // A lighting scribble drawn across the lake through the item, and an
    // estimate of the heights: both reach the editor thread, which drops
    // them, so the view goes on showing the same relit photo.
    item->start_lighting_scribble(200.0, 900.0);
    for (double x = 210.0; x < 600.0; x += 10.0)
        item->continue_lighting_scribble(x, 900.0);
    item->end_lighting_scribble();
    item->estimate_object_heights();
    item->request_render();
    wait_until([] { return false; }, 500);
    EXPECT_TRUE(shows_the_net()) << "level " << level << ": " << different << " samples differ, by up to "
                                 << largest;
    EXPECT_EQ(errors, 0);
}
