// The Sparkle kind and operation in a net: its parameters and registry row,
// inputs, sizes and levels, the grid step, what changes redraw, and that a
// partial redraw and the pool give the plain sequential result.
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/merge/MergeTypes.h"
#include "operations/sparkle/ColourBlurOp.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/sparkle/SparkleTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The selection id of op's output at the level, copied.
std::unique_ptr<ZGeneralPixelMap> render_mask(OperationNet& net, PixelMapOperation* op, int id, int level)
{
    ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(op->inq_output(0)->inq_rect()), nullptr);
    ZVirtualGeneralPixelMapComponent* layer = out ? out->inq_selection(id) : nullptr;
    if (!layer)
        return nullptr;
    ZIntRect covered;
    PixelMapContainerBase* c = layer->inq_level_container(level, covered, 0);
    ZGeneralPixelMap* map = c ? c->lock() : nullptr;
    std::unique_ptr<ZGeneralPixelMap> copy(map ? map->clone() : nullptr);
    if (c)
        c->unlock();
    return copy;
}

class ColourBlurOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_sparkle_test_kinds(); }
};

TEST_F(ColourBlurOpTest, KindDescribesSevenParametersAndTwoColourInputs)
{
    auto* meta = qobject_cast<MetaColourBlurOp*>(OpRegistry::instance().find(OpTypeIds::colour_blur));
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->inq_type_id(), 203);
    EXPECT_EQ(meta->inq_secondary_id(), 77);
    EXPECT_EQ(meta->inq_op_key(), QStringLiteral("ColourBlur"));
    EXPECT_EQ(OpRegistry::instance().find_by_class_name(QStringLiteral("MetaColourBlurOp")), meta);
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Sparkle"));
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("convolution")});
    EXPECT_EQ(meta->inq_description(),
              QStringLiteral("Choose a second input to paste at certain places over your picture"));
    EXPECT_EQ(meta->inq_n_inputs(), 2);
    EXPECT_EQ(meta->inq_n_outputs(), 1);
    EXPECT_EQ(meta->inq_accepted_input_types(0), 4);
    EXPECT_EQ(meta->inq_accepted_input_types(1), 4);

    ASSERT_EQ(meta->inq_n_parameters(), 7);
    const char* names[7] = {"Area", "Source Mask", "Merge type", "Density", "Threshold", "Color", "Fade"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(meta->inq_parameter(i)->name, QString::fromLatin1(names[i]));
    EXPECT_EQ(meta->inq_parameter(7), nullptr);
    EXPECT_EQ(meta->inq_parameter(-1), nullptr);
    EXPECT_EQ(meta->inq_parameter(4), &meta->threshold_meta);
    EXPECT_EQ(meta->inq_parameter(6), &meta->fade_meta);
    EXPECT_EQ(meta->source_mask_meta.help, QStringLiteral("A mask to use for pasting in "));
    EXPECT_EQ(meta->area_meta.inputs, QVector<int>{0});
    EXPECT_EQ(meta->source_mask_meta.inputs, QVector<int>{1});

    ASSERT_EQ(meta->merge_type_meta.items.size(), 19);
    EXPECT_EQ(meta->merge_type_meta.items[0], QStringLiteral("Normal"));
    EXPECT_EQ(meta->merge_type_meta.items[merge_combine], QStringLiteral("Combine"));

    const MetaParameterPixels& d = meta->density_meta;
    EXPECT_FLOAT_EQ(d.inq_default(), 0.25f);
    EXPECT_FLOAT_EQ(d.inq_minimum(), 0.25f);
    EXPECT_FLOAT_EQ(d.inq_maximum(), 2.0f);
    EXPECT_FLOAT_EQ(d.slider_maximum, 0.5f);
    EXPECT_FALSE(d.measure_height);
    EXPECT_FALSE(d.at_least_one_pixel);
    EXPECT_FLOAT_EQ(meta->threshold_meta.inq_default(), 0.01f);
    EXPECT_FLOAT_EQ(meta->threshold_meta.inq_maximum(), 0.1f);
    EXPECT_FLOAT_EQ(meta->fade_meta.inq_default(), 1.0f);
    const ZF_Pixel white = meta->colour_meta.inq_default();
    EXPECT_EQ(white.red + white.green + white.blue + white.alpha, 4.0);
    EXPECT_EQ(meta->colour_meta.inq_neutral().red, 0.0);
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(meta->inq_parameter(i)->checks_neutral());

    // No parameter takes part in the effect test: the operation always acts.
    OperationNet net("Main", 1);
    auto* op = static_cast<ColourBlurOp*>(net.add_operation(OpTypeIds::colour_blur, 0, 0, nullptr));
    EXPECT_TRUE(op->has_effect());
    EXPECT_FLOAT_EQ(op->density_parameter()->inq_value(), 0.25f);
    EXPECT_FLOAT_EQ(op->fade_parameter()->inq_value(), 1.0f);
    EXPECT_EQ(op->inq_parameter(5), op->colour_parameter());
    EXPECT_EQ(op->inq_parameter(7), nullptr);
}

