// The Make 3D operation on a real photo, chained as the Lighting section
// wires it: summer_1am with the masks of its hand-drawn labels as object
// selections (Image To Selection), Make 3D, a Combine Selections that
// carries its layers to Outdoor Render, and its normal map as the
// relighting's second input. Also: one band against all bands, and the net
// written to a file and read back.
#include "scene/make3d/Make3DOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/advanced/AdvancedOpsRegistration.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "scene/make3d/Make3DInternal.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/scene/make3d/support/Make3DSceneSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

void register_chain_kinds()
{
    static const bool done = [] {
        register_general_test_kinds();
        if (!OpRegistry::instance().find(OpTypeIds::load_image))
            register_source_ops();
        if (!OpRegistry::instance().find(OpTypeIds::outdoor_render))
            register_advanced_ops();
        if (!OpRegistry::instance().find(OpTypeIds::make_3d))
            register_make3d_op();
        return true;
    }();
    (void)done;
}

class Make3DChainTest : public ::testing::Test {
protected:
    void SetUp() override { register_chain_kinds(); }

    // Writes one mask per label and builds the chain on the photo.
    void build(const QString& stem = QStringLiteral("summer_1am"))
    {
        ASSERT_TRUE(dir.isValid());
        make3d_scene::Chain chain;
        ASSERT_TRUE(make3d_scene::build_chain(net, dir.path(), chain, nullptr, stem)) << chain.error.toStdString();
        photo = chain.photo;
        make3d = chain.make3d;
        combine = chain.combine;
        relight = chain.relight;
        ids = chain.ids;
        width = chain.width;
        height = chain.height;
    }

    // A stroke along a row of EveningGlow's beach, from x 450 to 1200, not
    // yet ended.
    void draw_across_the_beach(int row)
    {
        make3d->start_lighting_scribble(450, row);
        for (int x = 460; x <= 1200; x += 10)
            make3d->continue_lighting_scribble(x, row);
    }

    // The largest change of a colour channel at (x, y).
    static int largest_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int x, int y)
    {
        int most = 0;
        for (int k = 0; k < 3; ++k)
            most = std::max(most, std::abs(sample(a, x, y, k) - sample(b, x, y, k)));
        return most;
    }

    // Every third pixel of every third row above row end is the same in both.
    void expect_same_above(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int end) const
    {
        for (int y = 0; y < end; y += 3)
            for (int x = 0; x < width; x += 3)
                ASSERT_EQ(largest_difference(a, b, x, y), 0) << x << "," << y;
    }

    QTemporaryDir dir;
    OperationNet net{"Make 3D chain", 100};
    PixelMapOperation* photo = nullptr;
    Make3DOp* make3d = nullptr;
    CombineSelectionsOp* combine = nullptr;
    OutdoorRenderOp* relight = nullptr;
    std::map<QString, int> ids;
    int width = 0;
    int height = 0;
};

