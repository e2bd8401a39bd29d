// Place And Merge as the net drives it: the kind's declarations, the level
// at which the placed picture is read, what reaches the kernel before a
// run, masks, dirty areas through the placement, a real photo placed
// rotated and scaled against OpenCV's warp, and the operation in a saved
// and undone net.
#include "foundation/files/ZFilePath.h"
#include "operations/blur/BlurOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/place/PlaceAndMergeInternal.h"
#include "operations/place/PlaceAndMergeOp.h"
#include "operations/place/PlaceOpsRegistration.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace {

// Holds no net of its own: each test builds a fresh OperationNet, so apart from the registered
// kinds no state passes from one test to the next.
class PlaceAndMergeOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_blur_test_kinds();
        static std::once_flag once;
        // SetUp runs before each test while the registry is one instance for the process, so the
        // flag limits the place kinds to a single registration call.
        std::call_once(once, [] { register_place_ops(); });
    }

    // Wires a new operation with the base as input 0 and the placed picture as input 1. The order
    // matters: input 0 gives the output its size, while input 1 is the one the corners move. The
    // static_cast relies on the kind having been registered in SetUp.
    PlaceAndMergeOp* add_place(OperationNet& net, PixelMapOperation* base, PixelMapOperation* placed)
    {
        auto* op = static_cast<PlaceAndMergeOp*>(net.add_operation(OpTypeIds::place_and_merge, 2, 0, nullptr));
        net.set_input(op, base, 0, 0);
        net.set_input(op, placed, 1, 0);
        return op;
    }
};

// The corners that show a w x h picture scaled by s and turned by a about
// its centre, which lands on c: (0, 0) goes to "Bottom left".
struct Frame {
    // This order runs round the frame and matches inq_corner_parameter(0..3). The kind's parameter
    // order is different, with top right before bottom right, so the two kinds of index must not
    // be mixed.
    QPointF corner[4]; // bottom left, bottom right, top right, top left
};

// Turns about the centre, with a in radians. For frame_of(400, 300, 160, 120, 0.4, 0.5) corner 0
// starts at offset (-200, -150), scales to (-80, -60), and lands at about (118.6, 29.0).
Frame frame_of(double w, double h, double cx, double cy, double s, double a)
{
    const double c = std::cos(a);
    const double n = std::sin(a);
    const QPointF p[4] = {QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)};
    Frame f;
    for (int i = 0; i < 4; ++i) {
        // Offsets are taken from the picture's centre before scaling and turning, which is why the
        // centre itself stays on (cx, cy) for whatever s and a.
        const double u = (p[i].x() - w / 2) * s;
        const double v = (p[i].y() - h / 2) * s;
        // With y growing downwards, a positive angle turns the picture clockwise as shown.
        f.corner[i] = QPointF(cx + c * u - n * v, cy + n * u + c * v);
    }
    return f;
}

// Spreads the frame order over the named parameters: corner[2] is top right and corner[3] is top
// left. The four changes lie between begin_group and end_group, which must stay paired.
void set_frame(OperationNet& net, PlaceAndMergeOp* op, const Frame& f)
{
    net.begin_group(QStringLiteral("Frame"));
    net.set_parameter(op->bottom_left_parameter(), f.corner[0].x(), f.corner[0].y(), false);
    net.set_parameter(op->bottom_right_parameter(), f.corner[1].x(), f.corner[1].y(), false);
    net.set_parameter(op->top_right_parameter(), f.corner[2].x(), f.corner[2].y(), false);
    net.set_parameter(op->top_left_parameter(), f.corner[3].x(), f.corner[3].y(), false);
    net.end_group();
}

// An axis-aligned frame (x0, y0)-(x1, y1), "Bottom" corners on y0.
Frame box_frame(double x0, double y0, double x1, double y1)
{
    // Gives the same corner order as frame_of with angle 0. For example box_frame(100, 50, 220,
    // 110) yields (100, 50), (220, 50), (220, 110), (100, 110).
    Frame f;
    f.corner[0] = QPointF(x0, y0);
    f.corner[1] = QPointF(x1, y0);
    f.corner[2] = QPointF(x1, y1);
    f.corner[3] = QPointF(x0, y1);
    return f;
}

// The map's full rectangle is passed whatever the level is, because areas are given in full-size
// pixels and the level is a separate argument.
bool is_valid_everywhere(const ZVirtualGeneralPixelMap& map, int level)
{
    return map.is_area_valid(level, OutputAreaMap(map.inq_rect()));
}

// ---- The kind --------------------------------------------------------------------------------

