/*
 * Checks what an operation does when pixels are wanted: timed computation and its estimate,
 * freeing memory, access to input and output containers, rendering through a net, and the average
 * colour of an input. Tests start from a source that either has only a map or has a valid level 0
 * filled with one colour. That difference decides whether there is anything missing to compute.
 * Readers are connected to such a source and then asked for an area, and the test kinds record the
 * calls, levels and areas they get.
 */
#include "operations/core/operation/PixelMapOperation.h"

#include "tests/operations/core/support/PixelMapOperationTestKinds.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

namespace {

// Sets a map of the given size but writes no pixels, unlike make_filled_source below.
std::unique_ptr<TestOp> make_evaluated_source(TestMetaOp& kind, int width = 64, int height = 48)
{
    auto op = std::make_unique<TestOp>(&kind);
    op->set_output(0, new_test_map(width, height));
    return op;
}

// A source whose level 0 is one valid picture of a single colour (BGRA).
std::unique_ptr<TestOp> make_filled_source(TestMetaOp& kind, int width, int height, uint8_t b, uint8_t g,
                                           uint8_t r)
{
    auto* pixels = new ZGeneralPixelMap(width, height, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A pixel takes four bytes, and the last one is set to 255 in each.
            uint8_t* p = pixels->inq_row(y) + 4 * x;
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 255;
        }
    auto op = std::make_unique<TestOp>(&kind);
    op->set_output(0, new ZVirtualGeneralPixelMap(new PixelMapContainer(pixels, true), 0));
    return op;
}

} // namespace

TEST(PixelMapOperationEvaluateTest, TimedComputationLearnsOnlyFromRealWork)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto s = make_evaluated_source(source_kind);
    TestMetaOp kind(9003, 1, 1);
    TestOp op(&kind);
    const OutputAreaMap area(ZIntRect(0, 0, 16, 16));

    // Without a map there is nothing to work on: the call reports failure and the estimate is 0.
    EXPECT_FALSE(op.compute_area_timed(0, 0, area)); // no map yet
    EXPECT_FLOAT_EQ(op.estimate_time(0, 0, area), 0.0f);

    op.set_input(s.get(), 0, 0);
    ASSERT_NE(op.inq_output(0), nullptr);
    EXPECT_FLOAT_EQ(op.estimate_time(0, 0, area), 0.0f); // never computed: speed 0

    // With a speed known, the same missing area now costs time.
    kind.set_time_per_pixel(0.5f);
    EXPECT_GT(op.estimate_time(0, 0, area), 0.0f);

    // The operation returns this value from its computation. The failed call is still counted and
    // records level 1, but the speed must stay 0.5.
    op.compute_result = false;
    EXPECT_FALSE(op.compute_area_timed(1, 0, area));
    EXPECT_EQ(op.n_computes, 1);
    EXPECT_EQ(op.last_level, 1);
    EXPECT_FLOAT_EQ(kind.inq_time_per_pixel(), 0.5f); // a failure teaches nothing

    // The failure left the area missing, so the next request computes again and the count becomes
    // 2.
    op.compute_result = true;
    EXPECT_TRUE(op.compute_area_timed(0, 0, area));
    EXPECT_EQ(op.n_computes, 2);
    EXPECT_EQ(op.last_area, area);
    // A quick computation moves the estimate towards a small sample.
    EXPECT_LT(kind.inq_time_per_pixel(), 0.5f);
}

TEST(PixelMapOperationEvaluateTest, NothingMissingMeansNothingComputed)
{
    TestMetaOp kind(9001, 0, 1);
    auto filled = make_filled_source(kind, 32, 16, 10, 20, 30);
    // The speed is not zero, so an estimate of 0 further down can come only from nothing being
    // missing.
    kind.set_time_per_pixel(0.25f);
    const OutputAreaMap area(ZIntRect(0, 0, 32, 16));
    // The requested area is the whole valid picture. The call succeeds without computing, and the
    // speed is left alone as there was no work to measure.
    EXPECT_TRUE(filled->compute_area_timed(0, 0, area));
    EXPECT_EQ(filled->n_computes, 0);
    EXPECT_FLOAT_EQ(kind.inq_time_per_pixel(), 0.25f);
    EXPECT_FLOAT_EQ(filled->estimate_time(0, 0, area), 0.0f);

    // A pass-through reader shares those pixels and has nothing to compute.
    TestMetaOp pass_kind;
    pass_kind.add_float(true, 0.0f);
    TestOp pass(&pass_kind);
    pass.set_input(filled.get(), 0, 0);
    ASSERT_TRUE(pass.is_pass_through(0));
    EXPECT_TRUE(pass.compute_area_timed(0, 0, area));
    EXPECT_EQ(pass.n_computes, 0);
}

TEST(PixelMapOperationEvaluateTest, FreeingOutputMemoryDropsOnlyOwnLevels)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto filled = make_filled_source(source_kind, 16, 16, 1, 2, 3);
    TestMetaOp pass_kind;
    pass_kind.add_float(true, 0.0f);
    TestOp pass(&pass_kind);
    pass.set_input(filled.get(), 0, 0);
    const OutputAreaMap whole(ZIntRect(0, 0, 16, 16));

    // The reader goes first, while the pixels of the source are still valid. It only shares them,
    // so freeing its memory must not take them from the source, which owns them and drops them in
    // the next step.
    pass.free_output_memory();
    EXPECT_TRUE(filled->inq_output(0)->is_area_valid(0, whole));
    filled->free_output_memory();
    EXPECT_FALSE(filled->inq_output(0)->is_area_valid(0, whole));
}

