// The Make 3D operation in a net: its parameter table, the depth and height
// layers and the normals it computes from a labelled picture, selections
// the picture lacks, the editor's entries (object heights, horizon,
// lighting scribbles) as single undo steps, its stored strokes, and the
// mouse with the stroke items.
#include "scene/make3d/Make3DOp.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/system/ZProgressTracker.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "scene/building/BuildingNormals.h"
#include "scene/make3d/Make3DInternal.h"
#include "scene/make3d/Make3DStrokeItems.h"
#include "vision/core/diagnostics/VCancel.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QPen>
#include <QCoreApplication>
#include <QThread>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

constexpr int sky_id = 30;
constexpr int tree_id = 31;
constexpr int lake_id = 32;

void register_kinds()
{
    static const bool done = [] {
        register_general_test_kinds();
        if (!OpRegistry::instance().find(OpTypeIds::make_3d))
            register_make3d_op();
        return true;
    }();
    (void)done;
}

class Make3DOpTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { register_kinds(); }

    int type() const { return GetParam() == 1 ? bgra16 : bgra8; }
    int top() const { return GetParam() == 1 ? 65535 : 255; }
    int half() const { return GetParam() == 1 ? 32767 : 127; }

    // A w x h photo: the sky above row h / 3, a tree standing on the ground
    // in the middle, a lake in the bottom left corner.
    void build(int w = 160, int h = 120, bool flat = false)
    {
        width = w;
        height = h;
        const int grey = GetParam() == 1 ? grey16 : grey8;
        const int full = top();
        std::map<int, ZGeneralPixelMap*> layers;
        layers[sky_id] = make_grey(w, h, grey, [&](int, int y) { return y < h / 3 ? full : 0; }).release();
        layers[tree_id] = make_grey(w, h, grey, [&](int x, int y) {
                              return x >= w / 2 - 10 && x < w / 2 + 10 && y >= h / 4 && y < 3 * h / 4 ? full : 0;
                          }).release();
        layers[lake_id] =
            make_grey(w, h, grey, [&](int x, int y) { return x < w / 4 && y >= 5 * h / 6 ? full : 0; }).release();
        net.add_component(QStringLiteral("sky"), sky_id, false);
        net.add_component(QStringLiteral("Tree"), tree_id, false);
        net.add_component(QStringLiteral("Water"), lake_id, false);
        const int grey_value = top() / 2;
        photo = add_map_source(net,
                               flat ? make_filled(w, h, type(), grey_value, grey_value, grey_value).release()
                                    : make_pattern(w, h, type(), 5).release(),
                               layers);
        op = static_cast<Make3DOp*>(net.add_operation(OpTypeIds::make_3d, 2, 0, nullptr));
        ASSERT_NE(op, nullptr);
        net.set_input(op, photo, 0, 0);
    }

    // The photo's selections with the tree's top at row top.
    std::map<int, ZGeneralPixelMap*> layers(int top_row) const
    {
        const int w = width, h = height;
        const int grey = GetParam() == 1 ? grey16 : grey8;
        const int full = top();
        std::map<int, ZGeneralPixelMap*> made;
        made[sky_id] = make_grey(w, h, grey, [&](int, int y) { return y < h / 3 ? full : 0; }).release();
        made[tree_id] = make_grey(w, h, grey, [&](int x, int y) {
                            return x >= w / 2 - 10 && x < w / 2 + 10 && y >= top_row && y < 3 * h / 4 ? full : 0;
                        }).release();
        made[lake_id] =
            make_grey(w, h, grey, [&](int x, int y) { return x < w / 4 && y >= 5 * h / 6 ? full : 0; }).release();
        return made;
    }

    // The tree becomes the building.
    void name_tree_building()
    {
        QString name = QStringLiteral("Building");
        net.set_component_name(tree_id, name);
    }

    void label(bool with_sky = true)
    {
        net.set_parameter(&op->count_parameter(), 2);
        net.set_parameter(&op->object_parameter(0), tree_id);
        net.set_parameter(&op->object_parameter(1), lake_id);
        net.set_parameter(&op->height_parameter(0), 40.0f);
        if (with_sky)
            net.set_parameter(&op->sky_parameter(), sky_id);
    }

    std::unique_ptr<ZGeneralPixelMap> depth(int level = 0)
    {
        return render(net, op, level, op->depth_id_parameter().inq_value());
    }
    std::unique_ptr<ZGeneralPixelMap> heights(int level = 0)
    {
        return render(net, op, level, op->height_id_parameter().inq_value());
    }
    std::unique_ptr<ZGeneralPixelMap> normals(int level = 0) { return render_output_image(net, op, 1, level); }

    OperationNet net{"Make 3D", 100};
    PixelMapOperation* photo = nullptr;
    Make3DOp* op = nullptr;
    int width = 0;
    int height = 0;
};

// Calls stop, when set, at every progress report; counts the reports.
class StoppingListener : public ZProgressTracker::IProgressListener {
public:
    void on_progress(double) override
    {
        ++reports;
        if (stop)
            stop();
    }
    void on_progress_closing(double) override {}

    std::function<void()> stop;
    int reports = 0;
};