TEST_F(PlaceAndMergeOpTest, KindDeclaresEightParametersInFileOrder)
{
    // The lookup goes through the registry by type id, so the test also fails if the registration
    // in SetUp did not reach it.
    MetaPixelMapOperation* kind = OpRegistry::instance().find(OpTypeIds::place_and_merge);
    ASSERT_NE(kind, nullptr);
    // The checks on area_meta, opacity_meta and the rest need the concrete kind, so a failed cast
    // has to end the test here.
    auto* meta = qobject_cast<MetaPlaceAndMergeOp*>(kind);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->inq_op_key(), QStringLiteral("PlaceAndMerge"));
    EXPECT_EQ(meta->inq_type_id(), 103);
    EXPECT_EQ(meta->inq_secondary_id(), 184);
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Place And Merge"));
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("combine")});
    EXPECT_EQ(meta->inq_description(), QStringLiteral("Place one input scaled and rotated over another input"));
    EXPECT_EQ(meta->inq_n_inputs(), 2);
    EXPECT_EQ(meta->inq_n_outputs(), 1);
    EXPECT_TRUE(meta->is_listed());
    EXPECT_FALSE(meta->makes_selection());

    // The rows stand in the order inq_parameter(i) counts, and both strings are compared letter
    // for letter, so a reworded help text needs a change here too.
    const struct {
        const char* name;
        const char* help;
    } rows[] = {
        {"Area", "Which area to place_and_merge"},
        {"Opacity", "How much the background can be seen through the second image"},
        {"PlaceAndMerge type", "How to combine the two images"},
        {"Bottom left", "The bottom left of the crop_rotate rectangle"},
        {"Top right", "The top right of the crop_rotate rectangle"},
        {"Bottom right", "The bottom right of the crop_rotate rectangle"},
        {"Top left", "The top left of the crop_rotate rectangle"},
        {"Transfer Scale", "How to scale when applying to a different size picture"},
    };
    // A hard stop, since the loop below indexes eight rows.
    ASSERT_EQ(meta->inq_n_parameters(), 8);
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(meta->inq_parameter(i), nullptr) << i;
        EXPECT_EQ(meta->inq_parameter(i)->name, QString::fromLatin1(rows[i].name)) << i;
        EXPECT_EQ(meta->inq_parameter(i)->help, QString::fromLatin1(rows[i].help)) << i;
    }
    // An index past the end answers null, both just behind the last parameter and far beyond it.
    EXPECT_EQ(meta->inq_parameter(8), nullptr);
    EXPECT_EQ(meta->inq_parameter(100), nullptr);

    EXPECT_EQ(meta->area_meta.inputs, (QVector<int>{0, 1}));
    // The neutral value 0 and the default 1 lie at opposite ends of the range, so a new operation
    // shows the placed picture in full until the opacity is lowered.
    EXPECT_TRUE(meta->opacity_meta.checks_neutral());
    EXPECT_EQ(meta->opacity_meta.default_value, 1.0f);
    EXPECT_EQ(meta->opacity_meta.minimum, 0.0f);
    EXPECT_EQ(meta->opacity_meta.maximum, 1.0f);
    EXPECT_EQ(meta->opacity_meta.neutral, 0.0f);
    // The mode number is an index into this list, so the count and the positions of the names are
    // fixed together: 25 is the last valid value.
    ASSERT_EQ(meta->mode_meta.inq_n_items(), 26);
    EXPECT_EQ(meta->mode_meta.inq_value_name(0), QStringLiteral("Normal"));
    EXPECT_EQ(meta->mode_meta.inq_value_name(23), QStringLiteral("Saturation"));
    EXPECT_EQ(meta->mode_meta.inq_value_name(25), QStringLiteral("Scalar Light"));
    // Single-precision defaults widened to double, every corner clamped.
    const MetaParameterPoint* corners[4] = {&meta->bottom_left_meta, &meta->top_right_meta,
                                            &meta->bottom_right_meta, &meta->top_left_meta};
    // The pairs follow the corners array, bottom left, top right, bottom right, top left. They are
    // written with the f suffix because the comparison below is exact.
    const double defaults[4][2] = {{0.1f, 0.1f}, {0.9f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.9f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(corners[i]->flag) << i;
        EXPECT_EQ(corners[i]->default_x, defaults[i][0]) << i;
        EXPECT_EQ(corners[i]->default_y, defaults[i][1]) << i;
    }
    // 0.1f widened to double is about 0.1000000015, so a default written as the double 0.1 would
    // fail here.
    EXPECT_NE(meta->bottom_left_meta.default_x, 0.1);
    ASSERT_EQ(meta->transfer_scale_meta.inq_n_items(), 3);
    EXPECT_EQ(meta->transfer_scale_meta.inq_value_name(1), QStringLiteral("Fix Aspect And Clip"));
}

// Looks at an operation with nothing connected: it has defaults and parameters, but no kernel and
// no input that holds an Area.
TEST_F(PlaceAndMergeOpTest, NewOperationStartsNeutralWithItsCornersInFrameOrder)
{
    OperationNet net("Main", 1);
    auto* op = static_cast<PlaceAndMergeOp*>(net.add_operation(OpTypeIds::place_and_merge, 0, 0, nullptr));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->inq_n_inputs(), 2);
    EXPECT_EQ(op->inq_area_input(), -1);
    EXPECT_EQ(op->inq_kernel(), nullptr);
    // This is the order of the kind's table, so a parameter's index means the same on the
    // operation and on its kind.
    Parameter* order[8] = {op->area_parameter(),         op->opacity_parameter(),      op->mode_parameter(),
                           op->bottom_left_parameter(),  op->top_right_parameter(),    op->bottom_right_parameter(),
                           op->top_left_parameter(),     op->transfer_scale_parameter()};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(op->inq_parameter(i), order[i]) << i;
    EXPECT_EQ(op->inq_parameter(8), nullptr);
    // Indexes outside 0..7 answer null on both sides of the range.
    EXPECT_EQ(op->inq_parameter(-1), nullptr);
    EXPECT_EQ(op->opacity_parameter()->inq_value(), 1.0f);
    EXPECT_EQ(op->mode_parameter()->inq_value(), 0);
    EXPECT_EQ(op->transfer_scale_parameter()->inq_value(), 0);
    EXPECT_EQ(op->bottom_left_parameter()->inq_value(), QPointF(double(0.1f), double(0.1f)));
    EXPECT_EQ(op->top_right_parameter()->inq_value(), QPointF(double(0.9f), double(0.9f)));

    // Corners count round the frame here: corner 1 is bottom right, although that parameter stands
    // at index 5 in inq_parameter.
    EXPECT_EQ(op->inq_corner_parameter(0), op->bottom_left_parameter());
    EXPECT_EQ(op->inq_corner_parameter(1), op->bottom_right_parameter());
    EXPECT_EQ(op->inq_corner_parameter(2), op->top_right_parameter());
    // Top left serves corner 3 and also the out-of-range numbers tried here. Unlike inq_parameter,
    // this accessor does not answer null for them.
    for (int corner : {3, 4, -1})
        EXPECT_EQ(op->inq_corner_parameter(corner), op->top_left_parameter()) << corner;
    EXPECT_FALSE(op->is_limited_to_input());
    EXPECT_TRUE(op->allows_small_size());
    EXPECT_TRUE(op->has_canvas_items());
    // The operation still reports that it may move its inputs, although the transform of input 1
    // is the identity while nothing is connected.
    EXPECT_FALSE(op->has_identity_transform());
    EXPECT_TRUE(op->inq_transform(1, 0).isIdentity());
    EXPECT_EQ(op->inq_area_parameter(), op->area_parameter());

    // A nonzero Area adds a third input next to the two pictures, and setting it back to 0 takes
    // that input away again.
    net.set_parameter(op->area_parameter(), 7);
    EXPECT_EQ(op->inq_n_inputs(), 3);
    net.set_parameter(op->area_parameter(), 0);
    EXPECT_EQ(op->inq_n_inputs(), 2);
}

