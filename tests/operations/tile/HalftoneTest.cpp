// Halftone: the tolerance and threshold ramp, cell averages (also of cells
// cut off by the edge and of large 16-bit cells), black and white, the mask
// and opacity weights and seamless jobs on plain maps; then the kind in a
// net: metadata, when it has an output, whole cells on partial redraws and
// dirty areas.
#include "operations/tile/HalftoneOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/tile/support/TileTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The depth flag works as in the kernels themselves: 0 is 8-bit with 16-bit intermediates,
// anything else 16-bit with 32-bit ones. c0 is the channel count of the picture and c1 that of the
// pattern, each 3 or 1 without alpha.
std::unique_ptr<HalftoneInternal> make_halftone(int depth, int c0, int c1, float opacity)
{
    if (depth == 0)
        return std::make_unique<HalftoneInternalTyped<uint8_t, uint16_t>>(c0, c1, opacity);
    return std::make_unique<HalftoneInternalTyped<uint16_t, uint32_t>>(c0, c1, opacity);
}

// Runs one rectangle r of the picture. The maps are passed whole, so r is in picture coordinates
// for the image, the mask and the output alike, and several jobs can fill one output map.
void run_job(HalftoneInternal& k, ZGeneralPixelMap& image, ZGeneralPixelMap& pattern, ZGeneralPixelMap* mask,
             ZGeneralPixelMap& out, const ZIntRect& r)
{
    // Set on each run and not once, so that one kernel can go from a masked run to an unmasked
    // one; the mask entry below may then be null.
    k.set_has_mask(mask != nullptr);
    ZGeneralPixelMap* ins[3] = {&image, &pattern, mask};
    // The pattern is given whole whatever the job, because its size is the cell size and the cells
    // count from the picture's origin, not from the job's.
    const ZIntRect rects[3] = {r, ZIntRect(0, 0, pattern.inq_width(), pattern.inq_height()), r};
    ZGeneralPixelMap* outs[1] = {&out};
    k.apply_to_region(ins, rects, outs, ZIntPoint(r.x0, r.y0), ZIntPoint(r.x0, r.y0), 0);
}

void run_whole(HalftoneInternal& k, ZGeneralPixelMap& image, ZGeneralPixelMap& pattern, ZGeneralPixelMap* mask,
               ZGeneralPixelMap& out)
{
    run_job(k, image, pattern, mask, out, ZIntRect(0, 0, image.inq_width(), image.inq_height()));
}

TEST(HalftoneKernelTest, ToleranceAndRamp)
{
    HalftoneInternalTyped<uint8_t, uint16_t> k8(1, 1, 1.0f);
    HalftoneInternalTyped<uint16_t, uint32_t> k16(1, 1, 1.0f);
    k8.set_tolerance(1.0f);
    k16.set_tolerance(1.0f);
    // Full tolerance is half the value range, rounded down: 127 of 255 and 32767 of 65535. Half of
    // that, 63.5, gives 63.
    EXPECT_EQ(k8.tolerance, 127);
    EXPECT_EQ(k16.tolerance, 32767);
    k8.set_tolerance(0.5f);
    EXPECT_EQ(k8.tolerance, 63);

    k8.set_background_mode(halftone_printer);
    k8.set_tolerance(0.0f);
    // The first argument is the pattern value and the second the picture's cell average. With no
    // tolerance the step is strict: below the average is on, equal to it is off.
    EXPECT_EQ(k8.threshold(99, 100), 255);
    EXPECT_EQ(k8.threshold(100, 100), 0);
    k8.set_background_mode(halftone_monitor);
    // Monitor mode turns the pattern value round first: 255 - 156 = 99, which lies below 100, so
    // the pixel is on.
    EXPECT_EQ(k8.threshold(255 - 99, 100), 255);
    k8.set_background_mode(halftone_printer);
    k8.set_tolerance(1.0f);
    // With full tolerance the step becomes a ramp that falls by one for each pattern level: 228 at
    // 0, 128 where pattern and average are equal, and 0 at 228. Its start is the average plus 128.
    EXPECT_EQ(k8.threshold(0, 100), 228);
    EXPECT_EQ(k8.threshold(228, 100), 0);
    EXPECT_EQ(k8.threshold(100, 100), 128);
    // The 16-bit ramp's product passes 2^31.
    k16.set_background_mode(halftone_printer);
    // The same ramp at 16 bits starts at 30000 + 32768 = 62768, and a pattern value of 60000
    // leaves 2768 of it.
    EXPECT_EQ(k16.threshold(0, 30000), 62768);
    EXPECT_EQ(k16.threshold(60000, 30000), 2768);
}

