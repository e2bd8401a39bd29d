/*
 * Checks the channel split and merge kernels directly on small and large maps, and then as
 * operations in a net. run_split() and run_merge() choose the kernel by sample depth and run it
 * over a whole map; split_pixel() and merge_pixel() narrow that to one pixel for the tables of
 * expected values. The net tests register the kinds first, connect sources to the operations and
 * compare rendered outputs with the source picture or with a direct kernel run. Colour maps hold
 * blue first, while the triples of an RGB split or of any merge are written red first.
 */
#include "operations/channels/ChannelMergeOp.h"
#include "operations/channels/ChannelSplitOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <array>
#include <memory>

namespace {

// Runs a kernel directly over whole maps (one band).
void run_split(int model, int channel, const ZGeneralPixelMap& in, ZGeneralPixelMap& out)
{
    std::unique_ptr<ChannelSplitInternal> k;
    // The input decides the depth, so out must be a grey map of the same depth and at least the
    // same size.
    if (in.inq_bytes_per_channel() == 2)
        k.reset(new ChannelSplitInternalTyped<uint16_t>(model));
    else
        k.reset(new ChannelSplitInternalTyped<uint8_t>(model));
    // Has to be set before the run: the kernel gets a single output, and this says which channel
    // goes into it.
    k->set_channel(channel);
    // The kernel takes its inputs as non-const pointers, hence the cast.
    ZGeneralPixelMap* ins[1] = {const_cast<ZGeneralPixelMap*>(&in)};
    ZIntRect rects[1] = {ZIntRect(0, 0, in.inq_width(), in.inq_height())};
    ZGeneralPixelMap* outs[1] = {&out};
    k->apply_to_region(ins, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
}

void run_merge(int model, ZGeneralPixelMap* const* channels, ZGeneralPixelMap& out)
{
    std::unique_ptr<ChannelMergeInternal> k;
    if (out.inq_bytes_per_channel() == 2)
        k.reset(new ChannelMergeInternalTyped<uint16_t>(model));
    else
        k.reset(new ChannelMergeInternalTyped<uint8_t>(model));
    // The region comes from the output, and all three channels share it, so none of them may be
    // smaller than out.
    const ZIntRect r(0, 0, out.inq_width(), out.inq_height());
    ZIntRect rects[3] = {r, r, r};
    ZGeneralPixelMap* outs[1] = {&out};
    k->apply_to_region(channels, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
}

std::array<int, 3> split_pixel(int model, int type, int b, int g, int r)
{
    auto in = make_filled(1, 1, type, b, g, r);
    std::array<int, 3> v{};
    for (int c = 0; c < 3; ++c) {
        // A new one-pixel map per channel; a type other than bgra16 is taken as 8 bits deep.
        ZGeneralPixelMap out(1, 1, type == bgra16 ? grey16 : grey8);
        run_split(model, c, *in, out);
        v[static_cast<size_t>(c)] = sample(out, 0, 0);
    }
    return v;
}

std::array<int, 3> merge_pixel(int model, int type, int a, int b, int c)
{
    const int grey = type == bgra16 ? grey16 : grey8;
    auto ma = make_filled(1, 1, grey, a, 0, 0);
    auto mb = make_filled(1, 1, grey, b, 0, 0);
    auto mc = make_filled(1, 1, grey, c, 0, 0);
    ZGeneralPixelMap* ins[3] = {ma.get(), mb.get(), mc.get()};
    ZGeneralPixelMap out(1, 1, type);
    run_merge(model, ins, out);
    // Sample 2 of a colour pixel is red and sample 0 blue, so this order gives red, green, blue.
    return {sample(out, 0, 0, 2), sample(out, 0, 0, 1), sample(out, 0, 0, 0)};
}

TEST(ChannelSplitTest, TellingPixels)
{
    using A = std::array<int, 3>;
    struct Case {
        const char* what;
        int model, type, b, g, r;
        A out;
    };
    // Hue runs in six sectors of 42, so yellow is 42, green 84 and blue 168, while red comes out
    // as 252, the far end, and not 0. The 16-bit blue is the same hue widened: 168 * 257 = 43176.
    // Greys have hue and saturation 0. A pure colour has half lightness, rounded down: 255 / 2 is
    // 127 and 65535 / 2 is 32767.
    const Case cases[] = {
        {"RGB", ChannelModel::rgb, bgra8, 10, 20, 30, {30, 20, 10}},
        {"HSV red", ChannelModel::hsv, bgra8, 0, 0, 255, {252, 255, 255}},
        {"HSV yellow", ChannelModel::hsv, bgra8, 0, 255, 255, {42, 255, 255}},
        {"HSV green", ChannelModel::hsv, bgra8, 0, 255, 0, {84, 255, 255}},
        {"HSV blue", ChannelModel::hsv, bgra8, 255, 0, 0, {168, 255, 255}},
        {"HSV grey", ChannelModel::hsv, bgra8, 90, 90, 90, {0, 0, 90}},
        {"HSL white", ChannelModel::hsl, bgra8, 255, 255, 255, {0, 0, 255}},
        {"HSL red", ChannelModel::hsl, bgra8, 0, 0, 255, {252, 255, 127}},
        {"HSL 16-bit blue", ChannelModel::hsl, bgra16, 65535, 0, 0, {43176, 65535, 32767}},
        {"YGB blue", ChannelModel::ygb, bgra8, 255, 0, 0, {85, 254, 64}},
        {"YCrCb white", ChannelModel::ycrcb, bgra8, 255, 255, 255, {255, 127, 127}},
        {"YCrCb 16-bit white", ChannelModel::ycrcb, bgra16, 65535, 65535, 65535, {65535, 32767, 32767}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_pixel(c.model, c.type, c.b, c.g, c.r), c.out) << c.what;
}

TEST(ChannelMergeTest, TellingPixelsAndQuirks)
{
    using A = std::array<int, 3>;
    // HSV: full value and no saturation give 254 (the shift divides by 256).
    EXPECT_EQ(merge_pixel(ChannelModel::hsv, bgra8, 77, 0, 255), (A{254, 254, 254}));
    // Value 0 is black whatever the hue and saturation say.
    EXPECT_EQ(merge_pixel(ChannelModel::hsv, bgra8, 100, 200, 0), (A{0, 0, 0}));
    // The same loss at 16 bits: 65535 * 65535 shifted down by 16 is 65534.
    EXPECT_EQ(merge_pixel(ChannelModel::hsv, bgra16, 0, 0, 65535), (A{65534, 65534, 65534}));
    // HSL: no saturation is grey; 252 is 0; 253 continues the first sector.
    EXPECT_EQ(merge_pixel(ChannelModel::hsl, bgra8, 100, 0, 77), (A{77, 77, 77}));
    EXPECT_EQ(merge_pixel(ChannelModel::hsl, bgra8, 252, 255, 127), merge_pixel(ChannelModel::hsl, bgra8, 0, 255, 127));
    EXPECT_EQ(merge_pixel(ChannelModel::hsl, bgra8, 253, 255, 127), merge_pixel(ChannelModel::hsl, bgra8, 1, 255, 127));
    // Hue 42 is where the first sector ends and red and green meet, so the two are compared with
    // each other instead of with a fixed number.
    const A yellow = merge_pixel(ChannelModel::hsl, bgra8, 42, 255, 127);
    EXPECT_EQ(yellow[0], yellow[1]);
    // YGB: neutral differences give grey; b = 255 raises blue by 170.
    EXPECT_EQ(merge_pixel(ChannelModel::ygb, bgra8, 100, 127, 127), (A{100, 100, 100}));
    // Blue is 80 + 170 = 250. With 80 as the mean of the three, red would have to be 240 - 80 -
    // 250 = -90, and the expected result is 0.
    EXPECT_EQ(merge_pixel(ChannelModel::ygb, bgra8, 80, 255, 127), (A{0, 80, 250}));
    EXPECT_EQ(merge_pixel(ChannelModel::ycrcb, bgra8, 60, 127, 127), (A{60, 60, 60}));
    EXPECT_EQ(merge_pixel(ChannelModel::ycrcb, bgra16, 600, 32767, 32767), (A{600, 600, 600}));
}

// Every 8-bit colour split and merged again, per model; RGB is exact.
TEST(ChannelSplitMergeTest, AllColoursRoundTrip)
{
    // 4096 * 4096 is 2 to the 24th, so each 8-bit colour gets exactly one pixel.
    const int side = 4096;
    ZGeneralPixelMap all(side, side, bgra8);
    for (int i = 0; i < side * side; ++i) {
        uint8_t* p = all.inq_row(i / side) + 4 * (i % side);
        // The index itself is the colour, its lowest byte being blue: i = 0x010203 gives blue 3,
        // green 2 and red 1.
        p[0] = static_cast<uint8_t>(i);
        p[1] = static_cast<uint8_t>(i >> 8);
        p[2] = static_cast<uint8_t>(i >> 16);
        // The comparison below covers the fourth byte too, so it must be the full alpha that the
        // merge writes.
        p[3] = 255;
    }
    // The largest channel error each model allows.
    const int bounds[ChannelModel::count] = {0, 8, 8, 4, 3};
    for (int model = 0; model < ChannelModel::count; ++model) {
        SCOPED_TRACE(model);
        std::vector<std::unique_ptr<ZGeneralPixelMap>> channels;
        ZGeneralPixelMap* ins[3];
        for (int c = 0; c < 3; ++c) {
            channels.push_back(std::make_unique<ZGeneralPixelMap>(side, side, grey8));
            run_split(model, c, all, *channels.back());
            // The raw pointer stays good when the vector grows, because only the unique_ptr moves
            // and not the map it owns.
            ins[c] = channels.back().get();
        }
        ZGeneralPixelMap back(side, side, bgra8);
        run_merge(model, ins, back);
        int worst = 0;
        for (int y = 0; y < side; ++y) {
            const uint8_t* a = all.inq_row(y);
            const uint8_t* b = back.inq_row(y);
            for (int x = 0; x < 4 * side; ++x)
                worst = std::max(worst, std::abs(a[x] - b[x]));
        }
        EXPECT_LE(worst, bounds[model]);
        // Keeps the measured error in the test report even when it is within the bound.
        RecordProperty("worst_difference_model_" + std::to_string(model), worst);
        if (model == ChannelModel::rgb) {
            EXPECT_EQ(worst, 0);
#ifdef ORVENNA_HAVE_OPENCV
            // The Mat only wraps the map's memory, so the map must outlive it, and the stride is
            // passed on in case rows are padded.
            cv::Mat whole(side, side, CV_8UC4, all.inq_row(0), static_cast<size_t>(all.inq_row_stride()));
            std::vector<cv::Mat> planes;
            cv::split(whole, planes);
            for (int c = 0; c < 3; ++c) {
                cv::Mat ours(side, side, CV_8UC1, ins[c]->inq_row(0), static_cast<size_t>(ins[c]->inq_row_stride()));
                // OpenCV's planes follow the memory order blue, green, red, while our channel 0 is
                // red: channel 0 is compared with plane 2 and channel 2 with plane 0.
                EXPECT_EQ(cv::countNonZero(ours != planes[static_cast<size_t>(2 - c)]), 0) << c;
            }
            cv::Mat merged;
            cv::merge(std::vector<cv::Mat>{planes[0], planes[1], planes[2], planes[3]}, merged);
            cv::Mat back_mat(side, side, CV_8UC4, back.inq_row(0), static_cast<size_t>(back.inq_row_stride()));
            // This norm is the largest single difference, so 0 means that every byte agrees, alpha
            // included.
            EXPECT_EQ(cv::norm(merged, back_mat, cv::NORM_INF), 0.0);
#endif
        }
    }
}

class ChannelNetTest : public ::testing::Test {
protected:
    // The kinds have to be registered before a test adds operations to a net.
    void SetUp() override { register_general_test_kinds(); }
    OperationNet net{"Channels", 1};
};

TEST_F(ChannelNetTest, RegistryRows)
{
    struct Row {
        OpTypeId id;
        const char* name;
        const char* meta;
        int secondary;
        bool listed;
    };
    const Row rows[] = {{300, "RGB Split", "MetaChannelSplitOp", 52, true},
                        {304, "YCrCb Split", "MetaChannelSplitOp", 1000, false},
                        {302, "HSL Split", "MetaChannelSplitOp", 54, true},
                        {351, "HSV Merge", "MetaChannelMergeOp", 57, true},
                        {354, "YCrCb Merge", "MetaChannelMergeOp", 1001, false}};
    for (const Row& r : rows) {
        MetaPixelMapOperation* meta = OpRegistry::instance().find(r.id);
        // Stops the test on a missing kind, since the lines after it go through the pointer.
        ASSERT_TRUE(meta) << r.id;
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(r.name));
        EXPECT_STREQ(meta->metaObject()->className(), r.meta);
        EXPECT_EQ(meta->inq_secondary_id(), r.secondary);
        EXPECT_EQ(meta->is_listed(), r.listed);
        EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("channel")});
    }
    EXPECT_EQ(OpRegistry::instance().find(350)->inq_description(),
              QStringLiteral("Change the inputs to select which channels are merged. "));
    EXPECT_EQ(OpRegistry::instance().find(353)->inq_n_inputs(), 3);
    EXPECT_EQ(OpRegistry::instance().find(303)->inq_n_outputs(), 3);
}

TEST_F(ChannelNetTest, SplitAndMergeInANet)
{
    for (int type : {int(bgra8), int(bgra16)}) {
        SCOPED_TRACE(type);
        // A net of its own for each depth, so nothing rendered for one is still there for the
        // other.
        OperationNet n("Channels", 1);
        auto picture = make_pattern(37, 23, type);
        // A split passes on no alpha and the merge writes full alpha, so only an opaque picture
        // can come back with the same pixels.
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                put(*picture, x, y, 3, type == bgra16 ? 65535 : 255);
        // Copied before release() gives the picture away to the source.
        std::unique_ptr<ZGeneralPixelMap> original(picture->clone());
        PixelMapOperation* source = add_map_source(n, picture.release());
        PixelMapOperation* split = n.add_operation(OpTypeIds::rgb_split, 1, 0, nullptr);
        split->set_input(source, 0, 0);
        PixelMapOperation* merge = n.add_operation(OpTypeIds::rgb_merge, 2, 0, nullptr);
        // Each split output is computed on its own (the channel travels with
        // the operation), in an order unlike the inputs'.
        merge->set_input(split, 2, 2);
        merge->set_input(split, 0, 0);
        merge->set_input(split, 1, 1);
        auto blue = render_output_image(n, split, 2);
        ASSERT_TRUE(blue);
        // Output 2 of an RGB split is blue, which is sample 0 of the picture.
        EXPECT_EQ(sample(*blue, 5, 7), sample(*original, 5, 7, 0));
        auto back = render(n, merge);
        ASSERT_TRUE(back);
        EXPECT_TRUE(same_pixels(*back, *original));
    }
}

// Asking for one output of a split fills all three over the area in the same
// pass, each equal to its channel split on its own, whichever is asked first.
TEST_F(ChannelNetTest, OneRequestFillsEverySplitOutput)
{
    for (const int model : {int(ChannelModel::rgb), int(ChannelModel::hsl), int(ChannelModel::ycrcb)})
        for (const int first : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "model " << model << ", output " << first << " first");
            OperationNet n("Channels", 1);
            auto picture = make_pattern(41, 19, bgra16);
            std::unique_ptr<ZGeneralPixelMap> original(picture->clone());
            PixelMapOperation* source = add_map_source(n, picture.release());
            // Relies on the split ids following the model numbers upwards from rgb_split.
            PixelMapOperation* split = n.add_operation(OpTypeIds::rgb_split + model, 1, 0, nullptr);
            split->set_input(source, 0, 0);
            // Lies inside the 41 x 19 picture without touching its edges. The ends are exclusive,
            // as in the loops below: columns 3 to 29 and rows 2 to 16.
            const ZIntRect part(3, 2, 30, 17);
            ASSERT_TRUE(n.render_output(0, split, first, OutputAreaMap(part), nullptr));
            for (int c = 0; c < 3; ++c) {
                ZVirtualGeneralPixelMap* out = split->inq_output(c);
                ASSERT_TRUE(out);
                // Asked before render_output_image() renders this output by itself, which could
                // make the area valid on its own.
                EXPECT_TRUE(out->is_area_valid(0, OutputAreaMap(part))) << c;
                ZGeneralPixelMap alone(41, 19, grey16);
                // The reference is a direct run of the kernel for this one channel, outside the
                // net.
                run_split(model, c, *original, alone);
                auto rendered = render_output_image(n, split, c);
                ASSERT_TRUE(rendered);
                for (int y = part.y0; y < part.y1; ++y)
                    for (int x = part.x0; x < part.x1; ++x)
                        ASSERT_EQ(sample(*rendered, x, y), sample(alone, x, y)) << c << " at " << x << "," << y;
            }
        }
}

