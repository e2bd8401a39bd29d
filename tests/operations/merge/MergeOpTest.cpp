// The Merge kind in a net: its metadata and name, where it places the
// second picture and the masks, what it serves its kernel, how dirty areas
// and parameter changes pass through it, and the cases where an input or a
// selection is missing.
#include "operations/merge/MergeOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/merge/MergeInternal.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/merge/support/MergeTestSupport.h"

#include <gtest/gtest.h>


namespace {

class MergeOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_merge_test_kinds(); }
};

// A flat picture with a 4-pixel wide vertical stripe of value v at x0.
std::unique_ptr<ZGeneralPixelMap> stripe(int w, int h, int type, int x0, int flat, int v)
{
    auto map = make_flat(w, h, type, flat);
    const int channels = map->inq_n_channels_of_map();
    for (int y = 0; y < h; ++y)
        for (int x = x0; x < x0 + 4; ++x)
            for (int k = 0; k < std::min(channels, 3); ++k)
                set_sample(*map, x, y, k, v);
    return map;
}

TEST_F(MergeOpTest, KindParametersAndName)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::merge);
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaMergeOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Merge"));
    EXPECT_EQ(meta->inq_secondary_id(), 40);
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("combine")});
    EXPECT_EQ(meta->inq_n_inputs(), 2);
    EXPECT_EQ(meta->inq_n_outputs(), 1);
    EXPECT_EQ(meta->inq_accepted_input_types(0), 5);
    EXPECT_EQ(meta->inq_accepted_input_types(1), 5);
    EXPECT_TRUE(meta->is_listed());
    EXPECT_EQ(OpRegistry::instance().find_by_class_name(QStringLiteral("MetaMergeOp")), meta);
    EXPECT_EQ(meta->inq_description(),
              QStringLiteral("Select two different inputs to merge together, then change the type to choose how they are "
                             "merged "));
    const char* names[] = {"Area", "Opacity", "Merge type", "Offset", "Post Process", "Area 2"};
    ASSERT_EQ(meta->inq_n_parameters(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(meta->inq_parameter(i)->name, QString::fromLatin1(names[i]));
    EXPECT_EQ(meta->inq_parameter(6), nullptr);
    auto* merge_meta = static_cast<MetaMergeOp*>(meta);
    EXPECT_EQ(merge_meta->area_meta.inputs, (QVector<int32_t>{0, 1}));
    EXPECT_EQ(merge_meta->area2_meta.inputs, (QVector<int32_t>{1}));
    ASSERT_EQ(merge_meta->merge_type_meta.inq_n_items(), 26);
    EXPECT_EQ(merge_meta->merge_type_meta.inq_value_name(10), QStringLiteral("Darken (min)"));
    EXPECT_EQ(merge_meta->merge_type_meta.inq_value_name(25), QStringLiteral("Scalar Light"));
    EXPECT_EQ(merge_meta->post_process_meta.inq_value_name(1), QStringLiteral("Renormalise"));

    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_flat(8, 8, bgra8, 10).release());
    auto* b = add_map_source(net, make_flat(8, 8, bgra8, 20).release());
    MergeOp* op = add_merge(net, a, b, merge_multiply);
    EXPECT_EQ(op->inq_name(), QStringLiteral("Multiply Merge"));
    EXPECT_FLOAT_EQ(op->opacity_parameter()->inq_value(), 1.0f);
    EXPECT_EQ(op->inq_n_points(), 1);
    EXPECT_EQ(op->inq_point_parameter(0), op->offset_parameter());
    EXPECT_EQ(op->inq_n_edges(), 0);
    EXPECT_TRUE(AreaLimitedOperation::is_area_limited(op));
    EXPECT_EQ(op->inq_area_parameter(), op->area_parameter());
}

TEST_F(MergeOpTest, OffsetMovesTheSecondPictureByWholePixels)
{
    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_flat(40, 12, bgra8, 0).release());
    auto* b = add_map_source(net, stripe(40, 12, bgra8, 4, 50, 200).release());
    MergeOp* op = add_merge(net, a, b);
    int moved = 0;
    double moved_dx = 0.0;
    QObject::connect(op, &PixelMapOperation::transform_changed_out_0_in_1, [&](QTransform t) {
        ++moved;
        moved_dx = t.dx();
    });
    net.set_parameter(op->offset_parameter(), 10.5, 0.0, false);
    EXPECT_EQ(moved, 1);
    EXPECT_DOUBLE_EQ(moved_dx, 10.5);
    EXPECT_DOUBLE_EQ(op->inq_transform(1, 0).dx(), 10.5);
    EXPECT_TRUE(op->inq_transform(0, 0).isIdentity());
    EXPECT_EQ(op->inq_rounded_offset(), ZIntPoint(10, 0));
    // A half that a net file brought back a hair off is still a half.
    op->offset_parameter()->set_value(11.4999998, -2.5000001);
    EXPECT_EQ(op->inq_rounded_offset(), ZIntPoint(12, -2));
    op->offset_parameter()->set_value(10.5, 0.0);

    auto out = render(net, op);
    ASSERT_TRUE(out);
    // Halves round to even: the stripe at 4..7 lands at 14..17; left of the
    // placed picture the background shows.
    for (int x = 0; x < 40; ++x) {
        const int expected = x < 10 ? 0 : (x >= 14 && x < 18 ? 200 : 50);
        EXPECT_EQ(sample(*out, x, 5, 1), expected) << x;
    }
    EXPECT_EQ(sample(*out, 20, 5, 3), 255);

    // (8, 0) at level 2 moves by 2 pixels of the level.
    net.set_parameter(op->offset_parameter(), 8.0, 0.0, false);
    auto coarse = render(net, op, 2);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(sample(*coarse, 1, 1, 0), 0);
    EXPECT_EQ(sample(*coarse, 2, 1, 0), 50);
    EXPECT_EQ(sample(*coarse, 3, 1, 0), 200);
    EXPECT_EQ(sample(*coarse, 4, 1, 0), 50);
}

