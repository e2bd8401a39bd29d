// The Sky section in the editor's section list, on a wallpaper photo with a
// labelled sky and the committed replacement skies: the class "Sky" gets
// the section (and its twin) inside the Lighting chain; a replacement
// changes only the sky; a pan moves the clouds by the dragged amount; undo
// restores. A project with a replacement sky placed by drags and wheel
// steps reopens and renders as it was saved, also after the data folder
// moved.
#include "app/editor/VistelEditor.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionLighting.h"
#include "app/sections/EditorSectionSky.h"
#include "app/sections/OverlayMoveAndScale.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/merge/MergeOp.h"
#include "operations/sky/SkyOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/ScaleOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterString.h"
#include "registration/AllOpsRegistration.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/RecordingNetEditor.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QMutex>
#include <QPainterPath>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

class VistelEditorSkyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        previous_data = inq_data_directory();
        const QString root = trained_data_root();
        const QString photo = sky_wallpaper_photo();
        if (root.isEmpty() || photo.isEmpty())
            GTEST_SKIP() << "no wallpaper photo or no trained data";
        ASSERT_TRUE(data.isValid());
        // The trained data with the program's sky model, styles and clouds.
        link_data_folders(data.path(), root,
                          {QStringLiteral("Sky"), QStringLiteral("Zds"), QStringLiteral("CloudTextures"),
                           QStringLiteral("CloudShadows"), QStringLiteral("CloudReplacements")});
        set_data_directory(ZFilePath(data.path(), true));
        editor = std::make_unique<VistelEditor>(&recorder);
        ASSERT_EQ(editor->load(photo), 0);
        editor->initialise_segmentation();
        ASSERT_TRUE(editor->is_segmentation_ready());
        const LabelSnapshot s = editor->inq_label_snapshot();
        ASSERT_GE(editor->add_label(s.width / 2, s.height / 8, QStringLiteral("Sky")), 0);
        ASSERT_GE(editor->add_label(s.width / 3, s.height * 7 / 8, QStringLiteral("Water")), 0);
        editor->pre_update_section_list();
        editor->update_section_list();
        editor->release_retired_objects();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        editor.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_data_directory(previous_data);
    }

    // The chain's end at a level, copied.
    std::unique_ptr<ZGeneralPixelMap> render(int level)
    {
        LockedPixelMap held = editor->inq_main_net()->render_to_pixel_map(level, editor->inq_main_chain_end(), 0);
        return held.inq_map() ? std::unique_ptr<ZGeneralPixelMap>(held.inq_map()->clone()) : nullptr;
    }
    // The sky label's selection at a level.
    std::unique_ptr<ZGeneralPixelMap> sky_mask(int level, int component)
    {
        LockedPixelMap held = editor->inq_main_net()->render_to_pixel_map(level, editor->inq_main_chain_start(), component);
        return held.inq_map() ? std::unique_ptr<ZGeneralPixelMap>(held.inq_map()->clone()) : nullptr;
    }

    ZFilePath previous_data;
    QTemporaryDir data;
    RecordingNetEditor recorder;
    std::unique_ptr<VistelEditor> editor;
};

// The largest difference of two maps of one size and depth, in steps of
// their channels; -1 when they differ in size or depth.
int largest_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() ||
        a.inq_bytes_per_pixel() != b.inq_bytes_per_pixel() || a.inq_bytes_per_channel() != b.inq_bytes_per_channel())
        return -1;
    const bool wide = a.inq_bytes_per_channel() == 2;
    const int n = a.inq_width() * a.inq_bytes_per_pixel() / (wide ? 2 : 1);
    int most = 0;
    for (int y = 0; y < a.inq_height(); ++y)
        for (int i = 0; i < n; ++i) {
            const int u = wide ? reinterpret_cast<const uint16_t*>(a.inq_row(y))[i] : a.inq_row(y)[i];
            const int v = wide ? reinterpret_cast<const uint16_t*>(b.inq_row(y))[i] : b.inq_row(y)[i];
            most = std::max(most, std::abs(u - v));
        }
    return most;
}

// How many samples of two maps of one size differ at all.
long differing_samples(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    long n = 0;
    const int bytes = a.inq_width() * a.inq_bytes_per_pixel();
    for (int y = 0; y < a.inq_height(); ++y)
        for (int i = 0; i < bytes; ++i)
            if (a.inq_row(y)[i] != b.inq_row(y)[i])
                ++n;
    return n;
}