// The messages the user is shown while it lives.
class ToldMessages {
public:
    ToldMessages()
    {
        connection = QObject::connect(&imaging_core, QOverload<QString, bool, QObject*>::of(&ImagingCore::user_message),
                                      [this](QString text, bool, QObject*) { texts << text; });
    }
    ~ToldMessages() { QObject::disconnect(connection); }

    QStringList texts;

private:
    QMetaObject::Connection connection;
};

INSTANTIATE_TEST_SUITE_P(Depths, Make3DOpTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 1 ? "Bits16" : "Bits8"; });

TEST(Make3DOpKind, ParameterTableAndLinePoints)
{
    register_kinds();
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::make_3d);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(int(meta->inq_type_id()), 520);
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Make 3D"));
    EXPECT_EQ(meta->inq_n_parameters(), 20);
    EXPECT_EQ(meta->inq_n_outputs(), 2);
    EXPECT_EQ(meta->inq_accepted_input_types(0), 4);
    EXPECT_FALSE(meta->is_listed());
    EXPECT_EQ(meta->inq_categories(), QStringList{QString()});
    EXPECT_EQ(meta->inq_group_name(0), QStringLiteral("Object 1"));
    EXPECT_EQ(meta->inq_group_name(254), QStringLiteral("Object 255"));
    EXPECT_TRUE(meta->is_count_parameter(meta->inq_parameter(5)));

    std::unique_ptr<Make3DOp> op(static_cast<Make3DOp*>(meta->create_operation()));
    EXPECT_EQ(op->inq_n_parameters(), 20);
    EXPECT_EQ(op->inq_max_n_parameters(), 1550);
    EXPECT_EQ(op->inq_n_parameter_groups(), 1);
    EXPECT_FALSE(op->is_parameter_group_active(0));
    const char* names[] = {"Sky", "Depth id", "Height id", "Depth name", "Height name", "Number of Objects",
                           "Horizon Left", "Horizon Right", "Left Vertical Bottom", "Left Vertical Top",
                           "Right Vertical Bottom", "Right Vertical Top", "Street Scene"};
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(op->inq_parameter(i), nullptr);
        EXPECT_EQ(meta->inq_parameter(i)->inq_name(), QString::fromLatin1(names[i]));
    }
    for (int i : {-1, 13, 19, 23, 24, 25, 29, 20 + 6 * 255})
        EXPECT_EQ(op->inq_parameter(i), nullptr) << i;
    EXPECT_EQ(meta->inq_parameter(20 + 6 * 254)->inq_name(), QStringLiteral("Object 255"));
    EXPECT_EQ(meta->inq_parameter(21 + 6 * 3)->inq_name(), QStringLiteral("Texture 4"));
    EXPECT_EQ(meta->inq_parameter(22)->inq_name(), QStringLiteral("Height 1"));
    EXPECT_EQ(op->inq_parameter(22 + 6 * 254), &op->height_parameter(254));

    // The six points as fractions of the picture, y down.
    const QPointF defaults[] = {{0, 0.6}, {1, 0.6}, {0.1, 0.8}, {0.1, 0.2}, {0.9, 0.8}, {0.9, 0.2}};
    EXPECT_EQ(op->inq_n_line_points(), 6);
    for (unsigned i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(op->inq_line_point_parameter(i), op->inq_parameter(int(6 + i)));
        EXPECT_NEAR(op->inq_line_point_parameter(i)->inq_normalised().x(), defaults[i].x(), 1e-9);
        EXPECT_NEAR(op->inq_line_point_parameter(i)->inq_normalised().y(), defaults[i].y(), 1e-9);
    }
    EXPECT_EQ(op->inq_line_point_parameter(7), op->inq_line_point_parameter(0));
    EXPECT_EQ(op->inq_line_point_parameter(7)->inq_meta()->inq_name(), QStringLiteral("Horizon Left"));

    op->count_parameter().set_value(3);
    EXPECT_EQ(op->inq_n_parameters(), 38);
    EXPECT_EQ(op->inq_n_parameter_groups(), 4);
    EXPECT_TRUE(op->is_parameter_group_active(2));
    EXPECT_FALSE(op->is_parameter_group_active(3));
    EXPECT_TRUE(op->makes_selection());
}

TEST_P(Make3DOpTest, NoObjectsAndNoSkyGiveThePlainGroundRamp)
{
    // A flat photo: no relief from its brightness.
    build(160, 120, true);
    ASSERT_NE(op->inq_output(0), nullptr);
    ASSERT_NE(op->inq_output(1), nullptr);
    EXPECT_GT(op->depth_id_parameter().inq_value(), 0);
    EXPECT_GT(op->height_id_parameter().inq_value(), 0);
    EXPECT_EQ(op->inq_selection_component(0), op->height_id_parameter().inq_value());
    EXPECT_EQ(op->inq_selection_component(1), op->depth_id_parameter().inq_value());

    auto d = depth();
    auto n = normals();
    ASSERT_TRUE(d && n);
    // Depth grows from the bottom row to the top, the same in every column.
    EXPECT_LT(sample(*d, 0, height - 1), top() / 20);
    EXPECT_GT(sample(*d, 0, 0), top() - top() / 20);
    for (int y = 1; y < height; ++y) {
        EXPECT_GE(sample(*d, 7, y - 1), sample(*d, 7, y)) << y;
        for (int x = 0; x < width; x += 13)
            EXPECT_EQ(sample(*d, x, y), sample(*d, 0, y)) << x << "," << y;
    }
    // Only the ground's fixed value, carried down to every pixel, the
    // working level's border continuing it.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(sample(*n, x, y, 0), half());
            EXPECT_EQ(sample(*n, x, y, 1), GetParam() == 1 ? 6554 : 26);
            EXPECT_EQ(sample(*n, x, y, 3), top());
        }
}

