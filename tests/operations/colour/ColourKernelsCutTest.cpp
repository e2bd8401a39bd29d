// The colour kernels that let free threads claim their bands: run in
// claimed pieces on eight threads they give the pixels of one call, at both
// depths, with and without the Area mask.
#include "operations/colour/BlackAndWhiteInternal.h"
#include "operations/colour/BrightenOp.h"
#include "operations/colour/ColourCorrectInternal.h"
#include "operations/colour/ColourTransformInternal.h"
#include "operations/colour/FilterInternal.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/colour/HSVChangeOp.h"
#include "operations/colour/LinearColourTransformInternal.h"
#include "operations/colour/PosterizeOp.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using kernel_run_test::varied_map;

// The kernel K8 or K16 as its base class.
template <class Base, class K8, class K16, class... A>
std::unique_ptr<Base> by_depth(bool wide, A... a)
{
    // Both branches are compiled whatever the depth, so the two kernel classes must accept the
    // same constructor arguments. Settings made after this call go through the base class and are
    // therefore the same for both depths.
    if (wide)
        return std::make_unique<K16>(a...);
    return std::make_unique<K8>(a...);
}

} // namespace

// Nine kinds, each at two depths, with and without a mask, make 36 runs. The reference is the same
// kernel run in one call, so the settings need not give a meaningful picture, only make the kernel
// do real work.
TEST(ColourKernelsCutTest, ClaimedPiecesGiveThePixelsOfOneCall)
{
    using Make = std::function<std::unique_ptr<PMOInternal>(bool wide, bool masked, const ZGeneralPixelMap& in)>;
    // Each maker gets the depth, the mask switch and the input picture, and returns a kernel that
    // is ready to run. Only Levels looks at the picture, because its tables depend on the pixels.
    const struct {
        const char* name;
        Make make;
    } kinds[] = {
        {"Hue Saturation Brightness",
         [](bool wide, bool, const ZGeneralPixelMap&) -> std::unique_ptr<PMOInternal> {
             // This maker leaves its mask argument unused, so the masked run differs only by the
             // second input map. The filter kind below does the same.
             auto k = by_depth<HSVChangeInternal, HSVChangeInternalTyped<uint8_t>,
                               HSVChangeInternalTyped<uint16_t>>(wide);
             k->set_global_adjustments(20.0f, 0.3f, -0.2f, 1.2f, 0.1f, 0.2f, 0.5f, 0.4f, 0.3f);
             return k;
         }},
        {"Black And White",
         [](bool wide, bool masked, const ZGeneralPixelMap&) -> std::unique_ptr<PMOInternal> {
             auto k = by_depth<BlackAndWhiteInternal, BlackAndWhiteInternalTyped<uint8_t>,
                               BlackAndWhiteInternalTyped<uint16_t>>(wide);
             // The number of samples comes first, so that the indices 0 and 1 set next lie within
             // it.
             k->set_n_samples(2);
             k->set_sample(0, 0.7f, 0.9f, 0.2f, 0.1f, 0.3f);
             k->set_sample(1, 0.2f, 0.1f, 0.3f, 0.8f, 0.5f);
             k->set_use_mask(masked);
             return k;
         }},
        {"Filter (Overlay)",
         [](bool wide, bool, const ZGeneralPixelMap&) -> std::unique_ptr<PMOInternal> {
             auto k = by_depth<FilterInternal, FilterInternal8, FilterInternal16>(wide, 3, 0.7f);
             k->filter_type = filter_overlay;
             k->set_colour(ZF_Pixel(0.2f, 0.6f, 0.9f, 1.0f));
             return k;
         }},
        {"Posterize",
         [](bool wide, bool masked, const ZGeneralPixelMap&) -> std::unique_ptr<PMOInternal> {
             auto k = by_depth<PosterizeInternal, PosterizeInternalTyped<uint8_t>,
                               PosterizeInternalTyped<uint16_t>>(wide, 3);
             k->set_levels(5);
             // Here the mask switch is a plain member, while other kinds in this table set it
             // through set_use_mask(). It has to agree with the number of inputs passed at the end
             // of the test.
             k->use_mask = masked;
             return k;
         }},
        {"Levels",
         [](bool wide, bool masked, const ZGeneralPixelMap& in) -> std::unique_ptr<PMOInternal> {
             // A generic lambda takes the place of by_depth here, so the calls are made on the
             // concrete 8-bit or 16-bit class. The returned pointer converts to the base class.
             auto levels = [&](auto k) -> std::unique_ptr<PMOInternal> {
                 // The counting must come before build_table(), which turns the histogram of a
                 // channel into its table. No mask is given to the count even in the masked runs,
                 // so both use the same tables and the mask acts only on the pixels.
                 k->count(in, nullptr);
                 for (int c = 0; c < 3; ++c)
                     k->build_table(0.6f, 0.8f, c);
                 k->use_mask = masked;
                 return k;
             };
             if (wide)
                 return levels(std::make_unique<ColourCorrectInternalTyped<uint16_t>>(3));
             return levels(std::make_unique<ColourCorrectInternalTyped<uint8_t>>(3));
         }},
        {"Gradient Map",
         [](bool wide, bool masked, const ZGeneralPixelMap&) -> std::unique_ptr<PMOInternal> {
             auto k = by_depth<GradientMapInternal, GradientMapInternalTyped<uint8_t>,
                               GradientMapInternalTyped<uint16_t>>(wide, 3);
             k->set_mapping_channel(4);
             // The stops are listed in rising position from 0 to 1, with one between them at 0.6
             // so that the two stretches differ in length.
             k->build_tables({{0.0, QColor(20, 40, 200)}, {0.6, QColor(250, 120, 10)}, {1.0, QColor(255, 255, 230)}},
                             0.8f);
             k->use_mask = masked;
             return k;
         }},
        {"Colour transform",
         [](bool wide, bool masked, const ZGeneralPixelMap&) -> std::unique_ptr<PMOInternal> {
             auto k = by_depth<ColourTransformInternal, ColourTransformInternalTyped<uint8_t, int32_t>,
                               ColourTransformInternalTyped<uint16_t, int64_t>>(wide);
             k->set_n_colours(1);
             k->set_colour_change(0, 0.5f, 0.8f, 0.3f, 0.2f, 0.1f, 0.0f, 0.2f);
             k->set_use_mask(masked);
             return k;
         }},
        {"Tone",
         [](bool wide, bool masked, const ZGeneralPixelMap&) -> std::unique_ptr<PMOInternal> {
             auto k = by_depth<BrightenInternal, BrightenInternalTyped<uint8_t>, BrightenInternalTyped<uint16_t>>(
                 wide, 3);
             ToneSettings t;
             t.brightness = 0.3;
             t.contrast = 0.4;
             t.exposure = 0.5;
             t.recovery = 0.6;
             t.fill_light = 0.2;
             t.shadows = 0.3;
             t.exposure_red = 1.2;
             // The means are on the scale of the pixel depth: 120 of 255 is about 0.47 and 30000
             // of 65535 about 0.46. Values of the wrong scale would put the 16-bit mean close to
             // black.
             k->set_means(wide ? 30000 : 120, wide ? 20000 : 80, wide ? 40000 : 150);
             k->set_parameters(t);
             k->use_mask = masked;
             return k;
         }},
        {"Linear colour transform",
         [](bool wide, bool masked, const ZGeneralPixelMap&) -> std::unique_ptr<PMOInternal> {
             auto k = by_depth<LinearColourTransformInternal, LinearColourTransformInternal8,
                               LinearColourTransformInternal16>(wide);
             k->set_channel_colour(0, 0.9f, 0.1f, 0.2f);
             k->set_channel_colour(1, 0.3f, 0.7f, 0.1f);
             k->set_channel_colour(2, 0.0f, 0.4f, 0.8f);
             k->set_use_mask(masked);
             return k;
         }},
    };
    // The maps and the kernel are made anew for each combination, so no table or setting carries
    // over from one run to the next.
    for (const auto& kind : kinds)
        for (bool wide : {false, true})
            for (bool masked : {false, true}) {
                SCOPED_TRACE(testing::Message() << kind.name << ", " << (wide ? 16 : 8) << " bits"
                                                << (masked ? ", masked" : ""));
                auto in = varied_map(wide ? bgra16 : bgra8, 4);
                // The mask has one channel and the same depth as the picture. It is built in the
                // unmasked runs too but not passed on.
                auto mask = varied_map(wide ? grey16 : grey8, 1);
                auto k = kind.make(wide, masked, *in);
                std::vector<ZGeneralPixelMap*> inputs = {in.get()};
                // The order of the inputs matters: the picture is first and the mask second. The
                // list holds plain pointers, which stay valid because both maps live to the end of
                // the loop body.
                if (masked)
                    inputs.push_back(mask.get());
                // The output type is that of the input picture, so these kernels are checked at
                // equal depth on both sides.
                kernel_run_test::expect_claimed_pieces_as_one_call(*k, inputs, {}, in->inq_pixel_type());
            }
}