// ---- Inputs, outputs and the placement -------------------------------------------------------

TEST_F(PlaceAndMergeOpTest, OutputFollowsTheBaseAndTheCornersGiveThePlacement)
{
    // The base and the placed picture differ in size and in channel count, so the checks show
    // which of the two each property of the output comes from.
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(300, 200, grey8, 40).release());
    PixelMapOperation* placed = add_map_source(net, make_flat(60, 30, bgra8, 200).release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    ASSERT_NE(out, nullptr);
    // A grey base under a colour picture gives a colour output of the base's size.
    EXPECT_EQ(out->inq_width(), 300);
    EXPECT_EQ(out->inq_height(), 200);
    EXPECT_EQ(out->inq_n_channels(), 4);
    EXPECT_EQ(out->inq_depth(), 0);
    ASSERT_NE(op->inq_kernel(), nullptr);

    // The frame is 120 x 60 for a 60 x 30 picture, a scale of 2. So (60, 30) maps to (100 + 120,
    // 50 + 60) = (220, 110).
    set_frame(net, op, box_frame(100, 50, 220, 110));
    const QTransform t = op->inq_transform(1, 0);
    EXPECT_EQ(t.map(QPointF(0, 0)), QPointF(100, 50));
    EXPECT_EQ(t.map(QPointF(60, 30)), QPointF(220, 110));
    EXPECT_TRUE(op->inq_transform(0, 0).isIdentity());

    // Inputs of different depths give no output.
    PixelMapOperation* wide = add_map_source(net, make_flat(60, 30, grey16, 9000).release());
    // The 16-bit grey picture stands against an 8-bit base. Taking it away again brings the output
    // back, so the refusal leaves no lasting state in the operation.
    net.set_input(op, wide, 1, 0);
    EXPECT_EQ(op->inq_output(0), nullptr);
    net.set_input(op, placed, 1, 0);
    EXPECT_NE(op->inq_output(0), nullptr);
}

// The limit is inclusive: 0.01 still counts as no opacity, 0.011 does not. The output map has to
// exist in both cases, since passing through is a separate answer.
TEST_F(PlaceAndMergeOpTest, OpacityWithinOneHundredthOfNoneShowsTheBaseThrough)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(64, 48, grey8, 40).release());
    PixelMapOperation* placed = add_map_source(net, make_flat(32, 24, grey8, 200).release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    const struct {
        float opacity;
        bool through;
    } cases[] = {{0.0f, true}, {0.01f, true}, {0.011f, false}, {1.0f, false}};
    for (const auto& c : cases) {
        net.set_parameter(op->opacity_parameter(), c.opacity);
        ASSERT_NE(op->inq_output(0), nullptr) << c.opacity;
        EXPECT_EQ(op->is_pass_through(0), c.through) << c.opacity;
    }
}

TEST_F(PlaceAndMergeOpTest, PlacedPictureComesOutUpright)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(120, 90, bgra8, 0).release());
    // Red top half, blue bottom half (blue, green, red, alpha).
    auto picture = make_flat(40, 30, bgra8, 0);
    // Channel 2 is red and channel 0 is blue. Rows 0 to 14 get red, rows 15 to 29 blue, so a
    // picture placed upside down would swap the colours in the samples below.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            set_sample(*picture, x, y, y < 15 ? 2 : 0, 255);
    PixelMapOperation* placed = add_map_source(net, picture.release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    // "Bottom" corners on the smaller y: the top edge as shown.
    set_frame(net, op, box_frame(20, 15, 100, 75));
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    // The frame doubles the 40 x 30 picture, so output (60, 25) reads picture (20, 5) in the red
    // half, and (60, 65) reads (20, 25) in the blue half.
    EXPECT_EQ(sample(*out, 60, 25, 2), 255);
    EXPECT_EQ(sample(*out, 60, 25, 0), 0);
    EXPECT_EQ(sample(*out, 60, 65, 0), 255);
    EXPECT_EQ(sample(*out, 60, 65, 2), 0);
    // Left stays left.
    EXPECT_EQ(op->inq_transform(1, 0).map(QPointF(0, 0)), QPointF(20, 15));
    EXPECT_EQ(op->inq_transform(1, 0).map(QPointF(40, 0)), QPointF(100, 15));
}