TEST_P(Make3DOpTest, SkyIsFarthestAndTheGroundRisesToTheHorizon)
{
    build();
    label();
    auto d = depth();
    auto h = heights();
    auto n = normals();
    ASSERT_TRUE(d && h && n);
    // The sky is labelled at the working level (16 pixels a cell).
    for (int x = 0; x < width; x += 9)
        for (int y = 0; y < height / 3 - 16; y += 3)
            EXPECT_EQ(sample(*d, x, y), top()) << x << "," << y;
    // Beside the tree the ground recedes upwards, all below the sky.
    const int x = width - 5;
    for (int y = height / 3 + 1; y < height; ++y)
        EXPECT_GE(sample(*d, x, y - 1), sample(*d, x, y)) << y;
    EXPECT_LT(sample(*d, x, height / 3 + 1), top());
    // The tree stands up: it is higher than the ground beside it.
    EXPECT_GT(sample(*h, width / 2, height / 2 - 6), sample(*h, x, height / 2 - 6));
    // A normal everywhere.
    for (int y = 0; y < height; y += 5)
        EXPECT_EQ(sample(*n, width / 2, y, 3), top()) << y;

    // One band and all bands give the same layers.
    op->inq_kernel()->set_band_count(1);
    net.set_parameter(&op->texture_parameter(0), 0.5f);
    auto d1 = depth();
    auto n1 = normals();
    op->inq_kernel()->set_band_count(0);
    net.set_parameter(&op->texture_parameter(0), 0.25f);
    net.set_parameter(&op->texture_parameter(0), 0.5f);
    auto d2 = depth();
    auto n2 = normals();
    ASSERT_TRUE(d1 && n1 && d2 && n2);
    EXPECT_TRUE(same_pixels(*d1, *d2));
    EXPECT_TRUE(same_pixels(*n1, *n2));
}

TEST_P(Make3DOpTest, EveryPixelOfEveryLevelHasANormal)
{
    // The sky, the ground and the tree reach the picture's edges, where the
    // first estimate leaves a border of two working-level pixels; no pixel
    // the relighting reads may be left facing away.
    build();
    label();
    const int n_levels = op->inq_output(1)->inq_n_levels();
    ASSERT_GT(n_levels, 5);
    for (int level = 0; level < n_levels; ++level) {
        auto n = normals(level);
        ASSERT_TRUE(n) << level;
        int missing = 0;
        for (int y = 0; y < n->inq_height(); ++y)
            for (int x = 0; x < n->inq_width(); ++x)
                if ((sample(*n, x, y, 0) == 0 && sample(*n, x, y, 1) == 0) || sample(*n, x, y, 3) != top()) {
                    if (missing++ == 0)
                        ADD_FAILURE() << "level " << level << ": no normal at " << x << "," << y;
                }
        EXPECT_EQ(missing, 0) << "level " << level;
    }
}

TEST_P(Make3DOpTest, SelectionsThePictureLacksAddNoMask)
{
    build();
    auto plain_depth = depth();
    auto plain_normals = normals();
    // Objects whose ids the picture does not carry, and a sky it lacks.
    net.set_parameter(&op->count_parameter(), 2);
    net.set_parameter(&op->object_parameter(0), 77);
    net.set_parameter(&op->height_parameter(0), 50.0f);
    net.set_parameter(&op->sky_parameter(), 78);
    auto d = depth();
    auto n = normals();
    ASSERT_TRUE(plain_depth && plain_normals && d && n);
    EXPECT_TRUE(same_pixels(*plain_depth, *d));
    EXPECT_TRUE(same_pixels(*plain_normals, *n));

    // Every object group in use with the sky: the label map still fits.
    net.set_parameter(&op->sky_parameter(), sky_id);
    net.set_parameter(&op->count_parameter(), 255);
    for (int k = 0; k < 255; ++k)
        op->object_parameter(k).set_value(tree_id);
    net.set_parameter(&op->height_parameter(0), 40.0f);
    auto crowded = depth();
    ASSERT_TRUE(crowded);
    EXPECT_EQ(sample(*crowded, 0, 0), top());
}

