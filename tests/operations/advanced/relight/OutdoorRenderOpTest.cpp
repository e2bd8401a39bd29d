// Outdoor Render as an operation: its effect threshold, when it has an
// output, the depth and cloud modes, layers the photo does not carry, what
// a request asks of each input, what invalidates the picture, the texture
// switched off or read at full resolution for a coarse render, and end to
// end on a real photo with a depth ramp, a normal map from its labelled
// regions and a turned texture.
#include "operations/advanced/relight/OutdoorRenderOp.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZIntPoint.h"
#include "operations/advanced/relight/OutdoorRenderInternal.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/RotationOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/advanced/relight/RelightSceneSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// Each test wires an operation net, changes parameters or inputs through that net, and judges the
// result by rendered pixels, by the validity of cached areas or by the areas asked of the inputs.
// The fixture's build() supplies a small synthetic scene and has to run before light_up(), since
// the operation pointer is null until then; the end-to-end test fills that pointer from its own
// scene instead. A fresh operation has no effect, so tests that need a relit picture call
// light_up() or set a strength themselves. Comparisons are mostly between two renders that differ
// in one respect, so no stored reference images are needed.
constexpr int depth_id = 40;
// Both ids serve twice: as keys of the layer maps given to the photo and as component ids in the
// net. The ids 77 and 78 used further down belong to no layer of the photo.
constexpr int soften_id = 41;

class OutdoorRenderOpTest : public ::testing::Test {
protected:
    // Runs before each test, so whatever must happen only once per process sits behind the
    // function-local static, whose initialiser C++ executes on the first pass alone.
    void SetUp() override
    {
        register_advanced_test_kinds();
        // The loaders and the rotation of the scenes.
        static const bool sources = [] {
            register_source_ops();
            return true;
        }();
        (void)sources;
    }
    // Renders teach the kind its speed; the registry's tests see it fresh.
    void TearDown() override
    {
        // The lookup can come back null, hence the guard; otherwise the stored time per pixel is
        // put back to 0 so one test's renders leave no timing behind for the next.
        if (MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::outdoor_render))
            meta->set_time_per_pixel(0.0f);
    }

    // A photo carrying a depth layer (rising to the right) and a soften
    // layer, a normal map leaning by column, and a texture of stripes.
    void build(int w, int h, int type = bgra8, const QString& depth_name = QStringLiteral("Depth"))
    {
        // The pixel type decides both the full-scale value and the matching grey type, so the
        // layers always have the same bit depth as the photo.
        const bool wide = type == bgra16;
        const int top = wide ? 65535 : 255;
        const int grey = wide ? grey16 : grey8;
        std::map<int, ZGeneralPixelMap*> layers;
        // The ramp runs from exactly 0 in the first column to full scale in the last: with w = 40
        // in 8 bits, column 20 gets 20 * 255 / 39 = 130. Width and height must be at least 2, or
        // the divisions by w - 1 and h - 1 are by zero. The zero column is what the cloud test
        // relies on.
        layers[depth_id] = make_grey(w, h, grey, [&](int x, int) { return x * top / (w - 1); }).release();
        layers[soften_id] = make_grey(w, h, grey, [&](int, int y) { return y * top / (h - 1); }).release();
        // The component's name matters as well as its id: the operation chooses between depth and
        // cloud mode from the name of the chosen layer.
        net.add_component(depth_name, depth_id, false);
        net.add_component(QStringLiteral("Soft"), soften_id, false);
        photo = add_map_source(net, make_pattern(w, h, type, 3).release(), layers);
        auto n = std::make_unique<ZGeneralPixelMap>(w, h, type);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The first channel sweeps the whole range across the width, so normals differ
                // from column to column.
                put(*n, x, y, 0, (x * top) / (w - 1));
                // The second channel cycles over three rows; in 8 bits it takes 127, 96 and 65,
                // because 255 / 8 truncates to 31.
                put(*n, x, y, 1, top / 2 - (y % 3) * (top / 8));
                put(*n, x, y, 2, top - 1);
                put(*n, x, y, 3, top);
            }
        normals = add_map_source(net, n.release());
        auto t = std::make_unique<ZGeneralPixelMap>(23, 17, type);
        // Five levels repeat along each row and shift by two columns per row. In 8 bits the step
        // is 255 / 4 = 63, giving 0, 63, 126, 189 and 252, so the product never exceeds the
        // channel. The 23 by 17 size is independent of the photo's.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x)
                for (int c = 0; c < 4; ++c)
                    put(*t, x, y, c, ((x + 2 * y) % 5) * (top / 4));
        texture = add_map_source(net, t.release());
        // The registry creates the operation from its type id and returns the base type; the cast
        // holds because that id names the outdoor render kind registered in SetUp().
        op = static_cast<OutdoorRenderOp*>(net.add_operation(OpTypeIds::outdoor_render, 4, 0, nullptr));
        // Input 0 is the photo, 1 the normal map and 2 the texture. Tests that swap or disconnect
        // a source rely on these slots.
        net.set_input(op, photo, 0, 0);
        net.set_input(op, normals, 1, 0);
        net.set_input(op, texture, 2, 0);
    }

    // Selects the depth layer and raises the strength well over the effect threshold, with the
    // light off centre. Tests that build a second net repeat these four values by hand, because
    // this helper only reaches the fixture's own operation; the two must stay equal for their
    // pixel comparisons to hold.
    void light_up()
    {
        net.set_parameter(&op->depth_parameter(), depth_id);
        net.set_parameter(&op->strength_parameter(), 0.8f);
        net.set_parameter(&op->horizontal_parameter(), -0.5f);
        net.set_parameter(&op->vertical_parameter(), 0.4f);
    }

    // Samples a 2 by 2 square in the top left and bottom right corners and returns true as soon as
    // one is valid at the given level. A false result therefore means both opposite corners were
    // dropped, which a small local invalidation would not do. The output must exist, since it is
    // dereferenced unchecked.
    bool is_valid_anywhere(int level = 0)
    {
        ZVirtualGeneralPixelMap* out = op->inq_output(0);
        const ZIntRect r = out->inq_rect();
        for (const ZIntRect& corner : {ZIntRect(0, 0, 2, 2), ZIntRect(r.x1 - 2, r.y1 - 2, r.x1, r.y1)})
            if (out->is_area_valid(level, OutputAreaMap(corner)))
                return true;
        return false;
    }

    OperationNet net{"Relight", 100};
    // These pointers stay null until build() runs. Some tests later point the texture or the
    // operation at another object, and helpers then follow the new one.
    PixelMapOperation* photo = nullptr;
    PixelMapOperation* normals = nullptr;
    PixelMapOperation* texture = nullptr;
    OutdoorRenderOp* op = nullptr;
};

} // namespace

