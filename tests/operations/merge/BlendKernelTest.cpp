// The blend kernels on single pixels: the worked values of every mode at 8
// and 16 bits, the weights, the mask complements, the renormalisation, the
// fourth channel and the cases that write nothing.
#include "operations/merge/MergeInternal.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"
#include "tests/operations/merge/support/MergeKernelHarness.h"

#include <gtest/gtest.h>

namespace {

// One pixel's blend in whole numbers: a is the background, b the map blended over it, and the
// values are in the units of the setup's depth, 0 to 255 or 0 to 65535.
struct Worked {
    // Shown through SCOPED_TRACE when a row fails, so it has to tell the rows apart.
    const char* what;
    // Its opacity takes part before a result is clamped: "subtract half" with 100 and 200 at 0.5
    // gives 100 - 200 / 2 = 0, where clamping the difference to 0 first and then mixing would give
    // 50.
    BlendSetup s;
    // Some modes choose their formula by the background: in "overlay threshold" 127 gives 2 * 127
    // * 255 / 255 = 254, while 128 takes the other branch and gives 255 - 2 * 127 * 0 / 255 = 255.
    Px a;
    // Hard light picks its branch by this value instead, so "hard light" is the "overlay" row with
    // a and b exchanged and the same result, {189, 32, 224}.
    Px b;
    // First mask, for setups with one or two masks. At 16 bits its high byte is the weight: "add
    // 16 mask half" turns 32768 into 128, and (20000 * 127 + 30000 * 128) / 256 truncates to
    // 24921.
    int m1;
    // Second mask, for setups with two; the weight is then the product. At 8 bits two full masks
    // give 255 * 255 / 256 = 254, one short of a single full mask, so "normal two masks 8-bit u
    // 254" reaches 253 instead of 254. At 16 bits two full masks still weigh 255, and "add 16 two
    // masks" equals "add 16 mask full".
    int m2;
    // The fourth entry is not compared, whatever a row holds there; the fourth channel has its own
    // test below.
    Px expected; // channels 0 .. 2 (channel 0 alone for a grey output)
};

// Layout codes are the background's channel count times 256 plus the blended map's: 1 * 256 + 1 =
// 257.
constexpr int g = 257; // grey over grey
// Grey background under a colour map, 1 * 256 + 3. The grey value serves all three channels: "add
// 259" adds 100 to 10, 20 and 30.
constexpr int gc = 259;
// Colour background under a grey map, 3 * 256 + 1: "darken 769" compares 200, 100 and 50 with the
// same 120.
constexpr int cg = 769;
// Colour over colour, 3 * 256 + 3, the one layout in which post 1 renormalises.
constexpr int cc = 771;

BlendSetup s8(int mode, int layout, float opacity = 1.0f, int masks = 0, int post = 0)
{
    // BlendSetup holds masks before opacity, the reverse of this function's parameters, so the two
    // must not be copied across in the same order.
    return BlendSetup{0, mode, layout, masks, opacity, post};
}
// Depth 1: samples and masks run to 65535, while the weights still count in 256ths. So "normal
// 16-bit one mask u 255" gives 65535 * 255 / 256 = 65279.
BlendSetup s16(int mode, int layout, float opacity = 1.0f, int masks = 0, int post = 0)
{
    return BlendSetup{1, mode, layout, masks, opacity, post};
}

// Four equal channels, so one helper serves as a grey sample, as a neutral colour and as an
// expected value of which just channel 0 counts.
Px grey(int v)
{
    return Px{v, v, v, v};
}

// The divisions truncate, so a formula that rounds or divides in another order can miss a row by
// one. "burn" of 100 and 200: 155 * 255 / 200 = 197, and 255 - 197 = 58. The layouts also differ
// in how they complement a mask. Burning 200 with 200 gives 185; at mask 128 the grey layout takes
// 127 for the background, (200 * 127 + 185 * 128) / 256 = 191, and the colour layout 128, which
// gives 192. The paired 257 and 771 rows hold that difference fast.
const Worked worked[] = {
    // Normal, the weights and the mask complements.
    {"normal 0.3 full scale", s8(merge_normal, g, 0.3f), grey(255), grey(255), 0, 0, grey(254)},
    {"normal mask 0 colour", s8(merge_normal, cc, 1.0f, 1), {100, 150, 200, 9}, {1, 2, 3, 9}, 0, 0, {100, 150, 200}},
    {"normal mask 0 769", s8(merge_normal, cg, 1.0f, 1), {255, 255, 255, 9}, grey(3), 0, 0, {254, 254, 254}},
    {"normal mask 255 colour", s8(merge_normal, cc, 1.0f, 1), {0, 0, 0, 9}, {255, 255, 255, 9}, 255, 0, {254, 254, 254}},
    {"normal two masks 8-bit u 254", s8(merge_normal, g, 1.0f, 2), grey(0), grey(255), 255, 255, grey(253)},
    {"normal 16-bit one mask u 255", s16(merge_normal, g, 1.0f, 1), grey(0), grey(65535), 65535, 0, grey(65279)},
    // Renormalise of the blended value (Normal at opacity 1 blends to b).
    {"renorm mid", s8(merge_normal, cc, 1.0f, 0, 1), grey(0), {127, 127, 5, 0}, 0, 0, {127, 127, 254}},
    {"renorm zero", s8(merge_normal, cc, 1.0f, 0, 1), grey(0), {0, 0, 5, 0}, 0, 0, {37, 37, 127}},
    {"renorm at the length", s8(merge_normal, cc, 1.0f, 0, 1), grey(0), {254, 127, 5, 0}, 0, 0, {254, 127, 127}},
    {"renorm shortened", s8(merge_normal, cc, 1.0f, 0, 1), grey(0), {255, 127, 5, 0}, 0, 0, {254, 127, 127}},
    {"renorm 16 full", s16(merge_normal, cc, 1.0f, 0, 1), grey(0), {65535, 65535, 5, 0}, 0, 0, {55937, 55937, 32767}},
    {"renorm 16 mid", s16(merge_normal, cc, 1.0f, 0, 1), grey(0), {32767, 32767, 5, 0}, 0, 0, {32767, 32767, 65534}},
    {"renorm not in 769", s8(merge_normal, cg, 1.0f, 0, 1), grey(0), grey(0), 0, 0, {0, 0, 0}},
    // Add.
    {"add clamps", s8(merge_add, g), grey(200), grey(100), 0, 0, grey(255)},
    {"add", s8(merge_add, g), grey(100), grey(50), 0, 0, grey(150)},
    {"add 16", s16(merge_add, g), grey(40000), grey(30000), 0, 0, grey(65535)},
    {"add half", s8(merge_add, g, 0.5f), grey(100), grey(100), 0, 0, grey(150)},
    {"add half 16", s16(merge_add, g, 0.5f), grey(20000), grey(10000), 0, 0, grey(25000)},
    {"add 0.3", s8(merge_add, g, 0.3f), grey(100), grey(100), 0, 0, grey(129)},
    {"add 0.3 white", s8(merge_add, g, 0.3f), grey(255), grey(0), 0, 0, grey(254)},
    {"add mask 0", s8(merge_add, g, 1.0f, 1), grey(200), grey(9), 0, 0, grey(199)},
    {"add mask full", s8(merge_add, g, 1.0f, 1), grey(100), grey(50), 255, 0, grey(149)},
    {"add mask 128", s8(merge_add, g, 1.0f, 1), grey(100), grey(50), 128, 0, grey(124)},
    {"add two masks full", s8(merge_add, g, 1.0f, 2), grey(100), grey(50), 255, 255, grey(149)},
    {"add two masks one empty", s8(merge_add, g, 1.0f, 2), grey(100), grey(50), 255, 0, grey(99)},
    {"add two masks 128", s8(merge_add, g, 1.0f, 2), grey(100), grey(50), 128, 255, grey(124)},
    {"add 16 mask full", s16(merge_add, g, 1.0f, 1), grey(20000), grey(10000), 65535, 0, grey(29882)},
    {"add 16 mask 0", s16(merge_add, g, 1.0f, 1), grey(65535), grey(10000), 0, 0, grey(65279)},
    {"add 16 mask half", s16(merge_add, g, 1.0f, 1), grey(20000), grey(10000), 32768, 0, grey(24921)},
    {"add 16 two masks", s16(merge_add, g, 1.0f, 2), grey(20000), grey(10000), 65535, 65535, grey(29882)},
    {"add 259", s8(merge_add, gc), grey(100), {10, 20, 30, 40}, 0, 0, {110, 120, 130}},
    {"add ignores renorm", s8(merge_add, cc, 1.0f, 0, 1), {100, 20, 0, 0}, {50, 30, 0, 0}, 0, 0, {150, 50, 0}},
    // Changes.
    {"changes same", s8(merge_changes, g), grey(77), grey(77), 0, 0, grey(127)},
    {"changes same 16", s16(merge_changes, g), grey(777), grey(777), 0, 0, grey(32767)},
    {"changes", s8(merge_changes, cc), {255, 0, 100, 0}, {0, 255, 50, 0}, 0, 0, {255, 0, 152}},
    {"changes lower", s8(merge_changes, g), grey(50), grey(100), 0, 0, grey(102)},
    {"changes 16", s16(merge_changes, cc), {65535, 0, 0, 0}, {0, 65535, 0, 0}, 0, 0, {65535, 0, 32767}},
    {"changes full mask 257", s8(merge_changes, g, 1.0f, 1), grey(255), grey(0), 255, 0, grey(254)},
    {"changes full mask 771", s8(merge_changes, cc, 1.0f, 1), grey(255), grey(0), 255, 0, {255, 255, 255}},
    {"changes renorm", s8(merge_changes, cc, 1.0f, 0, 1), grey(60), grey(60), 0, 0, {127, 127, 254}},
    // Color burn.
    {"burn", s8(merge_colour_burn, cc), {100, 200, 128, 0}, {200, 200, 128, 0}, 0, 0, {58, 185, 2}},
    {"burn clamped", s8(merge_colour_burn, cc), {100, 255, 254, 0}, {100, 1, 255, 0}, 0, 0, {0, 255, 254}},
    {"burn black", s8(merge_colour_burn, cc), {100, 255, 0, 0}, {0, 0, 255, 0}, 0, 0, {0, 0, 0}},
    {"burn 16", s16(merge_colour_burn, cc), {50000, 25700, 30000, 0}, {60000, 51400, 30000, 0}, 0, 0, {48567, 14746, 0}},
    {"burn 16 edges", s16(merge_colour_burn, cc), {60000, 65535, 1000, 0}, {65535, 1, 0, 0}, 0, 0, {60000, 65535, 0}},
    {"burn half", s8(merge_colour_burn, g, 0.5f), grey(200), grey(200), 0, 0, grey(192)},
    {"burn 0.3", s8(merge_colour_burn, g, 0.3f), grey(200), grey(200), 0, 0, grey(194)},
    {"burn mask 128 257", s8(merge_colour_burn, g, 1.0f, 1), grey(200), grey(200), 128, 0, grey(191)},
    {"burn mask 128 771", s8(merge_colour_burn, cc, 1.0f, 1), grey(200), grey(200), 128, 0, {192, 192, 192}},
    {"burn 16 mask 257", s16(merge_colour_burn, g, 1.0f, 1), grey(50000), grey(60000), 32768, 0, grey(49088)},
    {"burn 16 mask 771", s16(merge_colour_burn, cc, 1.0f, 1), grey(50000), grey(60000), 32768, 0, grey(49283)},
    {"burn 259", s8(merge_colour_burn, gc), grey(200), {0, 200, 255, 0}, 0, 0, {0, 185, 200}},
    {"burn 769", s8(merge_colour_burn, cg), {100, 200, 255, 0}, grey(200), 0, 0, {58, 185, 255}},
    // Color dodge.
    {"dodge", s8(merge_colour_dodge, cc), {100, 100, 200, 0}, {0, 100, 50, 0}, 0, 0, {100, 164, 248}},
    {"dodge clamped", s8(merge_colour_dodge, cc), {128, 0, 0, 0}, {128, 254, 255, 0}, 0, 0, {255, 0, 255}},
    {"dodge 1 254", s8(merge_colour_dodge, g), grey(1), grey(254), 0, 0, grey(255)},
    {"dodge 16", s16(merge_colour_dodge, cc), {30000, 32768, 0, 0}, {30000, 32768, 65535, 0}, 0, 0, {55327, 65535, 65535}},
    {"dodge half", s8(merge_colour_dodge, g, 0.5f), grey(100), grey(100), 0, 0, grey(132)},
    {"dodge 0.3", s8(merge_colour_dodge, g, 0.3f), grey(100), grey(100), 0, 0, grey(118)},
    {"dodge mask 257", s8(merge_colour_dodge, g, 1.0f, 1), grey(100), grey(100), 128, 0, grey(131)},
    {"dodge mask 771", s8(merge_colour_dodge, cc, 1.0f, 1), grey(100), grey(100), 128, 0, grey(132)},
    {"dodge 769", s8(merge_colour_dodge, cg), {100, 200, 0, 0}, grey(100), 0, 0, {164, 255, 0}},
    {"dodge two masks", s8(merge_colour_dodge, cc, 1.0f, 2), grey(100), grey(100), 255, 255, grey(163)},
    // Combine.
    {"combine", s8(merge_combine, cc), {100, 128, 127, 0}, {200, 128, 127, 0}, 0, 0, {178, 128, 126}},
    {"combine symmetric", s8(merge_combine, cc), {200, 64, 255, 0}, {100, 192, 255, 0}, 0, 0, {178, 128, 254}},
    {"combine ends", s8(merge_combine, cc), {1, 0, 5, 0}, {255, 255, 5, 0}, 0, 0, {254, 0, 0}},
    {"combine 16", s16(merge_combine, cc), {65535, 25700, 1000, 0}, {65535, 51400, 1000, 0}, 0, 0, {65534, 45949, 15}},
    {"combine half", s8(merge_combine, cc, 0.5f), {100, 200, 255, 0}, {200, 100, 255, 0}, 0, 0, {139, 189, 254}},
    {"combine mask 257", s8(merge_combine, g, 1.0f, 1), grey(100), grey(200), 128, 0, grey(138)},
    {"combine mask 771", s8(merge_combine, cc, 1.0f, 1), grey(100), grey(200), 128, 0, grey(139)},
    {"combine renorm", s8(merge_combine, cc, 1.0f, 0, 1), {200, 127, 9, 0}, {128, 128, 99, 0}, 0, 0, {200, 127, 230}},
    {"combine renorm full", s8(merge_combine, cc, 1.0f, 0, 1), grey(255), grey(255), 0, 0, {217, 217, 127}},
    {"combine renorm 16", s16(merge_combine, cc, 1.0f, 0, 1), {51400, 32767, 9, 0}, {32768, 32768, 9, 0}, 0, 0,
     {51400, 32767, 59720}},
    // Darken and Lighten.
    {"darken 769", s8(merge_darken, cg), {200, 100, 50, 0}, grey(120), 0, 0, {120, 100, 50}},
    {"lighten 769", s8(merge_lighten, cg), {200, 100, 50, 0}, grey(120), 0, 0, {200, 120, 120}},
    {"darken 259", s8(merge_darken, gc), grey(120), {200, 100, 50, 0}, 0, 0, {120, 100, 50}},
    {"darken half", s8(merge_darken, cg, 0.5f), {200, 100, 50, 0}, grey(120), 0, 0, {160, 100, 50}},
    {"lighten half", s8(merge_lighten, cg, 0.5f), {200, 100, 50, 0}, grey(120), 0, 0, {200, 110, 85}},
    {"darken 16", s16(merge_darken, g, 0.5f), grey(40000), grey(30000), 0, 0, grey(35000)},
    {"lighten 16", s16(merge_lighten, g, 0.5f), grey(40000), grey(30000), 0, 0, grey(40000)},
    {"darken 0.3 equal", s8(merge_darken, g, 0.3f), grey(200), grey(200), 0, 0, grey(199)},
    {"darken mask 0 769", s8(merge_darken, cg, 1.0f, 1), {200, 100, 50, 0}, grey(9), 0, 0, {199, 99, 49}},
    // Difference and Exclusion.
    {"difference", s8(merge_difference, cg), {200, 100, 50, 0}, grey(120), 0, 0, {80, 20, 70}},
    {"exclusion", s8(merge_exclusion, cg), {200, 100, 50, 0}, grey(120), 0, 0, {132, 126, 124}},
    {"difference half 259", s8(merge_difference, gc, 0.5f), grey(120), {200, 100, 50, 0}, 0, 0, {100, 70, 95}},
    {"exclusion half 259", s8(merge_exclusion, gc, 0.5f), grey(120), {200, 100, 50, 0}, 0, 0, {126, 123, 122}},
    {"difference half 769", s8(merge_difference, cg, 0.5f), {200, 100, 50, 0}, grey(120), 0, 0, {140, 60, 60}},
    {"exclusion half 769", s8(merge_exclusion, cg, 0.5f), {200, 100, 50, 0}, grey(120), 0, 0, {166, 113, 87}},
    {"exclusion twice truncated", s8(merge_exclusion, cc), {200, 128, 1, 0}, {200, 128, 128, 0}, 0, 0, {88, 128, 129}},
    {"exclusion 16", s16(merge_exclusion, cc), {50000, 65535, 0, 0}, {50000, 40000, 0, 0}, 0, 0, {23706, 25535, 0}},
    {"difference 16 half", s16(merge_difference, g, 0.5f), grey(40000), grey(30000), 0, 0, grey(25000)},
    {"exclusion 16 half", s16(merge_exclusion, g, 0.5f), grey(40000), grey(30000), 0, 0, grey(36690)},
    {"exclusion 16 half wide", s16(merge_exclusion, g, 0.5f), grey(50000), grey(50000), 0, 0, grey(36853)},
    {"difference renorm", s8(merge_difference, cc, 1.0f, 0, 1), {127, 127, 0, 0}, {127, 127, 0, 0}, 0, 0, {37, 37, 127}},
    {"exclusion renorm", s8(merge_exclusion, cc, 1.0f, 0, 1), {127, 127, 0, 0}, {127, 127, 0, 0}, 0, 0, {128, 128, 253}},
    {"difference mask", s8(merge_difference, cc, 1.0f, 1), {200, 100, 50, 0}, grey(50), 255, 0, {150, 50, 0}},
    {"exclusion mask", s8(merge_exclusion, cc, 1.0f, 1), {200, 100, 50, 0}, grey(50), 255, 0, {172, 111, 81}},
    // Divide.
    {"divide by black", s8(merge_divide, cc), {0, 3, 4, 0}, {0, 0, 0, 0}, 0, 0, {0, 191, 255}},
    {"divide 16 floor", s16(merge_divide, cc), {1000, 1039, 1040, 0}, {0, 0, 0, 0}, 0, 0, {63014, 65471, 65535}},
    {"divide", s8(merge_divide, cc), {100, 200, 50, 0}, {200, 100, 50, 0}, 0, 0, {127, 255, 255}},
    {"divide renorm", s8(merge_divide, cc, 1.0f, 0, 1), {100, 200, 50, 0}, {200, 100, 255, 0}, 0, 0, {127, 254, 127}},
    {"divide 769", s8(merge_divide, cg), {3, 4, 100, 0}, grey(0), 0, 0, {191, 255, 255}},
    {"divide mask", s8(merge_divide, cc, 1.0f, 1), {100, 200, 50, 0}, {200, 100, 255, 0}, 255, 0, {126, 254, 50}},
    {"divide mask 0 769", s8(merge_divide, cg, 1.0f, 1), {100, 200, 50, 0}, grey(0), 0, 0, {99, 199, 49}},
    // Subtract, Multiply, Screen.
    {"subtract half", s8(merge_subtract, cc, 0.5f), {100, 200, 0, 0}, {200, 50, 0, 0}, 0, 0, {0, 175, 0}},
    {"subtract 16 259", s16(merge_subtract, gc, 0.5f), grey(40000), {10000, 50000, 40000, 0}, 0, 0, {35000, 15000, 20000}},
    {"subtract mask 0", s8(merge_subtract, cc, 1.0f, 1, 1), {255, 100, 1, 0}, {9, 9, 9, 0}, 0, 0, {254, 99, 0}},
    {"subtract no renorm", s8(merge_subtract, cc, 1.0f, 0, 1), {200, 100, 50, 0}, {10, 20, 30, 0}, 0, 0, {190, 80, 20}},
    {"multiply", s8(merge_multiply, cc), {128, 77, 77, 0}, {128, 255, 0, 0}, 0, 0, {64, 77, 0}},
    {"multiply 16", s16(merge_multiply, g), grey(32768), grey(32768), 0, 0, grey(16384)},
    {"screen", s8(merge_screen, cc), {128, 77, 77, 0}, {128, 0, 255, 0}, 0, 0, {192, 77, 255}},
    {"screen 16", s16(merge_screen, g), grey(32768), grey(32768), 0, 0, grey(49152)},
    {"screen renorm", s8(merge_screen, cc, 1.0f, 0, 1), {127, 127, 0, 0}, {0, 0, 0, 0}, 0, 0, {127, 127, 254}},
    {"multiply renorm", s8(merge_multiply, cc, 1.0f, 0, 1), grey(255), {127, 127, 10, 0}, 0, 0, {127, 127, 254}},
    {"multiply no renorm", s8(merge_multiply, cc), grey(255), {127, 127, 10, 0}, 0, 0, {127, 127, 10}},
    // Overlay and Hard light.
    {"overlay", s8(merge_overlay, cc), {200, 64, 192, 0}, {100, 64, 192, 0}, 0, 0, {189, 32, 224}},
    {"hard light", s8(merge_hard_light, cc), {100, 64, 192, 0}, {200, 64, 192, 0}, 0, 0, {189, 32, 224}},
    {"overlay threshold", s8(merge_overlay, cc), {127, 128, 127, 0}, {255, 255, 0, 0}, 0, 0, {254, 255, 0}},
    {"overlay threshold up", s8(merge_overlay, g), grey(128), grey(0), 0, 0, grey(1)},
    {"overlay 16", s16(merge_overlay, cc), {32767, 32768, 0, 0}, {65535, 0, 0, 0}, 0, 0, {65534, 1, 0}},
    {"overlay half", s8(merge_overlay, g, 0.5f), grey(200), grey(100), 0, 0, grey(194)},
    {"hard light half", s8(merge_hard_light, g, 0.5f), grey(100), grey(200), 0, 0, grey(144)},
    {"overlay 259 one test", s8(merge_overlay, gc), grey(128), {0, 100, 255, 0}, 0, 0, {1, 101, 255}},
    // Inverse Changes, Extrapolate, Extrapolate away.
    {"extrapolate over", s8(merge_extrapolate, g), grey(100), grey(110), 0, 0, grey(255)},
    {"extrapolate under", s8(merge_extrapolate, g), grey(110), grey(100), 0, 0, grey(0)},
    {"extrapolate sixteenth", s8(merge_extrapolate, g, 0.0625f), grey(100), grey(137), 0, 0, grey(137)},
    {"extrapolate away sixteenth", s8(merge_extrapolate_away, g, 0.0625f), grey(100), grey(30), 0, 0, grey(170)},
    {"inverse changes", s8(merge_inverse_changes, cc), {100, 100, 255, 0}, {128, 127, 128, 0}, 0, 0, {101, 99, 255}},
    {"inverse changes 16", s16(merge_inverse_changes, cc), {100, 100, 0, 0}, {32768, 32767, 32767, 0}, 0, 0, {101, 99, 0}},
    {"inverse changes mask 0", s8(merge_inverse_changes, cc, 1.0f, 1), grey(255), grey(9), 0, 0, grey(254)},
    {"extrapolate two masks", s8(merge_extrapolate, g, 1.0f, 2), grey(100), grey(101), 255, 255, grey(115)},
    // Scalar Light.
    {"scalar light identity", s8(merge_scalar_light, cc), {200, 1, 255, 0}, {129, 129, 129, 0}, 0, 0, {200, 1, 255}},
    {"scalar light steps", s8(merge_scalar_light, cc), grey(255), {126, 127, 128, 0}, 0, 0, {252, 251, 253}},
    {"scalar light full", s8(merge_scalar_light, cc), {0, 1, 2, 0}, grey(255), 0, 0, {0, 127, 254}},
    {"scalar light black", s8(merge_scalar_light, g), grey(200), grey(0), 0, 0, grey(0)},
    {"scalar light 16", s16(merge_scalar_light, cc), grey(65535), {32766, 32767, 32768, 0}, 0, 0, {65532, 65531, 65533}},
    {"scalar light 16 full", s16(merge_scalar_light, cc), {1, 2, 65535, 0}, grey(65535), 0, 0, {32767, 65534, 65535}},
    {"scalar light 16 identity", s16(merge_scalar_light, g), grey(12345), grey(32769), 0, 0, grey(12345)},
    // Enhance Color, Saturate, Vibrance.
    {"enhance keep", s8(merge_enhance_colour, cg), {200, 100, 50, 0}, grey(64), 0, 0, {200, 100, 50}},
    {"enhance 0", s8(merge_enhance_colour, cg), {200, 100, 50, 0}, grey(0), 0, 0, {50, 50, 50}},
    {"enhance 128", s8(merge_enhance_colour, cg), {200, 100, 50, 0}, grey(128), 0, 0, {255, 150, 50}},
    {"enhance 255", s8(merge_enhance_colour, cg), {200, 100, 50, 0}, grey(255), 0, 0, {255, 249, 50}},
    {"saturate keep", s8(merge_saturate, cg), {200, 100, 50, 0}, grey(191), 0, 0, {200, 100, 50}},
    {"saturate 255", s8(merge_saturate, cg), {200, 100, 50, 0}, grey(255), 0, 0, {200, 200, 200}},
    {"saturate 159", s8(merge_saturate, cg), {200, 100, 50, 0}, grey(159), 0, 0, {200, 50, 0}},
    {"saturate 0", s8(merge_saturate, cg), {200, 100, 50, 0}, grey(0), 0, 0, {200, 0, 0}},
    {"vibrance 255", s8(merge_vibrance, cg), {200, 100, 50, 0}, grey(255), 0, 0, {200, 200, 200}},
    {"vibrance 191", s8(merge_vibrance, cg), {200, 100, 50, 0}, grey(191), 0, 0, {200, 121, 82}},
    {"vibrance 127", s8(merge_vibrance, cg), {200, 100, 50, 0}, grey(127), 0, 0, {200, 42, 0}},
    {"vibrance weak", s8(merge_vibrance, cg), {110, 100, 100, 0}, grey(191), 0, 0, {110, 105, 105}},
    {"vibrance strong", s8(merge_vibrance, cg), {255, 0, 0, 0}, grey(191), 0, 0, {255, 2, 2}},
    {"enhance per channel", s8(merge_enhance_colour, cc), {200, 100, 50, 0}, {64, 128, 0, 0}, 0, 0, {200, 150, 50}},
    {"saturate per channel", s8(merge_saturate, cc), {200, 100, 50, 0}, {191, 255, 127, 0}, 0, 0, {200, 200, 0}},
    {"enhance half", s8(merge_enhance_colour, cg, 0.5f), {200, 100, 50, 0}, grey(255), 0, 0, {255, 174, 50}},
    {"enhance mask", s8(merge_enhance_colour, cg, 1.0f, 1), {200, 100, 50, 0}, grey(64), 255, 0, {199, 99, 49}},
    {"saturate grey 0.3", s8(merge_saturate, g, 0.3f), grey(120), grey(3), 0, 0, grey(119)},
    {"enhance 16", s16(merge_enhance_colour, cg), {51400, 25700, 12850, 0}, grey(65535), 0, 0, {65535, 64249, 12850}},
    {"vibrance 16", s16(merge_vibrance, cg), {51400, 25700, 12850, 0}, grey(49151), 0, 0, {51400, 30992, 20788}},
    {"saturate 16", s16(merge_saturate, cg), {51400, 25700, 12850, 0}, grey(0), 0, 0, {51400, 0, 0}},
    // Hue, Saturation, Luminosity.
    {"hue", s8(merge_hue, cc), {10, 200, 100, 0}, {0, 10, 20, 0}, 0, 0, {10, 105, 200}},
    {"hue 2", s8(merge_hue, cc), {200, 100, 50, 0}, {20, 10, 0, 0}, 0, 0, {200, 125, 50}},
    {"hue half", s8(merge_hue, cc, 0.5f), {200, 100, 50, 0}, {20, 10, 0, 0}, 0, 0, {200, 112, 50}},
    {"hue ties", s8(merge_hue, cc), {10, 200, 100, 0}, {5, 5, 1, 0}, 0, 0, {200, 200, 10}},
    {"hue grey blend 16", s16(merge_hue, cc), {0, 65535, 0, 0}, {9, 9, 9, 0}, 0, 0, {32767, 32767, 32767}},
    {"hue 16", s16(merge_hue, cc), {0, 65535, 0, 0}, {100, 0, 50, 0}, 0, 0, {65535, 0, 32767}},
    {"saturation", s8(merge_saturation, cc), {200, 100, 50, 0}, {255, 0, 0, 0}, 0, 0, {250, 83, 0}},
    {"saturation 2", s8(merge_saturation, cc), {255, 127, 252, 0}, {10, 20, 30, 0}, 0, 0, {223, 159, 221}},
    {"saturation white", s8(merge_saturation, cc), {255, 127, 252, 0}, {255, 255, 255, 0}, 0, 0, {191, 191, 191}},
    {"saturation black", s8(merge_saturation, cc), {3, 0, 85, 0}, {0, 0, 0, 0}, 0, 0, {42, 42, 42}},
    {"saturation 16", s16(merge_saturation, cc), {51400, 25700, 12850, 0}, {65535, 0, 0, 0}, 0, 0, {64250, 21416, 0}},
    {"luminosity", s8(merge_luminosity, cc), {200, 100, 50, 0}, {10, 20, 30, 0}, 0, 0, {34, 17, 8}},
    {"luminosity spill", s8(merge_luminosity, cc), {255, 255, 0, 0}, grey(255), 0, 0, {255, 255, 253}},
    {"luminosity spill 2", s8(merge_luminosity, cc), {255, 1, 1, 0}, grey(255), 0, 0, {255, 254, 254}},
    {"luminosity black", s8(merge_luminosity, cc), {0, 0, 0, 0}, {255, 255, 1, 0}, 0, 0, {170, 170, 170}},
    {"luminosity 16 spill", s16(merge_luminosity, cc), {65535, 65535, 0, 0}, grey(65535), 0, 0, {65535, 65535, 65533}},
    {"luminosity 769", s8(merge_luminosity, cg), {200, 100, 50, 0}, grey(100), 0, 0, {171, 85, 42}},
    {"hue 769", s8(merge_hue, cg), {200, 100, 50, 0}, grey(100), 0, 0, {125, 125, 125}},
    {"luminosity 769 16", s16(merge_luminosity, cg), {51400, 25700, 12850, 0}, grey(25700), 0, 0, {44057, 22028, 11014}},
    {"luminosity 259", s8(merge_luminosity, gc), grey(0), {30, 60, 91, 0}, 0, 0, {60, 60, 60}},
    {"hue 259 0.3", s8(merge_hue, gc, 0.3f), grey(100), {30, 60, 91, 0}, 0, 0, {99, 99, 99}},
    {"luminosity 257", s8(merge_luminosity, g), grey(200), grey(100), 0, 0, grey(100)},
};

// Two of the less obvious rows, traced: Hue puts the order of b into the range of a, so {10, 200,
// 100} with {0, 10, 20} gives 10, 10 + 190 * 10 / 20 = 105 and 200. Luminosity scales a to the
// channel sum of b, so {200, 100, 50} with {10, 20, 30} gives 200 * 60 / 350 = 34, then 17 and 8.
TEST(BlendKernelTest, WorkedValuesOfEveryMode)
{
    for (const Worked& w : worked) {
        SCOPED_TRACE(w.what);
        const Px out = blend_pixel(w.s, w.a, w.b, w.m1, w.m2);
        // A grey-over-grey output has one channel to compare; the other three layouts give colour,
        // 259 too, though its background is grey.
        const int n = w.s.layout == 257 ? 1 : 3;
        for (int c = 0; c < n; ++c)
            EXPECT_EQ(out[static_cast<size_t>(c)], w.expected[static_cast<size_t>(c)]) << "channel " << c;
    }
}

// Reads the two weights straight from the kernel. Each is truncated by itself, so they need not
// add up to 256: for 0.3, 0.7 * 256 = 179.2 and 0.3 * 256 = 76.8 become 179 and 76. That is why
// white over white at 0.3 gives 255 * 255 / 256 = 254 in the table's first row.
TEST(BlendKernelTest, OpacityWeightsAreTruncated)
{
    const struct {
        float opacity;
        // Weight of the background, (1 - opacity) * 256 truncated.
        uint32_t w0;
        // Weight of the blended value, opacity * 256 truncated; 256 is the whole, so opacity 1
        // loses nothing.
        uint32_t w1;
    } cases[] = {{1.0f, 0, 256}, {0.0f, 256, 0}, {0.3f, 179, 76}, {0.5f, 128, 128}, {0.25f, 192, 64}};
    for (const auto& c : cases) {
        MergeInternalTyped<uint8_t, uint32_t> k8(3, 3, c.opacity);
        MergeInternalTyped<uint16_t, uint64_t> k16(1, 3, c.opacity);
        EXPECT_EQ(k8.base_weight, c.w0) << c.opacity;
        EXPECT_EQ(k8.blend_weight, c.w1) << c.opacity;
        EXPECT_EQ(k16.base_weight, c.w0) << c.opacity;
        EXPECT_EQ(k16.blend_weight, c.w1) << c.opacity;
        EXPECT_EQ(k8.layout_code, 771);
        EXPECT_EQ(k16.layout_code, 259);
    }
}

// The fourth channel of a colour output is the background's, or full scale
// over a grey background, whatever the output map held before.
TEST(BlendKernelTest, FourthChannelComesFromTheBackground)
{
    // Both depths, a few modes and 0 to 2 masks: none of them may let the fourth channel take part
    // in the mix.
    for (int depth = 0; depth < 2; ++depth)
        for (int mode : {int(merge_normal), int(merge_add), int(merge_hue), int(merge_vibrance)})
            for (int masks = 0; masks < 3; ++masks) {
                const int top = depth == 0 ? 255 : 65535;
                // Opacity 0.5 and masks of 100 would show up in a mixed channel: half of 77 and
                // half of 99 is 88, not 77.
                BlendSetup s{depth, mode, 771, masks, 0.5f, 1};
                EXPECT_EQ(blend_pixel(s, {10, 20, 30, 77}, {1, 2, 3, 99}, 100, 100)[3], 77);
                s.layout = 769;
                EXPECT_EQ(blend_pixel(s, {10, 20, 30, 78}, grey(5), 100, 100)[3], 78);
                // Over grey the background has no fourth channel to pass on, so neither the 10
                // that grey() puts there nor b's 99 may come through.
                s.layout = 259;
                EXPECT_EQ(blend_pixel(s, grey(10), {1, 2, 3, 99}, 100, 100)[3], top);
            }
}

// What writes nothing: an unknown mode or layout, or an unknown post-process
// in the colour-over-colour layout of a mode that renormalises.
TEST(BlendKernelTest, UnknownValuesLeaveTheOutputAlone)
{
    // Four 7s stand for an output the kernel did not write, so blend_pixel has to fill its output
    // with 7 first. No input below is 7, and Normal would give 50.
    const Px untouched{7, 7, 7, 7};
    EXPECT_EQ(blend_pixel(s8(26, cc), grey(100), grey(50)), untouched);
    EXPECT_EQ(blend_pixel(s8(-1, cc), grey(100), grey(50)), untouched);
    // Post 2 is neither of the values 0 and 1 used in the table. The grey row below has the same
    // mode, inputs and post, and does write its 50.
    EXPECT_EQ(blend_pixel(s8(merge_normal, cc, 1.0f, 0, 2), grey(100), grey(50)), untouched);
    EXPECT_EQ(blend_pixel(s16(merge_multiply, cc, 1.0f, 1, 5), grey(100), grey(50), 9), untouched);
    // Modes that never renormalise write whatever the post-process says.
    EXPECT_EQ(blend_pixel(s8(merge_subtract, cc, 1.0f, 0, 2), grey(100), grey(50))[0], 50);
    // Outside the colour-over-colour layout the post-process is not read.
    EXPECT_EQ(blend_pixel(s8(merge_normal, g, 1.0f, 0, 2), grey(100), grey(50))[0], 50);

    // The harness makes its maps from the setup, so they are made with the valid 771; the unknown
    // layout is put in just before the run.
    BlendSetup odd = s8(merge_normal, cc);
    auto base = make_base_map(odd, 2, 2);
    auto second = make_second_map(odd, 2, 2);
    auto out = make_out_map(odd, 2, 2);
    // Clears all three maps, so that a kernel that did write would leave 0 where the 33 is looked
    // for.
    for (ZGeneralPixelMap* m : {base.get(), second.get(), out.get()})
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                for (int k = 0; k < 4; ++k)
                    set_sample(*m, x, y, k, 0);
    set_sample(*out, 1, 1, 2, 33);
    odd.layout = 258;
    run_blend(odd, *base, *second, nullptr, nullptr, *out);
    EXPECT_EQ(sample(*out, 1, 1, 2), 33);
}

} // namespace