// A height step keeps the label map and draws the layers and normals a
// Make 3D that computed nothing before draws; new selections on the photo
// make the label map again.
TEST_P(Make3DOpTest, AHeightStepAndNewSelectionsDrawAsAFreshOperation)
{
    build();
    label();
    auto first_depth = depth();
    ASSERT_TRUE(first_depth && normals());
    const Make3DOp::WorkCounts built = op->inq_work_counts();
    ASSERT_GT(built.label_maps, 0);

    // The tree stands 60 rows tall: at 12 its upper part stands farther.
    net.set_parameter(&op->height_parameter(0), 12.0f);
    auto stepped_depth = depth();
    auto stepped_heights = heights();
    auto stepped = normals();
    ASSERT_TRUE(stepped_depth && stepped_heights && stepped);
    EXPECT_EQ(op->inq_work_counts().label_maps, built.label_maps);
    EXPECT_EQ(op->inq_work_counts().coarse_passes, built.coarse_passes);
    EXPECT_FALSE(same_pixels(*stepped_depth, *first_depth));

    Make3DOp* const kept = op;
    op = static_cast<Make3DOp*>(net.add_operation(OpTypeIds::make_3d, 3, 0, nullptr));
    ASSERT_NE(op, nullptr);
    net.set_input(op, photo, 0, 0);
    label();
    net.set_parameter(&op->height_parameter(0), 12.0f);
    auto fresh_depth = depth();
    auto fresh_heights = heights();
    auto fresh = normals();
    ASSERT_TRUE(fresh_depth && fresh_heights && fresh);
    EXPECT_TRUE(same_pixels(*fresh_depth, *stepped_depth));
    EXPECT_TRUE(same_pixels(*fresh_heights, *stepped_heights));
    EXPECT_TRUE(same_pixels(*fresh, *stepped));

    // The tree's top moves up: both make their label maps again and agree.
    set_map_source(photo, make_pattern(width, height, type(), 5).release(), layers(height / 8));
    auto fresh_taller_depth = depth();
    auto fresh_taller = normals();
    op = kept;
    auto kept_taller_depth = depth();
    auto kept_taller = normals();
    ASSERT_TRUE(fresh_taller_depth && fresh_taller && kept_taller_depth && kept_taller);
    EXPECT_GT(op->inq_work_counts().label_maps, built.label_maps);
    EXPECT_FALSE(same_pixels(*kept_taller_depth, *stepped_depth));
    EXPECT_TRUE(same_pixels(*kept_taller_depth, *fresh_taller_depth));
    EXPECT_TRUE(same_pixels(*kept_taller, *fresh_taller));
}

// The view switches between two levels at every step of a drag: the masks'
// extents measured at each stay while the masks do, and once a mask changes
// both levels measure it afresh, drawing what a Make 3D that computed
// nothing before draws.
TEST_P(Make3DOpTest, AChangedMaskIsMeasuredAfreshAtEveryLevelTheViewSwitchesBetween)
{
    build();
    label();
    std::unique_ptr<ZGeneralPixelMap> before[2];
    for (int level : {0, 1, 0, 1}) {
        before[level] = depth(level);
        ASSERT_TRUE(before[level]) << level;
    }

    // The tree's top moves from row h / 4 up to h / 8.
    set_map_source(photo, make_pattern(width, height, type(), 5).release(), layers(height / 8));
    std::unique_ptr<ZGeneralPixelMap> kept[2];
    kept[1] = depth(1);
    kept[0] = depth(0);
    auto kept_normals = normals(0);
    ASSERT_TRUE(kept[0] && kept[1] && kept_normals);
    for (int level : {0, 1}) {
        // A row of the tree's new top, which the old extent left out.
        const int row = (height * 3 / 16) >> level;
        EXPECT_NE(sample(*kept[level], (width / 2) >> level, row), sample(*before[level], (width / 2) >> level, row))
            << level;
    }

    op = static_cast<Make3DOp*>(net.add_operation(OpTypeIds::make_3d, 3, 0, nullptr));
    ASSERT_NE(op, nullptr);
    net.set_input(op, photo, 0, 0);
    label();
    std::unique_ptr<ZGeneralPixelMap> fresh[2];
    fresh[1] = depth(1);
    fresh[0] = depth(0);
    auto fresh_normals = normals(0);
    ASSERT_TRUE(fresh[0] && fresh[1] && fresh_normals);
    EXPECT_TRUE(same_pixels(*kept[1], *fresh[1]));
    EXPECT_TRUE(same_pixels(*kept[0], *fresh[0]));
    EXPECT_TRUE(same_pixels(*kept_normals, *fresh_normals));
}

// A thin peak on a wide object holds too little of the object's mass to
// lie inside the mask's central mass, which the ground-contact analysis
// takes as its rectangle; it still stands with its object, at the depth of
// the object's ground contact like the object's pixels below it, not at
// the farther depth of the empty ground beside it.
TEST_P(Make3DOpTest, AThinPeakBeyondTheMasksCentralMassStandsWithItsObject)
{
    build();
    label();
    net.set_parameter(&op->height_parameter(0), 60.0f);
    // The sky above row 40; a ridge over the whole width in rows 60 .. 99
    // with a peak one pixel wide in rows 48 .. 59 of column 80.
    const int grey = GetParam() == 1 ? grey16 : grey8;
    const int full = top();
    std::map<int, ZGeneralPixelMap*> made;
    made[sky_id] = make_grey(width, height, grey, [&](int, int y) { return y < 40 ? full : 0; }).release();
    made[tree_id] = make_grey(width, height, grey, [&](int x, int y) {
                        return (y >= 60 && y < 100) || (x == 80 && y >= 48 && y < 60) ? full : 0;
                    }).release();
    made[lake_id] = make_grey(width, height, grey, [&](int, int) { return 0; }).release();
    set_map_source(photo, make_pattern(width, height, type(), 5).release(), made);

    auto d = depth();
    auto h = heights();
    ASSERT_TRUE(d && h);
    const int ridge = sample(*d, 80, 80);
    ASSERT_LT(ridge, top());
    for (int y = 48; y < 60; ++y) {
        EXPECT_EQ(sample(*d, 80, y), ridge) << y;
        EXPECT_GT(sample(*h, 80, y), sample(*h, 80, 60)) << y;
        // Beside the peak the empty ground lies farther.
        EXPECT_GT(sample(*d, 70, y), ridge) << y;
    }
}