// The whole picture at a level as the window shows it.
std::unique_ptr<ZGeneralPixelMap> window_picture(VistelEditor& editor, int level)
{
    ZIntRect area = editor.inq_main_chain_end()->inq_output_rect(0);
    ZGeneralPixelMap* map = nullptr;
    QMutex display;
    editor.render_view(area, level, 0, true, &map, &display, true);
    return std::unique_ptr<ZGeneralPixelMap>(map);
}

bool same_pixel(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int x, int y)
{
    const int bpp = a.inq_bytes_per_pixel();
    return std::memcmp(a.inq_row(y) + x * bpp, b.inq_row(y) + x * bpp, size_t(bpp)) == 0;
}

int pixel_value(const ZGeneralPixelMap& map, int x, int y, int c)
{
    const int bpp = map.inq_bytes_per_pixel();
    if (bpp == 8)
        return reinterpret_cast<const uint16_t*>(map.inq_row(y))[x * 4 + c] >> 8;
    return map.inq_row(y)[x * bpp + c];
}

} // namespace

TEST_F(VistelEditorSkyTest, AReplacementChangesOnlyTheSkyAndAPanMovesItsCloudsByTheDrag)
{
    auto* sky = qobject_cast<EditorSectionSky*>(editor->find_section(QStringLiteral("Sky"), false));
    auto* twin = qobject_cast<EditorSectionSky*>(editor->find_section(QStringLiteral("Sky"), true));
    ASSERT_NE(sky, nullptr);
    ASSERT_NE(twin, nullptr);
    // Spliced into the Lighting chain of its own net.
    EXPECT_EQ(editor->inq_lighting_section()->inq_relight_op()->inq_input_source(0), sky->inq_sky_op());
    EXPECT_EQ(sky->inq_input_op(), editor->inq_lighting_section()->inq_output_op());
    EXPECT_NE(twin->inq_sky_op()->inq_net(), sky->inq_sky_op()->inq_net());

    const int level = 1;
    const int component = sky->inq_component_id();
    std::unique_ptr<ZGeneralPixelMap> original = render(level);
    std::unique_ptr<ZGeneralPixelMap> mask = sky_mask(level, component);
    ASSERT_TRUE(original && mask);
    ASSERT_EQ(mask->inq_width(), original->inq_width());

    // The committed replacement skies are listed; pick the first.
    const QStringList values = sky->inq_mediator()->inq_values();
    ASSERT_GE(values.size(), 3) << values.join(", ").toStdString();
    auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
    ASSERT_NE(combo, nullptr);
    QUndoStack* stack = editor->inq_main_net()->inq_undo_stack();
    const int steps = stack->index();
    combo->set_cur_value(2);
    EXPECT_EQ(stack->index(), steps + 1);
    EXPECT_EQ(sky->inq_cloud_switch_op()->inq_input_source(0), sky->inq_replacement_sky_op());
    OverlayMoveAndScale* overlay = sky->inq_move_and_scale_overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->is_enabled());
    // The twin follows the main section's wiring.
    editor->sync_twin_wiring();
    EXPECT_EQ(twin->inq_cloud_switch_op()->inq_input_source(0), twin->inq_replacement_sky_op());

    std::unique_ptr<ZGeneralPixelMap> replaced = render(level);
    ASSERT_TRUE(replaced);
    int outside = 0;
    int inside_changed = 0;
    for (int y = 0; y < mask->inq_height(); ++y)
        for (int x = 0; x < mask->inq_width(); ++x) {
            if (pixel_value(*mask, x, y, 0) == 0) {
                ++outside;
                if (!same_pixel(*original, *replaced, x, y))
                    FAIL() << "outside the sky at " << x << "," << y;
            } else if (!same_pixel(*original, *replaced, x, y)) {
                ++inside_changed;
            }
        }
    EXPECT_GT(outside, 0);
    EXPECT_GT(inside_changed, 0);

    // The clouds layer itself, without its clouds mask (the photo shows
    // through thin clouds and would not move): where the sky is drawn
    // from it, it moves by the drag.
    editor->inq_main_net()->set_parameter(sky->inq_output_merge_op()->area2_parameter(), 0);
    const std::unique_ptr<ZGeneralPixelMap> layer = render(level);
    ASSERT_TRUE(layer);

    // A drag of (-40, 20) picture pixels, as the overlay makes it: the
    // clouds keep covering the sky, and where they are drawn they move by
    // the drag (halved at level 1).
    const QPointF start = sky->inq_output_merge_op()->offset_parameter()->inq_value();
    const int before_pan = stack->index();
    overlay->start_pan();
    overlay->pan(-15.0, 5.0);
    overlay->pan(-40.0, 20.0);
    overlay->end_pan();
    const QPointF moved = sky->inq_output_merge_op()->offset_parameter()->inq_value();
    EXPECT_EQ(stack->index(), before_pan + 1);
    const QPointF d = moved - start;
    // The committed replacement is far wider than the sky: it moves left
    // the whole drag; down only as far as it still covers the sky.
    EXPECT_EQ(d.x(), -40.0);
    EXPECT_TRUE(d.y() >= 0.0 && d.y() <= 20.0) << d.y();
    std::unique_ptr<ZGeneralPixelMap> panned = render(level);
    ASSERT_TRUE(panned);
    const int sx = int(std::lround(d.x() / 2));
    const int sy = int(std::lround(d.y() / 2));
    ASSERT_TRUE(sx != 0 || sy != 0);
    {
        // Samples deep inside the sky; the shift that best maps the layer
        // onto the panned render is the drag, within one pixel.
        std::vector<std::pair<int, int>> samples;
        auto deep = [&](int x, int y) {
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int px = x + dx, py = y + dy;
                    if (px < 0 || py < 0 || px >= mask->inq_width() || py >= mask->inq_height() ||
                        pixel_value(*mask, px, py, 0) != 255)
                        return false;
                }
            return true;
        };
        for (int y = 0; y < mask->inq_height(); y += 2)
            for (int x = 0; x < mask->inq_width(); x += 2)
                if (deep(x, y))
                    samples.emplace_back(x, y);
        ASSERT_GT(samples.size(), 50u);
        int best_x = 0, best_y = 0;
        double best = 1e30;
        for (int ty = -15; ty <= 15; ++ty)
            for (int tx = -30; tx <= 30; ++tx) {
                double sum = 0.0;
                int n = 0;
                for (const auto& p : samples) {
                    const int qx = p.first + tx, qy = p.second + ty;
                    if (!deep(qx, qy))
                        continue;
                    for (int c = 0; c < 3; ++c)
                        sum += std::abs(pixel_value(*panned, qx, qy, c) - pixel_value(*layer, p.first, p.second, c));
                    ++n;
                }
                if (n < int(samples.size()) / 2)
                    continue;
                const double mean = sum / n;
                if (mean < best) {
                    best = mean;
                    best_x = tx;
                    best_y = ty;
                }
            }
        EXPECT_LE(std::abs(best_x - sx), 1) << best_x << "," << best_y << " for " << sx << "," << sy;
        EXPECT_LE(std::abs(best_y - sy), 1) << best_x << "," << best_y << " for " << sx << "," << sy;
        EXPECT_LT(best, 2.0);
    }

    // Undo: the placement, the test's mask change, then the pick; the
    // render is the original again.
    stack->undo();
    EXPECT_EQ(sky->inq_output_merge_op()->offset_parameter()->inq_value(), start);
    stack->undo();
    stack->undo();
    EXPECT_EQ(sky->inq_cloud_switch_op()->inq_input_source(0), sky->inq_sky_op());
    std::unique_ptr<ZGeneralPixelMap> undone = render(level);
    ASSERT_TRUE(undone);
    ASSERT_EQ(undone->inq_width(), original->inq_width());
    for (int y = 0; y < undone->inq_height(); ++y)
        ASSERT_EQ(std::memcmp(undone->inq_row(y), original->inq_row(y),
                              size_t(undone->inq_width() * undone->inq_bytes_per_pixel())),
                  0)
            << "row " << y;
}

