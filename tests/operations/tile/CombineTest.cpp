// 3 Way Combine: the five combine types at both depths, the opacity and
// mask weights, the four layouts and the background's alpha on plain maps;
// then the kind in a net: metadata, when it has an output, the Area from
// either input and its reset, dirty areas and partial redraws.
#include "operations/tile/CombineOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/tile/support/TileTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using P3 = std::array<int, 3>;

// Depth is a flag here, not a bit count: 0 picks the 8-bit types and any other value the 16-bit
// ones, so calls must pass 0 or 1, not 8 or 16.
int type_of(int depth, bool colour)
{
    return depth == 0 ? (colour ? bgra8 : grey8) : (colour ? bgra16 : grey16);
}

// One pixel through the kernel; grey maps use channel 0 of a, b, c.
P3 combine_pixel(int depth, int type, int layout, float opacity, const P3& a, const P3& b, const P3& c, int mask = -1)
{
    // The layout packs two channel counts: the background's in the high byte and the one shared by
    // b and c in the low byte. So 257 is 1 and 1, 259 is 1 and 3, 769 is 3 and 1, and 771 is 3 and
    // 3.
    const bool c0 = (layout >> 8) == 3;
    const bool c1 = (layout & 255) == 3;
    ZGeneralPixelMap ma(1, 1, type_of(depth, c0)), mb(1, 1, type_of(depth, c1)), mc(1, 1, type_of(depth, c1));
    // One colour side is enough for a colour output, so 259 and 769 give one as well; 257 is the
    // single layout with a grey result.
    ZGeneralPixelMap mm(1, 1, type_of(depth, false)), out(1, 1, type_of(depth, layout != 257));
    for (int k = 0; k < 3; ++k) {
        // A grey map has channel 0 alone, so the other two values of its triple are dropped rather
        // than written outside the pixel.
        if (c0 || k == 0)
            set_sample(ma, 0, 0, k, a[k]);
        if (c1 || k == 0) {
            set_sample(mb, 0, 0, k, b[k]);
            set_sample(mc, 0, 0, k, c[k]);
        }
    }
    // 99 differs from full alpha at both depths, so the check below can tell a copied alpha from
    // one filled in by the kernel.
    if (c0)
        set_sample(ma, 0, 0, 3, 99);
    // A negative mask value means no mask. The map is still filled with 0 and passed, so a kernel
    // that read it in spite of the cleared flag would return the bare background and fail the
    // expectations.
    set_sample(mm, 0, 0, 0, mask < 0 ? 0 : mask);
    std::unique_ptr<CombineInternal> k;
    // The second template type is twice as wide as the sample type. The counts given are 3 or 1,
    // though a colour map has four channels: alpha is not combined.
    if (depth == 0)
        k = std::make_unique<CombineInternalTyped<uint8_t, uint16_t>>(c0 ? 3 : 1, c1 ? 3 : 1, opacity);
    else
        k = std::make_unique<CombineInternalTyped<uint16_t, uint32_t>>(c0 ? 3 : 1, c1 ? 3 : 1, opacity);
    k->set_combine_type(type);
    k->set_has_mask(mask >= 0);
    ZGeneralPixelMap* ins[4] = {&ma, &mb, &mc, &mm};
    const ZIntRect rects[4] = {ZIntRect(0, 0, 1, 1), ZIntRect(0, 0, 1, 1), ZIntRect(0, 0, 1, 1), ZIntRect(0, 0, 1, 1)};
    ZGeneralPixelMap* outs[1] = {&out};
    k->apply_to_region(ins, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    if (layout != 257) {
        // A colour background hands on its own alpha; a grey one has none to give, so the output
        // must be opaque: 255, or 65535 at 16 bits.
        EXPECT_EQ(sample(out, 0, 0, 3), c0 ? 99 : (depth == 0 ? 255 : 65535)) << "alpha";
    }
    return layout == 257 ? P3{sample(out, 0, 0, 0), 0, 0}
                         : P3{sample(out, 0, 0, 0), sample(out, 0, 0, 1), sample(out, 0, 0, 2)};
}

// With layout 257 just the first value of each triple reaches a map and just the first result is
// filled in, hence the index 0.
int grey(int type, float opacity, int a, int b, int c, int mask = -1, int depth = 0)
{
    return combine_pixel(depth, type, 257, opacity, P3{a, a, a}, P3{b, b, b}, P3{c, c, c}, mask)[0];
}

// Type 0 gives a + opacity x (c - b): 10 + 0.5 x (60 - 50) = 15, while 200 + 0.5 x 240 = 320 is
// held at 255. The type 1 values fit a x c / (b + 1), rounded down: 200 x 255 / 256 = 199, and b =
// 0 still leaves a divisor of 1.
TEST(CombineKernelTest, FiveTypesAtBothDepths)
{
    struct Case {
        int type;
        float opacity;
        int a, b, c, want;
        int depth;
    };
    // The type 2 values fit a + 2 x (b + c - maximum): 128 + 128 - 255 = 1 turns 100 into 102, and
    // 127 + 128 leaves it alone. Types 3 and 4 take the smallest and the largest of a, b and c; at
    // opacity 0.5 the result lies half way from a, so 100 towards 50 gives 75. The depth 1 rows
    // hold the same rules to a maximum of 65535.
    const Case cases[] = {
        {0, 0.5f, 10, 50, 60, 15, 0},      {0, 0.5f, 200, 10, 250, 255, 0}, {0, 0.5f, 0, 255, 0, 0, 0},
        {0, 0.5f, 0, 1, 0, 0, 0},          {0, 1.0f, 100, 40, 90, 150, 0},  {0, 1.0f, 100, 40, 240, 255, 0},
        {1, 1.0f, 255, 0, 255, 255, 0},    {1, 1.0f, 100, 99, 50, 50, 0},   {1, 1.0f, 200, 255, 255, 199, 0},
        {1, 1.0f, 128, 127, 255, 255, 0},  {1, 1.0f, 65535, 0, 65535, 65535, 1}, {1, 1.0f, 1000, 0, 1000, 65535, 1},
        {2, 1.0f, 100, 127, 128, 100, 0},  {2, 1.0f, 100, 128, 128, 102, 0}, {2, 1.0f, 100, 127, 127, 98, 0},
        {2, 1.0f, 100, 255, 255, 255, 0},  {2, 1.0f, 100, 0, 0, 0, 0},       {2, 1.0f, 30000, 32767, 32768, 30000, 1},
        {3, 1.0f, 100, 50, 200, 50, 0},    {4, 1.0f, 100, 50, 200, 200, 0}, {3, 0.5f, 100, 50, 200, 75, 0},
        {4, 0.5f, 100, 50, 200, 150, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grey(c.type, c.opacity, c.a, c.b, c.c, -1, c.depth), c.want)
            << "type " << c.type << " (" << c.a << ", " << c.b << ", " << c.c << ") depth " << c.depth;
}

// A full mask falls just short of full weight, because the change is scaled by 255 / 256: 50 x 255
// / 256 = 49, so 149 and not 150. At 16 bits 14980 is 10000 + 5000 x 255 / 256, which shows that
// the mask counts there by its high byte.
TEST(CombineKernelTest, ThroughTheMask)
{
    EXPECT_EQ(grey(0, 1.0f, 100, 40, 90, 255), 149);
    EXPECT_EQ(grey(0, 1.0f, 100, 40, 90, 128), 125);
    EXPECT_EQ(grey(0, 1.0f, 100, 40, 90, 0), 100);
    EXPECT_EQ(grey(0, 0.5f, 100, 40, 90, 255), 124);
    EXPECT_EQ(grey(0, 1.0f, 10000, 4000, 9000, 65535, 1), 14980);
    // Zero mask gives the background exactly, whatever the type.
    for (int type = 0; type < 5; ++type)
        EXPECT_EQ(grey(type, 1.0f, 77, 250, 3, 0), 77) << type;
    // The 16-bit ratio saturates through the mask too, never wraps.
    EXPECT_EQ(grey(1, 1.0f, 65535, 0, 65535, 65535, 1), 65535 - ((65535 - 65535) >> 8));
}

TEST(CombineKernelTest, Layouts)
{
    // 259: one background value against each colour channel of b and c.
    EXPECT_EQ(combine_pixel(0, 0, 259, 1.0f, P3{100, 0, 0}, P3{10, 20, 30}, P3{20, 50, 0}), (P3{110, 130, 70}));
    // 769: the same single b and c for every channel of the background.
    EXPECT_EQ(combine_pixel(0, 0, 769, 1.0f, P3{100, 150, 200}, P3{10, 0, 0}, P3{30, 0, 0}), (P3{120, 170, 220}));
    EXPECT_EQ(combine_pixel(0, 3, 771, 1.0f, P3{100, 150, 200}, P3{10, 200, 250}, P3{30, 180, 255}), (P3{10, 150, 200}));
    // Half way from the background to the maximum of the three, channel by channel: 0 towards
    // 65535 gives 32767, 65535 is already the maximum, and 100 towards 300 gives 200.
    EXPECT_EQ(combine_pixel(1, 4, 771, 0.5f, P3{0, 65535, 100}, P3{65535, 0, 0}, P3{0, 0, 300}),
              (P3{32767, 65535, 200}));
}

// The maps b and c are larger than the output and differ from pixel to pixel, so reading either at
// the output's coordinates, or at the other's origin, gives wrong values.
TEST(CombineKernelTest, ReferencesAreReadAtTheirOwnOrigins)
{
    auto a = make_flat(6, 4, bgra8, 100);
    auto b = make_pattern(9, 7, bgra8, 2);
    auto c = make_pattern(9, 7, bgra8, 3);
    ZGeneralPixelMap out(6, 4, bgra8);
    // Held by its concrete type and not through the base pointer, as the end of the test writes
    // layout_code directly.
    CombineInternalTyped<uint8_t, uint16_t> k(3, 3, 1.0f);
    ZGeneralPixelMap* ins[3] = {a.get(), b.get(), c.get()};
    // The three areas have the same size, 6 x 4, at different origins: output pixel (0, 0) meets
    // (2, 1) of b and (3, 3) of c.
    const ZIntRect rects[3] = {ZIntRect(0, 0, 6, 4), ZIntRect(2, 1, 8, 5), ZIntRect(3, 3, 9, 7)};
    ZGeneralPixelMap* outs[1] = {&out};
    k.apply_to_region(ins, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const int t = 100 + sample(*c, x + 3, y + 3, ch) - sample(*b, x + 2, y + 1, ch);
                ASSERT_EQ(sample(out, x, y, ch), std::clamp(t, 0, 255)) << x << " " << y;
            }
    // An unknown layout leaves the output as it was.
    ZGeneralPixelMap before(6, 4, bgra8);
    // Four different values, alpha included, so that a write to any channel would show in the
    // comparison with the untouched copy.
    before.fill_colour_all(Z8_Pixel(1, 2, 3, 4));
    ZGeneralPixelMap untouched(before);
    ZGeneralPixelMap* outs2[1] = {&untouched};
    // So does a type out of range.
    k.set_combine_type(5);
    k.apply_to_region(ins, rects, outs2, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    // The type goes back to a valid one first, so that in the second run the layout alone can be
    // what stops the kernel.
    k.set_combine_type(0);
    // 770 is 3 and 2 channels, which is none of the four layouts. Both runs go to the same map, so
    // the one comparison below covers the bad type and the bad layout.
    k.layout_code = 770;
    k.apply_to_region(ins, rects, outs2, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    EXPECT_TRUE(same_pixels(before, untouched));
}

class CombineOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_tile_test_kinds(); }

    // Input 0 is the background, 1 the reference taken away and 2 the one added. They are set on
    // the operation itself and not through the net, unlike the later change in the Area test that
    // has to trigger the reset.
    CombineOp* add_combine(OperationNet& net, PixelMapOperation* a, PixelMapOperation* b, PixelMapOperation* c)
    {
        auto* op = static_cast<CombineOp*>(net.add_operation(OpTypeIds::combine, 3, 0, nullptr));
        op->set_input(a, 0, 0);
        op->set_input(b, 1, 0);
        op->set_input(c, 2, 0);
        return op;
    }
};

TEST_F(CombineOpTest, KindAndNewOperation)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::combine);
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaCombineOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("3 Way Combine"));
    EXPECT_EQ(meta->inq_secondary_id(), 42);
    EXPECT_EQ(meta->inq_n_inputs(), 3);
    EXPECT_TRUE(meta->requires_all_inputs());
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("combine")});
    const char* names[] = {"Area", "Opacity", "Combine type"};
    ASSERT_EQ(meta->inq_n_parameters(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(meta->inq_parameter(i)->name, QString::fromLatin1(names[i]));
    auto* cm = static_cast<MetaCombineOp*>(meta);
    // The Area may name a selection of the background or of the first reference, but not of the
    // second, input 2.
    EXPECT_EQ(cm->area_meta.inputs, (QVector<int32_t>{0, 1}));
    EXPECT_EQ(cm->combine_type_meta.items,
              (QStringList{"Replace", "Replace ratio", "Merge differences", "Minimum", "Maximum"}));

    auto* op = static_cast<CombineOp*>(meta->create_operation());
    EXPECT_EQ(op->inq_n_inputs(), 3);
    EXPECT_FLOAT_EQ(op->opacity_parameter()->inq_value(), 1.0f);
    EXPECT_EQ(op->combine_type_parameter()->inq_value(), 0);
    EXPECT_EQ(op->area_parameter()->inq_value(), 0);
    EXPECT_EQ(op->inq_parameter(3), nullptr);
    // The cut lies somewhere above 0.005 and at or below 0.02: a tiny opacity counts as no effect,
    // not just an exact zero.
    for (const auto& [value, effect] : {std::pair{0.0f, false}, {0.005f, false}, {0.02f, true}}) {
        op->opacity_parameter()->set_value(value);
        EXPECT_EQ(op->has_effect(), effect) << value;
    }
    // This operation was made straight from its kind and belongs to no net, so the test has to
    // delete it.
    delete op;
}

TEST_F(CombineOpTest, OutputsByInputs)
{
    OperationNet net("Main", 1);
    auto* grey_a = add_map_source(net, make_flat(10, 8, grey8, 100).release());
    auto* colour_b = add_map_source(net, make_flat(10, 8, bgra8, 40).release());
    auto* colour_c = add_map_source(net, make_flat(10, 8, bgra8, 90).release());
    auto* grey_c = add_map_source(net, make_flat(10, 8, grey8, 90).release());
    // The selection with id 4 is there to show, at the end, that the output does not pass on what
    // a reference holds.
    auto* small_b = add_map_source(net, make_flat(6, 5, bgra8, 40).release(),
                                   {{4, make_mask(6, 5, grey8, ZIntRect(0, 0, 3, 3)).release()}});
    auto* small_c = add_map_source(net, make_flat(6, 5, bgra8, 90).release());
    CombineOp* op = add_combine(net, grey_a, colour_b, grey_c);
    EXPECT_EQ(op->inq_output(0), nullptr) << "references of different layouts";
    op->set_input(colour_c, 2, 0);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_n_channels(), 4);
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    // 100 + (90 - 40) = 150 in a colour channel, from a grey background and colour references;
    // alpha is full because the background has none.
    EXPECT_EQ(sample(*out, 3, 3, 1), 150);
    EXPECT_EQ(sample(*out, 3, 3, 3), 255);
    // Smaller references: the background's size, their selections not taken.
    op->set_input(small_b, 1, 0);
    op->set_input(small_c, 2, 0);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_width(), 10);
    EXPECT_EQ(op->inq_output(0)->inq_selection(4), nullptr);
}