TEST_P(Make3DOpTest, ObjectHeightsFromTheirExtentAndTheHorizonInOneUndoStep)
{
    build();
    label();
    net.add_component(QStringLiteral("Ground"), 40, false);
    net.add_component(QStringLiteral("ground"), 41, false);
    net.set_parameter(&op->count_parameter(), 4);
    net.set_parameter(&op->object_parameter(2), 40);
    net.set_parameter(&op->object_parameter(3), 41);
    // Neither selection is in the picture: "Ground" is flat by name, "ground"
    // has no extent and is left alone.
    net.set_parameter(&op->height_parameter(2), 7.0f);
    net.set_parameter(&op->height_parameter(3), 9.0f);
    // The horizon at row 0.6 h: the tree's top (h / 4) is above it.
    const int before = net.inq_undo_stack()->count();
    EXPECT_TRUE(op->estimate_object_heights());
    EXPECT_EQ(net.inq_undo_stack()->count(), before + 1);
    // The tree spans rows 30 to 90 of 120 and the horizon stands at row 72
    // across the picture: 20 (72 - 30) / 120 = 7, clamped to 0.9, times its
    // 60 rows.
    ASSERT_EQ(height, 120);
    EXPECT_FLOAT_EQ(op->height_parameter(0).inq_value(), 54.0f);
    EXPECT_FLOAT_EQ(op->height_parameter(1).inq_value(), 0.0f);  // "Water"
    EXPECT_FLOAT_EQ(op->height_parameter(2).inq_value(), 0.0f);  // "Ground"
    EXPECT_FLOAT_EQ(op->height_parameter(3).inq_value(), 9.0f);  // "ground"
    net.undo();
    EXPECT_FLOAT_EQ(op->height_parameter(0).inq_value(), 40.0f);
    EXPECT_FLOAT_EQ(op->height_parameter(2).inq_value(), 7.0f);

    // A top below the horizon gets the least slope; a horizon whose ends
    // share a column stands at their mean height.
    net.set_parameter(op->inq_line_point_parameter(0), 10.0, 10.0, false);
    net.set_parameter(op->inq_line_point_parameter(1), 10.0, 20.0, false);
    EXPECT_TRUE(op->estimate_object_heights());
    // The horizon at row 15 is above the tree's top: 20 (15 - 30) / 120 is
    // below 0.05, and 60 x 0.05 = 3.
    EXPECT_FLOAT_EQ(op->height_parameter(0).inq_value(), 3.0f);
}

TEST_P(Make3DOpTest, HorizonWithoutSkyStandsAtHalfTheHeightInOneUndoStep)
{
    build(160, 120);
    const int before = net.inq_undo_stack()->count();
    EXPECT_TRUE(op->initialise_horizon());
    EXPECT_EQ(net.inq_undo_stack()->count(), before + 1);
    const double y = ((120 >> 4) / 2) * 16;
    EXPECT_EQ(op->inq_line_point_parameter(0)->inq_value(), QPointF(0, y));
    EXPECT_EQ(op->inq_line_point_parameter(1)->inq_value(), QPointF(160, y));
    net.undo();
    EXPECT_NEAR(op->inq_line_point_parameter(0)->inq_value().y(), 0.6 * 120, 1e-9);

    // With the sky, the horizon goes to the sky's bottom edge.
    net.set_parameter(&op->sky_parameter(), sky_id);
    op->initialise_horizon();
    EXPECT_NEAR(op->inq_line_point_parameter(0)->inq_value().y(), 120 / 3, 16);
    EXPECT_EQ(op->inq_line_point_parameter(0)->inq_value().y(), op->inq_line_point_parameter(1)->inq_value().y());
}

