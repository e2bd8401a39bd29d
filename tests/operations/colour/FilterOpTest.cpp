// The Filter kind: its metadata row, its name, and the operation in a net
// (weights, base colours, Area, pass-through).
#include "operations/colour/FilterInternal.h"
#include "operations/colour/FilterOp.h"

#include "foundation/math/ZIntPoint.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourCorrectTestKinds.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Blue, green and red alike; the kernels never write the fourth channel.
bool same_colours(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    // Comparing size and pixel type first keeps the loop below inside both pictures, since it
    // takes its bounds from a alone. Pictures that differ here count as unequal, not as an error.
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() || a.inq_pixel_type() != b.inq_pixel_type())
        return false;
    // Four-channel pictures compare channels 0 to 2, and other pictures compare channel 0 only.
    const int n = a.inq_n_channels_of_map() == 4 ? 3 : 1;
    for (int y = 0; y < a.inq_height(); ++y)
        for (int x = 0; x < a.inq_width(); ++x)
            for (int k = 0; k < n; ++k)
                if (sample(a, x, y, k) != sample(b, x, y, k))
                    return false;
    return true;
}

TEST(MetaFilterOpTest, RowAndParameters)
{
    MetaFilterOp meta;
    EXPECT_EQ(meta.inq_type_id(), 40);
    EXPECT_EQ(meta.inq_secondary_id(), 67);
    EXPECT_EQ(meta.inq_name(), QStringLiteral("Filter"));
    EXPECT_EQ(meta.inq_categories(), QStringList{QStringLiteral("color")});
    EXPECT_EQ(meta.inq_n_parameters(), 4);
    EXPECT_EQ(meta.inq_parameter(0)->inq_name(), QStringLiteral("Fill Color"));
    EXPECT_EQ(meta.inq_parameter(1)->inq_name(), QStringLiteral("Area"));
    EXPECT_EQ(meta.inq_parameter(2)->inq_name(), QStringLiteral("Opacity"));
    EXPECT_EQ(meta.inq_parameter(3)->inq_name(), QStringLiteral("Filter type"));
    // An index one past the last parameter gives null, so callers can walk the list until it ends.
    EXPECT_EQ(meta.inq_parameter(4), nullptr);
    EXPECT_FALSE(meta.fill_meta.checks_neutral());
    EXPECT_TRUE(meta.opacity_meta.checks_neutral());
    // The neutral opacity is 0 while the default is 1, so a newly added filter works at full
    // strength and turns into a pass-through only when its opacity is taken down to 0.
    EXPECT_FLOAT_EQ(meta.opacity_meta.inq_neutral(), 0.0f);
    EXPECT_FLOAT_EQ(meta.opacity_meta.inq_default(), 1.0f);
    EXPECT_DOUBLE_EQ(meta.fill_meta.inq_default().alpha, 1.0);
    ASSERT_EQ(meta.type_meta.inq_n_items(), 31);
    EXPECT_EQ(meta.type_meta.inq_value_name(0), QStringLiteral("Normal"));
    EXPECT_EQ(meta.type_meta.inq_value_name(9), QStringLiteral("Color dodge"));
    EXPECT_EQ(meta.type_meta.inq_value_name(20), QStringLiteral("Set base color"));
    EXPECT_EQ(meta.type_meta.inq_value_name(28), QStringLiteral("Set base color 2"));
    EXPECT_EQ(meta.type_meta.inq_value_name(30), QStringLiteral("Vibrance 3"));
    EXPECT_EQ(meta.inq_op_key(), QStringLiteral("Filter"));
}