namespace {

// The fixture's photo with a replacement sky picked by name, dragged and
// zoomed by wheel steps as the overlay is driven from the window.
class VistelEditorSkyProjectTest : public VistelEditorSkyTest {
protected:
    EditorSectionSky* sky_of(VistelEditor& ed) const
    {
        return qobject_cast<EditorSectionSky*>(ed.find_section(QStringLiteral("Sky"), false));
    }
    // Picks the replacement named stem and places it: a drag, then wheel
    // steps about a point of the sky.
    void pick_and_place(const QString& stem, int wheel_steps)
    {
        EditorSectionSky* sky = sky_of(*editor);
        ASSERT_NE(sky, nullptr);
        const int index = sky->inq_mediator()->inq_values().indexOf(stem);
        ASSERT_GE(index, 2) << sky->inq_mediator()->inq_values().join(", ").toStdString();
        auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
        ASSERT_NE(combo, nullptr);
        combo->set_cur_value(index);
        OverlayMoveAndScale* overlay = sky->inq_move_and_scale_overlay();
        ASSERT_TRUE(overlay->is_enabled());
        overlay->start_pan();
        overlay->pan(-25.0, 6.0);
        overlay->end_pan();
        for (int i = 0; i < wheel_steps; ++i)
            overlay->scale(QPointF(80.0 + 10 * i, 40.0), 1.1);
    }
    QString file(const QString& name) const { return projects.path() + QLatin1Char('/') + name; }
    // The file names a project's loaders hold, but the photo's, sorted.
    static QStringList stored_picture_names(const QString& project)
    {
        QStringList names;
        const OperationNetSet nets = load_operation_net(ZFilePath(project));
        for (int i = 1; i < nets.main->inq_n_operations(); ++i)
            if (auto* loader = qobject_cast<LoadImageOp*>(nets.main->inq_operation(i)))
                names << loader->file_name_parameter()->inq_value();
        names.sort();
        return names;
    }