TEST_P(Make3DOpTest, LightingScribblesAddStrokesThatChangeTheNormals)
{
    build();
    label();
    auto before = normals();
    ASSERT_TRUE(before);

    // A press alone leaves nothing.
    op->start_lighting_scribble(20, 100);
    op->end_lighting_scribble();
    EXPECT_TRUE(op->inq_strokes().empty());

    const int steps = net.inq_undo_stack()->count();
    op->start_lighting_scribble(10, 100);
    for (int x = 12; x < 150; x += 4)
        op->continue_lighting_scribble(x, 100);
    op->end_lighting_scribble();
    ASSERT_EQ(op->inq_strokes().size(), 1u);
    // One undo step, which takes the stroke away and brings it back.
    EXPECT_EQ(net.inq_undo_stack()->count(), steps + 1);
    const LightingStroke drawn = op->inq_strokes()[0];
    net.undo();
    EXPECT_TRUE(op->inq_strokes().empty());
    net.redo();
    ASSERT_EQ(op->inq_strokes().size(), 1u);
    EXPECT_EQ(op->inq_strokes()[0], drawn);
    const LightingStroke& s = op->inq_strokes()[0];
    // The normal the scene had at the start, made unit length.
    EXPECT_NEAR(s.nx * s.nx + s.ny * s.ny + s.nz * s.nz, 1.0, 1e-9);
    EXPECT_EQ(s.path.elementCount(), 36);

    // A stroke that leans the other way changes the normals along it.
    std::vector<LightingStroke> leaning = op->inq_strokes();
    leaning[0].nx = 0.9;
    leaning[0].ny = 0.0;
    leaning[0].nz = std::sqrt(1 - 0.81);
    ZData block;
    {
        ZWMemory out(block);
        write_lighting_strokes(out, leaning);
    }
    ZRMemory in(block);
    ASSERT_TRUE(op->read_data(in));
    auto after = normals();
    ASSERT_TRUE(after);
    EXPECT_NE(sample(*after, 80, 100, 0), sample(*before, 80, 100, 0));

    // Written and read back: the same strokes.
    ZData written;
    {
        ZWMemory out(written);
        ASSERT_TRUE(op->write_data(out));
    }
    std::unique_ptr<Make3DOp> copy(static_cast<Make3DOp*>(
        OpRegistry::instance().find(OpTypeIds::make_3d)->create_operation()));
    ZRMemory back(written);
    ASSERT_TRUE(copy->read_data(back));
    EXPECT_EQ(copy->inq_strokes(), leaning);
    // A damaged block is refused and leaves the strokes as they were.
    QByteArray bytes = written.to_qbytearray();
    bytes.chop(5);
    ZData damaged(bytes);
    ZRMemory bad(damaged);
    EXPECT_FALSE(copy->read_data(bad));
    EXPECT_EQ(copy->inq_strokes(), leaning);
}

TEST_P(Make3DOpTest, MouseDrawsAStrokeAndHoverSetsItsNormal)
{
    build(160, 120);
    QGraphicsRectItem parent;
    op->create_canvas_items(&parent);

    EXPECT_TRUE(op->mouse_press(10, 50, 0));
    EXPECT_TRUE(op->mouse_move(20, 50, 0));
    EXPECT_TRUE(op->mouse_move(30, 52, 0));
    EXPECT_TRUE(op->mouse_release(30, 52, 0));
    ASSERT_EQ(op->inq_strokes().size(), 1u);
    EXPECT_EQ(op->inq_mouse_mode(), 1);
    EXPECT_EQ(op->inq_current_stroke(), 0);

    // s = h / 20 = 6 pixels from the end: half a step right gives 0.5; far
    // away the length is held at sqrt(0.95).
    EXPECT_TRUE(op->hover_move(33, 52));
    EXPECT_NEAR(op->inq_strokes()[0].nx, 0.5, 1e-9);
    EXPECT_NEAR(op->inq_strokes()[0].ny, 0.0, 1e-9);
    EXPECT_NEAR(op->inq_strokes()[0].nz, std::sqrt(0.75), 1e-9);
    EXPECT_TRUE(op->hover_move(30, 152));
    const LightingStroke& s = op->inq_strokes()[0];
    EXPECT_NEAR(s.nx, 0.0, 1e-9);
    EXPECT_NEAR(s.ny, std::sqrt(0.95), 1e-9);
    EXPECT_NEAR(s.nz, std::sqrt(0.05), 1e-9);

    // The items follow: a path, a square across the end and the normal's
    // line, under the item that takes the pointer.
    ASSERT_EQ(parent.childItems().size(), 1);
    QGraphicsItem* catcher = parent.childItems()[0];
    ASSERT_EQ(catcher->childItems().size(), 3);
    auto* path = dynamic_cast<QGraphicsPathItem*>(catcher->childItems()[0]);
    auto* line = dynamic_cast<QGraphicsLineItem*>(catcher->childItems()[2]);
    ASSERT_TRUE(path && line);
    EXPECT_EQ(path->path(), s.path);
    EXPECT_EQ(path->pen().color().alpha(), 255);
    const double k = 120 / 75;
    EXPECT_NEAR(line->line().p2().y(), 52 + 2 * k * s.ny, 1e-6);

    // Release returns to drawing, and the stroke with its normal is one
    // undo step that the items follow.
    const int steps = net.inq_undo_stack()->count();
    EXPECT_TRUE(op->mouse_release(30, 152, 0));
    EXPECT_EQ(op->inq_mouse_mode(), 0);
    EXPECT_EQ(net.inq_undo_stack()->count(), steps + 1);
    net.undo();
    EXPECT_TRUE(op->inq_strokes().empty());
    EXPECT_TRUE(catcher->childItems().isEmpty());
    net.redo();
    ASSERT_EQ(op->inq_strokes().size(), 1u);
    EXPECT_NEAR(op->inq_strokes()[0].ny, std::sqrt(0.95), 1e-9);
    ASSERT_EQ(catcher->childItems().size(), 3);
    path = dynamic_cast<QGraphicsPathItem*>(catcher->childItems()[0]);
    ASSERT_TRUE(path);
    // Hovering away from every stroke picks none.
    EXPECT_TRUE(op->hover_move(100, 100));
    EXPECT_EQ(op->inq_current_stroke(), -1);
    EXPECT_EQ(path->pen().color().alpha(), 128);
    EXPECT_TRUE(op->hover_move(20, 50));
    EXPECT_EQ(op->inq_current_stroke(), 0);

    // A second press on the current stroke adds a sub-path and no stroke.
    EXPECT_TRUE(op->mouse_press(60, 60, 0));
    EXPECT_TRUE(op->mouse_move(70, 60, 0));
    EXPECT_TRUE(op->mouse_release(70, 60, 0));
    EXPECT_EQ(op->inq_strokes().size(), 1u);
    EXPECT_EQ(op->inq_mouse_mode(), 0);

    op->create_canvas_items(nullptr);
    EXPECT_TRUE(parent.childItems().isEmpty());

    // A parent the canvas drops first takes the items with it.
    auto* short_lived = new QGraphicsRectItem;
    op->create_canvas_items(short_lived);
    EXPECT_EQ(short_lived->childItems().size(), 1);
    delete short_lived;
    EXPECT_TRUE(op->mouse_press(5, 5, 0));
    EXPECT_TRUE(op->mouse_move(9, 5, 0));
    op->create_canvas_items(nullptr);
}