TEST_F(CombineOpTest, AreaFromEitherInputAndItsReset)
{
    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_flat(256, 128, bgra8, 100).release());
    auto* b = add_map_source(net, make_flat(256, 128, bgra8, 40).release(),
                             {{7, make_mask(256, 128, grey8, ZIntRect(0, 0, 128, 128)).release()}});
    auto* c = add_map_source(net, make_flat(256, 128, bgra8, 90).release());
    CombineOp* op = add_combine(net, a, b, c);
    net.set_parameter(op->area_parameter(), 7);
    // Naming a selection adds the mask as a fourth input after the three pictures. The area input
    // is 1 because b holds id 7 and the background does not.
    EXPECT_EQ(op->inq_n_inputs(), 4);
    EXPECT_EQ(op->inq_area_input(), 1);
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    // Inside the selection the full mask gives 100 + 50 x 255 / 256 = 149; outside, at x = 200,
    // the background stays exactly 100.
    EXPECT_EQ(sample(*out, 2, 2, 0), 149);
    EXPECT_EQ(sample(*out, 200, 2, 0), 100);

    // An opacity change dirties only the mask's extent; an Area change all.
    ZIntRect seen;
    // One change may send several signals, so the areas are joined. The first is assigned and not
    // united, which keeps the empty starting rectangle out of the result.
    QObject::connect(op, &PixelMapOperation::output_invalidated, [&](int, ZIntRect r) {
        if (seen.is_empty())
            seen = r;
        else
            seen.unite(r);
    });
    net.set_parameter(op->opacity_parameter(), 0.5f);
    EXPECT_EQ(seen, ZIntRect(0, 0, 128, 128));
    // Cleared before the next change, or the earlier area would be joined into the new one.
    seen = ZIntRect();
    net.set_parameter(op->area_parameter(), 0);
    EXPECT_EQ(seen, ZIntRect(0, 0, 256, 128));
    EXPECT_EQ(op->inq_area_input(), -1);
    EXPECT_EQ(op->inq_n_inputs(), 3);

    // The selection goes away: the Area is reset by one undoable change.
    net.set_parameter(op->area_parameter(), 7);
    auto* plain = add_map_source(net, make_flat(256, 128, bgra8, 40).release());
    // This goes through the net, since the reset of the Area belongs to a change made there. The
    // new picture has the same size and type as the old one and lacks just the selection.
    net.set_input(op, plain, 1, 0);
    EXPECT_EQ(op->area_parameter()->inq_value(), 0);
}