TEST_F(OutdoorRenderOpTest, StrengthAboveOneHundredthHasAnEffect)
{
    build(32, 24);
    // Indices 0 to 7 give a parameter and 8 gives null, which fixes the count at eight; the
    // invalidation test has one change for each of them.
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(op->inq_parameter(i), nullptr) << i;
    EXPECT_EQ(op->inq_parameter(8), nullptr);
    // Five inputs are reported although build() connects only three.
    EXPECT_EQ(op->inq_n_inputs(), 5);
    EXPECT_FALSE(op->is_auxiliary_input(0));
    EXPECT_TRUE(op->is_auxiliary_input(1));
    EXPECT_TRUE(op->is_auxiliary_input(2));

    // Fresh: Strength 0, the photo passes.
    net.set_parameter(&op->depth_parameter(), depth_id);
    EXPECT_FALSE(op->has_effect());
    auto in = render(net, photo);
    auto passed = render(net, op);
    ASSERT_TRUE(in && passed);
    EXPECT_TRUE(same_pixels(*in, *passed));

    // The threshold itself counts as no effect: 0.01 still passes the photo through, while 0.02
    // relights it.
    net.set_parameter(&op->strength_parameter(), 0.01f);
    EXPECT_FALSE(op->has_effect());
    net.set_parameter(&op->strength_parameter(), 0.02f);
    EXPECT_TRUE(op->has_effect());
    auto lit = render(net, op);
    ASSERT_TRUE(lit);
    EXPECT_FALSE(same_pixels(*in, *lit));

    // Without a depth or cloud layer there is nothing to render.
    net.set_parameter(&op->depth_parameter(), 0);
    // With no usable layer the output and the kernel are both null, and render() yields a null map
    // rather than the unchanged photo. That differs from strength 0, where the photo passes
    // through.
    EXPECT_EQ(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_kernel(), nullptr);
    EXPECT_FALSE(render(net, op));
}

