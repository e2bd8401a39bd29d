// A project with a new sky in the window: the view shows the sky the net
// draws, and the project still opens, on the photo's own sky, when the
// sky model file is gone.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/sky/SkyOp.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/support/SourceFolder.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"
#include "tools/scene-data/SkyModelMaker.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Output 0 of the project's Sky operation (or, with picture_only, of the
// picture feeding it) rendered by the net at a level; null when it cannot be.
std::unique_ptr<ZGeneralPixelMap> render_project(const QString& project, int level, bool picture_only)
{
    // The project is read from disk afresh on each call, so the result depends on the saved file
    // and not on the net the window holds.
    OperationNetSet nets = load_operation_net(ZFilePath(project));
    if (!nets.main)
        return nullptr;
    // The first Sky operation in the net's list is the one rendered. The project built below has
    // just one.
    for (PixelMapOperation* op : nets.main->inq_operations())
        if (auto* sky = qobject_cast<SkyOp*>(op)) {
            // In the project built below, input 0 of the Sky operation is the image-to-selection
            // operation, so picture_only renders that operation's output 0.
            PixelMapOperation* shown = picture_only ? sky->inq_input_source(0) : sky;
            LockedPixelMap map = nets.main->render_to_pixel_map(level, shown, 0);
            // The locked map and the nets go when the function returns, so the caller gets a clone
            // of its own.
            return map ? std::unique_ptr<ZGeneralPixelMap>(map.inq_map()->clone()) : nullptr;
        }
    return nullptr;
}

} // namespace