// Picks the finest level of the placed picture that is no more than twice the frame as drawn at
// the requested level. This keeps enough detail for the resampling without reading far more pixels
// than are shown.
TEST_F(PlaceAndMergeOpTest, PlacedPictureIsReadAtTheFirstLevelAtMostTwiceItsFrame)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(1200, 900, grey8, 10).release());
    PixelMapOperation* big = add_map_source(net, make_flat(4000, 3000, grey8, 200).release());
    PixelMapOperation* small = add_map_source(net, make_flat(300, 200, grey8, 200).release());
    PlaceAndMergeOp* op = add_place(net, base, big);
    // A 500 x 375 frame; at request level 1 it is 250 x 187.5 wide and high.
    set_frame(net, op, box_frame(100, 100, 600, 475));

    OutputAreaMap request(ZIntRect(0, 0, 1200, 900));
    int level0 = 1;
    OutputAreaMap a0 = request;
    // Input 0 is asked first on purpose: the operation sizes the placed picture by the level of
    // that request, so the call for input 1 depends on it.
    op->map_input_area(0, level0, a0);
    EXPECT_EQ(level0, 1);
    EXPECT_EQ(a0.bounds, request.bounds);
    int level1 = 1;
    OutputAreaMap a1 = request;
    op->map_input_area(1, level1, a1);
    // Level 2 of the big picture is 1000 x 750, more than twice 250 x 187.5. Level 3 is 500 x 375,
    // exactly twice, and an exact double is accepted.
    EXPECT_EQ(level1, 3);
    EXPECT_EQ(op->inq_placed_level(), 3);
    // The placed size is reported in full-size pixels, so it stays 500 x 375 although the request
    // was for level 1.
    EXPECT_EQ(op->inq_placed_width(), 500.0f);
    EXPECT_EQ(op->inq_placed_height(), 375.0f);
    // All of the placed picture lies on the base.
    EXPECT_EQ(a1.bounds, ZIntRect(0, 0, 4000, 3000));

    // A picture smaller than its frame is read at level 0.
    net.set_input(op, small, 1, 0);
    set_frame(net, op, box_frame(100, 100, 600, 475));
    level0 = 1;
    op->map_input_area(0, level0, a0);
    level1 = 1;
    op->map_input_area(1, level1, a1);
    // The frame is 250 x 187.5 at the requested level, and the 300 x 200 picture is already below
    // twice that, so the search stops at its first step.
    EXPECT_EQ(level1, 0);
    EXPECT_EQ(op->choose_placed_level(0), 0);
}

// No level is at most twice a size of zero, so the search needs the last level as its end. Without
// that bound it would run past the picture's levels.
TEST_F(PlaceAndMergeOpTest, PlacedLevelSearchEndsAtTheLastLevelForAFrameWithoutSize)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(100, 80, grey8, 10).release());
    PixelMapOperation* placed = add_map_source(net, make_flat(64, 48, grey8, 250).release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    // The four corners fall on one point, which leaves the placement without any extent to invert.
    set_frame(net, op, box_frame(30, 30, 30, 30));
    // Both start at -1 so that a call which leaves them untouched fails the comparisons below.
    int w = -1;
    int h = -1;
    const int last = op->inq_input_map(1)->inq_n_levels() - 1;
    EXPECT_EQ(op->choose_placed_level(0, &w, &h), last);
    // Level sizes round up, so they never reach zero. If the last level were 6, a height of 48
    // would give (48 + 63) >> 6 = 1, where a plain shift gives 0.
    EXPECT_EQ(w, (64 + (1 << last) - 1) >> last);
    EXPECT_EQ(h, (48 + (1 << last) - 1) >> last);
    EXPECT_GE(w, 1);
    EXPECT_GE(h, 1);
    // Nothing is covered: the output is the base.
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    for (int y = 0; y < 80; y += 7)
        for (int x = 0; x < 100; x += 7)
            EXPECT_EQ(sample(*out, x, y, 0), 10) << x << "," << y;
}

// The level of the last request for input 0 has to be kept in the operation itself. Two operations
// of the same kind whose requests interleave would otherwise size each other's placed pictures.
TEST_F(PlaceAndMergeOpTest, EachOperationSizesItsPlacedLevelByItsOwnRequest)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(1000, 800, grey8, 10).release());
    PixelMapOperation* placed = add_map_source(net, make_flat(800, 600, grey8, 200).release());
    PlaceAndMergeOp* a = add_place(net, base, placed);
    PlaceAndMergeOp* b = add_place(net, base, placed);
    set_frame(net, a, box_frame(0, 0, 800, 600));
    set_frame(net, b, box_frame(0, 0, 800, 600));
    OutputAreaMap request(ZIntRect(0, 0, 1000, 800));
    // a's request for input 0 comes at level 2, b's at level 0 in between:
    // a still sizes its placed picture for level 2, where its 200 x 150
    // frame takes the picture's level 1 (400 x 300).
    int level = 2;
    // map_input_area rewrites both the level and the area it is given, so each call starts from a
    // fresh copy of the request.
    OutputAreaMap r = request;
    a->map_input_area(0, level, r);
    level = 0;
    r = request;
    b->map_input_area(0, level, r);
    level = 2;
    r = request;
    a->map_input_area(1, level, r);
    // If both operations shared one remembered level, b's request at level 0 would be the latest,
    // and a would read its picture at level 0 here.
    EXPECT_EQ(level, 1);
    level = 0;
    r = request;
    b->map_input_area(1, level, r);
    // At level 0 the frame is 800 x 600, the picture's own size, so b reads the finest level.
    EXPECT_EQ(level, 0);
}

// ---- Computing ---------------------------------------------------------------------------------

TEST_F(PlaceAndMergeOpTest, SettingsReachTheKernelBeforeTheRun)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(400, 300, grey8, 100).release());
    PixelMapOperation* placed = add_map_source(net, make_flat(800, 600, grey8, 200).release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    set_frame(net, op, box_frame(100, 100, 300, 250));
    net.set_parameter(op->mode_parameter(), 23);
    net.set_parameter(op->opacity_parameter(), 0.5f);
    // The kernel's fields are read after this run at level 1. They describe the latest run, so
    // lengths and rectangles below are in the pixels of the levels it used.
    const auto out = render(net, op, 1);
    ASSERT_TRUE(out);
    PlaceAndMergeInternal* kernel = op->inq_kernel();
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->merge_type, 23);
    EXPECT_FALSE(kernel->has_area);
    // The 200 x 150 frame is 100 x 75 at level 1: the 800 x 600 picture is
    // read at level 2, 200 x 150, at most twice the frame.
    EXPECT_EQ(op->inq_placed_level(), 2);
    // In pixels of the placed level: 800 x 600 at level 2 is 200 x 150. The kernel has to be given
    // this same rectangle as its source.
    EXPECT_EQ(op->inq_current_placed_rect(), ZIntRect(0, 0, 200, 150));
    EXPECT_EQ(kernel->source_rect, op->inq_current_placed_rect());
    EXPECT_TRUE(op->inq_current_mask_rect().is_empty()) << "no Area, no mask handed over";
    // The frame's sides at the requested level: 200 / 2 = 100 along the bottom and 150 / 2 = 75
    // along the left.
    EXPECT_NEAR(kernel->bottom_length, 100.0f, 1e-4);
    EXPECT_NEAR(kernel->left_length, 75.0f, 1e-4);
    // The typed kernel depends on the sample depth. This cast is right for the 8-bit maps above
    // and would have to change with them.
    auto* typed = static_cast<PlaceAndMergeInternalTyped<uint8_t, uint32_t>*>(kernel);
    // Opacity becomes two weights out of 256. At 0.5 each is 128, and together they make up the
    // full 256.
    EXPECT_EQ(typed->keep_weight, 128u);
    EXPECT_EQ(typed->blend_weight, 128u);
}