TEST_P(Make3DOpTest, PointerOverTheItemsBecomesRequestsOnTheEditorThread)
{
    build(600, 400);
    CanvasScene canvas;
    QueueEditor editor(&net);
    canvas.top->set_editor(&editor);
    // The operation belongs to the editor thread, as in the window.
    QThread* editor_thread = nullptr;
    editor.post([&] { editor_thread = QThread::currentThread(); });
    editor.wait_idle();
    op->moveToThread(editor_thread);
    op->create_canvas_items(canvas.top);
    QCoreApplication::processEvents();
    ASSERT_FALSE(canvas.top->childItems().isEmpty());
    QGraphicsItem* catcher = canvas.top->childItems().back();

    canvas.press(QPointF(100, 200));
    canvas.move(QPointF(150, 200));
    canvas.move(QPointF(200, 210));
    canvas.release(QPointF(200, 210));
    // The items change only on the GUI thread, when its events run.
    editor.wait_idle();
    EXPECT_TRUE(catcher->childItems().isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(op->inq_strokes().size(), 1u);
    EXPECT_EQ(op->inq_mouse_mode(), 1);
    EXPECT_EQ(catcher->childItems().size(), 3);
    EXPECT_TRUE(editor.take_log().contains(QStringLiteral("invoke run_mouse_requests")));

    // Hover sets the normal: s = 400 / 20 = 20 pixels from the stroke's end.
    canvas.move(QPointF(210, 210), false);
    editor.wait_idle();
    QCoreApplication::processEvents();
    EXPECT_NEAR(op->inq_strokes()[0].nx, 0.5, 1e-6);
    canvas.press(QPointF(210, 210));
    canvas.release(QPointF(210, 210));
    editor.wait_idle();
    EXPECT_EQ(op->inq_mouse_mode(), 0);

    op->create_canvas_items(nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(canvas.top->childItems().contains(catcher));
    QThread* gui = QThread::currentThread();
    editor.post([&] { op->moveToThread(gui); });
    editor.wait_idle();
}

} // namespace

TEST_P(Make3DOpTest, AFailedBuildingSetUpIsToldOnceAndTriedAgainOnlyWhenTheBuildingChanges)
{
    build();
    name_tree_building();
    ToldMessages told;
    StoppingListener listener;
    ZProgressTracker progress(1.0, &listener);
    listener.stop = [] { throw std::runtime_error("stopped"); };

    label();
    ASSERT_NE(op->inq_building_normals(), nullptr);
    EXPECT_TRUE(op->inq_building_normals()->has_failed());
    const int first = listener.reports;
    EXPECT_GT(first, 0);
    ASSERT_EQ(told.texts.size(), 1);
    EXPECT_TRUE(told.texts[0].contains(QStringLiteral("building"))) << told.texts[0].toStdString();
    EXPECT_FALSE(told.texts[0].contains(QStringLiteral("stopped"))) << told.texts[0].toStdString();

    // Changes that leave the photo and the building alone set nothing up
    // again and say nothing more.
    net.set_parameter(&op->texture_parameter(0), 0.5f);
    net.set_parameter(&op->height_parameter(1), 12.0f);
    net.set_parameter(&op->sky_parameter(), 0);
    net.set_parameter(&op->sky_parameter(), sky_id);
    net.set_parameter(&op->object_parameter(1), sky_id);
    EXPECT_EQ(listener.reports, first);
    EXPECT_EQ(told.texts.size(), 1);
    EXPECT_TRUE(op->inq_building_normals()->has_failed());

    // A new building selection is tried at the next change; failing again,
    // it is not told twice.
    set_map_source(photo, make_pattern(width, height, type(), 5).release(), layers(height / 5));
    net.set_parameter(&op->texture_parameter(0), 0.25f);
    const int second = listener.reports;
    EXPECT_GT(second, first);
    EXPECT_EQ(told.texts.size(), 1);
    net.set_parameter(&op->texture_parameter(0), 0.75f);
    EXPECT_EQ(listener.reports, second);

    // Set up once nothing stops it, at the next change of the building.
    listener.stop = nullptr;
    net.set_parameter(&op->texture_parameter(0), 0.5f);
    EXPECT_TRUE(op->inq_building_normals()->has_failed());
    set_map_source(photo, make_pattern(width, height, type(), 5).release(), layers(height / 4));
    net.set_parameter(&op->texture_parameter(0), 0.25f);
    EXPECT_GT(listener.reports, second);
    EXPECT_FALSE(op->inq_building_normals()->has_failed());
    EXPECT_EQ(told.texts.size(), 1);
}

TEST_P(Make3DOpTest, ACancelOrALackOfMemoryInTheBuildingSetUpPassesToTheCaller)
{
    build();
    name_tree_building();
    label();
    net.set_parameter(&op->object_parameter(0), lake_id);
    ASSERT_EQ(op->inq_building_normals(), nullptr);
    ToldMessages told;
    StoppingListener listener;
    ZProgressTracker progress(1.0, &listener);

    const struct {
        const char* what;
        std::function<void()> stop;
        std::function<bool(std::exception_ptr)> expected;
    } cases[] = {
        {"cancel", [] { throw TavikVisionLib::VCancelled(); },
         [](std::exception_ptr e) {
             try {
                 std::rethrow_exception(e);
             } catch (const TavikVisionLib::VCancelled&) {
                 return true;
             } catch (...) {
             }
             return false;
         }},
        {"out of memory", [] { throw std::bad_alloc(); },
         [](std::exception_ptr e) {
             try {
                 std::rethrow_exception(e);
             } catch (const std::bad_alloc&) {
                 return true;
             } catch (...) {
             }
             return false;
         }},
    };
    float texture = 0.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listener.stop = c.stop;
        std::exception_ptr thrown;
        try {
            net.set_parameter(&op->object_parameter(0), tree_id);
        } catch (...) {
            thrown = std::current_exception();
        }
        ASSERT_TRUE(thrown);
        EXPECT_TRUE(c.expected(thrown));
        // Not a failed set-up: nothing told, nothing kept, and the next
        // change tries again.
        EXPECT_EQ(op->inq_building_normals(), nullptr);
        EXPECT_TRUE(told.texts.isEmpty());
        listener.stop = nullptr;
        const int before = listener.reports;
        texture += 0.25f;
        net.set_parameter(&op->texture_parameter(0), texture);
        EXPECT_GT(listener.reports, before);
        ASSERT_NE(op->inq_building_normals(), nullptr);
        EXPECT_FALSE(op->inq_building_normals()->has_failed());
        net.set_parameter(&op->object_parameter(0), lake_id);
        ASSERT_EQ(op->inq_building_normals(), nullptr);
    }
}