// In a cell of one pixel the average is the pixel itself, so the expected result can be written as
// a plain comparison, without computing any averages in the test.
TEST(HalftoneKernelTest, OnePixelCellsCompareEachChannel)
{
    auto image = make_pattern(9, 7, bgra8, 1);
    auto pattern = make_flat(1, 1, bgra8, 0);
    // Three different levels, so that comparing a channel with the wrong pattern channel would
    // show.
    set_sample(*pattern, 0, 0, 0, 60);
    set_sample(*pattern, 0, 0, 1, 128);
    set_sample(*pattern, 0, 0, 2, 200);
    ZGeneralPixelMap out(9, 7, bgra8);
    auto k = make_halftone(0, 3, 3, 1.0f);
    k->set_background_mode(halftone_printer);
    run_whole(*k, *image, *pattern, nullptr, out);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int p = sample(*pattern, 0, 0, c);
                ASSERT_EQ(sample(out, x, y, c), p < sample(*image, x, y, c) ? 255 : 0) << x << " " << y;
            }
            // Alpha is not halftoned: it comes through from the picture, whose values vary.
            ASSERT_EQ(sample(out, x, y, 3), sample(*image, x, y, 3));
        }
}

TEST(HalftoneKernelTest, CellAverages)
{
    // A 5 x 5 picture of 200 in 4 x 4 cells: the cut-off cells average over
    // the whole cell area (200 x 4 / 16 = 50 for the one-column cells).
    auto image = make_flat(5, 5, grey8, 200);
    ZGeneralPixelMap out(5, 5, grey8);
    auto k = make_halftone(0, 1, 1, 1.0f);
    k->set_background_mode(halftone_printer);
    // Each row is the pattern value and the results wanted in the whole cell and in the cut-off
    // ones. 49 lies below both averages, 200 and 50; 50 is equal to the lower one and so off
    // there; 199 is still just below 200.
    for (const auto& [p, corner, edge] : {std::tuple{49, 255, 255}, std::tuple{50, 255, 0}, std::tuple{199, 255, 0}}) {
        auto pattern = make_flat(4, 4, grey8, p);
        run_whole(*k, *image, *pattern, nullptr, out);
        EXPECT_EQ(sample(out, 0, 0, 0), corner) << p;
        // (4, 0) lies in the cell cut off at the right and (0, 4) in the one cut off at the far
        // row: one column or one row of four pixels each, hence the same average.
        EXPECT_EQ(sample(out, 4, 0, 0), edge) << p;
        EXPECT_EQ(sample(out, 0, 4, 0), edge) << p;
    }
    // A pattern larger than the picture: one cell at the origin.
    auto big = make_flat(10, 10, grey8, 49);
    run_whole(*k, *image, *big, nullptr, out);
    // 200 x 25 / 100 = 50: printer mode turns on where the pattern lies below.
    EXPECT_EQ(sample(out, 2, 2, 0), 255);
    auto below = make_flat(10, 10, grey8, 50);
    run_whole(*k, *image, *below, nullptr, out);
    EXPECT_EQ(sample(out, 2, 2, 0), 0);

    // A 16-bit cell of 300 x 300 near-white pixels sums past 2^32.
    auto wide = make_flat(300, 300, grey16, 65535);
    // One below the picture's level, so even an average that comes out one too low turns the pixel
    // off.
    auto pattern16 = make_flat(300, 300, grey16, 65534);
    ZGeneralPixelMap out16(300, 300, grey16);
    auto k16 = make_halftone(1, 1, 1, 1.0f);
    k16->set_background_mode(halftone_printer);
    run_whole(*k16, *wide, *pattern16, nullptr, out16);
    EXPECT_EQ(sample(out16, 150, 150, 0), 65535);
}