// Calls the static derivation directly, without a net. The first type yields the difference of
// fill and base per component; the second yields a gain in which 0.5 means no change.
TEST(FilterOpTest, BaseColoursDeriveTheBlendColour)
{
    const ZF_Pixel fill(0.6, 0.5, 0.0, 1.0);
    const ZF_Pixel base(0.2, 0.5, 0.0, 1.0);
    const ZF_Pixel add = FilterOp::derive_base_colour(filter_set_base_colour, fill, base);
    EXPECT_DOUBLE_EQ(add.red, 0.4);
    EXPECT_DOUBLE_EQ(add.green, 0.0);
    EXPECT_DOUBLE_EQ(add.alpha, 1.0);
    const ZF_Pixel gain = FilterOp::derive_base_colour(filter_set_base_colour_2, fill, base);
    // 0.2 / 1.2 is half of base over fill, 0.2 / 0.6 / 2. A fill above the base therefore gives 1
    // - 0.1667 = 0.8333, between the neutral 0.5 and full gain at 1.
    EXPECT_DOUBLE_EQ(gain.red, 1.0 - 0.2 / 1.2);
    EXPECT_DOUBLE_EQ(gain.green, 0.5) << "equal components give the neutral gain";
    // Both 0 would be 0 / 0: the neutral value.
    EXPECT_DOUBLE_EQ(gain.blue, 0.5);
    EXPECT_FALSE(std::isnan(gain.blue));
    const ZF_Pixel darker = FilterOp::derive_base_colour(filter_set_base_colour_2, ZF_Pixel(0.2, 0, 0.3, 1),
                                                         ZF_Pixel(0.8, 0, 0, 1));
    // A fill below the base uses the ratio the other way round: 0.2 / 0.8 * 0.5 = 0.125, below the
    // neutral 0.5. Both branches meet at 0.5 when fill and base are equal.
    EXPECT_DOUBLE_EQ(darker.red, 0.2 / 0.8 * 0.5);
    EXPECT_DOUBLE_EQ(darker.blue, 1.0) << "a black base under a fill above 0 gives full gain";
}

TEST(ColourOpsRegistrationTest, CorrectAndFilterRows)
{
    // The registry is one shared instance, so the kinds have to be registered before the lookups
    // below can find them.
    register_colour_correct_test_kinds();
    const OpRegistry& registry = OpRegistry::instance();
    const struct {
        OpTypeId id;
        const char* name;
        const char* class_name;
    } rows[] = {{20, "Level correct", "MetaColourCorrectOp"},
                {22, "Color correct", "MetaColourCorrectOp"},
                {40, "Filter", "MetaFilterOp"}};
    // Ids 20 and 22 share one class and differ in name, so both name and class are checked. The
    // assertion on null stops the test before meta is used.
    for (const auto& row : rows) {
        MetaPixelMapOperation* meta = registry.find(row.id);
        ASSERT_NE(meta, nullptr) << row.id;
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(row.name));
        EXPECT_STREQ(meta->metaObject()->className(), row.class_name);
    }
    // The class index keeps the last row of a class registered twice.
    EXPECT_EQ(registry.find_by_class_name(QStringLiteral("MetaColourCorrectOp"))->inq_type_id(), 22);
}

class FilterOpNetTest : public ::testing::Test {
protected:
    // The net creates operations by type id, so the kinds must be registered before a test adds
    // one.
    void SetUp() override { register_colour_correct_test_kinds(); }

    // Adds a filter in the next free column and connects input to its first slot. The static cast
    // is unchecked and relies on the registry creating a FilterOp for this id.
    FilterOp* add_filter(PixelMapOperation* input)
    {
        auto* op = static_cast<FilterOp*>(net.add_operation(OpTypeIds::filter, ++column, 0, nullptr));
        op->set_input(input, 0, 0);
        return op;
    }

    // The kernel run directly over the whole picture.
    static std::unique_ptr<ZGeneralPixelMap> direct(const ZGeneralPixelMap& in, int type, float opacity,
                                                    const ZF_Pixel& fill, const ZGeneralPixelMap* mask = nullptr)
    {
        // The output starts as a copy of the input because the kernel leaves the fourth channel
        // alone; that channel then holds the input's values and not undefined ones.
        auto out = std::unique_ptr<ZGeneralPixelMap>(in.clone());
        FilterInternal8 k(in.inq_n_channels_of_map() == 4 ? 3 : 1, opacity);
        k.filter_type = type;
        k.set_colour(fill);
        k.use_mask = mask != nullptr;
        // The kernel takes non-const pointers, hence the casts. Slot 1 is null when there is no
        // mask, which is why use_mask has to be set from the same pointer.
        ZGeneralPixelMap* inputs[2] = {const_cast<ZGeneralPixelMap*>(&in), const_cast<ZGeneralPixelMap*>(mask)};
        // The mask gets the picture's own rectangle, so a mask passed to this helper must have the
        // same size as the picture.
        ZIntRect rects[2] = {in.inq_rect(), in.inq_rect()};
        ZGeneralPixelMap* outputs[1] = {out.get()};
        k.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
        return out;
    }

    OperationNet net{"Filter", 100};
    // Raised before each use, so the first filter of a test lands in column 1.
    int column = 0;
};

