// The Gradient Map kind: its parameters and stored order, old records,
// the histogram level, and what a change invalidates.
#include "operations/colour/GradientMapOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/core/support/LevelPainterSource.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Shares one net per test, with the colour kinds registered before any operation is created from
// its type id. Rectangles reported by output_invalidated collect in seen, so a test can change a
// parameter or the input and then look at how much of the output was declared stale.
class GradientMapOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_colour_test_kinds(); }

    GradientMapOp* add_map(PixelMapOperation* source)
    {
        // The cast is unchecked: it holds because the id asked for is the gradient map's own.
        auto* op = static_cast<GradientMapOp*>(net.add_operation(OpTypeIds::gradient_map, 1, 0, nullptr));
        net.set_input(op, source, 0, 0);
        return op;
    }

    // 160 x 120 with selection 5 on columns 40-79.
    PixelMapOperation* add_picture(int type = bgra8)
    {
        std::map<int, ZGeneralPixelMap*> sels;
        // The selection takes the depth of the picture, grey8 for the two 8-bit types and grey16
        // for the others.
        sels[5] = make_grey(160, 120, type == grey8 || type == bgra8 ? grey8 : grey16,
                            [](int x, int) { return x >= 40 && x < 80 ? 255 : 0; })
                      .release();
        // The component is registered under the same number, 5, that keys the selection map, and
        // tests choose it by setting the Area parameter to 5.
        net.add_component(QStringLiteral("sky"), 5, false);
        return add_map_source(net, make_pattern(160, 120, type).release(), sels);
    }

    // A second call empties the list without connecting again, as a second connection would record
    // each rectangle twice. Only the first operation passed in is ever connected, so a test has to
    // keep to one operation.
    void watch(PixelMapOperation* op)
    {
        seen.clear();
        if (!watching)
            QObject::connect(op, &PixelMapOperation::output_invalidated,
                             [this](int, ZIntRect r) { seen.push_back(r); });
        watching = true;
    }

    OperationNet net{"Gradient", 100};
    std::vector<ZIntRect> seen;
    bool watching = false;
};

// The kind lists seven parameters but a record holds eight: method_parameter() is stored at index
// 3 without being listed, which moves opacity from listed index 3 to stored index 4 and everything
// after it up by one. Changing the stored order would make saved records load into the wrong
// parameters.
TEST_F(GradientMapOpTest, KindParametersAndStoredOrder)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(42);
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaGradientMapOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Gradient Map"));
    EXPECT_EQ(meta->inq_secondary_id(), 64);
    EXPECT_EQ(meta->inq_categories(), (QStringList{QStringLiteral("color"), QStringLiteral("histogram")}));
    EXPECT_EQ(meta->inq_n_parameters(), 7);
    const char* names[] = {"Area",           "Mapping channel", "Gradient",   "Opacity",
                           "Flatten Histogram", "Flatten method", "Invert Mask"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(meta->inq_parameter(i)->inq_name(), QString::fromLatin1(names[i]));
    EXPECT_EQ(meta->inq_parameter(7), nullptr);
    // Opacity counts in the neutral check and the flatten amount does not. That agrees with
    // opacity 0 alone being enough to leave the operation without effect.
    EXPECT_TRUE(meta->inq_parameter(3)->checks_neutral());
    EXPECT_FALSE(meta->inq_parameter(4)->checks_neutral());

    std::unique_ptr<PixelMapOperation> owned(meta->create_operation());
    auto* op = static_cast<GradientMapOp*>(owned.get());
    EXPECT_EQ(op->inq_n_stored_parameters(), 8);
    const Parameter* stored[] = {op->area_parameter(),   op->channel_parameter(), op->gradient_parameter(),
                                 op->method_parameter(), op->opacity_parameter(), op->flatten_parameter(),
                                 op->flatten_method_parameter(), op->invert_parameter()};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(op->inq_stored_parameter(i), stored[i]) << i;
    // One past the end gives null in both numberings, eight for the stored order and seven for the
    // listed one.
    EXPECT_EQ(op->inq_stored_parameter(8), nullptr);
    EXPECT_EQ(op->inq_parameter(7), nullptr);
    // Mapping channel 3 is the setting that the flattening test further down labels "every
    // channel".
    EXPECT_EQ(op->channel_parameter()->inq_value(), 3);
    EXPECT_EQ(op->gradient_parameter()->inq_value(), MetaGradientMapOp::default_gradient());
}