TEST(HalftoneKernelTest, BlackAndWhiteLightness)
{
    // The pattern's lightness: (max(10, min(200, 100)) + 10) / 2 = 55.
    auto pattern = make_flat(1, 1, bgra8, 0);
    set_sample(*pattern, 0, 0, 0, 10);
    set_sample(*pattern, 0, 0, 1, 200);
    set_sample(*pattern, 0, 0, 2, 100);
    ZGeneralPixelMap out(1, 1, bgra8);
    auto k = make_halftone(0, 3, 3, 1.0f);
    k->set_background_mode(halftone_printer);
    k->set_output_mode(halftone_black_and_white);
    // The picture is flat, so its lightness is its level. 55 lies below 56 and turns the pixel on;
    // at 55 the two are equal and it stays off.
    for (const auto& [level, want] : {std::pair{56, 255}, std::pair{55, 0}}) {
        auto image = make_flat(1, 1, bgra8, level);
        run_whole(*k, *image, *pattern, nullptr, out);
        // Black and white makes one decision for the pixel, so all three colour channels must
        // carry the same value.
        EXPECT_EQ(sample(out, 0, 0, 0), want) << level;
        EXPECT_EQ(sample(out, 0, 0, 1), want) << level;
        EXPECT_EQ(sample(out, 0, 0, 2), want) << level;
    }
    // One-channel pictures compare half the pattern value.
    auto grey_image = make_flat(1, 1, grey8, 60);
    auto grey_pattern = make_flat(1, 1, grey8, 100);
    ZGeneralPixelMap grey_out(1, 1, grey8);
    auto g = make_halftone(0, 1, 1, 1.0f);
    g->set_background_mode(halftone_printer);
    g->set_output_mode(halftone_black_and_white);
    run_whole(*g, *grey_image, *grey_pattern, nullptr, grey_out);
    // 100 / 2 = 50 lies below 60, so the pixel is on. Compared unhalved, 100 would not lie below
    // 60 and the result would be 0.
    EXPECT_EQ(sample(grey_out, 0, 0, 0), 255);
}

// With the halftone off everywhere its share of the blend is 0, so what remains in the output is
// the picture times its own weight, and the weight can be read off directly.
TEST(HalftoneKernelTest, MaskAndOpacityWeights)
{
    auto image = make_pattern(12, 9, bgra8, 2);
    auto pattern = make_flat(3, 3, bgra8, 255); // printer mode: 255 is never below, all off
    ZGeneralPixelMap out(12, 9, bgra8);
    auto mask = make_flat(12, 9, grey8, 0);
    auto k = make_halftone(0, 3, 3, 1.0f);
    k->set_background_mode(halftone_printer);
    run_whole(*k, *image, *pattern, mask.get(), out);
    // A zero mask must give the picture back exactly, with no rounding loss, even at opacity 1.
    EXPECT_TRUE(same_pixels(out, *image));
    k->set_opacity(0.3f);
    run_whole(*k, *image, *pattern, nullptr, out);
    // 179 is 255 - 76, where 76 is 0.3 x 255 rounded down. A picture value of 200 would come out
    // as 200 x 179 / 256 = 139.
    EXPECT_EQ(sample(out, 4, 4, 1), sample(*image, 4, 4, 1) * 179 >> 8);
    k->set_opacity(1.0f);
    mask->fill_grey_all(255);
    run_whole(*k, *image, *pattern, mask.get(), out);
    // A full mask leaves the picture a weight of 1 in 256 and not 0, hence the shift; for 8-bit
    // values that is 0.
    EXPECT_EQ(sample(out, 4, 4, 1), sample(*image, 4, 4, 1) >> 8);
}

TEST(HalftoneKernelTest, JobsMeetWithoutSeams)
{
    for (const int depth : {0, 1}) {
        auto image = make_scene(61, 43, depth == 0 ? bgra8 : bgra16);
        auto pattern = make_pattern(7, 5, depth == 0 ? grey8 : grey16, 9);
        ZGeneralPixelMap whole(61, 43, depth == 0 ? bgra8 : bgra16);
        ZGeneralPixelMap split(61, 43, depth == 0 ? bgra8 : bgra16);
        auto k = make_halftone(depth, 3, 1, 0.8f);
        k->set_tolerance(0.3f);
        run_whole(*k, *image, *pattern, nullptr, whole);
        // The cuts at 2, 20 and 33 are no multiples of the pattern's width 7, nor 4, 11 and 12 of
        // its height 5, so jobs split cells between them, and one row of jobs is a single pixel
        // high. A job that averaged just its own part of a cell would leave a seam.
        const int xs[] = {0, 2, 20, 33, 61};
        const int ys[] = {0, 4, 11, 12, 43};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                run_job(*k, *image, *pattern, nullptr, split, ZIntRect(xs[i], ys[j], xs[i + 1], ys[j + 1]));
        EXPECT_TRUE(same_pixels(whole, split)) << depth;
    }
}

class HalftoneOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_tile_test_kinds(); }

    // Just the picture and the pattern are connected. The mask is not an input to set: it appears
    // as input 2 once the Area names a selection.
    HalftoneOp* add_halftone(OperationNet& net, PixelMapOperation* image, PixelMapOperation* pattern)
    {
        auto* op = static_cast<HalftoneOp*>(net.add_operation(OpTypeIds::halftone, 3, 0, nullptr));
        op->set_input(image, 0, 0);
        op->set_input(pattern, 1, 0);
        return op;
    }
};