    QTemporaryDir projects;
};

} // namespace

TEST_F(VistelEditorSkyProjectTest, AReplacementSkyAndItsPlacementReopenAsSavedAndDragsAndWheelStepsGoOnFromThere)
{
    ASSERT_TRUE(projects.isValid());
    ASSERT_NO_FATAL_FAILURE(pick_and_place(QStringLiteral("EveningGlow"), 3));
    EditorSectionSky* sky = sky_of(*editor);
    OverlayMoveAndScale* overlay = sky->inq_move_and_scale_overlay();
    const QPointF offset = overlay->inq_offset();
    const double placed_w = overlay->inq_placed_width();
    const double placed_h = overlay->inq_placed_height();
    const float width = sky->inq_cloud_scale_op()->width_parameter()->inq_value();
    const float height = sky->inq_cloud_scale_op()->height_parameter()->inq_value();
    // The drag and the wheel placed the clouds away from the re-fit.
    ASSERT_NE(offset.x(), 0.0);
    const std::unique_ptr<ZGeneralPixelMap> shown = window_picture(*editor, 1);
    ASSERT_TRUE(shown);
    const QString project = file(QStringLiteral("sky.kx"));
    editor->save_op_net(project);

    UserMessageLog messages;
    VistelEditor reopened(&recorder);
    ASSERT_EQ(reopened.load(project), 1);
    EditorSectionSky* again = sky_of(reopened);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->inq_cloud_switch_op()->inq_input_source(0), again->inq_replacement_sky_op());
    EXPECT_EQ(again->inq_mediator()->inq_values().value(again->inq_mediator()->inq_cur_value()),
              QStringLiteral("EveningGlow"));
    // The placement as saved, in the net and in the overlay that goes on
    // from it (the file keeps the offset in fixed point: a hundred
    // thousandth of a pixel).
    const QPointF stored = again->inq_output_merge_op()->offset_parameter()->inq_value();
    EXPECT_NEAR(stored.x(), offset.x(), 1e-4);
    EXPECT_NEAR(stored.y(), offset.y(), 1e-4);
    EXPECT_EQ(again->inq_cloud_scale_op()->width_parameter()->inq_value(), width);
    EXPECT_EQ(again->inq_cloud_scale_op()->height_parameter()->inq_value(), height);
    OverlayMoveAndScale* reopened_overlay = again->inq_move_and_scale_overlay();
    EXPECT_TRUE(reopened_overlay->is_enabled());
    EXPECT_EQ(reopened_overlay->inq_offset(), stored);
    EXPECT_NEAR(reopened_overlay->inq_placed_width(), placed_w, 1e-3 * placed_w);
    EXPECT_NEAR(reopened_overlay->inq_placed_height(), placed_h, 1e-3 * placed_h);
    // The window shows what it did before the save.
    const std::unique_ptr<ZGeneralPixelMap> shown_again = window_picture(reopened, 1);
    ASSERT_TRUE(shown_again);
    EXPECT_EQ(largest_difference(*shown_again, *shown), 0);
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join('\n').toStdString();

    // A wheel step, then a drag, go on from the saved placement on both,
    // and each shows in the picture.
    std::unique_ptr<ZGeneralPixelMap> last = window_picture(*editor, 1);
    for (const char* step : {"wheel", "drag"}) {
        SCOPED_TRACE(step);
        for (VistelEditor* ed : {editor.get(), &reopened}) {
            OverlayMoveAndScale* o = sky_of(*ed)->inq_move_and_scale_overlay();
            if (step == std::string("wheel")) {
                o->scale(QPointF(120.0, 30.0), 1.1);
            } else {
                o->start_pan();
                o->pan(10.0, -4.0);
                o->end_pan();
            }
        }
        EXPECT_NEAR(reopened_overlay->inq_offset().x(), overlay->inq_offset().x(), 1e-3);
        EXPECT_NEAR(reopened_overlay->inq_offset().y(), overlay->inq_offset().y(), 1e-3);
        EXPECT_NEAR(again->inq_cloud_scale_op()->width_parameter()->inq_value(),
                    sky->inq_cloud_scale_op()->width_parameter()->inq_value(), 1e-3);
        std::unique_ptr<ZGeneralPixelMap> now = window_picture(*editor, 1);
        const std::unique_ptr<ZGeneralPixelMap> now_again = window_picture(reopened, 1);
        ASSERT_TRUE(now && now_again);
        EXPECT_GT(differing_samples(*now, *last), 0);
        EXPECT_EQ(largest_difference(*now_again, *now), 0);
        last = std::move(now);
    }
}