TEST_F(MergeOpTest, OddOffsetsAtCoarseLevelsStayInsideTheMaps)
{
    // Every offset from -9 to 9 at levels 0 to 3, with a mask from the
    // second picture: the kernel reads only inside its maps (the sanitizer
    // run checks this) and the second picture covers what it should.
    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_pattern(37, 23, bgra8, 3).release());
    auto* b = add_map_source(net, make_pattern(29, 19, bgra8, 4).release(),
                             {{5, make_mask(29, 19, grey8, ZIntRect(3, 2, 20, 15)).release()}});
    MergeOp* op = add_merge(net, a, b, merge_overlay, 0.7f);
    net.set_parameter(op->area2_parameter(), 5);
    for (int level = 0; level < 4; ++level)
        for (int dx = -9; dx <= 9; dx += 3)
            for (int dy = -9; dy <= 9; dy += 4) {
                net.set_parameter(op->offset_parameter(), dx, dy, false);
                EXPECT_TRUE(render(net, op, level)) << level << " " << dx << " " << dy;
            }
}

TEST_F(MergeOpTest, ServedInputsFollowTheMasksInUse)
{
    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_flat(16, 16, bgra8, 100).release(),
                             {{3, make_mask(16, 16, grey8, ZIntRect(0, 0, 8, 16)).release()}});
    auto* b = add_map_source(net, make_flat(16, 16, bgra8, 200).release(),
                             {{4, make_mask(16, 16, grey8, ZIntRect(0, 0, 16, 8)).release()},
                              {5, make_mask(16, 16, grey8, ZIntRect(4, 4, 12, 12)).release()}});
    MergeOp* op = add_merge(net, a, b);
    EXPECT_EQ(op->inq_n_inputs(), 2);

    // Area 2 without Area: three inputs, the third the Area 2 mask, and the
    // one-mask blend runs with it.
    net.set_parameter(op->area2_parameter(), 5);
    EXPECT_EQ(op->inq_n_inputs(), 3);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 8, 8, 0), 199); // (255 x 200) >> 8 under a full mask
    EXPECT_EQ(sample(*out, 1, 1, 0), 100); // outside the mask: the background

    // An Area held by input 0 and Area 2: both masks multiply.
    net.set_parameter(op->area_parameter(), 3);
    EXPECT_EQ(op->inq_area_source(), 0);
    EXPECT_EQ(op->inq_n_inputs(), 4);
    out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 5, 8, 0), (2 * 100 + 254 * 200) >> 8);
    EXPECT_EQ(sample(*out, 9, 8, 0), 100);

    // An Area held by input 1 moves with the Offset.
    net.set_parameter(op->area2_parameter(), 0);
    net.set_parameter(op->area_parameter(), 4);
    EXPECT_EQ(op->inq_area_source(), 1);
    net.set_parameter(op->offset_parameter(), 0.0, 4.0, false);
    out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 8, 3, 0), 100);
    EXPECT_EQ(sample(*out, 8, 5, 0), 199);
    EXPECT_EQ(sample(*out, 8, 13, 0), 100);
    OutputAreaMap request(ZIntRect(0, 8, 16, 12));
    int level = 0;
    op->map_input_area(1, level, request);
    EXPECT_EQ(request.bounds, ZIntRect(0, 4, 16, 8));
    EXPECT_TRUE(request.has_selection(4));
}