TEST_F(HalftoneOpTest, Kind)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::halftone);
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaHalftoneOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Halftone"));
    EXPECT_EQ(meta->inq_secondary_id(), 43);
    EXPECT_EQ(meta->inq_n_inputs(), 2);
    EXPECT_EQ(meta->inq_accepted_input_types(1), 5);
    // The space at the end belongs to the expected text.
    EXPECT_EQ(meta->inq_description(), QStringLiteral("Select an image and a pattern to apply for halftoning "));
    const char* names[] = {"Area", "Opacity", "Background mode", "Anti-aliasing tolerance", "Output mode"};
    ASSERT_EQ(meta->inq_n_parameters(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(meta->inq_parameter(i)->name, QString::fromLatin1(names[i]));
    // One past the last parameter gives null, so a loop over the parameters can end there.
    EXPECT_EQ(meta->inq_parameter(5), nullptr);
    auto* hm = static_cast<MetaHalftoneOp*>(meta);
    EXPECT_EQ(hm->area_meta.inputs, (QVector<int32_t>{0, 1}));
    EXPECT_EQ(hm->output_mode_meta.items, (QStringList{"Colorful (RGB)", "Black and white"}));
}

TEST_F(HalftoneOpTest, OutputsByInputs)
{
    OperationNet net("Main", 1);
    auto* grey_image = add_map_source(net, make_flat(20, 10, grey8, 100).release());
    auto* grey_pattern = add_map_source(net, make_flat(4, 4, grey8, 100).release());
    auto* colour_pattern = add_map_source(net, make_flat(4, 4, bgra8, 100).release());
    auto* wide_pattern = add_map_source(net, make_flat(4, 4, grey16, 100).release());
    auto* empty = add_map_source(net, new ZGeneralPixelMap(0, 0, grey8));
    HalftoneOp* op = add_halftone(net, grey_image, grey_pattern);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_n_channels(), 1);
    // A colour pattern is enough to make the output colour, even over a grey picture.
    op->set_input(colour_pattern, 1, 0);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_n_channels(), 4);
    op->set_input(wide_pattern, 1, 0);
    // Picture and pattern must have the same depth: an 8-bit picture with a 16-bit pattern has no
    // output.
    EXPECT_EQ(op->inq_output(0), nullptr);
    op->set_input(empty, 1, 0);
    EXPECT_EQ(op->inq_output(0), nullptr);
    // The empty pattern is still connected and gives no cell size, so a direct request for an area
    // has to be refused as well.
    EXPECT_FALSE(op->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 4, 4))));
}

TEST_F(HalftoneOpTest, NetRenderEqualsTheKernelAndPartsEqualTheWhole)
{
    for (const int type : {bgra8, bgra16}) {
        const int pattern_type = type == bgra8 ? grey8 : grey16;
        auto expected_image = make_scene(70, 50, type);
        auto expected_pattern = make_pattern(9, 6, pattern_type, 3);
        ZGeneralPixelMap expected(70, 50, type);
        // The reference comes from the kernel run on the whole picture, outside any net. Neither
        // side sets the background mode, and the operation's opacity is not set either, so the
        // comparison also rests on their starting values agreeing.
        auto k = make_halftone(type == bgra8 ? 0 : 1, 3, 1, 1.0f);
        k->set_tolerance(0.2f);
        run_whole(*k, *expected_image, *expected_pattern, nullptr, expected);

        OperationNet net("Main", 1);
        auto* image = add_map_source(net, make_scene(70, 50, type).release());
        auto* pattern = add_map_source(net, make_pattern(9, 6, pattern_type, 3).release());
        HalftoneOp* op = add_halftone(net, image, pattern);
        net.set_parameter(op->tolerance_parameter(), 0.2f);
        // All four edges cut through cells of 9 x 6: x = 13 lies in the cell from 9 to 18 and y =
        // 7 in the one from 6 to 12. The part is rendered before the whole, so it cannot be taken
        // from a finished picture.
        const ZIntRect part(13, 7, 40, 29);
        auto piece = render_area(net, op, part);
        ASSERT_NE(piece, nullptr);
        EXPECT_TRUE(same_pixels(*piece, *crop(expected, part))) << type;
        auto whole = render(net, op);
        ASSERT_NE(whole, nullptr);
        EXPECT_TRUE(same_pixels(*whole, expected)) << type;
    }
}