TEST_F(Make3DChainTest, LabelledPhotoIsRelitThroughItsDepthAndNormals)
{
    build();
    ASSERT_NE(relight->inq_output(0), nullptr);
    const int depth_id = make3d->depth_id_parameter().inq_value();
    auto depth = render(net, make3d, 0, depth_id);
    auto sky = render(net, make3d, 0, ids[QStringLiteral("Sky")]);
    auto lit = render(net, relight);
    auto original = render(net, photo);
    ASSERT_TRUE(depth && sky && lit && original);
    EXPECT_FALSE(same_pixels(*lit, *original));

    // C where the sky is fully labelled (away from its edge), growing from
    // the bottom row towards the horizon elsewhere.
    const int horizon = int(make3d->inq_line_point_parameter(0)->inq_value().y());
    EXPECT_GT(horizon, 0);
    EXPECT_LT(horizon, height);
    int sky_pixels = 0;
    for (int y = 0; y < height; y += 17)
        for (int x = 0; x < width; x += 19) {
            bool inside = true;
            for (int dy = -24; dy <= 24 && inside; dy += 8)
                for (int dx = -24; dx <= 24 && inside; dx += 8)
                    inside = sample(*sky, std::clamp(x + dx, 0, width - 1), std::clamp(y + dy, 0, height - 1)) == 255;
            if (inside) {
                ++sky_pixels;
                EXPECT_EQ(sample(*depth, x, y), 255) << x << "," << y;
            }
        }
    EXPECT_GT(sky_pixels, 100);
    const int water = ids[QStringLiteral("Water")];
    auto water_mask = render(net, make3d, 0, water);
    ASSERT_TRUE(water_mask);
    // Along a column of the lake the depth falls towards the bottom row.
    int column = -1;
    for (int x = 0; x < width && column < 0; x += 7)
        if (sample(*water_mask, x, height - 1) == 255 && sample(*water_mask, x, height * 3 / 4) == 255)
            column = x;
    ASSERT_GE(column, 0);
    EXPECT_LT(sample(*depth, column, height - 1), sample(*depth, column, height * 3 / 4));
    EXPECT_LT(sample(*depth, column, height - 1), 32);
}

TEST_F(Make3DChainTest, OneBandAndAllBandsGiveTheSameOutputs)
{
    build();
    const int depth_id = make3d->depth_id_parameter().inq_value();
    auto lit = render(net, relight);
    auto depth = render(net, make3d, 0, depth_id);
    auto normals = render_output_image(net, make3d, 1);
    ASSERT_TRUE(lit && depth && normals);
    ASSERT_NE(make3d->inq_kernel(), nullptr);
    make3d->inq_kernel()->set_band_count(1);
    // A change that leaves the result as it was: a round trip of a texture.
    net.set_parameter(&make3d->texture_parameter(0), 0.5f);
    net.set_parameter(&make3d->texture_parameter(0), 0.0f);
    auto lit1 = render(net, relight);
    auto depth1 = render(net, make3d, 0, depth_id);
    auto normals1 = render_output_image(net, make3d, 1);
    ASSERT_TRUE(lit1 && depth1 && normals1);
    EXPECT_TRUE(same_pixels(*depth, *depth1));
    EXPECT_TRUE(same_pixels(*normals, *normals1));
    EXPECT_TRUE(same_pixels(*lit, *lit1));
}

// A lighting stroke drawn across EveningGlow's beach relights a band of the
// beach along its path, not just the pixels under it, and leaves the
// picture away from it as it was.
TEST_F(Make3DChainTest, AStrokeAcrossTheBeachRelightsTheBandAlongIt)
{
    build(QStringLiteral("EveningGlow"));
    auto lit = render(net, relight);
    ASSERT_TRUE(lit);
    const int row = 850;
    draw_across_the_beach(row);
    make3d->end_lighting_scribble();
    ASSERT_EQ(make3d->inq_strokes().size(), 1u);
    auto stroked = render(net, relight);
    ASSERT_TRUE(stroked);

    auto change = [&](int x, int y) { return largest_difference(*stroked, *lit, x, y); };
    // Rows 8 to 32 pixels off the path, along its middle: the light there
    // has changed visibly on most of the pebbles.
    int near = 0;
    int near_changed = 0;
    int strongest = 0;
    for (int y = row - 32; y <= row + 32; ++y) {
        if (std::abs(y - row) < 8)
            continue;
        for (int x = 550; x < 1100; x += 2) {
            ++near;
            near_changed += change(x, y) > 3 ? 1 : 0;
            strongest = std::max(strongest, change(x, y));
        }
    }
    EXPECT_GT(near_changed, near / 2) << "of " << near << " pixels beside the stroke";
    EXPECT_GE(strongest, 6);
    // Far from the stroke nothing moved.
    expect_same_above(*stroked, *lit, row - 200);
}