TEST_F(OutdoorRenderOpTest, LayersThePhotoDoesNotCarryAreNeverRead)
{
    build(32, 24);
    light_up();
    auto plain = render(net, op);
    ASSERT_TRUE(plain);

    // An id the photo lacks: no output, nothing read.
    net.set_parameter(&op->depth_parameter(), 77);
    EXPECT_EQ(op->inq_output(0), nullptr);
    EXPECT_FALSE(render(net, op));
    // A new photo without the depth layer: the id goes back to 0 at once.
    net.set_parameter(&op->depth_parameter(), depth_id);
    // Same size, type and pattern seed as the fixture's photo, so the absent layers are the only
    // difference.
    PixelMapOperation* bare = add_map_source(net, make_pattern(32, 24, bgra8, 3).release());
    net.set_input(op, bare, 0, 0);
    // No render happens between connecting the photo and this check, so the reset has to come from
    // the input change itself.
    EXPECT_EQ(op->depth_parameter().inq_value(), 0);
    EXPECT_EQ(op->inq_output(0), nullptr);
    // The parameter now holds 0, so the depth id is chosen again after the old photo returns.
    net.set_input(op, photo, 0, 0);
    net.set_parameter(&op->depth_parameter(), depth_id);

    // A soften id the photo lacks lights the picture unsoftened; one it
    // carries softens.
    net.set_parameter(&op->soften_parameter(), 78);
    auto unsoftened = render(net, op);
    ASSERT_TRUE(unsoftened);
    EXPECT_TRUE(same_pixels(*unsoftened, *plain));
    // The unknown id stays in the parameter: rendering ignores it instead of clearing it.
    EXPECT_EQ(op->soften_parameter().inq_value(), 78);
    net.set_parameter(&op->soften_parameter(), soften_id);
    auto softened = render(net, op);
    ASSERT_TRUE(softened);
    EXPECT_FALSE(same_pixels(*softened, *plain));
}

TEST_F(OutdoorRenderOpTest, ACloudNameAnywhereInAnyCaseSelectsCloudMode)
{
    struct Row {
        const char* name;
        bool cloud;
    };
    // The rows cover a match at the end, a match of the whole name and one inside a longer word;
    // "Clou d" shows that a space breaks the match.
    const Row rows[] = {{"My CLOUDS", true}, {"cloud", true}, {"Cirrocloudlets", true},
                        {"Depth", false},    {"Clou d", false}, {"Sky", false}};
    build(24, 16);
    light_up();
    auto in = render(net, photo);
    ASSERT_TRUE(in);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString name = QString::fromLatin1(row.name);
        net.set_component_name(depth_id, name);
        // The picture is invalidated by hand after the rename so that the next render computes it
        // in the new mode instead of reusing the previous row's pixels.
        op->invalidate_output(OutputAreaMap(op->inq_output(0)->inq_rect()), -1, -1);
        EXPECT_EQ(op->is_cloud_mode(), row.cloud);
        auto out = render(net, op);
        ASSERT_TRUE(out);
        // The layer is 0 in the first column: in cloud mode those pixels
        // are the photo's; in depth mode they are relit.
        bool first_column_kept = true;
        // The flag survives only if 16 rows of 4 channels agree with the photo, so a single
        // differing sample is enough to report the column as relit.
        for (int y = 0; y < 16; ++y)
            for (int c = 0; c < 4; ++c)
                first_column_kept = first_column_kept && sample(*out, 0, y, c) == sample(*in, 0, y, c);
        EXPECT_EQ(first_column_kept, row.cloud);
        // The kernel carries its own copy of the mode, which has to agree with the operation's
        // answer.
        EXPECT_EQ(op->inq_kernel()->is_cloud, row.cloud);
        // Everywhere the fourth channel is the photo's.
        for (int x = 0; x < 24; x += 5)
            EXPECT_EQ(sample(*out, x, 7, 3), sample(*in, x, 7, 3)) << x;
    }
}