TEST_F(GradientMapOpTest, OldRecordsChooseTheFlatteningFromTheMethod)
{
    for (int method : {0, 1}) {
        std::unique_ptr<PixelMapOperation> owned(OpRegistry::instance().find(42)->create_operation());
        auto* op = static_cast<GradientMapOp*>(owned.get());
        // Set to 2 first, so that the 0 expected below can only come from parameters_loaded()
        // resetting it.
        op->flatten_method_parameter()->set_value(2);
        op->method_parameter()->set_value(method);
        // The argument is the version of the record. For version 4 the flatten amount is derived
        // from the stored method, 1 giving 1.0 and 0 giving 0.0, and the flatten method goes back
        // to 0.
        op->parameters_loaded(4);
        EXPECT_EQ(op->flatten_method_parameter()->inq_value(), 0);
        EXPECT_EQ(op->flatten_parameter()->inq_value(), method ? 1.0f : 0.0f);
        // A newer record is left as it is.
        op->flatten_method_parameter()->set_value(1);
        op->parameters_loaded(7);
        EXPECT_EQ(op->flatten_method_parameter()->inq_value(), 1);
    }
}

// Each level halves both sides. The expected values fit the coarsest level that still leaves
// 10,000 pixels: 4000 x 3000 at level 5 is 125 x 93, about 11,600, while level 6 would leave under
// 3,000. 100000 x 100000 at level 9 leaves about 38,000 and level 10 about 9,500.
TEST_F(GradientMapOpTest, HistogramLevel)
{
    struct Case {
        int w, h, level;
    };
    // Pictures already below that size, down to an empty one, stay at level 0 and never get a
    // negative level.
    for (const Case c : {Case{4000, 3000, 5}, Case{1000, 1000, 3}, Case{100, 100, 0}, Case{50, 50, 0},
                         Case{1, 1, 0}, Case{0, 0, 0}, Case{100000, 100000, 9}})
        EXPECT_EQ(GradientMapOp::calc_histogram_level(c.w, c.h), c.level) << c.w << "x" << c.h;
}

// The default gradient runs from black to white, so each channel value maps to itself. Without an
// Area no mask blend takes place, which is why equality is exact here while the tests with an Area
// allow one level of difference.
TEST_F(GradientMapOpTest, DefaultsAreTheIdentityAndOpacityZeroPassesThrough)
{
    PixelMapOperation* source = add_picture();
    GradientMapOp* op = add_map(source);
    auto out = render(net, op);
    auto in = render(net, source);
    ASSERT_TRUE(out && in);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(sample(*out, x, y, c), sample(*in, x, y, c));
    // At opacity 0 the operation must report both that it has no effect and that input 0 can stand
    // in for its output.
    net.set_parameter(op->opacity_parameter(), 0.0f);
    EXPECT_FALSE(op->has_effect());
    EXPECT_TRUE(op->is_pass_through(0));
}

TEST_F(GradientMapOpTest, OneChannelInputGivesAColourPicture)
{
    // The ramp runs from 0 in column 0 to 240 in column 15.
    PixelMapOperation* source = add_map_source(net, make_grey(16, 8, grey8, [](int x, int) { return x * 16; }).release());
    GradientMapOp* op = add_map(source);
    QColor red, blue;
    red.setRgb(255, 0, 0, 255);
    blue.setRgb(0, 0, 255, 255);
    // Red at 0 and blue at 1 make the position readable from the result. Column 0 is pure red;
    // column 15 lies at 240 / 255, about 0.94, so its blue channel is near 240 and passes the
    // limit of 200. Channel 2 is red and channel 0 is blue.
    net.set_parameter(op->gradient_parameter(), ZGradientStops{qMakePair(0.0, red), qMakePair(1.0, blue)});
    ASSERT_EQ(op->inq_output(0)->inq_n_channels(), 4);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 0, 0, 2), 255);
    EXPECT_EQ(sample(*out, 0, 0, 0), 0);
    EXPECT_GT(sample(*out, 15, 0, 0), 200);
}