// Builds a project file in a scratch editor, then opens it twice in the window, first with the sky
// model and then with the model deleted. Each time the refined view is compared, channel by
// channel, with a separate render of the same file.
TEST_F(WindowTest, SkyProjectShowsTheNewSkyAndOpensWithoutTheSkyModel)
{
    register_all_ops();
    ASSERT_FALSE(seg_data::folder().isEmpty());
    // A failed ASSERT leaves the test by a plain return, so a destructor puts the data folder back
    // on every way out. Otherwise the setting would go on naming a deleted temporary folder.
    struct RestoreDataFolder {
        ZFilePath previous = inq_data_directory();
        ~RestoreDataFolder() { set_data_directory(previous); }
    } restore;

    // The data folder: the scene labels' files and the sky model.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("VisionConfig"))));
    ASSERT_TRUE(seg_data::copy_folder(root.filePath(QStringLiteral("VisionConfig"))));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("Sky"))));
    const QString model = root.filePath(QStringLiteral("Sky/sm.sm"));
    // The model is a copy because the second half of the test deletes it.
    ASSERT_TRUE(QFile::copy(inq_source_path("/data/Sky/sm.sm"), model));
    set_data_directory(ZFilePath(root.path(), true));

    // summer_1am with its hand-drawn sky as a picture of its own.
    std::vector<scene_data::SkyPhoto> photos;
    QString error;
    ASSERT_TRUE(scene_data::read_sky_photos(inq_source_path("/data/training/labels/outdoor.json"),
                                            inq_source_path(""), photos, error))
        << error.toStdString();
    auto found = std::find_if(photos.begin(), photos.end(), [](const auto& p) { return p.stem == "summer_1am"; });
    ASSERT_NE(found, photos.end());
    // The comparison further down still reads this mask, so photos has to stay alive until the end
    // of the test.
    const ZGeneralPixelMap& mask = *found->mask;
    QImage mask_image(mask.inq_width(), mask.inq_height(), QImage::Format_Grayscale8);
    // Rows are copied one by one because QImage pads each line to a multiple of four bytes: a row
    // 1023 pixels wide takes 1024.
    for (int y = 0; y < mask.inq_height(); ++y)
        std::copy(mask.inq_row(y), mask.inq_row(y) + mask.inq_width(), mask_image.scanLine(y));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mask_file = dir.filePath(QStringLiteral("sky.png"));
    // PNG is lossless, so the values 0 and 255, which the comparison uses to tell photo from sky,
    // reach the net unchanged.
    ASSERT_TRUE(mask_image.save(mask_file));

    // The project: the photo as the editor loads it, its sky made a "Sky"
    // selection, and "Sunset" drawn into it.
    const QString project = dir.filePath(QStringLiteral("sunset.kx"));
    {
        // The scratch editor lives in this block only and is gone before the window opens the
        // saved project.
        VistelEditor editor(nullptr);
        editor.load(inq_source_path("/data/training/photos/summer_1am.jpg"));
        editor.initialise_segmentation();
        OperationNet* net = editor.inq_main_net();
        PixelMapOperation* end = editor.inq_main_chain_end();
        ASSERT_TRUE(net && end);
        // The new operations go between this picture and the chain's end: picture, selection, Sky,
        // end. The mask comes in from the side, from loader through grey to input 1 of the
        // selection.
        PixelMapOperation* picture = end->inq_input_source(0);
        auto* loader = static_cast<LoadImageOp*>(net->add_operation(OpTypeIds::load_image, 0, 1, nullptr));
        net->set_parameter(loader->file_name_parameter(), mask_file);
        PixelMapOperation* grey = net->add_operation(OpTypeIds::rgb_split, 1, 1, nullptr);
        net->set_input(grey, loader, 0, 0);
        auto* to_selection =
            static_cast<ImageToSelectionOp*>(net->add_operation(OpTypeIds::image_to_selection, 2, 0, nullptr));
        net->set_input(to_selection, picture, 0, 0);
        net->set_input(to_selection, grey, 1, 0);
        net->set_parameter(to_selection->name_parameter(), QStringLiteral("Sky"));
        auto* sky = static_cast<SkyOp*>(net->add_operation(OpTypeIds::sky, 3, 0, nullptr));
        ASSERT_NE(sky, nullptr);
        net->set_input(sky, to_selection, 0, 0);
        // The Sky operation is given the selection's id, not its name.
        net->set_parameter(sky->sky_parameter(), to_selection->id_parameter()->inq_value());
        net->set_parameter(sky->clouds_name_parameter(), QStringLiteral("Clouds"));
        // The preset's index serves both to look up the parameter and to pick the weight, which
        // relies on the two running in the same order. If no preset has this name, sunset stays -1
        // and the check below stops the test.
        int sunset = -1;
        for (int i = 0; i < sky->inq_n_presets(); ++i)
            if (sky->inq_parameter(i)->inq_name() == QStringLiteral("Sunset"))
                sunset = i;
        ASSERT_GE(sunset, 0);
        net->set_parameter(sky->weight_parameter(sunset), 1.0f);
        net->set_input(end, sky, 0, 0);
        save_operation_net(*net, ZFilePath(project));
    }

    QStringList messages;
    // errors runs on over both openings, while messages is emptied at the start of each.
    int errors = 0;
    bool loaded = false;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    // listening is declared after the variables these lambdas capture, so it is destroyed first
    // and cuts the connections while they still exist.
    QObject::connect(item, &QmlVistelItem::user_message, &listening, [&](QString text, bool) { messages << text; });
    QObject::connect(item, &QmlVistelItem::error, &listening, [&](QString) { ++errors; });
    QObject::connect(item, &QmlVistelItem::kx_loaded, &listening, [&] { loaded = true; });

    // Opens the project and waits until the refined view shows the net's
    // sky within a level, and the photo itself outside the sky.
    auto open_and_compare = [&](bool sky_changes) {
        // Cleared before the load, or the signal of the previous opening would end the wait at
        // once.
        loaded = false;
        messages.clear();
        // The check below is polled, so each level is rendered once and kept. The maps are new for
        // each opening, so the second one does not compare with renders made while the model was
        // there.
        std::map<int, std::unique_ptr<ZGeneralPixelMap>> expected, pictures;
        item->load_image(QUrl::fromLocalFile(project).toString());
        // A failed ASSERT in here leaves only the lambda, and the test body goes on.
        ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));
        int level = -1, largest = 0, outside = 0, changed = 0;
        const bool same = wait_until(
            [&] {
                ZIntRect rect;
                const std::unique_ptr<ZGeneralPixelMap> shown = refined_view(level, rect);
                if (!shown)
                    return false;
                std::unique_ptr<ZGeneralPixelMap>& e = expected[level];
                std::unique_ptr<ZGeneralPixelMap>& p = pictures[level];
                if (!e)
                    e = render_project(project, level, false);
                if (!p)
                    p = render_project(project, level, true);
                // rect is in pixels of the full picture, and each level halves the size: x0 of 512
                // is column 128 at level 2.
                const int x0 = rect.x0 >> level, y0 = rect.y0 >> level;
                if (!e || !p || x0 + shown->inq_width() > e->inq_width() || y0 + shown->inq_height() > e->inq_height())
                    return false;
                // Reset on each try, so the checks after the wait see the counts of the last
                // comparison alone.
                largest = outside = changed = 0;
                for (int y = 0; y < shown->inq_height(); ++y)
                    for (int x = 0; x < shown->inq_width(); ++x) {
                        // The mask is full size, so view coordinates are shifted back up. The min
                        // keeps them inside it: at level 3 column 128 gives 1024, which a mask
                        // 1023 wide reads at 1022.
                        const int mx = std::min(((x0 + x) << level), mask.inq_width() - 1);
                        const int my = std::min(((y0 + y) << level), mask.inq_height() - 1);
                        const uint8_t m = mask.inq_row(my)[mx];
                        for (int c = 0; c < 3; ++c) {
                            const int s = shown->inq_row(y)[4 * x + c];
                            largest = std::max(largest, std::abs(s - e->inq_row(y0 + y)[4 * (x0 + x) + c]));
                            const int from_photo = std::abs(s - p->inq_row(y0 + y)[4 * (x0 + x) + c]);
                            // Outside the sky a difference of 1 already counts; inside, only one
                            // above 8 does. Mask values between 0 and 255, the soft edge, enter
                            // neither count but still enter largest.
                            if (m == 0)
                                outside += from_photo != 0;
                            else if (m == 255)
                                changed += from_photo > 8;
                        }
                    }
                return largest <= 1;
            },
            30000);
        EXPECT_TRUE(same) << "level " << level << ": the view differs from the net by up to " << largest;
        EXPECT_EQ(outside, 0) << "level " << level;
        // The counts are of channel values, not pixels, so 34 pixels changed in all three channels
        // give 102 and pass. Without the model the redrawn sky need not differ from the photo, so
        // nothing is asked of it.
        if (sky_changes) {
            EXPECT_GT(changed, 100) << "level " << level;
        }
    };

    {
        SCOPED_TRACE("with the sky model");
        open_and_compare(true);
        // The condition never holds, so this waits out the full 500 ms and lets late messages come
        // in before they are checked.
        wait_until([] { return false; }, 500);
        for (const QString& m : messages)
            EXPECT_FALSE(m.contains(QStringLiteral("sm.sm"))) << m.toStdString();
    }
    EXPECT_EQ(errors, 0);

    // Without the model the project opens, the user is told once which file
    // is missing, and the view shows the photo's own sky redrawn.
    ASSERT_TRUE(QFile::remove(model));
    {
        SCOPED_TRACE("without the sky model");
        open_and_compare(false);
        wait_until([] { return false; }, 500);
        int naming = 0;
        // Each message adds at most 1, however often it names the file. The path has to appear in
        // full and with the platform's own separators.
        for (const QString& m : messages)
            naming += m.contains(QDir::toNativeSeparators(model));
        EXPECT_EQ(naming, 1) << messages.join(" | ").toStdString();
    }
    // The missing model has to be reported as a user message, not through the error signal.
    EXPECT_EQ(errors, 0);
}