TEST_F(ChannelNetTest, MergeRefusesMixedDepthsAndSizes)
{
    PixelMapOperation* a = add_map_source(net, make_filled(20, 10, grey8, 1, 0, 0).release());
    PixelMapOperation* b = add_map_source(net, make_filled(20, 10, grey8, 2, 0, 0).release());
    PixelMapOperation* wide = add_map_source(net, make_filled(20, 10, grey16, 3, 0, 0).release());
    PixelMapOperation* small = add_map_source(net, make_filled(10, 5, grey8, 3, 0, 0).release());
    PixelMapOperation* merge = net.add_operation(OpTypeIds::rgb_merge, 2, 0, nullptr);
    merge->set_input(a, 0, 0);
    merge->set_input(b, 1, 0);
    merge->set_input(wide, 2, 0);
    // A 16-bit channel beside two 8-bit ones leaves the merge without an output; the smaller map
    // on the same input does so as well.
    EXPECT_EQ(merge->inq_output(0), nullptr);
    merge->set_input(small, 2, 0);
    EXPECT_EQ(merge->inq_output(0), nullptr);
    // Replacing the odd input is enough to get the output back; b now feeds both input 1 and input
    // 2.
    merge->set_input(b, 2, 0);
    ASSERT_NE(merge->inq_output(0), nullptr);
    auto out = render(net, merge);
    ASSERT_TRUE(out);
    // The last pixel of the 20 x 10 maps: red is 1 from a, blue is 2 from b, and alpha is full
    // although no input supplies it.
    EXPECT_EQ(sample(*out, 19, 9, 2), 1);
    EXPECT_EQ(sample(*out, 19, 9, 0), 2);
    EXPECT_EQ(sample(*out, 19, 9, 3), 255);
}

} // namespace