// With flattening on, each output pixel depends on the histogram of the whole area. The test
// follows that dependence both ways: a small input change spreads over the full output, and a
// small output request widens to the full input.
TEST_F(GradientMapOpTest, FlatteningRedrawsEverythingAndReadsTheWholeArea)
{
    PixelMapOperation* source = add_picture();
    GradientMapOp* op = add_map(source);
    net.set_parameter(op->flatten_parameter(), 1.0f);
    ASSERT_TRUE(render(net, op));
    EXPECT_TRUE(op->inq_kernel()->histogram_ready);
    watch(op);
    // The rectangle ends are exclusive, so this is the single pixel at 1, 1. It changes the
    // histogram, and so the whole 160 x 120 output goes stale and the kernel must drop its
    // histogram instead of using old counts.
    op->input_invalidated(0, -1, OutputAreaMap(ZIntRect(1, 1, 2, 2)));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), ZIntRect(0, 0, 160, 120));
    EXPECT_FALSE(op->inq_kernel()->histogram_ready);

    // A request of one corner asks the input for the whole histogram area.
    OutputAreaMap request(ZIntRect(0, 0, 4, 4));
    int level = 0;
    // Both the level and the request are changed in place. The request grows from 4 x 4 to the
    // full picture; the level stays 0, as 160 x 120 is 19,200 pixels and one level coarser would
    // leave only 4,800.
    op->map_input_area(0, level, request);
    EXPECT_EQ(request.inq_bounds(), ZIntRect(0, 0, 160, 120));
    EXPECT_EQ(level, 0) << "a small picture never asks below level 0";

    // The next render gathers the histogram again.
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_TRUE(op->inq_kernel()->histogram_ready);
}

// Without inversion a change can only show inside the Area, columns 40 to 79, hence the rectangle
// from 40 to the exclusive end 80. Inverted, it shows everywhere outside, so the Area's bounds no
// longer limit it and the whole picture is reported.
TEST_F(GradientMapOpTest, InvertedAreaRedrawsEverythingOnAnyChange)
{
    PixelMapOperation* source = add_picture();
    GradientMapOp* op = add_map(source);
    net.set_parameter(op->area_parameter(), 5);
    ASSERT_TRUE(render(net, op));
    watch(op);
    net.set_parameter(op->opacity_parameter(), 0.5f);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), ZIntRect(40, 0, 80, 120)) << "only the Area's bounds";
    net.set_parameter(op->invert_parameter(), true);
    // Clears what the inversion itself reported, so the rectangle checked next comes from the
    // opacity change alone.
    watch(op);
    net.set_parameter(op->opacity_parameter(), 0.7f);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), ZIntRect(0, 0, 160, 120));

    // Inverted, the effect lands outside the Area: inside, the picture is
    // kept (less one level).
    QColor red;
    red.setRgb(255, 0, 0, 255);
    // A gradient with a single stop gives its colour at every position, so the expected result
    // does not depend on the picture.
    net.set_parameter(op->gradient_parameter(), ZGradientStops{qMakePair(0.5, red)});
    net.set_parameter(op->opacity_parameter(), 1.0f);
    auto out = render(net, op);
    auto in = render(net, source);
    ASSERT_TRUE(out && in);
    // Column 0 is outside the Area and gets the full effect, yet the blend divides by 256: 255 *
    // 255 >> 8 = 254.
    EXPECT_EQ(sample(*out, 0, 0, 2), 254);
    EXPECT_EQ(sample(*out, 0, 0, 1), 0);
    EXPECT_LE(std::abs(sample(*out, 50, 3, 1) - sample(*in, 50, 3, 1)), 1);
}

TEST_F(GradientMapOpTest, EmptyAreaKeepsTheHistogramStaleButStillMaps)
{
    std::map<int, ZGeneralPixelMap*> sels;
    // The selection exists but marks no pixel, so the histogram has nothing to count, while the
    // inversion still applies the effect to the entire picture.
    sels[6] = make_grey(160, 120, grey8, [](int, int) { return 0; }).release();
    net.add_component(QStringLiteral("nothing"), 6, false);
    PixelMapOperation* source = add_map_source(net, make_pattern(160, 120, bgra8).release(), sels);
    GradientMapOp* op = add_map(source);
    net.set_parameter(op->area_parameter(), 6);
    net.set_parameter(op->invert_parameter(), true);
    net.set_parameter(op->flatten_parameter(), 1.0f);
    auto out = render(net, op);
    auto in = render(net, source);
    ASSERT_TRUE(out && in);
    // The two flags part here: no histogram could be gathered, but the mapping tables must be
    // built all the same, since the pixels are mapped through them.
    EXPECT_FALSE(op->inq_kernel()->histogram_ready);
    EXPECT_TRUE(op->inq_kernel()->tables_ready);
    // The whole picture gets the (default, identity) map, less one level
    // of the blend: not a black picture from tables never built.
    for (int x = 0; x < 160; ++x)
        ASSERT_LE(std::abs(sample(*out, x, 7, 2) - sample(*in, x, 7, 2)), 1);
}