// The merge kernel lets free threads claim its bands: in claimed pieces on
// eight threads it gives the pixels of one call, for a plain and a pixel
// mode, at both depths, with no mask, the Area and both masks.
TEST(BlendKernelTest, ClaimedPiecesGiveThePixelsOfOneCall)
{
    for (int depth : {0, 1})
        for (int mode : {int(merge_normal), int(merge_overlay), int(merge_hue)})
            for (int masks : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << (depth ? 16 : 8) << " bits, mode " << mode << ", masks " << masks);
                // Layout and post-process keep BlendSetup's defaults; the kernel below is built
                // for colour over colour, and the maps have to match.
                BlendSetup s;
                s.depth = depth;
                s.mode = mode;
                s.masks = masks;
                // Both inputs take part: 0.4 * 256 and 0.6 * 256 truncate to weights of 102 and
                // 153.
                s.opacity = 0.6f;
                // Odd sizes, so neither side is a multiple of the eight threads.
                const int w = 53, h = 41;
                const int top = depth ? 65535 : 255;
                auto base = make_base_map(s, w, h);
                auto second = make_second_map(s, w, h);
                auto area = make_mask_map(s, w, h);
                auto area2 = make_mask_map(s, w, h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // Formulas instead of random numbers make a failure repeatable, and the
                        // modulus keeps the samples in range: at 8 bits pixel (2, 1) of the
                        // background gets 194 + 31 + 71 = 296 in channel 1, stored as 40. At 16
                        // bits the largest sum is 6497, so nothing wraps there.
                        for (int c = 0; c < 4; ++c) {
                            set_sample(*base, x, y, c, (x * 97 + y * 31 + c * 71) % (top + 1));
                            set_sample(*second, x, y, c, (x * 13 + y * 89 + c * 7 + x * y) % (top + 1));
                        }
                        // The product is 0 along the first row and column, so the first mask is
                        // empty there while the second varies.
                        set_sample(*area, x, y, 0, (x * y * 29) % (top + 1));
                        set_sample(*area2, x, y, 0, (x * 41 + y * 3) % (top + 1));
                    }
                std::unique_ptr<MergeInternal> k;
                if (depth)
                    k = std::make_unique<MergeInternalTyped<uint16_t, uint64_t>>(3, 3, s.opacity);
                else
                    k = std::make_unique<MergeInternalTyped<uint8_t, uint32_t>>(3, 3, s.opacity);
                k->set_merge_type(mode);
                // The flags tell the kernel which masks to expect and have to agree with the maps
                // pushed below: one mask sets the first flag alone, two set both.
                k->set_area_flag(masks >= 1);
                k->set_area2_flag(masks == 2);
                // The order counts: background, blended map, then the first and the second mask.
                std::vector<ZGeneralPixelMap*> inputs = {base.get(), second.get()};
                if (masks >= 1)
                    inputs.push_back(area.get());
                if (masks == 2)
                    inputs.push_back(area2.get());
                // The 1 x 1 map is made for its pixel type alone, so the output type fits the
                // setup's depth and layout. The helper then compares the claimed pieces with a
                // single call on the same inputs.
                kernel_run_test::expect_claimed_pieces_as_one_call(*k, inputs, {}, make_out_map(s, 1, 1)->inq_pixel_type());
            }
}
