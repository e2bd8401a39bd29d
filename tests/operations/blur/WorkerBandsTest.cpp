// The pool cuts every area into one band of rows per worker (1 to 16): the
// kernels give the same pixels whatever the cut, noise control within one
// level (its error diffusion restarts in every band).
#include "operations/blur/CrossSmartBlurOp.h"
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/blur/DifferentiateOp.h"
#include "operations/blur/DirectionBlurOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/blur/SoftMaxOp.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs with 1, 8 and 16 bands and compares with the single band.
void expect_same_for_any_cut(PMOInternal& kernel, const std::vector<ZGeneralPixelMap*>& inputs, int out_type,
                             int channels, int tolerance, const char* name)
{
    const int w = inputs[0]->inq_width();
    const int h = inputs[0]->inq_height();
    ZGeneralPixelMap one(w, h, out_type);
    one.clear();
    run_in_bands(kernel, inputs, one, 1);
    for (int n : {8, 16}) {
        ZGeneralPixelMap cut(w, h, out_type);
        cut.clear();
        run_in_bands(kernel, inputs, cut, n);
        EXPECT_LE(max_difference(one, cut, channels), tolerance) << name << " " << n;
    }
}

TEST(WorkerBandsTest, EveryKernelGivesTheSamePixelsForAnyCut)
{
    auto colour = make_scene(90, 70, bgra8);
    auto colour16 = make_scene(90, 70, bgra16);
    auto other = make_pattern(90, 70, bgra8, 3);
    auto grey = make_scene(90, 70, grey8);
    auto mask = make_mask(90, 70, grey8, ZIntRect(20, 10, 70, 60));

    SoftMaxInternalTyped<uint16_t> soft(3);
    soft.set_kernel(6.5f, 0.6f);
    soft.soft_max_type = 1;
    expect_same_for_any_cut(soft, {colour16.get()}, bgra16, 3, 0, "soft max");

    CrossSmartBlurInternalTyped<uint8_t> cross(3, 3);
    cross.set_radius_quality(9.0, 0.3);
    cross.set_threshold(0.3);
    expect_same_for_any_cut(cross, {colour.get(), other.get()}, bgra8, 3, 0, "copy shapes");
    cross.has_area = true;
    expect_same_for_any_cut(cross, {colour.get(), other.get(), mask.get()}, bgra8, 3, 0, "copy shapes, area");

    DirectionBlurInternalTyped<uint8_t> direction(3);
    direction.set_vector(7.0f, 0.4f, 120.0f);
    expect_same_for_any_cut(direction, {colour.get()}, bgra8, 3, 0, "direction blur");

    DifferentiateInternalTyped<uint8_t> differentiate;
    differentiate.reach = 4;
    expect_same_for_any_cut(differentiate, {grey.get()}, bgra8, 4, 0, "differentiate");

    DepthOfFieldInternalTyped<uint8_t> focus(3);
    focus.strength = 229;
    expect_same_for_any_cut(focus, {colour.get(), mask.get()}, bgra8, 3, 0, "depth of field");

    // Noise control reads its coarse inputs at the same rectangles (in
    // pixels of the computed level); here the coarse maps are level 3.
    NoiseControlInternalTyped<uint8_t> noise;
    noise.set_parameters(0.5f, 0.2f);
    noise.level_shift = 3;
    ZGeneralPixelMap coarse(12, 9, bgra8);
    coarse.reduce_blocks_from(*colour, ZIntRect(0, 0, 90, 70), 8);
    ZGeneralPixelMap coarse_other(12, 9, bgra8);
    coarse_other.reduce_blocks_from(*other, ZIntRect(0, 0, 90, 70), 8);
    expect_same_for_any_cut(noise, {colour.get(), &coarse, other.get(), &coarse_other}, bgra8, 3, 1, "noise control");
}

} // namespace