TEST_F(PlaceAndMergeOpTest, OpacityChangeInvalidatesEveryLevelAndReachesTheNextRun)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(256, 192, grey8, 100).release());
    PixelMapOperation* placed = add_map_source(net, make_flat(64, 48, grey8, 200).release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    set_frame(net, op, box_frame(64, 48, 192, 144));
    // Both levels are drawn and checked as valid first, otherwise the later checks for invalid
    // areas would prove nothing.
    ASSERT_TRUE(render(net, op, 0));
    ASSERT_TRUE(render(net, op, 1));
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    ASSERT_TRUE(is_valid_everywhere(*out, 0));
    ASSERT_TRUE(is_valid_everywhere(*out, 1));
    // At the default opacity of 1 the placed value 200 replaces the base completely at the centre
    // of the frame.
    const auto opaque = render(net, op, 0);
    EXPECT_EQ(sample(*opaque, 128, 96, 0), 200);

    net.set_parameter(op->opacity_parameter(), 0.25f);
    // The tested 2 x 2 corner lies well outside the frame, which starts at (64, 48). So an opacity
    // change marks the whole output as outdated and not just the part under the placed picture.
    for (int level = 0; level < out->inq_n_levels(); ++level)
        EXPECT_FALSE(out->is_area_valid(level, OutputAreaMap(ZIntRect(0, 0, 2, 2)))) << level;
    const auto faded = render(net, op, 0);
    ASSERT_TRUE(faded);
    // 100 x 192/256 + 200 x 64/256.
    EXPECT_NEAR(sample(*faded, 128, 96, 0), 125, 1);
    // Outside the frame the base comes through unweighted, whatever the opacity is.
    EXPECT_EQ(sample(*faded, 10, 10, 0), 100);
}

TEST_F(PlaceAndMergeOpTest, ComputeAnswersWhatTheRunDid)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(128, 96, grey8, 100).release());
    // The placed picture comes from an operation not yet drawn.
    PixelMapOperation* source = add_map_source(net, make_flat(64, 48, grey8, 200).release());
    auto* blur = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 1, 1, nullptr));
    net.set_input(blur, source, 0, 0);
    net.set_parameter(blur->radius_parameter(), 2.0f);
    // The blur is input 0 here, and the flat 128 x 96 map is the picture placed over it.
    PlaceAndMergeOp* op = add_place(net, blur, base);
    set_frame(net, op, box_frame(10, 10, 60, 40));
    ASSERT_NE(op->inq_output(0), nullptr);
    // Called directly, compute_area does not bring its inputs up to date. The blur has not been
    // drawn, so the call has to report failure instead of using pixels that are not there.
    EXPECT_FALSE(op->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 64, 48))));
    // An empty area asks for no pixels, so it succeeds even though the input is still missing.
    EXPECT_TRUE(op->compute_area(0, 0, OutputAreaMap()));
    // The same operation succeeds once it is rendered through the net, so the failure above came
    // from the undrawn input and not from the operation's settings.
    EXPECT_TRUE(render(net, op, 0));
}

TEST_F(PlaceAndMergeOpTest, PartialRedrawEqualsFullRender)
{
    struct Net {
        OperationNet net{"Main", 1};
        PlaceAndMergeOp* op = nullptr;
    };
    // Builds the same net each time it is called, from the same pictures and settings, so two
    // results can differ only by how much was drawn at once.
    auto make = [this]() {
        auto n = std::make_unique<Net>();
        PixelMapOperation* base = add_map_source(n->net, make_scene(320, 240, bgra8).release());
        PixelMapOperation* placed = add_map_source(n->net, make_pattern(400, 300, bgra8, 5).release());
        n->op = add_place(n->net, base, placed);
        // The picture shrinks to 160 x 120 and turns about the base's centre. The partial area
        // below cuts through this tilted frame, so its border crosses blended pixels as well as
        // plain base.
        set_frame(n->net, n->op, frame_of(400, 300, 160, 120, 0.4, 0.5));
        n->net.set_parameter(n->op->mode_parameter(), 5);
        n->net.set_parameter(n->op->opacity_parameter(), 0.7f);
        return n;
    };
    // Each level in nets of its own: a level drawn after a finer one would
    // be reduced from it instead of computed.
    for (int level : {0, 1}) {
        // The partial and the full result also need separate nets, because pixels already valid
        // from one render would not be computed again for the other.
        auto partial = make();
        auto whole = make();
        const ZIntRect area(96, 64, 224, 176);
        const auto part = render_area(partial->net, partial->op, area, level);
        const auto full = render(whole->net, whole->op, level);
        ASSERT_TRUE(part && full) << level;
        ZIntRect at_level = area;
        // The area is given in full-size pixels while the rendered map is in level pixels. At
        // level 1 it becomes (48, 32)-(112, 88).
        at_level.shift_right(level);
        // The comparison is exact and covers all four channels: where a redraw starts must not
        // change how a pixel is resampled or rounded.
        EXPECT_TRUE(same_pixels(*part, *crop(*full, at_level), 4)) << level;
    }
}

// ---- Masks -----------------------------------------------------------------------------------------