TEST_F(VistelEditorSkyProjectTest, AProjectNamesTheCloudPicturesInsideTheDataFolderAndOpensFromAnother)
{
    ASSERT_TRUE(projects.isValid());
    ASSERT_NO_FATAL_FAILURE(pick_and_place(QStringLiteral("Kite"), 2));
    const std::unique_ptr<ZGeneralPixelMap> shown = window_picture(*editor, 1);
    ASSERT_TRUE(shown);
    const QString project = file(QStringLiteral("kite.kx"));
    editor->save_op_net(project);
    // An older project: the same edit naming the picture by this install's
    // path.
    EditorSectionSky* sky = sky_of(*editor);
    const QString old_path = data.path() + QStringLiteral("/CloudReplacements/Kite.jpg");
    editor->inq_main_net()->set_parameter(sky->inq_replacement_load_op()->file_name_parameter(), old_path);
    const QString old_project = file(QStringLiteral("old.kx"));
    editor->save_op_net(old_project);

    // The project names the pictures of the data folder inside it.
    const QString name = QStringLiteral("CloudReplacements/Kite.jpg");
    EXPECT_EQ(stored_picture_names(project).join(QLatin1Char('|')).toStdString(),
              name.toStdString() + "|CloudShadows/Rough Big.jpg|CloudTextures/Medium.jpg");

    // The program moved: the first data folder is gone, another holds the
    // same pictures.
    editor.reset();
    QTemporaryDir moved;
    ASSERT_TRUE(moved.isValid());
    link_data_folders(moved.path(), trained_data_root(),
                      {QStringLiteral("Sky"), QStringLiteral("Zds"), QStringLiteral("CloudTextures"),
                       QStringLiteral("CloudShadows"), QStringLiteral("CloudReplacements")});
    set_data_directory(ZFilePath(moved.path(), true));
    ASSERT_TRUE(data.remove());
    ASSERT_FALSE(QFile::exists(old_path));

    for (const QString& path : {project, old_project}) {
        SCOPED_TRACE(path.toStdString());
        UserMessageLog messages;
        VistelEditor reopened(&recorder);
        ASSERT_EQ(reopened.load(path), 1);
        EditorSectionSky* again = sky_of(reopened);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->inq_replacement_load_op()->file_name_parameter()->inq_value(), name);
        EXPECT_EQ(again->inq_texture_load_op()->file_name_parameter()->inq_value(),
                  QStringLiteral("CloudTextures/Medium.jpg"));
        EXPECT_EQ(again->inq_mediator()->inq_values().value(again->inq_mediator()->inq_cur_value()),
                  QStringLiteral("Kite"));
        const std::unique_ptr<ZGeneralPixelMap> shown_again = window_picture(reopened, 1);
        ASSERT_TRUE(shown_again);
        EXPECT_EQ(largest_difference(*shown_again, *shown), 0);
        // Saved again, the old project names the picture inside the folder.
        const QString resaved = file(QStringLiteral("resaved.kx"));
        reopened.save_op_net(resaved);
        EXPECT_TRUE(stored_picture_names(resaved).contains(name));
        EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join('\n').toStdString();
    }
}