TEST_P(Make3DOpTest, AStrokeStartingOnAZeroNormalGetsNoNormal)
{
    build();
    label();
    // Output 1 at level 3 as the scribble reads it, with the pixel under
    // (44, 100) set to the code of a zero vector in every channel.
    ASSERT_TRUE(normals(3));
    const ZIntRect whole = op->inq_output(1)->inq_rect();
    ZVirtualGeneralPixelMap* rendered = net.render_output(3, op, 1, OutputAreaMap(whole), nullptr);
    ASSERT_NE(rendered, nullptr);
    {
        LockedPixelMap held(static_cast<PixelMapContainerBase*>(rendered->inq_area_container(whole, 3, 0)));
        ZGeneralPixelMap* map = held.inq_map();
        ASSERT_NE(map, nullptr);
        for (int k = 0; k < 3; ++k)
            put(*map, 44 / 8, 100 / 8, k, GetParam() == 1 ? 32768 : 128);
    }

    op->start_lighting_scribble(44, 100);
    op->continue_lighting_scribble(60, 100);
    op->end_lighting_scribble();
    // Next to it the scene's normal, made unit length.
    op->start_lighting_scribble(60, 100);
    op->continue_lighting_scribble(80, 100);
    op->end_lighting_scribble();
    ASSERT_EQ(op->inq_strokes().size(), 2u);
    const LightingStroke& zero = op->inq_strokes()[0];
    EXPECT_FALSE(zero.has_normal());
    EXPECT_EQ(zero.nx, 0.0);
    EXPECT_EQ(zero.ny, 0.0);
    EXPECT_EQ(zero.nz, 0.0);
    const LightingStroke& next = op->inq_strokes()[1];
    EXPECT_NEAR(next.nx * next.nx + next.ny * next.ny + next.nz * next.nz, 1.0, 1e-9);
    // The outputs still render.
    auto after = normals();
    ASSERT_TRUE(after);
}