TEST_F(PlaceAndMergeOpTest, AreaOfTheBaseLimitsTheBlendToIt)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base =
        add_map_source(net, make_flat(200, 100, grey8, 50).release(),
                       {{5, make_mask(200, 100, grey8, ZIntRect(0, 0, 100, 100)).release()}});
    PixelMapOperation* placed = add_map_source(net, make_flat(50, 25, grey8, 250).release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    set_frame(net, op, box_frame(20, 20, 180, 80));
    net.set_parameter(op->area_parameter(), 5);
    // The operation finds the input that holds component 5, here the base, and the mask then
    // counts as a third input.
    EXPECT_EQ(op->inq_area_input(), 0);
    EXPECT_EQ(op->inq_n_inputs(), 3);
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_TRUE(op->inq_kernel()->has_area);
    // 0 means the mask lies in the base's coordinates, so the kernel must not send it through the
    // placement.
    EXPECT_EQ(op->inq_kernel()->mask_frame, 0);
    EXPECT_GT(sample(*out, 60, 50, 0), 200); // inside frame and mask
    EXPECT_EQ(sample(*out, 140, 50, 0), 50); // inside frame, outside mask
    // This point is inside the mask but outside the frame: the mask limits the blend and does not
    // extend it.
    EXPECT_EQ(sample(*out, 5, 5, 0), 50);
}

TEST_F(PlaceAndMergeOpTest, AreaOfThePlacedPictureTravelsWithIt)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(200, 100, grey8, 50).release());
    // The left half of the placed picture is selected.
    PixelMapOperation* placed = add_map_source(net, make_flat(40, 20, grey8, 250).release(),
                                               {{9, make_mask(40, 20, grey8, ZIntRect(0, 0, 20, 20)).release()}});
    PlaceAndMergeOp* op = add_place(net, base, placed);
    set_frame(net, op, box_frame(100, 20, 180, 60));
    net.set_parameter(op->area_parameter(), 9);
    // Component 9 is held by the placed picture, so the mask comes from input 1 and has to be
    // moved, scaled and turned with that picture.
    EXPECT_EQ(op->inq_area_input(), 1);
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(op->inq_kernel()->mask_frame, 1);
    // The mask travels at the placed picture's level, here its full size.
    EXPECT_EQ(op->inq_current_mask_rect(), ZIntRect(0, 0, 40, 20));
    EXPECT_EQ(op->inq_current_placed_rect(), ZIntRect(0, 0, 40, 20));
    // The frame doubles the picture, so the selected columns 0 to 20 land on output columns 100 to
    // 140. Output (120, 40) reads mask column 10. Taken in base coordinates, both sample points
    // would miss the mask.
    EXPECT_GT(sample(*out, 120, 40, 0), 200); // left half of the placed picture
    EXPECT_EQ(sample(*out, 165, 40, 0), 50);  // right half
}

TEST_F(PlaceAndMergeOpTest, AreaHeldByNeitherInputComputesUnmasked)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(100, 80, grey8, 50).release());
    PixelMapOperation* placed = add_map_source(net, make_flat(40, 20, grey8, 250).release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    set_frame(net, op, box_frame(20, 20, 80, 60));
    // Set behind the component check's back, as a preset or a file can.
    op->area_parameter()->set_value(12);
    // The input count follows the Area value alone, so a third input is counted even though
    // neither picture holds component 12.
    EXPECT_EQ(op->inq_n_inputs(), 3);
    EXPECT_EQ(op->inq_area_input(), -1);
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    // With no input to take the mask from, the kernel is told there is none. The blend then covers
    // the whole frame instead of dropping out.
    EXPECT_FALSE(op->inq_kernel()->has_area);
    EXPECT_EQ(sample(*out, 50, 40, 0), 250);
    EXPECT_EQ(sample(*out, 5, 5, 0), 50);

    // The component check puts the Area back to none, undoably.
    op->check_components();
    EXPECT_EQ(op->area_parameter()->inq_value(), 0);
}

// ---- Dirty areas ---------------------------------------------------------------------------------

TEST_F(PlaceAndMergeOpTest, ChangeOfThePlacedPictureRedrawsOnlyWhereItLies)
{
    OperationNet net("Main", 1);
    PixelMapOperation* base = add_map_source(net, make_flat(400, 300, grey8, 50).release());
    PixelMapOperation* placed = add_map_source(net, make_flat(100, 100, grey8, 250).release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    set_frame(net, op, box_frame(200, 100, 300, 200));
    // The whole output must be valid before the change, otherwise the areas expected to stay valid
    // would fail for the wrong reason.
    ASSERT_TRUE(render(net, op));
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    // The top-left quarter of the placed picture changes.
    placed->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 50, 50)), -1, -1);
    // The frame places the picture at its own size from (200, 100), so the changed quarter lands
    // on (200, 100)-(250, 150). The tested areas stay 10 pixels away from its edges, which leaves
    // room for a slightly widened redraw.
    EXPECT_FALSE(out->is_area_valid(0, OutputAreaMap(ZIntRect(210, 110, 240, 140))));
    EXPECT_TRUE(out->is_area_valid(0, OutputAreaMap(ZIntRect(0, 0, 190, 300))));
    EXPECT_TRUE(out->is_area_valid(0, OutputAreaMap(ZIntRect(260, 160, 400, 300))));
}

// ---- A real photo against OpenCV ----------------------------------------------------------------

#ifdef ORVENNA_HAVE_OPENCV