// A picture whose every level is its own render (a removal stage, the
// segmentation's depth pictures) is flattened by one histogram, taken at the
// histogram level, whichever level was drawn first: a coarse preview while a
// slider moves, a 100 % view or an export, or the fitted view alone as in a
// reopened project. Taken at the first level drawn and kept, it gave every
// later level another picture than the reopened project shows.
TEST_F(GradientMapOpTest, FlattenedPictureIsTheSameWhicheverLevelIsDrawnFirst)
{
    // Each level brighter than the last and striped where the finer one is
    // smooth, so that histograms of two levels differ; the Area marks both
    // sides, its bounds taking in the unmarked middle.
    const auto pixel = [](int x, int y, int level, int k) {
        if (k == 3)
            return 255;
        // The level takes part in the parity, so the stripes swap places from one level to the
        // next. Pixel 0, 0 of channel 0 is 20 + 50 = 70 at level 0 but 20 + 25 + 17 = 62 at level
        // 1.
        const int stripe = (x / 8 + y / 8 + level) % 2 == 0 ? 50 : 0;
        return std::min(255, 20 + k * 30 + stripe + 25 * level + (x * 5 + y * 3 + level * 17) % 97);
    };
    const auto marks = [](int x, int, int, int) { return x < 300 || x >= 700 ? 255 : 0; };
    QColor navy, amber, white;
    navy.setRgb(20, 30, 90, 255);
    amber.setRgb(230, 150, 40, 255);
    white.setRgb(255, 255, 255, 255);
    const ZGradientStops stops{qMakePair(0.0, navy), qMakePair(0.6, amber), qMakePair(1.0, white)};
    struct Setup {
        const char* name;
        int channel;
        int area;
        bool invert;
    };
    const int fit = 1;
    for (const Setup setup : {Setup{"every channel", 3, 0, false}, Setup{"luminosity in an area", 5, 5, false},
                              Setup{"brightness outside an area", 4, 5, true}}) {
        SCOPED_TRACE(setup.name);
        std::vector<std::unique_ptr<ZGeneralPixelMap>> fitted;
        std::vector<std::unique_ptr<ZGeneralPixelMap>> full;
        std::vector<std::vector<int32_t>> histograms;
        // The fitted view alone first: the reopened project.
        for (const int first : {fit, 4, 2, 0}) {
            SCOPED_TRACE(first);
            OperationNet local("Flatten", 100);
            local.add_component(QStringLiteral("area"), 5, false);
            PixelMapOperation* painter = add_level_painter(local, 1024, 768, pixel, 5, marks);
            auto* op = static_cast<GradientMapOp*>(local.add_operation(OpTypeIds::gradient_map, 1, 0, nullptr));
            local.set_input(op, painter, 0, 0);
            local.set_parameter(op->gradient_parameter(), stops);
            local.set_parameter(op->channel_parameter(), setup.channel);
            local.set_parameter(op->area_parameter(), setup.area);
            local.set_parameter(op->invert_parameter(), setup.invert);
            local.set_parameter(op->flatten_parameter(), 1.0f);
            // 1024 x 768 at level 3 is 128 x 96, or 12,288 pixels; level 4 would leave 3,072.
            ASSERT_EQ(op->inq_histogram_read_level(), 3);
            // This first render may gather the histogram. The two after it must then give the same
            // pictures whichever level that was.
            ASSERT_TRUE(render(local, op, first));
            fitted.push_back(render(local, op, fit));
            full.push_back(render(local, op, 0));
            ASSERT_TRUE(fitted.back() && full.back());
            const auto* kernel = static_cast<const GradientMapInternalTyped<uint8_t>*>(op->inq_kernel());
            ASSERT_TRUE(kernel->histogram_ready);
            // Copies the counts of all three channels, 256 each, in one run. The tables are
            // cumulative: the last entry of the first one, index 255, holds the total number of
            // pixels counted, and the check below reads it. There the first index is the pass, not
            // the channel.
            histograms.emplace_back(&kernel->histograms[0][0], &kernel->histograms[0][0] + 3 * 256);
        }
        // Counted at the histogram level: 128 x 96 pixels without an Area,
        // and with one the pixels of its marks there (a count of pixels, not
        // of time).
        if (setup.area == 0)
            EXPECT_EQ(histograms[0][255], 128 * 96);
        else
            EXPECT_GT(histograms[0][255], 2000);
        // Equal histograms tell a difference in gathering from one in mapping, should the pictures
        // differ.
        for (size_t i = 1; i < fitted.size(); ++i) {
            EXPECT_EQ(histograms[i], histograms[0]) << "history " << i;
            EXPECT_TRUE(same_pixels(*fitted[i], *fitted[0])) << "history " << i;
            EXPECT_TRUE(same_pixels(*full[i], *full[0])) << "history " << i;
        }
    }
}

} // namespace