TEST_F(CombineOpTest, AreaThatNoInputHoldsServesNoMask)
{
    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_flat(16, 10, bgra8, 100).release());
    auto* b = add_map_source(net, make_flat(16, 10, bgra8, 40).release());
    auto* c = add_map_source(net, make_flat(16, 10, bgra8, 90).release());
    CombineOp* op = add_combine(net, a, b, c);
    ASSERT_NE(render(net, op), nullptr);
    op->area_parameter()->set_value(9); // not through the net: no check runs
    // set_value alone bypasses the net, so the operation is told of the change by hand.
    op->handle_parameter_change(op->area_parameter());
    EXPECT_EQ(op->inq_area_input(), -1);
    ZIntRect covered;
    EXPECT_EQ(op->inq_input_pixel_map(3, 0, covered), nullptr);
    ZIntRect seen;
    QObject::connect(op, &PixelMapOperation::output_invalidated, [&](int, ZIntRect r) { seen = r; });
    net.set_parameter(op->opacity_parameter(), 0.5f);
    // With no mask to bound the change, the whole picture is dirty, and the render below is
    // unmasked: 100 + 0.5 x 50 = 125 everywhere.
    EXPECT_EQ(seen, ZIntRect(0, 0, 16, 10));
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(sample(*out, 12, 2, 0), 125);
}