TEST_F(OutdoorRenderOpTest, MismatchedInputsLeaveNoOutput)
{
    build(32, 24);
    light_up();
    ASSERT_NE(op->inq_output(0), nullptr);
    struct Row {
        const char* what;
        int input;
        // A raw pointer, released from its owner when the table is built and handed to a net
        // source when the row's turn comes.
        ZGeneralPixelMap* map;
    };
    // Each row breaks one requirement. The normal map must match the photo in size, bit depth and
    // colour type; the texture must match in bit depth and colour type but may have its own size,
    // as the 23 by 17 one does.
    const Row rows[] = {
        {"normal map of another size", 1, make_filled(31, 24, bgra8, 127, 127, 127).release()},
        {"normal map of another depth", 1, make_filled(32, 24, bgra16, 1, 2, 3).release()},
        {"grey normal map", 1, make_filled(32, 24, grey8, 127, 127, 127).release()},
        {"texture of another depth", 2, make_filled(8, 8, bgra16, 1, 2, 3).release()},
        {"grey texture", 2, make_filled(8, 8, grey8, 1, 2, 3).release()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PixelMapOperation* wrong = add_map_source(net, row.map);
        PixelMapOperation* right = row.input == 1 ? normals : texture;
        net.set_input(op, wrong, row.input, 0);
        EXPECT_EQ(op->inq_output(0), nullptr);
        EXPECT_FALSE(render(net, op));
        net.set_input(op, right, row.input, 0);
        // Putting the right source back must restore the output, which shows that the null came
        // from this row's map and was not left over from an earlier one.
        EXPECT_NE(op->inq_output(0), nullptr);
    }
    // No texture at all is fine; no normal map is not.
    net.set_input(op, nullptr, 2, 0);
    EXPECT_TRUE(render(net, op));
    net.set_input(op, nullptr, 1, 0);
    EXPECT_EQ(op->inq_output(0), nullptr);
}

TEST_F(OutdoorRenderOpTest, EveryParameterAndAnyChangeOfNormalsOrTextureInvalidatesTheWholePicture)
{
    build(40, 30);
    light_up();
    net.set_parameter(&op->soften_parameter(), soften_id);
    // The changes run in order and build on one another, so each must set a value different from
    // the current one. Strength drops only to 0.5, which keeps the effect on, and softening is
    // switched off before its layer is reused as the depth layer.
    std::vector<std::function<void()>> changes = {
        [&] { net.set_parameter(&op->shadows_parameter(), ZF_Pixel(0.2, 0.1, 0.3, 1.0)); },
        [&] { net.set_parameter(&op->highlights_parameter(), ZF_Pixel(0.9, 0.8, 0.7, 1.0)); },
        [&] { net.set_parameter(&op->horizontal_parameter(), 0.25f); },
        [&] { net.set_parameter(&op->vertical_parameter(), -0.6f); },
        [&] { net.set_parameter(&op->shadow_scale_parameter(), 0.9f); },
        [&] { net.set_parameter(&op->strength_parameter(), 0.5f); },
        [&] { net.set_parameter(&op->soften_parameter(), 0); },
        [&] { net.set_parameter(&op->depth_parameter(), soften_id); },
        [&] { normals->forward_invalidation(OutputAreaMap(ZIntRect(5, 5, 6, 6)), -1, -1); },
        [&] { texture->forward_invalidation(OutputAreaMap(ZIntRect(1, 1, 2, 2)), -1, -1); },
    };
    for (size_t k = 0; k < changes.size(); ++k) {
        SCOPED_TRACE(k);
        // Two levels are rendered first, because a change has to drop the coarse picture as well
        // as the full one.
        for (int level : {0, 1})
            ASSERT_TRUE(render(net, op, level));
        // Without this check the expectations after the change could pass on a picture that was
        // never valid.
        ASSERT_TRUE(is_valid_anywhere(0));
        changes[k]();
        EXPECT_FALSE(is_valid_anywhere(0));
        EXPECT_FALSE(is_valid_anywhere(1));
    }

    // A change of the depth layer over a rectangle re-renders the picture
    // there.
    ASSERT_TRUE(render(net, op));
    // Only a layer area is filled in here. The layer is the soften one because the list above
    // ended with it selected as depth; invalidating the original depth layer would no longer touch
    // the picture.
    OutputAreaMap layer_only;
    layer_only.unite(soften_id, ZIntRect(30, 20, 34, 24));
    photo->forward_invalidation(layer_only, -1, -1);
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    // The probed pixel at 31, 21 lies inside the changed rectangle of 30 to 34 by 20 to 24, while
    // the corner checked next lies outside it and must stay valid.
    EXPECT_FALSE(out->is_area_valid(0, OutputAreaMap(ZIntRect(31, 21, 32, 22))));
    EXPECT_TRUE(out->is_area_valid(0, OutputAreaMap(ZIntRect(0, 0, 4, 4))));
}

TEST_F(OutdoorRenderOpTest, RequestsAskEachInputForWhatTheKernelReads)
{
    build(40, 30);
    const ZIntRect r(8, 6, 20, 14);
    OutputAreaMap area(r);
    // Id 7 is a layer this operation does not use. It shows which requests pass foreign layer
    // areas on and which drop them.
    area.unite(7, ZIntRect(0, 0, 3, 3));

    // Without an effect: the photo only.
    net.set_parameter(&op->depth_parameter(), depth_id);
    // The level goes in by reference and the call may change it, so the same variable is checked
    // after each request.
    int level = 1;
    OutputAreaMap a1 = area;
    // The strength is still 0 here, so the normal map is not asked for anything. The area is also
    // passed by reference, hence a new copy for each call.
    op->map_input_area(1, level, a1);
    EXPECT_TRUE(a1.is_empty());
    OutputAreaMap a2 = area;
    op->map_input_area(2, level, a2);
    EXPECT_TRUE(a2.is_empty());

    light_up();
    net.set_parameter(&op->soften_parameter(), soften_id);
    OutputAreaMap a0 = area;
    op->map_input_area(0, level, a0);
    // The photo is asked for the rectangle itself and, over the same rectangle, for the depth and
    // soften layers; the request for layer 7 passes through untouched.
    EXPECT_EQ(a0.bounds, r);
    EXPECT_EQ(a0.inq_selection_area(depth_id, ZIntRect()), r);
    EXPECT_EQ(a0.inq_selection_area(soften_id, ZIntRect()), r);
    EXPECT_EQ(a0.inq_selection_area(7, ZIntRect()), ZIntRect(0, 0, 3, 3));
    EXPECT_EQ(level, 1);

    a1 = area;
    op->map_input_area(1, level, a1);
    // The normal map is asked for the plain rectangle, with the area of layer 7 stripped.
    EXPECT_EQ(a1, OutputAreaMap(r));
    EXPECT_EQ(level, 1);

    // The texture whole, and at full resolution.
    a2 = area;
    op->map_input_area(2, level, a2);
    // The request covers 23 by 17 whatever rectangle is rendered, and the level drops from 1 to 0.
    EXPECT_EQ(a2, OutputAreaMap(ZIntRect(0, 0, 23, 17)));
    EXPECT_EQ(level, 0);
    net.set_input(op, nullptr, 2, 0);
    a2 = area;
    // The previous call left the level at 0, so it is set again before the case without a texture.
    level = 1;
    op->map_input_area(2, level, a2);
    EXPECT_TRUE(a2.is_empty());
}

TEST_F(OutdoorRenderOpTest, ShadowScaleZeroNeverFetchesTheTexture)
{
    build(40, 30);
    light_up();
    ZIntRect covered;
    net.set_parameter(&op->shadow_scale_parameter(), 0.0f);
    // Rendering the texture first makes sure its pixels exist, so the null below is due to the
    // scale of 0 and not to a source that has no picture yet.
    ASSERT_TRUE(render(net, texture));
    EXPECT_EQ(op->inq_input_pixel_map(OutdoorRenderOp::texture_input, 0, covered), nullptr);
    EXPECT_TRUE(covered.is_empty());
    // A scale of 0 must give the same pixels as no texture connected, which the comparison below
    // checks.
    auto without_scale = render(net, op);
    net.set_input(op, nullptr, 2, 0);
    auto without_texture = render(net, op);
    ASSERT_TRUE(without_scale && without_texture);
    EXPECT_TRUE(same_pixels(*without_scale, *without_texture));

    net.set_input(op, texture, 2, 0);
    net.set_parameter(&op->shadow_scale_parameter(), 0.5f);
    auto shadowed = render(net, op);
    ASSERT_TRUE(shadowed);
    EXPECT_FALSE(same_pixels(*shadowed, *without_texture));
    // Whatever level is asked, the texture comes at level 0.
    EXPECT_NE(op->inq_input_pixel_map(OutdoorRenderOp::texture_input, 2, covered), nullptr);
    // Level 2 was asked for, yet the covered rectangle is the full 23 by 17.
    EXPECT_EQ(covered, ZIntRect(0, 0, 23, 17));
}

TEST_F(OutdoorRenderOpTest, ACoarseRenderReadsTheTextureAtFullResolution)
{
    // The texture through a rotation, whose full-resolution level exists
    // only once something asks for it.
    build(64, 48);
    light_up();
    net.set_parameter(&op->shadow_scale_parameter(), 1.0f);
    auto* turn = static_cast<RotationOp*>(net.add_operation(OpTypeIds::rotation, 5, 0, nullptr));
    net.set_input(turn, texture, 0, 0);
    net.set_parameter(turn->angle_parameter(), 30);
    net.set_input(op, turn, 2, 0);
    // This has to be the first render that involves the rotation. Rendering the turned texture
    // earlier would create its full-resolution level, and the test would no longer show that the
    // coarse render asks for it.
    auto coarse = render(net, op, 2);
    ASSERT_TRUE(coarse);

    // The same with the turned texture already rendered, as a plain picture.
    auto turned = render(net, turn);
    ASSERT_TRUE(turned);
    OperationNet again("Again", 100);
    std::map<int, ZGeneralPixelMap*> layers;
    auto picture = render(net, photo);
    // The last argument picks a layer by id; without it the picture itself is rendered.
    auto depth_layer = render(net, photo, 0, depth_id);
    ASSERT_TRUE(picture && depth_layer);
    layers[depth_id] = depth_layer.release();
    again.add_component(QStringLiteral("Depth"), depth_id, false);
    PixelMapOperation* p = add_map_source(again, picture.release(), layers);
    PixelMapOperation* n = add_map_source(again, render(net, normals).release());
    PixelMapOperation* t = add_map_source(again, turned.release());
    // This operation lives in a second net, so the values of light_up() and the scale of 1 are set
    // on it again below.
    auto* same = static_cast<OutdoorRenderOp*>(again.add_operation(OpTypeIds::outdoor_render, 4, 0, nullptr));
    again.set_input(same, p, 0, 0);
    again.set_input(same, n, 1, 0);
    again.set_input(same, t, 2, 0);
    again.set_parameter(&same->depth_parameter(), depth_id);
    again.set_parameter(&same->strength_parameter(), 0.8f);
    again.set_parameter(&same->horizontal_parameter(), -0.5f);
    again.set_parameter(&same->vertical_parameter(), 0.4f);
    again.set_parameter(&same->shadow_scale_parameter(), 1.0f);
    auto expected = render(again, same, 2);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(same_pixels(*coarse, *expected));
}

TEST_F(OutdoorRenderOpTest, SixteenBitPhotosAreRelitLikeEightBitOnes)
{
    build(40, 30);
    light_up();
    net.set_parameter(&op->soften_parameter(), soften_id);
    // An even texture: the texture row and column are picked in each
    // depth's own integers and may fall on neighbours.
    texture = add_map_source(net, make_filled(23, 17, bgra8, 100, 100, 100).release());
    // The member itself now points at the even texture, so the widening below picks it up too and
    // both depths use the same one.
    net.set_input(op, texture, 2, 0);
    auto narrow = render(net, op);
    ASSERT_TRUE(narrow);

    // The same scene widened by 257: every table index, depth and texture
    // value carries over, so only the truncations differ.
    auto widened = [&](PixelMapOperation* source, int id) {
        // Id 0 renders the picture, another id the layer. Widening by 257 maps full scale onto
        // full scale: 255 becomes 65535 and 100 becomes 25700.
        auto map = render(net, source, 0, id);
        EXPECT_TRUE(map);
        if (map)
            map->convert_to_16bit();
        return map;
    };
    OperationNet wide_net("Wide", 100);
    wide_net.add_component(QStringLiteral("Depth"), depth_id, false);
    wide_net.add_component(QStringLiteral("Soft"), soften_id, false);
    std::map<int, ZGeneralPixelMap*> layers;
    layers[depth_id] = widened(photo, depth_id).release();
    layers[soften_id] = widened(photo, soften_id).release();
    PixelMapOperation* p = add_map_source(wide_net, widened(photo, 0).release(), layers);
    PixelMapOperation* n = add_map_source(wide_net, widened(normals, 0).release());
    PixelMapOperation* t = add_map_source(wide_net, widened(texture, 0).release());
    auto* wide_op = static_cast<OutdoorRenderOp*>(wide_net.add_operation(OpTypeIds::outdoor_render, 4, 0, nullptr));
    wide_net.set_input(wide_op, p, 0, 0);
    wide_net.set_input(wide_op, n, 1, 0);
    wide_net.set_input(wide_op, t, 2, 0);
    wide_net.set_parameter(&wide_op->depth_parameter(), depth_id);
    wide_net.set_parameter(&wide_op->soften_parameter(), soften_id);
    wide_net.set_parameter(&wide_op->strength_parameter(), 0.8f);
    wide_net.set_parameter(&wide_op->horizontal_parameter(), -0.5f);
    wide_net.set_parameter(&wide_op->vertical_parameter(), 0.4f);
    auto wide = render(wide_net, wide_op);
    auto in = render(net, photo);
    ASSERT_TRUE(wide && in);
    ASSERT_EQ(wide->inq_pixel_type(), bgra16);
    // The 8-bit kernel's truncations (less than one unit of 127 in each
    // factor) carried through the source value; the fourth channel exact.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // The tolerance grows with the source value: a source of 0 allows a difference of 1, a
            // source of 254 allows 1 + 4 * 254 / 127 = 9. Dividing the wide sample by 257 brings
            // it back to 8-bit units first.
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(sample(*wide, x, y, c) / 257.0, sample(*narrow, x, y, c),
                            1.0 + 4.0 * sample(*in, x, y, c) / 127.0)
                    << x << "," << y << " " << c;
            ASSERT_EQ(sample(*wide, x, y, 3), sample(*narrow, x, y, 3) * 257);
        }
}