// The user's path to an export: labels, the Edit step's sections, the sky
// replaced with Kite and Lighting at 0.6. The file written is the picture
// the window showed before it, and the window shows the same picture after
// it: the export reads the photo again, which keeps the labels (and so the
// sky's selection) as they were.
// The window shows a coarse level first when a render is slow, and the
// level that fits the window after it; the sky is fitted on the first
// render after the photo under it changed. The removal stage and the
// segmentation's masks render each level themselves, so with a stage in
// place the fit, the sky and the lighting that reads it must still not
// depend on which level came first.
TEST_F(VistelEditorSkyTest, APictureBehindARemovalStageIsTheSameWhicheverLevelIsShownFirst)
{
    RemoveObjectOp* stage = editor->add_removal_stage();
    ASSERT_NE(stage, nullptr);
    const LabelSnapshot s = editor->inq_label_snapshot();
    stage->begin_paint_stroke();
    QPainterPath dab;
    dab.addEllipse(QPointF(s.width / 3.0, s.height * 0.8), 30, 30);
    stage->paint_dab(dab);
    stage->end_paint_stroke();
    ASSERT_EQ(stage->inq_n_areas(), 1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("removal.kx"));
    editor->save_op_net(project);

    VistelEditor straight(&recorder);
    ASSERT_EQ(straight.load(project), 1);
    std::unique_ptr<ZGeneralPixelMap> wanted = window_picture(straight, 1);
    ASSERT_TRUE(wanted);
    VistelEditor coarse_first(&recorder);
    ASSERT_EQ(coarse_first.load(project), 1);
    ASSERT_TRUE(window_picture(coarse_first, 3));
    std::unique_ptr<ZGeneralPixelMap> got = window_picture(coarse_first, 1);
    ASSERT_TRUE(got);
    ASSERT_EQ(largest_difference(*got, *wanted), 0)
        << differing_samples(*got, *wanted) << " samples differ from the picture shown straight at its level";
}