// After the path, the pointer tilts the stroke's surface: aimed up and
// aimed down from the stroke's end, the beach along it is lit clearly
// differently (by 24 levels or more on most of it, where a stroke without
// a tilt moves the light by a few), and the picture far from it stays as it
// was.
TEST_F(Make3DChainTest, AStrokeTiltedByThePointerVisiblyLightsOrShadesTheBeachAlongIt)
{
    build(QStringLiteral("EveningGlow"));
    auto lit = render(net, relight);
    ASSERT_TRUE(lit);
    const int row = 850;
    draw_across_the_beach(row);
    const LightingStroke drawn = make3d->inq_strokes().back();
    // The pointer a twentieth of the picture's height above the end: a steep
    // tilt upwards; as far below: downwards.
    const double reach = height / 20.0;
    make3d->aim_lighting_stroke(1200, row - reach);
    const LightingStroke up = make3d->inq_strokes().back();
    auto aimed_up = render(net, relight);
    make3d->aim_lighting_stroke(1200, row + reach);
    const LightingStroke down = make3d->inq_strokes().back();
    auto aimed_down = render(net, relight);
    make3d->end_lighting_scribble();
    ASSERT_TRUE(aimed_up && aimed_down);
    ASSERT_EQ(make3d->inq_strokes().size(), 1u);
    EXPECT_EQ(make3d->inq_strokes().back().path, drawn.path);
    EXPECT_LT(up.ny, -0.9);
    EXPECT_GT(down.ny, 0.9);

    // Along the stroke and up to 16 pixels off it.
    int band = 0;
    int clearly = 0;
    for (int y = row - 16; y <= row + 16; ++y)
        for (int x = 550; x < 1100; x += 2) {
            ++band;
            clearly += largest_difference(*aimed_up, *aimed_down, x, y) >= 24 ? 1 : 0;
        }
    EXPECT_GT(clearly, band / 2) << "of " << band << " pixels along the stroke";
    expect_same_above(*aimed_up, *lit, row - 200);
    expect_same_above(*aimed_down, *lit, row - 200);
}

TEST_F(Make3DChainTest, NetFileRoundTripKeepsTheChainAndItsStrokes)
{
    build();
    make3d->start_lighting_scribble(200, 900);
    for (int x = 210; x < 600; x += 10)
        make3d->continue_lighting_scribble(x, 900);
    make3d->end_lighting_scribble();
    ASSERT_EQ(make3d->inq_strokes().size(), 1u);
    auto lit = render(net, relight);
    ASSERT_TRUE(lit);

    const QString path = dir.path() + QStringLiteral("/chain.knet");
    save_operation_net(net, ZFilePath(path));
    OperationNetSet read = load_operation_net(ZFilePath(path));
    ASSERT_NE(read.main, nullptr);
    OperationNet& copy = *read.main;
    Make3DOp* make3d_copy = nullptr;
    PixelMapOperation* relight_copy = nullptr;
    for (int i = 0; i < copy.inq_n_operations(); ++i) {
        PixelMapOperation* op = copy.inq_operation(i);
        if (auto* m = dynamic_cast<Make3DOp*>(op))
            make3d_copy = m;
        if (dynamic_cast<OutdoorRenderOp*>(op))
            relight_copy = op;
    }
    ASSERT_TRUE(make3d_copy && relight_copy);
    EXPECT_EQ(make3d_copy->inq_strokes(), make3d->inq_strokes());
    EXPECT_EQ(make3d_copy->count_parameter().inq_value(), make3d->count_parameter().inq_value());
    // The scribble rendered the normals at level 3 first, and the coarse
    // levels of the inputs then came from level 3: the copy takes the same
    // path, so that its coarse levels round alike.
    ASSERT_TRUE(render_output_image(copy, make3d_copy, 1, 3));
    auto lit_copy = render(copy, relight_copy);
    ASSERT_TRUE(lit_copy);
    EXPECT_TRUE(same_pixels(*lit, *lit_copy));
}

} // namespace