std::unique_ptr<ZGeneralPixelMap> load_other_wallpaper(int max_side, int type, const QString& avoid)
{
    // Walks the themes in name order and takes the first JPEG that can be read, so a given machine
    // yields the same photo on each run. If there is none, the result is null and the caller has
    // to skip.
    const QDir root(QStringLiteral("/usr/share/wallpapers"));
    for (const QString& theme : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // Passing over one theme keeps the placed photo from being the one the caller names.
        if (theme == avoid)
            continue;
        const QDir images(root.filePath(theme + QStringLiteral("/contents/images")));
        const QStringList files = images.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
        if (files.isEmpty())
            continue;
        QImage image(images.filePath(files.first()));
        if (image.isNull())
            continue;
        // The longer side becomes max_side and the other follows in proportion, which also
        // enlarges a smaller photo. The fixed format keeps the pixel reads below independent of
        // how the file was stored.
        image = image.scaled(max_side, max_side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32);
        auto map = std::make_unique<ZGeneralPixelMap>(image.width(), image.height(), type);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Samples are stored blue, green, red, alpha, and the alpha is set to opaque
                // whatever the image had.
                const int v[4] = {qBlue(p), qGreen(p), qRed(p), 255};
                // The factor 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 255
                // becomes 65535. Any type other than bgra8 is treated as 16-bit.
                for (int k = 0; k < 4; ++k)
                    set_sample(*map, x, y, k, type == bgra8 ? v[k] : v[k] * 257);
            }
        return map;
    }
    return nullptr;
}

// The Mat is a view on the map's own pixels and copies nothing, so the map must outlive it, and
// writing to the Mat would change the map.
cv::Mat as_mat(const ZGeneralPixelMap& map)
{
    // As many bytes as channels means one byte per sample. A bgra16 pixel has 8 bytes for 4
    // channels and takes the other branch.
    const int depth = map.inq_bytes_per_pixel() == map.inq_n_channels_of_map() ? CV_8U : CV_16U;
    return cv::Mat(map.inq_height(), map.inq_width(), CV_MAKETYPE(depth, map.inq_n_channels_of_map()),
                   map.inq_data(), static_cast<size_t>(map.inq_row_stride()));
}

// The parameter is the pixel type, so the comparison runs once for each depth listed in the
// instantiation below.
class PlacedPhotoTest : public PlaceAndMergeOpTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlacedPhotoTest, RotatedAndScaledPhotoMatchesOpenCvWarpOverTheBase)
{
    const int type = GetParam();
    // One 8-bit step expressed in the map's own sample values, so the tolerances further down mean
    // the same at both depths.
    const int level_step = type == bgra8 ? 1 : 257;
    auto base_map = load_wallpaper(800, type);
    auto placed_map = load_other_wallpaper(640, type, QStringLiteral("Autumn"));
    if (!base_map || !placed_map)
        GTEST_SKIP() << "photos of plasma-workspace-wallpapers are needed";
    const int bw = base_map->inq_width();
    const int bh = base_map->inq_height();
    const int pw = placed_map->inq_width();
    const int ph = placed_map->inq_height();
    const double s = 0.5;
    const double a = 30.0 * M_PI / 180.0;
    const double cx = bw / 2.0;
    const double cy = bh / 2.0;
    // These two already contain the scale, unlike the plain cosine and sine in frame_of: together
    // they form the matrix A.
    const double c = std::cos(a) * s;
    const double n = std::sin(a) * s;
    // The similarity x = A p + b from placed-picture to picture coordinates.
    const double bx = cx - (c * pw / 2 - n * ph / 2);
    // b makes up what is left after A, so that the picture's centre (pw / 2, ph / 2) lands exactly
    // on (cx, cy), as it does in frame_of.
    const double by = cy - (n * pw / 2 + c * ph / 2);

    // The kernel reads the placed picture by pixel centres and draws output
    // pixel (x, y) from the point (x, y + 0.5): a row is taken at its centre,
    // a column at its integer place (the band routine's covered test). The
    // reference warps with that geometry: destination index (x, y) from
    // source index A^-1 ((x, y + 0.5) - b) - (0.5, 0.5).
    cv::Mat reference = as_mat(*base_map).clone();
    // OpenCV maps indexes, not centres. Source index i stands for the point i + 0.5, so A adds 0.5
    // * (c - n) to x and 0.5 * (n + c) to y. The last -0.5 turns the row centre y + 0.5 back into
    // the index y.
    const cv::Matx23d m(c, -n, bx + 0.5 * (c - n), n, c, by + 0.5 * (n + c) - 0.5);
    // The matrix goes from source to destination, and warpAffine inverts it itself. The
    // transparent border leaves pixels outside the photo untouched, which is why the reference has
    // to start as a copy of the base.
    cv::warpAffine(as_mat(*placed_map), reference, m, reference.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);

    OperationNet net("Main", 1);
    // The net gets a copy of the base because base_map is still compared against the output below.
    // The placed map is not used again and is handed over.
    PixelMapOperation* base = add_map_source(net, base_map->clone());
    PixelMapOperation* placed = add_map_source(net, placed_map.release());
    PlaceAndMergeOp* op = add_place(net, base, placed);
    set_frame(net, op, frame_of(pw, ph, cx, cy, s, a));
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    // At scale 0.5 the photo is exactly twice its frame, so level 0 is still accepted. A coarser
    // level would put an extra reduction between the two results.
    EXPECT_EQ(op->inq_placed_level(), 0);

