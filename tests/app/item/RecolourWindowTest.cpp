// A recoloured project in the window: the lake photo with our "water" style
// moved over its labelled water. The view shows what the net renders and
// differs from the photo only inside the water; without the style file the
// project opens quietly with its tone controls alone; with a damaged style
// file one message names the file and the photo still shows.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/operations/recolour/support/RecolourSceneSupport.h"
#include "tests/support/SourceFolder.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// What the project's net renders at a level: the recoloured photo, the
// photo itself and its water selection.
struct Rendered {
    std::unique_ptr<ZGeneralPixelMap> recoloured;
    std::unique_ptr<ZGeneralPixelMap> photo;
    std::unique_ptr<ZGeneralPixelMap> water;
};

Rendered render_project(const QString& project, int level)
{
    Rendered r;
    OperationNetSet nets = load_operation_net(ZFilePath(project));
    if (!nets.main)
        return r;
    auto clone = [](const LockedPixelMap& map) {
        return map ? std::unique_ptr<ZGeneralPixelMap>(map.inq_map()->clone()) : nullptr;
    };
    for (PixelMapOperation* op : nets.main->inq_operations()) {
        if (auto* recolour = qobject_cast<SwatchOp*>(op))
            r.recoloured = clone(nets.main->render_to_pixel_map(level, recolour, 0));
        if (auto* water = qobject_cast<ImageToSelectionOp*>(op)) {
            r.photo = clone(nets.main->render_to_pixel_map(level, water, 0));
            r.water = clone(nets.main->render_to_pixel_map(level, water, water->id_parameter()->inq_value()));
        }
    }
    return r;
}

}  // namespace