TEST_F(MergeOpTest, MissingSelectionsAreNeverRead)
{
    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_flat(16, 16, bgra8, 100).release());
    auto* b = add_map_source(net, make_flat(16, 16, bgra8, 200).release());
    MergeOp* op = add_merge(net, a, b, merge_normal, 0.5f);

    // An Area id neither input holds: no mask is served and the whole output
    // is blended.
    op->area_parameter()->set_value(9);
    EXPECT_EQ(op->inq_area_source(), -1);
    EXPECT_EQ(op->inq_n_inputs(), 2);
    ZIntRect covered;
    EXPECT_EQ(op->inq_input_pixel_map(2, 0, covered), nullptr);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 3, 3, 0), 150);

    // An Area 2 id input 1 lacks: nothing is served for it and the picture
    // stays the background, as under an empty mask.
    op->area_parameter()->set_value(0);
    op->area2_parameter()->set_value(7);
    EXPECT_EQ(op->inq_n_inputs(), 3);
    EXPECT_EQ(op->inq_input_pixel_map(2, 0, covered), nullptr);
    EXPECT_EQ(op->inq_input_pixel_map(3, 0, covered), nullptr);
    out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 3, 3, 0), 100);

    // The net resets both when it checks the components, undoably.
    op->area_parameter()->set_value(9);
    op->check_components();
    EXPECT_EQ(op->area_parameter()->inq_value(), 0);
    EXPECT_EQ(op->area2_parameter()->inq_value(), 0);
    net.undo();
    EXPECT_NE(op->area_parameter()->inq_value() + op->area2_parameter()->inq_value(), 0);
}

TEST_F(MergeOpTest, InputsOfTwoDepthsGiveNoOutput)
{
    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_flat(8, 8, bgra8, 100).release());
    auto* b = add_map_source(net, make_flat(8, 8, bgra16, 200).release());
    MergeOp* op = add_merge(net, a, b);
    EXPECT_EQ(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_kernel(), nullptr);
    EXPECT_FALSE(op->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 8, 8))));
}

TEST_F(MergeOpTest, OutputLayoutTagAndSelections)
{
    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_flat(8, 8, grey16, 100).release(),
                             {{3, make_mask(8, 8, grey16, ZIntRect(0, 0, 4, 4)).release()}});
    auto* b = add_map_source(net, make_flat(8, 8, bgra16, 200).release(),
                             {{4, make_mask(8, 8, grey16, ZIntRect(0, 0, 4, 4)).release()}});
    MergeOp* op = add_merge(net, a, b, merge_normal, 0.3f);
    ASSERT_TRUE(render(net, op));
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->inq_n_channels(), 4);
    EXPECT_EQ(out->inq_depth(), 1);
    EXPECT_EQ(out->inq_selection_ids(), (QList<int>{3, 4}));
    auto* kernel = dynamic_cast<MergeInternalTyped<uint16_t, uint64_t>*>(op->inq_kernel());
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->layout_code, 259);
    EXPECT_EQ(kernel->base_weight, 179u);
    EXPECT_EQ(kernel->blend_weight, 76u);
    // The weights are taken again only when the Opacity changes.
    kernel->base_weight = 1;
    op->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 8, 8)), -1, -1);
    ASSERT_TRUE(render(net, op));
    EXPECT_EQ(kernel->base_weight, 1u);
    net.set_parameter(op->opacity_parameter(), 0.5f);
    ASSERT_TRUE(render(net, op));
    EXPECT_EQ(kernel->base_weight, 128u);
}

TEST_F(MergeOpTest, EditsOfTheSecondPictureRedrawWhereItLies)
{
    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_pattern(48, 32, bgra8, 1).release());
    ZGeneralPixelMap* second = make_pattern(48, 32, bgra8, 2).release();
    auto* b = add_map_source(net, second, {{6, make_mask(48, 32, grey8, ZIntRect(5, 3, 40, 30)).release()}});
    MergeOp* op = add_merge(net, a, b, merge_overlay, 0.8f);
    net.set_parameter(op->area_parameter(), 6);
    net.set_parameter(op->offset_parameter(), 7.0, 5.0, false);
    ASSERT_TRUE(render(net, op));

    // Paint a patch into the second picture and say so in its coordinates.
    const ZIntRect patch(10, 8, 18, 14);
    for (int y = patch.y0; y < patch.y1; ++y)
        for (int x = patch.x0; x < patch.x1; ++x)
            for (int k = 0; k < 3; ++k)
                set_sample(*second, x, y, k, 255 - k * 40);
    b->forward_invalidation(OutputAreaMap(patch), -1, -1);
    auto redrawn = render(net, op);
    ASSERT_TRUE(redrawn);

    OperationNet fresh("Fresh", 1);
    auto* a2 = add_map_source(fresh, make_pattern(48, 32, bgra8, 1).release());
    auto* b2 = add_map_source(fresh, new ZGeneralPixelMap(*second),
                              {{6, make_mask(48, 32, grey8, ZIntRect(5, 3, 40, 30)).release()}});
    MergeOp* op2 = add_merge(fresh, a2, b2, merge_overlay, 0.8f);
    fresh.set_parameter(op2->area_parameter(), 6);
    fresh.set_parameter(op2->offset_parameter(), 7.0, 5.0, false);
    auto full = render(fresh, op2);
    ASSERT_TRUE(full);
    EXPECT_TRUE(same_pixels(*redrawn, *full));
}

} // namespace