TEST_F(CombineOpTest, PartialRedrawMatchesTheWhole)
{
    for (const int type : {bgra8, bgra16}) {
        OperationNet net("Main", 1);
        auto* a = add_map_source(net, make_scene(60, 40, type).release());
        auto* b = add_map_source(net, make_pattern(60, 40, type, 4).release());
        auto* c = add_map_source(net, make_pattern(60, 40, type, 5).release());
        CombineOp* op = add_combine(net, a, b, c);
        net.set_parameter(op->combine_type_parameter(), 2);
        net.set_parameter(op->opacity_parameter(), 0.7f);
        auto whole = render(net, op);
        ASSERT_NE(whole, nullptr);
        // A second net that has rendered nothing yet, so the piece has to be computed for its own
        // area and cannot be cut from pixels the first render left behind.
        OperationNet fresh("Main", 1);
        auto* fa = add_map_source(fresh, make_scene(60, 40, type).release());
        auto* fb = add_map_source(fresh, make_pattern(60, 40, type, 4).release());
        auto* fc = add_map_source(fresh, make_pattern(60, 40, type, 5).release());
        CombineOp* fop = add_combine(fresh, fa, fb, fc);
        fresh.set_parameter(fop->combine_type_parameter(), 2);
        fresh.set_parameter(fop->opacity_parameter(), 0.7f);
        const ZIntRect part(7, 9, 44, 31);
        auto piece = render_area(fresh, fop, part);
        ASSERT_NE(piece, nullptr);
        EXPECT_TRUE(same_pixels(*piece, *crop(*whole, part)));
    }
}

} // namespace