TEST_F(HalftoneOpTest, DirtyAreasCoverWholeCells)
{
    OperationNet net("Main", 1);
    auto* image = add_map_source(net, make_flat(256, 128, bgra8, 100).release(),
                                 {{3, make_mask(256, 128, grey8, ZIntRect(0, 0, 64, 64)).release()}});
    auto* pattern = add_map_source(net, make_pattern(10, 8, grey8, 1).release());
    HalftoneOp* op = add_halftone(net, image, pattern);
    ASSERT_NE(render(net, op), nullptr);
    ZIntRect seen;
    QObject::connect(op, &PixelMapOperation::output_invalidated, [&](int, ZIntRect r) {
        if (seen.is_empty())
            seen = r;
        else
            seen.unite(r);
    });
    // One changed pixel alters the average of its cell and so the whole cell: in cells of 10 x 8,
    // pixel (12, 9) dirties x 10 to 20 and y 8 to 16.
    image->forward_invalidation(OutputAreaMap(ZIntRect(12, 9, 13, 10)), 0, -1);
    EXPECT_EQ(seen, ZIntRect(10, 8, 20, 16));
    seen = ZIntRect();
    // The pattern repeats over the picture, so a single changed pixel of it dirties everything.
    pattern->forward_invalidation(OutputAreaMap(ZIntRect(0, 0, 1, 1)), -1, -1);
    EXPECT_EQ(seen, ZIntRect(0, 0, 256, 128));
    int level = 0;
    OutputAreaMap request(ZIntRect(251, 3, 252, 4));
    // The request is widened in place to whole cells and then cut to the picture: x = 251 lies in
    // the cell from 250 to 260, which ends at 256.
    op->map_input_area(0, level, request);
    EXPECT_EQ(request.bounds, ZIntRect(250, 0, 256, 8));

    net.set_parameter(op->area_parameter(), 3);
    // Cleared after the Area change, so that just the opacity change is measured.
    seen = ZIntRect();
    net.set_parameter(op->opacity_parameter(), 0.5f);
    // The mask's extent is taken as it is. An opacity change leaves the averages alone, so the
    // area is not widened to 70, the next cell edge.
    EXPECT_EQ(seen, ZIntRect(0, 0, 64, 64));
}

TEST_F(HalftoneOpTest, AreaMaskAndItsReset)
{
    OperationNet net("Main", 1);
    auto* image = add_map_source(net, make_flat(24, 12, grey8, 200).release(),
                                 {{6, make_mask(24, 12, grey8, ZIntRect(0, 0, 12, 12)).release()}});
    auto* pattern = add_map_source(net, make_flat(4, 4, grey8, 10).release());
    HalftoneOp* op = add_halftone(net, image, pattern);
    // In printer mode the pattern's 10 lies below the average of 200 in each cell, so the halftone
    // is 255 all over and the mask alone decides what is seen.
    net.set_parameter(op->background_mode_parameter(), int(halftone_printer));
    net.set_parameter(op->area_parameter(), 6);
    EXPECT_EQ(op->inq_n_inputs(), 3);
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    // That is (200 + 65025) / 256 = 254, just short of full white, as the picture keeps its weight
    // of 1.
    EXPECT_EQ(sample(*out, 3, 3, 0), (200 * 1 + 255 * 255) >> 8); // full mask: weights 1 and 255
    EXPECT_EQ(sample(*out, 20, 3, 0), 200);                       // outside: the picture
    // A picture without the selection: the Area goes back to none.
    auto* plain = add_map_source(net, make_flat(24, 12, grey8, 200).release());
    net.set_input(op, plain, 0, 0);
    EXPECT_EQ(op->area_parameter()->inq_value(), 0);
    EXPECT_EQ(op->inq_n_inputs(), 2);
    // Named but not held (set past the check): no mask is read.
    op->area_parameter()->set_value(8);
    ZIntRect covered;
    EXPECT_EQ(op->inq_input_pixel_map(2, 0, covered), nullptr);
    auto unmasked = render(net, op);
    ASSERT_NE(unmasked, nullptr);
    // This pixel was outside the selection before and showed the picture's 200; without a mask it
    // takes the full halftone.
    EXPECT_EQ(sample(*unmasked, 20, 3, 0), 255);
}

TEST_F(HalftoneOpTest, OpacityZeroPassesThrough)
{
    OperationNet net("Main", 1);
    auto* image = add_map_source(net, make_scene(30, 20, bgra8).release());
    auto* pattern = add_map_source(net, make_pattern(4, 4, grey8, 1).release());
    HalftoneOp* op = add_halftone(net, image, pattern);
    net.set_parameter(op->opacity_parameter(), 0.0f);
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    // Compared with a scene made anew and not with the source's map. Zero opacity must return
    // every pixel exactly, alpha included.
    EXPECT_TRUE(same_pixels(*out, *make_scene(30, 20, bgra8)));
}

} // namespace