TEST_F(OutdoorRenderOpTest, PhotoRelitEndToEnd)
{
    relight_scene::Files files;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(relight_scene::write_files(dir.path(), files)) << files.error.toStdString();
    // The scene is built into the fixture's net, so build() is not called here and the operation
    // pointer comes from the scene.
    relight_scene::Net scene = relight_scene::build_net(net, files);
    ASSERT_NE(scene.relight, nullptr);
    op = static_cast<OutdoorRenderOp*>(scene.relight);

    auto lit = render(net, op);
    auto original = render(net, scene.photo);
    ASSERT_TRUE(lit && original);
    EXPECT_EQ(lit->inq_width(), original->inq_width());
    EXPECT_FALSE(same_pixels(*lit, *original));

    // Band by band, as one to seven workers would cut the picture: the
    // same pixels as the net's render.
    OutdoorRenderInternal* kernel = op->inq_kernel();
    ASSERT_NE(kernel, nullptr);
    auto normal_map = render(net, scene.normals);
    auto depth_layer = render(net, scene.photo_with_depth, 0, scene.depth_id);
    auto turned = render(net, scene.texture);
    ASSERT_TRUE(normal_map && depth_layer && turned);
    for (int bands : {1, 3, 7}) {
        SCOPED_TRACE(bands);
        ZGeneralPixelMap out(lit->inq_width(), lit->inq_height(), bgra8);
        // An arbitrary colour fills the picture beforehand, so a row that no band writes shows up
        // as a difference.
        out.fill_colour_all(Z8_Pixel(1, 2, 3, 4));
        const int h = lit->inq_height();
        for (int t = 0; t < bands; ++t) {
            // One band's end is the next band's start and the last ends at h, so nothing is
            // skipped or done twice. A height of 100 in 7 bands cuts at 14, 28, 42, 57, 71 and 85.
            const int y0 = t * h / bands;
            const int y1 = (t + 1) * h / bands;
            const ZIntRect band(0, y0, lit->inq_width(), y1);
            // The kernel's slots differ from the operation's inputs: the depth layer takes slot 2
            // and the texture moves to slot 3. The last slot is null with an empty rectangle.
            ZGeneralPixelMap* inputs[5] = {original.get(), normal_map.get(), depth_layer.get(), turned.get(),
                                           nullptr};
            // The first three inputs are limited to the band, but the texture keeps its whole
            // rectangle, in line with the operation requesting it whole.
            const ZIntRect rects[5] = {band, band, band, turned->inq_rect(), ZIntRect()};
            ZGeneralPixelMap* outputs[1] = {&out};
            kernel->apply_to_region(inputs, rects, outputs, ZIntPoint(0, y0), ZIntPoint(0, y0), t);
        }
        EXPECT_TRUE(same_pixels(out, *lit));
    }

    // The ground (the water) darkens and brightens with the texture's
    // stripes: its rows differ from a render without shadows.
    net.set_parameter(&op->shadow_scale_parameter(), 0.0f);
    auto unshadowed = render(net, op);
    ASSERT_TRUE(unshadowed);
    const int ground_row = lit->inq_height() - 20;
    int changed = 0;
    // Each column whose second channel differs adds one; more than a quarter of the width must
    // change.
    for (int x = 0; x < lit->inq_width(); ++x)
        changed += sample(*unshadowed, x, ground_row, 1) != sample(*lit, x, ground_row, 1);
    EXPECT_GT(changed, lit->inq_width() / 4);
    // Takes back the shadow scale of 0, so the picture has to match the first render again.
    net.undo();
    auto redone = render(net, op);
    ASSERT_TRUE(redone);
    EXPECT_TRUE(same_pixels(*redone, *lit));

    // A light change is one undo step.
    QUndoStack* stack = net.inq_undo_stack();
    const int steps = stack->index();
    net.set_parameter(&op->horizontal_parameter(), 0.7f);
    EXPECT_EQ(stack->index(), steps + 1);
    // The undo above left one step that could be redone. QUndoStack discards it when a new step is
    // pushed, so the count equals the index instead of exceeding it.
    EXPECT_EQ(stack->count(), steps + 1);
    auto moved = render(net, op);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(same_pixels(*moved, *lit));
    net.undo();
    EXPECT_FLOAT_EQ(op->horizontal_parameter().inq_value(), -0.5f);
    auto back = render(net, op);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_pixels(*back, *lit));

    // Through a net file: the same parameters and the same pixels.
    const QString saved = dir.filePath(QStringLiteral("relight.onet"));
    // Saving comes after the undo, so the file holds the original light position and the reloaded
    // picture can be compared with the first render.
    save_operation_net(net, ZFilePath(saved));
    OperationNetSet loaded = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(loaded.main);
    OutdoorRenderOp* read = nullptr;
    // Operations are found by type id, since pointers into the old net mean nothing in the loaded
    // one. The loaded set must outlive the pointer found here.
    for (PixelMapOperation* candidate : loaded.main->inq_operations())
        if (candidate->inq_type_id() == OpTypeIds::outdoor_render)
            read = static_cast<OutdoorRenderOp*>(candidate);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->depth_parameter().inq_value(), op->depth_parameter().inq_value());
    EXPECT_FLOAT_EQ(read->horizontal_parameter().inq_value(), -0.5f);
    EXPECT_FLOAT_EQ(read->vertical_parameter().inq_value(), 0.4f);
    auto reloaded = render(*loaded.main, read);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *lit));
}