// The operation's name is built from the current type's value name followed by the kind's name, so
// it changes with the parameter.
TEST_F(FilterOpNetTest, NameFollowsTheType)
{
    PixelMapOperation* source = add_map_source(net, make_pattern(8, 8, bgra8).release());
    FilterOp* op = add_filter(source);
    EXPECT_EQ(op->inq_name(), QStringLiteral("Normal Filter"));
    net.set_parameter(op->type_parameter(), filter_colour_dodge);
    EXPECT_EQ(op->inq_name(), QStringLiteral("Color dodge Filter"));
    EXPECT_EQ(op->inq_parameter(0), op->fill_parameter());
    EXPECT_EQ(op->inq_parameter(1), op->inq_area_parameter());
    EXPECT_EQ(op->inq_parameter(4), nullptr);
}

TEST_F(FilterOpNetTest, RendersTheKernelAndPassesThroughAtOpacityZero)
{
    auto picture = make_pattern(64, 48, bgra8);
    // The copy has to be made before release() below, which leaves picture empty. It serves as
    // input for the reference renders and as the expected result of the pass-through.
    auto copy = std::unique_ptr<ZGeneralPixelMap>(picture->clone());
    PixelMapOperation* source = add_map_source(net, picture.release());
    FilterOp* op = add_filter(source);
    const ZF_Pixel fill(0.9, 0.3, 0.1, 1.0);
    net.set_parameter(op->fill_parameter(), fill);
    net.set_parameter(op->type_parameter(), filter_overlay);
    net.set_parameter(op->opacity_parameter(), 0.3f);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    auto want = direct(*copy, filter_overlay, 0.3f, fill);
    EXPECT_TRUE(same_colours(*out, *want));
    // A change of type alone reaches the kernel on the next render.
    net.set_parameter(op->type_parameter(), filter_vibrance);
    out = render(net, op);
    want = direct(*copy, filter_vibrance, 0.3f, fill);
    EXPECT_TRUE(same_colours(*out, *want));

    // 0 is the neutral opacity: the operation reports no effect and the render must equal the
    // input.
    net.set_parameter(op->opacity_parameter(), 0.0f);
    EXPECT_FALSE(op->has_effect());
    out = render(net, op);
    EXPECT_TRUE(same_colours(*out, *copy));
    // Undo takes back just the last change, opacity 0.3 to 0. The type set before it stays
    // vibrance, so the expected picture is the same as in the second render.
    net.undo();
    EXPECT_TRUE(op->has_effect());
    out = render(net, op);
    want = direct(*copy, filter_vibrance, 0.3f, fill);
    EXPECT_TRUE(same_colours(*out, *want));
}

TEST_F(FilterOpNetTest, SetBaseColourMovesTheAverageToTheFill)
{
    // A flat picture: its average is its colour.
    auto picture = std::make_unique<ZGeneralPixelMap>(64, 64, bgra8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Four bytes per pixel in the order blue, green, red, alpha, so the picture's red is
            // 200 and its blue is 40.
            uint8_t* p = picture->inq_row(y) + 4 * x;
            p[0] = 40, p[1] = 120, p[2] = 200, p[3] = 255;
        }
    PixelMapOperation* source = add_map_source(net, picture.release());
    FilterOp* op = add_filter(source);
    net.set_parameter(op->type_parameter(), filter_set_base_colour);
    // The fill equal to the average: nothing changes.
    net.set_parameter(op->fill_parameter(), ZF_Pixel(200 / 256.0, 120 / 256.0, 40 / 256.0, 1.0));
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 5, 5, 0), 40);
    EXPECT_EQ(sample(*out, 5, 5, 2), 200);
    EXPECT_TRUE(op->is_base_colour_valid());
    EXPECT_NEAR(op->inq_base_colour().red, 200 / 256.0, 1e-9);
    // A darker fill pulls every pixel down by the difference, held at 0.
    net.set_parameter(op->fill_parameter(), ZF_Pixel(100.5 / 255.0, 120 / 256.0, 0.0, 1.0));
    EXPECT_TRUE(op->is_base_colour_valid()) << "a fill change reuses the average";
    out = render(net, op);
    // The difference is scaled by 255 and cut toward zero: 100.5 - 199.22 = -98.72 becomes -98, so
    // red ends at 102.
    EXPECT_EQ(sample(*out, 5, 5, 2), 200 + static_cast<int>((100.5 / 255.0 - 200 / 256.0) * 255));
    // Blue works the same way: -40 / 256 * 255 = -39.84 becomes -39, which leaves 1 and not 0.
    EXPECT_EQ(sample(*out, 5, 5, 0), 40 + static_cast<int>((0.0 - 40 / 256.0) * 255));

    // A change of a small part of the input invalidates the average, and
    // the next request asks the input for all of it.
    source->forward_invalidation(OutputAreaMap(ZIntRect(0, 0, 4, 4)), -1, -1);
    // Every pixel counts toward the average, so a change of a 4 by 4 corner is enough to drop it.
    EXPECT_FALSE(op->is_base_colour_valid());
    int level = 0;
    // The request starts as a small rectangle and is widened in place to the whole 64 by 64 input,
    // because a new average cannot be measured from a part.
    OutputAreaMap asked(ZIntRect(10, 10, 20, 20));
    op->map_input_area(0, level, asked);
    EXPECT_EQ(asked.bounds, ZIntRect(0, 0, 64, 64));
}