    const cv::Mat got = as_mat(*out);
    int worst_inside = 0;
    int worst_outside = 0;
    int64_t n_inside = 0;
    int64_t n_off = 0;
    double sum = 0.0;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            // Where the pixel is drawn from, in placed-picture pixels, and
            // how far inside the frame that is in output pixels.
            const double dx = x - cx;
            const double dy = y + 0.5 - cy;
            // The inverse placement: turn the offset from the centre back by the angle, divide by
            // the scale, then add half the picture's size.
            const double u = (std::cos(a) * dx + std::sin(a) * dy) / s + pw / 2.0;
            const double v = (-std::sin(a) * dx + std::cos(a) * dy) / s + ph / 2.0;
            // The distance to the nearest of the four sides, multiplied by s to count in output
            // pixels. It is negative outside the frame.
            const double inside = std::min(std::min(u, pw - u), std::min(v, ph - v)) * s;
            for (int k = 0; k < 3; ++k) {
                const int g = type == bgra8 ? got.at<cv::Vec4b>(y, x)[k] : got.at<cv::Vec4w>(y, x)[k];
                const int r = type == bgra8 ? reference.at<cv::Vec4b>(y, x)[k] : reference.at<cv::Vec4w>(y, x)[k];
                // Pixels within 2.5 of the frame's edge are judged by neither branch, so
                // differences in how the two treat a partly covered border do not enter the
                // result.
                if (inside > 2.5) {
                    const int d = std::abs(g - r);
                    worst_inside = std::max(worst_inside, d);
                    sum += d;
                    ++n_inside;
                    // Adds 1 for each sample that is more than two 8-bit steps off.
                    n_off += d > 2 * level_step;
                } else if (inside < -2.5) {
                    worst_outside = std::max(worst_outside, std::abs(g - sample(*base_map, x, y, k)));
                }
            }
            // The fourth channel is the base's.
            ASSERT_EQ(sample(*out, x, y, 3), sample(*base_map, x, y, 3)) << x << "," << y;
        }
    // Guards the mean below against a division by zero, and keeps a misplaced frame from passing
    // because hardly any sample was compared.
    ASSERT_GT(n_inside, int64_t(bw) * bh / 10);
    // Within 2 levels (the kernel truncates where OpenCV rounds, hence a
    // mean near one level). OpenCV steps its bilinear positions by 1/32 pixel
    // and the kernel weighs in 1/256 steps, so on the photo's sharpest
    // edges the two differ by a few levels more: a handful of samples.
    EXPECT_LE(sum / double(n_inside), 1.0 * level_step);
    // At most one sample in 500 may be more than two steps off. The limit after it bounds how far
    // even those may stray.
    EXPECT_LE(n_off, n_inside / 500);
    EXPECT_LE(worst_inside, 6 * level_step);
    // No tolerance here: beyond the frame the base has to come through unchanged.
    EXPECT_EQ(worst_outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, PlacedPhotoTest, ::testing::Values(int(bgra8), int(bgra16)));

#endif

// ---- In a saved and undone net ------------------------------------------------------------------

TEST_F(PlaceAndMergeOpTest, FrameDragUndoesToTheSamePixelsAndTheNetSurvivesAFile)
{
    const QStringList photos = wallpaper_photos(2);
    if (photos.size() < 2)
        GTEST_SKIP() << "two photos of plasma-workspace-wallpapers are needed";
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("place.onet"));
    std::unique_ptr<ZGeneralPixelMap> kept;
    // Kept outside the block below, because the net and its operation are gone by the time the
    // loaded net is compared.
    QPointF kept_corners[4];
    {
        OperationNet net("Main", 1);
        auto* first = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net.set_parameter(first->file_name_parameter(), photos[0]);
        auto* second = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 1, nullptr));
        net.set_parameter(second->file_name_parameter(), photos[1]);
        PlaceAndMergeOp* op = add_place(net, first, second);
        // The corners are those of an 800 x 600 picture, whatever size the photo has. The
        // placement maps the photo's real corners onto them, so it may be stretched a little.
        set_frame(net, op, frame_of(800, 600, 420, 280, 0.3, 0.4));
        net.set_parameter(op->mode_parameter(), 3);
        net.set_parameter(op->opacity_parameter(), 0.8f);
        const auto before = render(net, op);
        ASSERT_TRUE(before);
        for (int i = 0; i < 4; ++i)
            kept_corners[i] = op->inq_corner_parameter(i)->inq_value();

        // A drag of the frame, step by step, then undone.
        const int steps = net.inq_undo_stack()->count();
        op->move_frame_by(25, -10);
        const auto moved = render(net, op);
        ASSERT_TRUE(moved);
        EXPECT_FALSE(same_pixels(*moved, *before, 3));
        // Moving the frame changes four corner parameters, yet it has to cost the user one undo
        // step.
        EXPECT_EQ(net.inq_undo_stack()->count(), steps + 1);
        // Commands count from zero, so the old count is the index of the newest one.
        EXPECT_EQ(net.inq_undo_stack()->command(steps)->text(), QStringLiteral("Move Widget"));
        net.undo();
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(op->inq_corner_parameter(i)->inq_value().x(), kept_corners[i].x(), 1e-9) << i;
            EXPECT_NEAR(op->inq_corner_parameter(i)->inq_value().y(), kept_corners[i].y(), 1e-9) << i;
        }
        // Rendering again shows that the undo also marked the output as outdated. If it had
        // restored the numbers alone, the moved pixels would still be there.
        const auto undone = render(net, op);
        ASSERT_TRUE(undone);
        EXPECT_TRUE(same_pixels(*undone, *before, 4));
        // A deep copy that lives on after the net, as the reference for the net read back from the
        // file.
        kept.reset(undone->clone());
        // Saved after the undo, so the file should hold the corners kept above and not the moved
        // ones.
        save_operation_net(net, ZFilePath(saved));
    }
    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(nets.main);
    PlaceAndMergeOp* op = nullptr;
    // Pointers from the first net mean nothing here, so the operation is found again by its type.
    // It belongs to nets.main, which must stay alive while op is used.
    for (PixelMapOperation* candidate : nets.main->inq_operations())
        if (candidate->inq_type_id() == OpTypeIds::place_and_merge)
            op = static_cast<PlaceAndMergeOp*>(candidate);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->mode_parameter()->inq_value(), 3);
    EXPECT_FLOAT_EQ(op->opacity_parameter()->inq_value(), 0.8f);
    for (int i = 0; i < 4; ++i) {
        // The file is allowed a loss of 1e-3, far more than the 1e-9 granted to the undo, which
        // never leaves memory.
        EXPECT_NEAR(op->inq_corner_parameter(i)->inq_value().x(), kept_corners[i].x(), 1e-3) << i;
        EXPECT_NEAR(op->inq_corner_parameter(i)->inq_value().y(), kept_corners[i].y(), 1e-3) << i;
    }
    const auto reloaded = render(*nets.main, op);
    ASSERT_TRUE(reloaded);
    // A corner may have shifted slightly in the file, so the colour channels may be one step off,
    // whereas the undo had to match exactly.
    EXPECT_LE(max_difference(*reloaded, *kept, 3), 1);
}

} // namespace