TEST(PixelMapOperationEvaluateTest, InputAndOutputContainers)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto filled = make_filled_source(source_kind, 16, 8, 1, 2, 3);
    TestMetaOp kind(9003, 2, 1);
    TestOp op(&kind);
    op.set_input(filled.get(), 0, 0);

    ZIntRect covered;
    PixelMapContainerBase* in = op.inq_input_pixel_map(0, 0, covered);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(covered, ZIntRect(0, 0, 16, 8));
    // Input 1 is not connected. The call gives null and also empties covered, which still held the
    // rectangle of the first call.
    EXPECT_EQ(op.inq_input_pixel_map(1, 0, covered), nullptr);
    EXPECT_TRUE(covered.is_empty());

    ZIntRect missing[5], out_covered;
    PixelMapContainerBase* out =
        op.request_output_area(0, ZIntRect(0, 0, 8, 8), 0, ZIntRect(0, 0, 16, 8), missing, out_covered);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out_covered, ZIntRect(0, 0, 8, 8));
    // The operation has computed nothing yet, so at least one of the five rectangles must name a
    // missing part.
    EXPECT_FALSE(missing[0].is_empty() && missing[1].is_empty() && missing[2].is_empty() &&
                 missing[3].is_empty() && missing[4].is_empty());
    // The kind has a single output, so index 1 gives null.
    EXPECT_EQ(op.request_output_area(1, ZIntRect(0, 0, 8, 8), 0, ZIntRect(0, 0, 16, 8), missing, out_covered),
              nullptr);
}

TEST(PixelMapOperationEvaluateTest, RenderOutputGoesThroughTheNet)
{
    TestMetaOp kind(9001, 0, 1);
    auto filled = make_filled_source(kind, 20, 10, 1, 2, 3);
    EXPECT_EQ(filled->render_output(0, 1, nullptr), nullptr); // not in a net

    FakeNet net;
    filled->set_net(&net, -1);
    // With null as the last argument the net is asked for the whole output, 20 by 10.
    PixelMapContainerBase* view = filled->render_output(0, 0, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(net.rendered_area.bounds, ZIntRect(0, 0, 20, 10));
    EXPECT_EQ(view->inq_width(), 20);

    // When the net reports failure the result is null, although the pixels of the source are
    // valid.
    net.render_succeeds = false;
    EXPECT_EQ(filled->render_output(0, 0, nullptr), nullptr);
    // The net is declared after the operation and is destroyed before it, so the operation has to
    // let go of it here.
    filled->set_net(nullptr, -1);
}

TEST(PixelMapOperationEvaluateTest, InputAtHeightUsesTheMapsLevelForHeight)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto s = make_evaluated_source(source_kind, 40, 3000);
    TestMetaOp kind(9003, 1, 1);
    TestOp op(&kind);
    op.set_input(s.get(), 0, 0);

    // Any address that is not null will do, as it is never followed. It shows that the call sets
    // the pointer to null itself when no selection is found.
    PixelMapContainerBase* selection = reinterpret_cast<PixelMapContainerBase*>(&op);
    op.inq_input_at_height(0, 0, selection, 600);
    EXPECT_EQ(selection, nullptr);

    // 3000, 1500, 750, 375 rows: the map's own level rule gives level 3 for
    // a height of 600, the first level no taller than it.
    s->inq_output(0)->add_selection(4);
    ZVirtualGeneralPixelMapComponent* mask = s->inq_output(0)->inq_selection(4);
    ASSERT_NE(mask, nullptr);
    ZVirtualGeneralPixelMap* map = s->inq_output(0);
    ZIntRect missing[5], covered;
    // Requests the whole map at levels 1 to 3 beforehand, so that level 3 has a container to
    // return.
    for (int level = 1; level <= 3; ++level)
        map->request_area(map->inq_rect(), level, map->inq_rect(), missing, covered);
    ASSERT_EQ(map->calc_level_for_height(600), 3);
    PixelMapContainerBase* image = op.inq_input_at_height(0, 4, selection, 600);
    EXPECT_NE(selection, nullptr);
    ASSERT_NE(image, nullptr);
    // Level 3 halves the size three times: 3000 / 8 = 375 rows and 40 / 8 = 5 columns.
    EXPECT_EQ(image->inq_height(), 375);
    EXPECT_EQ(image->inq_width(), 5);
}

TEST(PixelMapOperationEvaluateTest, AverageColourOfAnInput)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto filled = make_filled_source(source_kind, 16, 16, 0, 128, 255);
    TestMetaOp kind(9003, 1, 1);
    TestOp op(&kind);
    op.set_input(filled.get(), 0, 0);
    // The source is one colour, so the average is that colour scaled to 0 to 1. Green 128 gives
    // about 0.502, within the tolerance of 0.005 around 0.5.
    const ZF_Pixel average = op.calc_input_average_colour(0, 0, 16);
    EXPECT_NEAR(average.red, 1.0, 0.005); // the map scales by its own 8-bit rule
    EXPECT_NEAR(average.green, 0.5, 0.005);
    EXPECT_NEAR(average.blue, 0.0, 1e-3);

    TestOp unconnected(&kind);
    // Without a source the result is a default pixel, not an error.
    EXPECT_EQ(unconnected.calc_input_average_colour(0, 0, 16), ZF_Pixel());
}