TEST_F(ColourBlurOpTest, InputsSizesLevelsAndTheGridStep)
{
    OperationNet net("Main", 1);
    auto* picture = add_map_source(net, make_scene(4000, 16, bgra8).release(),
                                   {{5, make_flat(4000, 16, grey8, 255).release()}});
    auto* pasted = add_map_source(net, make_flat(5, 4, bgra8, 200).release(), {{9, make_flat(5, 4, grey8, 255).release()}});
    ColourBlurOp* op = add_sparkle(net, picture, pasted);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_half_width(), 3);
    EXPECT_EQ(op->inq_half_height(), 2);
    EXPECT_EQ(op->inq_n_inputs(), 2);
    net.set_parameter(op->area_parameter(), 5);
    EXPECT_EQ(op->inq_n_inputs(), 3);
    ZIntRect covered;
    EXPECT_NE(op->inq_input_pixel_map(2, 0, covered), nullptr);
    // Input 1 reports the picture's rectangle, so it never limits the area.
    op->inq_input_pixel_map(1, 0, covered);
    EXPECT_EQ(covered, ZIntRect(0, 0, 4000, 16));

    EXPECT_EQ(op->inq_input_level(1, 3), 31);
    EXPECT_EQ(op->inq_input_level(0, 3), 3);
    EXPECT_FLOAT_EQ(op->inq_level_cost(0), 7.0f);   // 2 x 3 + 1

    // Density 0.25 of 4000 pixels: 10, 5, 2 and 1 from level 3 on.
    const int steps[5] = {10, 5, 2, 1, 1};
    for (int level = 0; level < 5; ++level)
        EXPECT_EQ(op->inq_step(level), steps[level]) << level;

    // The supported area: sides on the border stay, the others move in by
    // the half sizes, then inward to the level.
    ZIntRect r(0, 0, 4000, 16);
    op->expand_request(r, 0, 0);
    EXPECT_EQ(r, ZIntRect(0, 0, 4000, 16));
    r = ZIntRect(100, 4, 300, 12);
    op->expand_request(r, 0, 0);
    EXPECT_EQ(r, ZIntRect(103, 6, 297, 10));
    r = ZIntRect(100, 0, 300, 16);
    op->expand_request(r, 2, 0);
    EXPECT_EQ(r, ZIntRect(104, 0, 296, 16));

    // An empty area is done at once; the output's areas follow the kernel.
    EXPECT_TRUE(op->compute_area(0, 0, OutputAreaMap(ZIntRect())));
    // A Source Mask change redraws the whole picture at every level.
    ASSERT_TRUE(render(net, op));
    EXPECT_TRUE(op->inq_output(0)->is_area_valid(0, OutputAreaMap(ZIntRect(0, 0, 4000, 16))));
    net.set_parameter(op->source_mask_parameter(), 9);
    EXPECT_FALSE(op->inq_output(0)->is_area_valid(0, OutputAreaMap(ZIntRect(3990, 0, 4000, 4))));
    // A Source Mask the second picture does not hold is reset.
    op->source_mask_parameter()->set_value(12);
    op->check_components();
    EXPECT_EQ(op->source_mask_parameter()->inq_value(), 0);
}