TEST_F(WindowTest, RecolouredProjectShowsTheStyleInsideTheWaterAndOpensWithoutIt)
{
    register_all_ops();
    struct RestoreDataFolder {
        ZFilePath previous = inq_data_directory();
        ~RestoreDataFolder() { set_data_directory(previous); }
    } restore;
    QTemporaryDir dir;
    QTemporaryDir data;
    ASSERT_TRUE(dir.isValid() && data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("VisionConfig")));
    ASSERT_TRUE(seg_data::copy_folder(data.filePath(QStringLiteral("VisionConfig"))));
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("Zds")));
    const QString style = data.filePath(QStringLiteral("Zds/water.zd"));
    ASSERT_TRUE(QFile::copy(inq_source_path("/data/Zds/water.zd"), style));
    // The sky model too, which every photo's data check reads.
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("Sky")));
    ASSERT_TRUE(QFile::copy(inq_source_path("/data/Sky/sm.sm"), data.filePath(QStringLiteral("Sky/sm.sm"))));
    set_data_directory(ZFilePath(data.path(), true));

    // The project: the photo as the editor loads it, its water recoloured by
    // the style's first photo slider, a little brighter.
    const QString mask = dir.filePath(QStringLiteral("water.png"));
    QString error;
    ASSERT_TRUE(recolour_scene::write_water_mask(mask, error)) << error.toStdString();
    const QString project = dir.filePath(QStringLiteral("lake.kx"));
    {
        VistelEditor editor(nullptr);
        editor.load(recolour_scene::photo_path());
        editor.initialise_segmentation();
        OperationNet* net = editor.inq_main_net();
        PixelMapOperation* end = editor.inq_main_chain_end();
        ASSERT_TRUE(net && end);
        const recolour_scene::Scene scene = recolour_scene::build_scene(*net, mask, end->inq_input_source(0));
        ASSERT_EQ(scene.recolour->inq_n_presets(), 9);
        net->set_parameter(scene.recolour->weight_parameter(1), 1.0f);
        net->set_parameter(static_cast<ParameterTyped<float>*>(scene.recolour->inq_parameter(37)), 0.3f);
        net->set_input(end, scene.recolour, 0, 0);
        save_operation_net(*net, ZFilePath(project));
    }

    QStringList messages;
    int errors = 0;
    bool loaded = false;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::user_message, &listening, [&](QString text, bool) { messages << text; });
    QObject::connect(item, &QmlVistelItem::error, &listening, [&](QString) { ++errors; });
    QObject::connect(item, &QmlVistelItem::kx_loaded, &listening, [&] { loaded = true; });

    // Opens the project and waits until the refined view shows what the net
    // renders at the view's level; answers that level (-1: it never did).
    // The net's renders are made first: reading the project here tells of
    // a damaged style as the window does.
    std::map<int, Rendered> expected;
    auto open_and_compare = [&]() {
        expected.clear();
        for (int level = 0; level < 4; ++level)
            expected[level] = render_project(project, level);
        // Their messages come through the event loop.
        wait_until([] { return false; }, 300);
        messages.clear();
        loaded = false;
        item->load_image(QUrl::fromLocalFile(project).toString());
        if (!wait_until([&] { return loaded; }, 30000))
            return -1;
        int shown_level = -1;
        int different = -1;
        const bool same = wait_until(
            [&] {
                std::unique_ptr<ZGeneralPixelMap> shown;
                ZIntRect rect;
                int level = -1;
                if (!take_refined_view(item, shown, level, rect))
                    return false;
                const Rendered& e = expected[level];
                const int x0 = rect.x0 >> level;
                const int y0 = rect.y0 >> level;
                if (!e.recoloured || x0 + shown->inq_width() > e.recoloured->inq_width() ||
                    y0 + shown->inq_height() > e.recoloured->inq_height())
                    return false;
                different = 0;
                for (int y = 0; y < shown->inq_height(); ++y)
                    for (int x = 0; x < shown->inq_width(); ++x)
                        for (int c = 0; c < 3; ++c)
                            different += shown->inq_row(y)[4 * x + c] != e.recoloured->inq_row(y0 + y)[4 * (x0 + x) + c];
                shown_level = level;
                return different == 0;
            },
            30000);
        EXPECT_TRUE(same) << "level " << shown_level << ": " << different << " samples differ";
        return same ? shown_level : -1;
    };
    // Outside the water (and a pixel away from it) the net's picture is the
    // photo; inside, the share of changed pixels.
    auto changed_inside = [&](int level) {
        const Rendered& e = expected[level];
        const ZGeneralPixelMap& r = *e.recoloured;
        int64_t inside = 0;
        int64_t changed = 0;
        for (int y = 1; y + 1 < r.inq_height(); ++y)
            for (int x = 1; x + 1 < r.inq_width(); ++x) {
                bool near_water = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        near_water = near_water || e.water->inq_row(y + dy)[x + dx] != 0;
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d = std::max(d, std::abs(r.inq_row(y)[4 * x + c] - e.photo->inq_row(y)[4 * x + c]));
                if (!near_water) {
                    EXPECT_LE(d, 1) << x << "," << y;
                    if (d > 1)
                        return -1.0;
                } else if (e.water->inq_row(y)[x] == 255) {
                    ++inside;
                    changed += d > 2;
                }
            }
        return inside > 0 ? double(changed) / double(inside) : -1.0;
    };

    int level = open_and_compare();
    ASSERT_GE(level, 0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    EXPECT_EQ(errors, 0);
    const double styled_share = changed_inside(level);
    EXPECT_GT(styled_share, 0.25);
    std::unique_ptr<ZGeneralPixelMap> styled(expected[level].recoloured->clone());

    // Without the style file: quiet, the tone controls alone.
    ASSERT_TRUE(QFile::rename(style, style + QStringLiteral(".away")));
    level = open_and_compare();
    ASSERT_GE(level, 0);
    wait_until([] { return false; }, 500);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    EXPECT_EQ(errors, 0);
    EXPECT_GT(changed_inside(level), 0.0);
    std::unique_ptr<ZGeneralPixelMap> toned(expected[level].recoloured->clone());
    if (styled->inq_width() == toned->inq_width()) {
        EXPECT_FALSE(styled->is_similar(*toned, 0));
    }

    // A style file cut by a byte: one message naming it, no error, the
    // photo with its tone controls.
    QFile whole(style + QStringLiteral(".away"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(style);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    ASSERT_EQ(cut.write(bytes.left(bytes.size() - 1)), bytes.size() - 1);
    cut.close();
    level = open_and_compare();
    ASSERT_GE(level, 0);
    ASSERT_TRUE(wait_until([&] { return !messages.isEmpty(); }, 10000));
    wait_until([] { return false; }, 500);
    ASSERT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("water.zd"))) << messages[0].toStdString();
    EXPECT_EQ(errors, 0);
}