TEST_F(FilterOpNetTest, GreyPicturesMeasureABlackAverage)
{
    PixelMapOperation* source = add_map_source(net, make_grey(32, 32, grey8, [](int x, int) { return x * 4; }).release());
    FilterOp* op = add_filter(source);
    net.set_parameter(op->type_parameter(), filter_set_base_colour);
    // Only the fill's blue is above 0, and it is what a one-channel picture uses. Times 255 it
    // gives 50.5; the extra half keeps the cut to 50 clear of rounding errors.
    net.set_parameter(op->fill_parameter(), ZF_Pixel(0.0, 0.0, 50.5 / 255.0, 1.0));
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->inq_pixel_type(), grey8);
    // The pixel at x = 3 holds 3 * 4 = 12, and with a base of 0 the whole fill is added: 12 + 50 =
    // 62.
    EXPECT_EQ(sample(*out, 3, 0, 0), 12 + 50);
    // Set base color 2: gain 1 where the fill is above 0 (white after the
    // clamp for every pixel above 0); a zero fill keeps the picture.
    net.set_parameter(op->type_parameter(), filter_set_base_colour_2);
    out = render(net, op);
    EXPECT_EQ(sample(*out, 0, 0, 0), 0);
    EXPECT_EQ(sample(*out, 1, 0, 0), 255);
    net.set_parameter(op->fill_parameter(), ZF_Pixel(0.0, 0.0, 0.0, 1.0));
    out = render(net, op);
    // Fill and base are both 0, so the gain is the neutral 0.5. In the kernel's whole-number
    // arithmetic that is 124 * 127 / 129 = 122, slightly below the input's 124.
    EXPECT_EQ(sample(*out, 31, 0, 0), 124 * 127 / 129);
}

TEST_F(FilterOpNetTest, AreaLimitsTheEffect)
{
    auto picture = make_pattern(40, 30, bgra8);
    auto copy = std::unique_ptr<ZGeneralPixelMap>(picture->clone());
    // The mask is full in the left 20 columns and 0 in the right 20.
    auto mask = make_grey(40, 30, grey8, [](int x, int) { return x < 20 ? 255 : 0; });
    auto mask_copy = std::unique_ptr<ZGeneralPixelMap>(mask->clone());
    // The id 5 ties three things together: the component, the mask handed to the source, and the
    // value of the Area parameter set below.
    net.add_component(QStringLiteral("sky"), 5, false);
    PixelMapOperation* source = add_map_source(net, picture.release(), {{5, mask.release()}});
    FilterOp* op = add_filter(source);
    const ZF_Pixel fill(0.2, 0.7, 0.4, 1.0);
    net.set_parameter(op->fill_parameter(), fill);
    net.set_parameter(op->type_parameter(), filter_multiply);
    net.set_parameter(op->inq_area_parameter(), 5);
    // Choosing an Area adds a second input, which carries the mask.
    EXPECT_EQ(op->inq_n_inputs(), 2);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    // The opacity was not set on the operation, so the reference uses its default of 1.
    auto want = direct(*copy, filter_multiply, 1.0f, fill, mask_copy.get());
    EXPECT_TRUE(same_colours(*out, *want));
    // x = 30 lies where the mask is 0, so the pixel must equal the source. This check does not
    // depend on the kernel that produced want.
    EXPECT_EQ(sample(*out, 30, 3, 1), sample(*copy, 30, 3, 1));
}

} // namespace