TEST_F(VistelEditorSkyTest, ExportOfAReplacedSkyWritesThePictureTheWindowShows)
{
    auto* sky = qobject_cast<EditorSectionSky*>(editor->find_section(QStringLiteral("Sky"), false));
    ASSERT_NE(sky, nullptr);
    const int kite = sky->inq_mediator()->inq_values().indexOf(QStringLiteral("Kite"));
    ASSERT_GE(kite, 0) << sky->inq_mediator()->inq_values().join(", ").toStdString();
    auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
    ASSERT_NE(combo, nullptr);
    combo->set_cur_value(kite);
    ASSERT_EQ(sky->inq_cloud_switch_op()->inq_input_source(0), sky->inq_replacement_sky_op());
    auto* strength = qobject_cast<BaseSliderNode*>(editor->inq_lighting_section()->inq_node(0));
    ASSERT_NE(strength, nullptr);
    strength->set_slider_value(0.6);

    const int component = sky->inq_component_id();
    std::unique_ptr<ZGeneralPixelMap> shown = render(0);
    std::unique_ptr<ZGeneralPixelMap> mask = sky_mask(0, component);
    ASSERT_TRUE(shown && mask);
    ASSERT_EQ(shown->inq_bytes_per_pixel(), 4);
    auto differing = [&shown](const ZGeneralPixelMap& other) {
        if (other.inq_width() != shown->inq_width() || other.inq_height() != shown->inq_height())
            return -1;
        int n = 0;
        for (int y = 0; y < shown->inq_height(); ++y)
            for (int x = 0; x < shown->inq_width(); ++x)
                n += !same_pixel(*shown, other, x, y);
        return n;
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString exported = dir.filePath(QStringLiteral("edited.tif"));
    ASSERT_TRUE(editor->export_image(exported, 95, 8, nullptr));
    const cv::Mat written = cv::imread(QFile::encodeName(exported).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty());
    ASSERT_EQ(written.cols, shown->inq_width());
    ASSERT_EQ(written.rows, shown->inq_height());
    int largest = 0;
    for (int y = 0; y < written.rows; ++y)
        for (int x = 0; x < written.cols; ++x)
            for (int k = 0; k < 3; ++k) {
                const int file = written.channels() == 4 ? written.at<cv::Vec4b>(y, x)[k] : written.at<cv::Vec3b>(y, x)[k];
                largest = std::max(largest, std::abs(pixel_value(*shown, x, y, k) - file));
            }
    EXPECT_EQ(largest, 0) << "the export differs from the window's picture";

    std::unique_ptr<ZGeneralPixelMap> mask_after = sky_mask(0, component);
    ASSERT_TRUE(mask_after) << "the sky's selection is gone after the export";
    std::unique_ptr<ZGeneralPixelMap> after = render(0);
    ASSERT_TRUE(after);
    EXPECT_EQ(differing(*after), 0) << "the window's picture changed with the export";
}

// Exporting changes nothing the user made: a reopened project with its
// labels, sections and replacement sky stays unmodified, so closing it asks
// nothing.
TEST_F(VistelEditorSkyProjectTest, ExportingAReopenedSkyProjectLeavesItUnmodified)
{
    ASSERT_TRUE(projects.isValid());
    ASSERT_NO_FATAL_FAILURE(pick_and_place(QStringLiteral("Kite"), 1));
    const QString project = file(QStringLiteral("export.kx"));
    editor->save_op_net(project);

    VistelEditor reopened(&recorder);
    ASSERT_EQ(reopened.load(project), 1);
    recorder.run_requests();
    ASSERT_FALSE(reopened.is_modified());
    EditorSectionSky* sky = sky_of(reopened);
    ASSERT_NE(sky, nullptr);
    const QPointF placed = sky->inq_output_merge_op()->offset_parameter()->inq_value();
    const float width = sky->inq_cloud_scale_op()->width_parameter()->inq_value();
    for (const char* name : {"export.jpg", "export.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(reopened.export_image(file(QLatin1String(name)), 95, 16, nullptr, false));
        reopened.reload_after_export();
        // What the export's reading of the pictures asked of the editor
        // thread, carried out as it would be.
        recorder.run_requests();
        EXPECT_FALSE(reopened.is_modified());
        // The clouds stay where the user put them.
        EXPECT_EQ(sky->inq_output_merge_op()->offset_parameter()->inq_value(), placed);
        EXPECT_EQ(sky->inq_cloud_scale_op()->width_parameter()->inq_value(), width);
    }
}

// With a replacement sky and every slider moved (the relight on), the
// sections read components through the Sky section's scaled clouds, which
// carry none of the photo's classes: the whole picture is exported all the
// same, from the editor that placed the sky and from the reopened project.
TEST_F(VistelEditorSkyProjectTest, AReplacementSkyIsExportedWithEverySliderMovedBeforeAndAfterReopening)
{
    ASSERT_TRUE(projects.isValid());
    ASSERT_NO_FATAL_FAILURE(pick_and_place(QStringLiteral("EveningGlow"), 1));
    for (EditorSection* section : editor->inq_sections(false))
        for (BaseWidgetNode* node : section->inq_main_nodes())
            if (auto* slider = qobject_cast<BaseSliderNode*>(node)) {
                const double low = slider->inq_slider_min();
                const double high = slider->inq_slider_max();
                const double value = slider->inq_slider_value();
                slider->set_slider_value(value + ((high - value >= value - low ? high : low) - value) / 3.0);
            }
    const QString project = file(QStringLiteral("sky.kx"));
    editor->save_op_net(project);
    VistelEditor reopened(&recorder);
    ASSERT_EQ(reopened.load(project), 1);
    int n = 0;
    for (VistelEditor* ed : {editor.get(), &reopened}) {
        const QString exported = file(QStringLiteral("export%1.jpg").arg(n++));
        try {
            EXPECT_TRUE(ed->export_image(exported, 90, 8, nullptr)) << n;
        } catch (const ZException& e) {
            ADD_FAILURE() << n << ": " << e.inq_description().to_qstring().toStdString();
        }
        EXPECT_GT(QFileInfo(exported).size(), 0) << n;
    }
}