TEST_F(ColourBlurOpTest, LevelCostAndMissingOrUnequalInputs)
{
    OperationNet net("Main", 1);
    auto* picture = add_map_source(net, make_scene(40, 30, bgra8).release());
    auto* pasted = add_map_source(net, make_flat(10, 10, bgra8, 200).release());
    ColourBlurOp* op = add_sparkle(net, picture, pasted);
    EXPECT_FLOAT_EQ(op->inq_level_cost(0), 26.0f);
    EXPECT_FLOAT_EQ(op->inq_level_cost(3), 1.0f);
    EXPECT_NE((dynamic_cast<ColourBlurInternalTyped<uint8_t, uint16_t>*>(op->inq_kernel())), nullptr);

    // Unequal depths: no output and no kernel.
    auto* deep = add_map_source(net, make_flat(10, 10, bgra16, 200).release());
    net.set_input(op, deep, 1, 0);
    EXPECT_EQ(op->inq_output(0), nullptr);
    EXPECT_FALSE(op->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 4, 4))));
    // Both 16-bit: the 16-bit kernel.
    auto* deep_picture = add_map_source(net, make_scene(40, 30, bgra16).release());
    net.set_input(op, deep_picture, 0, 0);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_depth(), 1);
    EXPECT_NE((dynamic_cast<ColourBlurInternalTyped<uint16_t, uint32_t>*>(op->inq_kernel())), nullptr);
}

// Through the net and the worker pool: a full render, a partial one and a
// coarser level are the sequential reference; the fourth channel is the
// picture's.
TEST_F(ColourBlurOpTest, RendersGiveTheSequentialResult)
{
    for (int type : {bgra8, bgra16})
        for (bool masked : {false, true}) {
            auto scene = make_scene(203, 157, type);
            const int top = type == bgra8 ? 255 : 65535;
            auto pasted = make_pattern(9, 7, type, 5);
            // An Area that weighs the pastes by a ramp across the picture.
            auto mask = make_flat(203, 157, type == bgra8 ? grey8 : grey16, 0);
            for (int y = 0; y < 157; ++y)
                for (int x = 0; x < 203; ++x)
                    set_sample(*mask, x, y, 0, top * x / 202);
            SparkleSettings s;
            s.threshold = 0.1f;
            s.merge_type = merge_screen;
            for (int c = 0; c < 3; ++c)
                s.target[c] = (sample(*scene, 100, 80, c) + 0.5) / double(top);
            std::unique_ptr<ZGeneralPixelMap> partial;
            std::unique_ptr<ZGeneralPixelMap> full;
            std::unique_ptr<ZGeneralPixelMap> source;
            const ZIntRect part(40, 32, 120, 96);
            for (bool whole : {false, true}) {
                OperationNet net("Main", 1);
                auto* picture = add_map_source(net, scene->clone(), {{5, mask->clone()}});
                auto* second = add_map_source(net, pasted->clone());
                ColourBlurOp* op = add_sparkle(net, picture, second);
                net.set_parameter(op->threshold_parameter(), s.threshold);
                net.set_parameter(op->colour_parameter(), ZF_Pixel(s.target[2], s.target[1], s.target[0], 1.0));
                net.set_parameter(op->merge_type_parameter(), s.merge_type);
                if (masked)
                    net.set_parameter(op->area_parameter(), 5);
                // 2% of 203 pixels: a step of 4.
                net.set_parameter(op->density_parameter(), 2.0f);
                s.step = op->inq_step(0);
                if (whole) {
                    // A coarser level first, before level 0 is there to be
                    // reduced: the picture and the stamp at that level, the
                    // step halved.
                    const auto coarse = render(net, op, 1);
                    const auto picture1 = render(net, picture, 1);
                    const auto pasted1 = render(net, second, 1);
                    ASSERT_TRUE(coarse && picture1 && pasted1);
                    SparkleSettings s1 = s;
                    s1.step = op->inq_step(1);
                    EXPECT_EQ(s1.step, 2);
                    const auto expected1 =
                        reference_sparkle(*picture1, *pasted1, masked ? render_mask(net, picture, 5, 1).get() : nullptr, s1);
                    EXPECT_TRUE(same_pixels(*coarse, *expected1, 4)) << type << " masked " << masked;
                    full = render(net, op);
                    // The picture as the net holds it (a source's fourth
                    // channel is opaque).
                    source = render(net, picture);
                } else {
                    partial = render_area(net, op, part);
                }
            }
            ASSERT_TRUE(full && partial && source);
            EXPECT_EQ(s.step, 4);
            const auto expected = reference_sparkle(*source, *pasted, masked ? mask.get() : nullptr, s);
            ASSERT_FALSE(same_pixels(*expected, *source, 3));
            EXPECT_TRUE(same_pixels(*full, *expected, 4)) << type << " masked " << masked;
            EXPECT_TRUE(same_pixels(*partial, *crop(*expected, part), 4)) << type << " masked " << masked;
        }
}

} // namespace
