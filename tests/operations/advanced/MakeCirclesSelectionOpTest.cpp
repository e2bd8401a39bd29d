// Select Circles: the mask kernel's ramp at both depths, overlaps, levels,
// the integer square root; the operation's presses, drags, deletions, names,
// dirty squares (undo included), damaged counts and red-eye search; and its
// circle items on the canvas.
#include "operations/advanced/MakeCirclesSelectionOp.h"

#include "operations/canvas/CircleSelectionUi.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QApplication>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Runs the kernel over a whole w x h map at the origin. The map is first filled with 0xAB bytes,
// so a pixel the kernel skips reads as 171, or 43947 at 16 bits, and cannot pass for an empty
// mask.
template <class T>
std::unique_ptr<ZGeneralPixelMap> run_kernel_over(MakeCirclesSelectionInternalTyped<T>& k, int w, int h)
{
    auto out = std::make_unique<ZGeneralPixelMap>(w, h, sizeof(T) == 1 ? grey8 : grey16);
    for (int y = 0; y < h; ++y)
        std::memset(out->inq_row(y), 0xAB, static_cast<size_t>(w) * sizeof(T));
    k.make_circles_area(nullptr, ZIntRect(0, 0, w, h), *out, ZIntPoint(0, 0), ZIntPoint(0, 0));
    return out;
}

// Each test gets its own net. add_circles must come before set_circle, which needs the picture
// width stored there to turn pixels into per cent; after a second add_circles the width is that of
// the newer picture.
class MakeCirclesSelectionOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_advanced_test_kinds();
        register_general_test_kinds();
    }

    MakeCirclesSelectionOp* add_circles(std::unique_ptr<ZGeneralPixelMap> picture)
    {
        // The width is read first because release() gives the picture up to the net on the next
        // line. Clearing the undo stack at the end lets tests count steps from zero, and a second
        // call also drops the steps of earlier operations.
        width = picture->inq_width();
        source = add_map_source(net, picture.release());
        auto* op = static_cast<MakeCirclesSelectionOp*>(
            net.add_operation(OpTypeIds::make_circles_selection, 1, 0, nullptr));
        EXPECT_NE(op, nullptr);
        op->set_input(source, 0, 0);
        net.clear_undo_stack();
        return op;
    }

    // Circle i at (x, y) with a radius in pixels.
    void set_circle(MakeCirclesSelectionOp* op, int i, double x, double y, double radius, float softness)
    {
        // The count is raised only when circle i is not yet in use, so changing an existing circle
        // leaves the others in place.
        if (op->n_circles.inq_value() <= i)
            net.set_parameter(&op->n_circles, i + 1);
        net.set_parameter(op->centres[i].get(), x, y, false);
        // Radii are stored in per cent of the picture width: 20 pixels in a picture 200 wide
        // become 10.
        net.set_parameter(op->radii[i].get(), static_cast<float>(radius * 100.0 / width));
        net.set_parameter(op->softnesses[i].get(), softness);
    }

    std::unique_ptr<ZGeneralPixelMap> mask(MakeCirclesSelectionOp* op, int level = 0)
    {
        return render(net, op, level, op->component.inq_value());
    }

    OperationNet net{"Circles", 1};
    PixelMapOperation* source = nullptr;
    int width = 1;
};

} // namespace

TEST(MakeCirclesSelectionInternal, RampFallsOverTheSoftRing)
{
    // R = 10: softness 0.25 gives Rin = 7; softness 1 a ramp from the
    // centre; softness 0 a hard disc.
    const struct {
        float softness;
        // Entry d is the value d whole pixels from the centre: the top less the truncated drop.
        // With softness 1 one pixel drops 255 / 10 = 25 and leaves 230; with Rin = 7 the distance
        // 8 drops 255 / 3 = 85 and leaves 170. The value is 0 from d = 10 on, even for the hard
        // disc.
        int values8[12];
        int values16[12];
    } cases[] = {
        {0.25f,
         {255, 255, 255, 255, 255, 255, 255, 255, 170, 85, 0, 0},
         {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 43690, 21845, 0, 0}},
        {1.0f,
         {255, 230, 204, 179, 153, 128, 102, 77, 51, 26, 0, 0},
         {65535, 58982, 52428, 45875, 39321, 32768, 26214, 19661, 13107, 6554, 0, 0}},
        {0.0f,
         {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0},
         {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.softness);
        MakeCirclesSelectionInternalTyped<uint8_t> k8;
        MakeCirclesSelectionInternalTyped<uint16_t> k16;
        k8.set_circle(0, 20, 20, 10, c.softness);
        k16.set_circle(0, 20, 20, 10, c.softness);
        k8.set_n_circles(1);
        k16.set_n_circles(1);
        auto m8 = run_kernel_over(k8, 41, 41);
        auto m16 = run_kernel_over(k16, 41, 41);
        for (int d = 0; d < 12; ++d) {
            // The three samples walk right, up and left from the centre, so a ramp that is off
            // centre or lopsided shows up at one of them.
            EXPECT_EQ(sample(*m8, 20 + d, 20), c.values8[d]) << d;
            EXPECT_EQ(sample(*m8, 20, 20 - d), c.values8[d]) << d;
            EXPECT_EQ(sample(*m16, 20 - d, 20), c.values16[d]) << d;
        }
        // Whole-pixel distance off the axes: (5, 7) is 8.6 away, counted as 8.
        EXPECT_EQ(sample(*m8, 25, 27), c.values8[8]);
        // (6, 8) is exactly 10: outside.
        EXPECT_EQ(sample(*m8, 26, 28), 0);
    }
    // No circles: an empty mask.
    MakeCirclesSelectionInternalTyped<uint8_t> none;
    auto empty = run_kernel_over(none, 8, 8);
    EXPECT_EQ(sample(*empty, 3, 3), 0);
}

TEST(MakeCirclesSelectionInternal, OverlapsTakeTheLargerValueAndRegionsTheirPlace)
{
    MakeCirclesSelectionInternalTyped<uint8_t> both;
    both.set_circle(0, 10, 10, 8, 1.0f);
    both.set_circle(1, 16, 10, 8, 1.0f);
    both.set_n_circles(2);
    MakeCirclesSelectionInternalTyped<uint8_t> first;
    first.set_circle(0, 10, 10, 8, 1.0f);
    first.set_n_circles(1);
    MakeCirclesSelectionInternalTyped<uint8_t> second;
    second.set_circle(0, 16, 10, 8, 1.0f);
    second.set_n_circles(1);
    auto m = run_kernel_over(both, 30, 20);
    auto a = run_kernel_over(first, 30, 20);
    auto b = run_kernel_over(second, 30, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(sample(*m, x, y), std::max(sample(*a, x, y), sample(*b, x, y))) << x << "," << y;
    EXPECT_EQ(sample(*m, 13, 10), 160); // 3 from both: 255 - 3 x 255 / 8, never their sum
    // A region placed elsewhere in the output, at its place in the level.
    ZGeneralPixelMap part(10, 6, grey8);
    // Output pixel (2, 1) stands for level pixel (11, 8). The 7 x 4 region lies between the two
    // centres and in reach of both circles, so a mix-up of the two origins changes the values.
    both.make_circles_area(nullptr, ZIntRect(0, 0, 7, 4), part, ZIntPoint(2, 1), ZIntPoint(11, 8));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(sample(part, 2 + x, 1 + y), sample(*m, 11 + x, 8 + y));
    // Counts beyond the tables are held at 64.
    both.set_n_circles(1000);
    EXPECT_EQ(both.n_circles, 64);
    both.set_n_circles(-4);
    EXPECT_EQ(both.n_circles, 0);
}

TEST(MakeCirclesSelectionInternal, IntegerSquareRootIsExact)
{
    // The root s must satisfy s x s <= n < (s + 1) x (s + 1), which only the exact integer root
    // does.
    for (int n = 0; n < 300000; ++n) {
        const int s = int_sqrt(n);
        ASSERT_LE(int64_t(s) * s, n);
        ASSERT_GT(int64_t(s + 1) * (s + 1), n);
    }
    // 101124 is 318 x 318, so its neighbour below must still give 317. 2147395600 is 46340 x
    // 46340, the largest square in 32 bits; the square of 46341 no longer fits an int, hence the
    // 64-bit products.
    for (int32_t n : {101123, 101124, 2147395600, 2147483647}) {
        const int s = int_sqrt(n);
        EXPECT_LE(int64_t(s) * s, n);
        EXPECT_GT(int64_t(s + 1) * (s + 1), n);
    }
}

TEST_F(MakeCirclesSelectionOpTest, MaskFollowsTheCirclesAtEveryLevel)
{
    MakeCirclesSelectionOp* op = add_circles(make_filled(100, 80, bgra8, 10, 20, 30, 255));
    ASSERT_NE(op->component.inq_value(), 0);
    // Only circles in use count as parameters: three belong to the operation itself and each
    // circle adds its centre, radius and softness, so one circle makes six.
    EXPECT_EQ(op->inq_n_parameters(), 3);
    auto none = mask(op);
    ASSERT_TRUE(none);
    EXPECT_EQ(sample(*none, 50, 40), 0);
    // The odd centre shows how coordinates are halved: at level 1, 41 and 31 become 20 and 15, cut
    // down and not rounded up, while the radius of 10 becomes 5.
    set_circle(op, 0, 41, 31, 10.0, 0.25f);
    EXPECT_EQ(op->inq_n_parameters(), 6);
    // Level 1 computed first (once level 0 is there, coarser levels are
    // averaged from it): R = 5 around (20, 15).
    auto level1 = mask(op, 1);
    ASSERT_TRUE(level1);
    MakeCirclesSelectionInternalTyped<uint8_t> k;
    k.set_circle(0, 20, 15, 5, 0.25f);
    k.set_n_circles(1);
    auto expected = run_kernel_over(k, 50, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(sample(*level1, x, y), sample(*expected, x, y)) << x << "," << y;
    auto level0 = mask(op);
    ASSERT_TRUE(level0);
    EXPECT_EQ(sample(*level0, 41, 31), 255);
    // Eight pixels from the centre is one step into the ramp from 7 to 10, so 255 - 85 = 170
    // remains; at ten pixels, in the next check, the mask has reached zero.
    EXPECT_EQ(sample(*level0, 49, 31), 170);
    EXPECT_EQ(sample(*level0, 51, 31), 0);
    // The picture passes through untouched.
    auto picture = render(net, op);
    ASSERT_TRUE(picture);
    EXPECT_EQ(sample(*picture, 41, 31, 2), 30);
}

TEST_F(MakeCirclesSelectionOpTest, PressesAddCirclesUpTo64AndDragsResizeTheLast)
{
    MakeCirclesSelectionOp* op = add_circles(make_filled(200, 100, bgra8, 0, 0, 0, 255));
    QUndoStack* stack = net.inq_undo_stack();
    // The press fixes the centre and each move sets the radius to the pointer's distance from it,
    // so the last move, to x = 70, decides: 20 pixels. Press, moves and release together leave a
    // single undo step.
    EXPECT_TRUE(op->mouse_press(50, 40, 0));
    EXPECT_TRUE(op->mouse_move(60, 40, 0));
    EXPECT_TRUE(op->mouse_move(70, 40, 0));
    op->mouse_release(70, 40, 0);
    ASSERT_EQ(op->inq_n_circles(), 1);
    EXPECT_EQ(op->centres[0]->inq_value(), QPointF(50, 40));
    EXPECT_FLOAT_EQ(op->radii[0]->inq_value(), 10.0f); // 20 pixels of 200
    EXPECT_EQ(op->softnesses[0]->inq_value(), 0.25f);
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), QStringLiteral("Add Circle Selection"));
    stack->undo();
    EXPECT_EQ(op->inq_n_circles(), 0);
    stack->redo();

    // The first circle gets 1 per cent; later ones copy the one before.
    MakeCirclesSelectionOp* fresh = add_circles(make_filled(200, 100, bgra8, 0, 0, 0, 255));
    fresh->mouse_press(10, 10, 0);
    fresh->mouse_release(10, 10, 0);
    EXPECT_EQ(fresh->radii[0]->inq_value(), 1.0f);
    net.set_parameter(fresh->radii[0].get(), 7.0f);
    fresh->mouse_press(30, 10, 0);
    fresh->mouse_release(30, 10, 0);
    EXPECT_EQ(fresh->radii[1]->inq_value(), 7.0f);

    // One slot is left, so the next press takes the last one. The press after that is still
    // accepted but adds neither a circle nor a step.
    net.set_parameter(&op->n_circles, 63);
    EXPECT_TRUE(op->mouse_press(100, 50, 0));
    op->mouse_release(100, 50, 0);
    EXPECT_EQ(op->inq_n_circles(), 64);
    const int steps = stack->count();
    EXPECT_TRUE(op->mouse_press(150, 50, 0));
    EXPECT_EQ(op->inq_n_circles(), 64);
    EXPECT_EQ(stack->count(), steps);
    // With the table full the drag works on circle 63, whose centre stays at (100, 50). The
    // pointer at (100, 80) is 30 pixels away, which is 15 per cent of 200.
    EXPECT_TRUE(op->mouse_move(100, 80, 0));
    op->mouse_release(100, 80, 0);
    EXPECT_FLOAT_EQ(op->radii[63]->inq_value(), 15.0f);
    EXPECT_EQ(op->centres[63]->inq_value(), QPointF(100, 50));
}

TEST_F(MakeCirclesSelectionOpTest, WithoutAPictureTheMouseDoesNothing)
{
    // No input is set here, unlike in add_circles. Even a red picture passed in directly is
    // refused, and no output map comes into being.
    auto* op = static_cast<MakeCirclesSelectionOp*>(net.add_operation(OpTypeIds::make_circles_selection, 1, 0, nullptr));
    ASSERT_NE(op, nullptr);
    EXPECT_FALSE(op->mouse_press(5, 5, 0));
    EXPECT_FALSE(op->mouse_move(9, 5, 0));
    EXPECT_EQ(op->inq_n_circles(), 0);
    auto red = make_filled(20, 20, bgra8, 0, 0, 200, 255);
    EXPECT_FALSE(op->initialise_red_eye(*red, 0));
    EXPECT_FALSE(op->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 4, 4))));
    EXPECT_EQ(op->inq_output(0), nullptr);
}

TEST_F(MakeCirclesSelectionOpTest, DeletingACircleShiftsTheRestInOneStep)
{
    MakeCirclesSelectionOp* op = add_circles(make_filled(100, 100, bgra8, 0, 0, 0, 255));
    set_circle(op, 0, 10, 10, 5, 0.3f);
    set_circle(op, 1, 40, 40, 6, 0.4f);
    set_circle(op, 2, 70, 70, 7, 0.5f);
    QUndoStack* stack = net.inq_undo_stack();
    const int steps = stack->count();
    // The circles behind the deleted one each move down a slot with centre, radius and softness.
    // All those changes must form one step, so that a single undo brings all three circles back.
    EXPECT_TRUE(op->remove_circle(0));
    ASSERT_EQ(op->inq_n_circles(), 2);
    EXPECT_EQ(op->centres[0]->inq_value(), QPointF(40, 40));
    EXPECT_EQ(op->softnesses[0]->inq_value(), 0.4f);
    EXPECT_EQ(op->centres[1]->inq_value(), QPointF(70, 70));
    EXPECT_FLOAT_EQ(op->radii[1]->inq_value(), 7.0f);
    ASSERT_EQ(stack->count(), steps + 1);
    EXPECT_EQ(stack->text(steps), QStringLiteral("Delete circle"));
    auto after = mask(op);
    ASSERT_TRUE(after);
    // Position (10, 10) lies far outside the nearest remaining circle, at (40, 40) with radius 6,
    // so any value left there would come from a mask that was not recomputed.
    EXPECT_EQ(sample(*after, 10, 10), 0);
    EXPECT_EQ(sample(*after, 70, 70), 255);
    stack->undo();
    ASSERT_EQ(op->inq_n_circles(), 3);
    EXPECT_EQ(op->centres[0]->inq_value(), QPointF(10, 10));
    EXPECT_EQ(op->centres[1]->inq_value(), QPointF(40, 40));
    auto restored = mask(op);
    ASSERT_TRUE(restored);
    EXPECT_EQ(sample(*restored, 10, 10), 255);
    // The last circle only lowers the count.
    EXPECT_TRUE(op->remove_circle(2));
    EXPECT_EQ(op->inq_n_circles(), 2);
    // The slot past the new count keeps its old values; lowering the count is enough to take the
    // circle out of the mask.
    EXPECT_EQ(op->centres[2]->inq_value(), QPointF(70, 70));
    EXPECT_FALSE(op->remove_circle(5));
}

TEST_F(MakeCirclesSelectionOpTest, RenamingNamesTheComponentAndRecomputesNothing)
{
    MakeCirclesSelectionOp* op = add_circles(make_filled(60, 40, bgra8, 0, 0, 0, 255));
    set_circle(op, 0, 30, 20, 5, 0.3f);
    // The mask is rendered first, so there is a finished output which a needless recompute would
    // invalidate. The counter is connected only afterwards and sees nothing but the renaming.
    ASSERT_TRUE(mask(op));
    int invalidations = 0;
    QObject::connect(op, &PixelMapOperation::output_invalidated, [&](int, ZIntRect) { ++invalidations; });
    net.set_parameter(&op->name, QStringLiteral("Eyes"));
    EXPECT_EQ(net.inq_component_name(op->component.inq_value()), QStringLiteral("Eyes"));
    EXPECT_EQ(invalidations, 0);
}

// A copy makes a selection of its own: a new id, the name numbered on.
// Undoing the copy, removing it and undoing that leave the
// original's entry alone, and every selection is found by its name.
TEST_F(MakeCirclesSelectionOpTest, ACopyMakesItsOwnSelectionAndLeavesTheOriginalsAlone)
{
    MakeCirclesSelectionOp* op = add_circles(make_filled(60, 40, bgra8, 0, 0, 0, 255));
    net.set_parameter(&op->name, QStringLiteral("Eyes"));
    set_circle(op, 0, 30, 20, 8, 0.3f);
    const int id = op->component.inq_value();
    auto original_mask = mask(op);
    ASSERT_TRUE(original_mask);
    ASSERT_EQ(sample(*original_mask, 30, 20), 255);

    const int steps = net.inq_undo_stack()->count();
    auto* copy = static_cast<MakeCirclesSelectionOp*>(net.copy_operation(op));
    ASSERT_NE(copy, nullptr);
    const int copy_id = copy->component.inq_value();
    // Run after every step of the copy's life: the original must keep its name, id and mask
    // throughout, while "Eyes 2" resolves to the copy's id only as long as the copy is in the net.
    // An unknown name gives id 0.
    auto expect_found = [&](const char* when, bool with_copy) {
        SCOPED_TRACE(when);
        EXPECT_EQ(net.inq_component_id(QStringLiteral("Eyes")), id);
        EXPECT_EQ(net.inq_component_name(id), QStringLiteral("Eyes"));
        EXPECT_EQ(net.inq_component_id(QStringLiteral("Eyes 2")), with_copy ? copy_id : 0);
        EXPECT_EQ(net.inq_component_names().contains(copy_id), with_copy);
        auto now = mask(op);
        ASSERT_TRUE(now);
        EXPECT_TRUE(same_pixels(*now, *original_mask));
    };
    EXPECT_NE(copy_id, 0);
    EXPECT_NE(copy_id, id);
    EXPECT_EQ(copy->name.inq_value(), QStringLiteral("Eyes 2"));
    expect_found("copied", true);
    EXPECT_EQ(copy->inq_n_circles(), 1);
    EXPECT_EQ(net.inq_undo_stack()->count(), steps + 1);

    net.undo();
    expect_found("copy undone", false);
    EXPECT_EQ(net.inq_undo_stack()->count(), steps + 1) << "undo pushed a step";
    net.redo();
    expect_found("copy redone", true);

    // The copy has been undone and redone since the pointer was taken, so it is fetched again as
    // the last operation in the net. Its component id must have survived the round trip.
    copy = static_cast<MakeCirclesSelectionOp*>(net.inq_operation(net.inq_n_operations() - 1));
    ASSERT_EQ(copy->component.inq_value(), copy_id);
    net.remove_operation(copy);
    expect_found("copy removed", false);
    net.undo();
    expect_found("removal undone", true);
}

TEST_F(MakeCirclesSelectionOpTest, ACircleChangeDirtiesItsOldAndNewSquaresWithoutItems)
{
    MakeCirclesSelectionOp* op = add_circles(make_filled(100, 100, bgra8, 0, 0, 0, 255));
    set_circle(op, 0, 30, 30, 10, 0.25f);
    auto before = mask(op);
    ASSERT_TRUE(before);
    const int id = op->component.inq_value();
    // Asks whether a rectangle of this selection's mask is still valid at level 0. The answer
    // means something only after a render, which is why the whole mask is computed first.
    auto is_valid = [&](const ZIntRect& r) {
        OutputAreaMap area;
        area.unite(id, r);
        return op->inq_output(0)->is_area_valid(0, area);
    };
    // The squares reach one pixel beyond the radius: 30 - 11 = 19 up to 30 + 11 = 41. The far
    // corner touches neither square, so it stays valid only if the change dirties less than the
    // whole picture.
    const ZIntRect old_square(19, 19, 41, 41);
    const ZIntRect new_square(49, 39, 71, 61);
    const ZIntRect far_corner(80, 0, 100, 12);
    ASSERT_TRUE(is_valid(old_square));
    ASSERT_TRUE(is_valid(new_square));
    // No canvas items exist: the squares come from the parameters.
    ASSERT_TRUE(op->inq_canvas_items().isEmpty());
    net.set_parameter(op->centres[0].get(), 60.0, 50.0, false);
    EXPECT_FALSE(is_valid(old_square));
    EXPECT_FALSE(is_valid(new_square));
    EXPECT_TRUE(is_valid(far_corner));
    auto moved = mask(op);
    ASSERT_TRUE(moved);
    EXPECT_EQ(sample(*moved, 30, 30), 0);
    EXPECT_EQ(sample(*moved, 60, 50), 255);
    // Undo brings the old mask back, not a stale one.
    net.undo();
    auto undone = mask(op);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, *before));
    // A circle out of use dirties nothing.
    net.set_parameter(op->radii[5].get(), 40.0f);
    EXPECT_TRUE(is_valid(ZIntRect(0, 0, 100, 100)));
    auto unchanged = mask(op);
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(same_pixels(*unchanged, *before));
}

TEST_F(MakeCirclesSelectionOpTest, DamagedCountsAreHeldToTheTables)
{
    MakeCirclesSelectionOp* op = add_circles(make_filled(40, 40, bgra16, 0, 0, 0, 65535));
    // Setting the value on the parameter itself leaves the raw count at 100. The operation has to
    // limit it on reading: 64 circles and 3 + 3 x 64 = 195 parameters.
    op->n_circles.set_value(100);
    EXPECT_EQ(op->inq_n_circles(), 64);
    EXPECT_EQ(op->inq_n_parameters(), 195);
    auto m = mask(op);
    ASSERT_TRUE(m);
    // The mask takes its depth from the picture, so a bgra16 input gives a grey16 mask.
    EXPECT_EQ(m->inq_pixel_type(), grey16);
    op->n_circles.set_value(-5);
    EXPECT_EQ(op->inq_n_circles(), 0);
    EXPECT_EQ(op->inq_n_parameters(), 3);
    EXPECT_TRUE(mask(op));
    // Lookup by index reaches the whole tables even while the count reads as 0: the softness of
    // circle 63 sits at 3 + 3 x 63 + 2 = 194, and 195 is past the end.
    EXPECT_EQ(op->inq_parameter(194), op->softnesses[63].get());
    EXPECT_EQ(op->inq_parameter(195), nullptr);
}

TEST_F(MakeCirclesSelectionOpTest, RedEyesGetACircleEach)
{
    // A face of skin colour with two red pupils of radius 3.
    const int W = 160;
    const int H = 120;
    auto face = make_filled(W, H, bgra8, 140, 170, 225, 255);
    const QPointF eyes[2] = {{50.0, 50.0}, {110.0, 52.0}};
    for (const QPointF& e : eyes)
        for (int y = -3; y <= 3; ++y)
            for (int x = -3; x <= 3; ++x)
                if (x * x + y * y <= 9) {
                    put(*face, int(e.x()) + x, int(e.y()) + y, 0, 30);
                    put(*face, int(e.x()) + x, int(e.y()) + y, 1, 25);
                    put(*face, int(e.x()) + x, int(e.y()) + y, 2, 200);
                }
    // The copy is taken before the face is moved into the net, because the search and the later
    // parts of the test still need the pixels.
    const ZGeneralPixelMap picture(*face);
    MakeCirclesSelectionOp* op = add_circles(std::move(face));
    EXPECT_TRUE(op->initialise_red_eye(picture, 0));
    ASSERT_EQ(op->inq_n_circles(), 2);
    for (const QPointF& e : eyes) {
        bool found = false;
        // Either circle may match either eye, so this part does not depend on the order in which
        // the pupils are found.
        for (int k = 0; k < 2; ++k) {
            const QPointF c = op->centres[k]->inq_value();
            found = found || (std::hypot(c.x() - e.x(), c.y() - e.y()) < 1.5);
        }
        EXPECT_TRUE(found) << e.x();
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(op->softnesses[k]->inq_value(), 0.25f);
        // Turns the stored per cent of the width back into pixels: 3.75 per cent of 160 would be
        // 6.
        const double r = op->radii[k]->inq_value() * W / 100.0;
        // Twice the spread of the red: about 6 pixels for a pupil of 3.
        EXPECT_GT(r, 4.0);
        EXPECT_LT(r, 8.0);
    }
    QUndoStack* stack = net.inq_undo_stack();
    // Both circles, with their centres, radii and softnesses, go in as one undo step.
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), QStringLiteral("Initialize Red Eye"));
    auto m = mask(op);
    ASSERT_TRUE(m);
    EXPECT_EQ(sample(*m, 50, 50), 255);
    // With circles already there nothing changes.
    EXPECT_TRUE(op->initialise_red_eye(picture, 0));
    EXPECT_EQ(op->inq_n_circles(), 2);
    EXPECT_EQ(stack->count(), 1);
    // The red-eye command searches the input picture at full resolution.
    auto again = std::make_unique<ZGeneralPixelMap>(picture);
    MakeCirclesSelectionOp* from_input = add_circles(std::move(again));
    EXPECT_TRUE(from_input->initialise_red_eye_from_input());
    EXPECT_EQ(from_input->inq_n_circles(), 2);
    // At a coarser level the centres scale back to level-0 pixels.
    MakeCirclesSelectionOp* doubled = add_circles(make_filled(2 * W, 2 * H, bgra8, 140, 170, 225, 255));
    // This operation's own picture is plain skin, so the circles can come only from the picture
    // passed in. Found at level 1, the first eye's x of 50 must be stored as 100, with a wider
    // tolerance because errors double as well.
    EXPECT_TRUE(doubled->initialise_red_eye(picture, 1));
    ASSERT_EQ(doubled->inq_n_circles(), 2);
    EXPECT_NEAR(doubled->centres[0]->inq_value().x(), 2 * eyes[0].x(), 3.0);
}

TEST_F(MakeCirclesSelectionOpTest, AThinRedStrokeGetsAFiniteCircle)
{
    // All the red in one column: the spread across is zero, and rounding
    // must not make its square root undefined.
    auto face = make_filled(60, 40, bgra8, 140, 170, 225, 255);
    // Three equally red pixels in rows 18 to 20 of column 31 put the centre at exactly (31, 19).
    for (int y = 18; y < 21; ++y) {
        put(*face, 31, y, 0, 10);
        put(*face, 31, y, 1, 10);
        put(*face, 31, y, 2, 191);
    }
    const ZGeneralPixelMap picture(*face);
    MakeCirclesSelectionOp* op = add_circles(std::move(face));
    ASSERT_TRUE(op->initialise_red_eye(picture, 0));
    ASSERT_EQ(op->inq_n_circles(), 1);
    const QPointF c = op->centres[0]->inq_value();
    EXPECT_FLOAT_EQ(float(c.x()), 31.0f);
    EXPECT_FLOAT_EQ(float(c.y()), 19.0f);
    EXPECT_TRUE(std::isfinite(op->radii[0]->inq_value()));
    EXPECT_GE(op->radii[0]->inq_value(), 0.0f);
}

TEST_F(MakeCirclesSelectionOpTest, APictureWithoutRedGetsNoCircleAndNoStep)
{
    for (int type : {bgra8, bgra16}) {
        auto plain = make_pattern(80, 60, type, 3);
        // Keep the pattern away from red.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                put(*plain, x, y, 2, 0);
        const ZGeneralPixelMap picture(*plain);
        MakeCirclesSelectionOp* op = add_circles(std::move(plain));
        EXPECT_FALSE(op->initialise_red_eye(picture, 0));
        EXPECT_EQ(op->inq_n_circles(), 0);
        EXPECT_EQ(net.inq_undo_stack()->count(), 0);
    }
}

TEST_F(MakeCirclesSelectionOpTest, CircleItemsFollowTheCountAndDeleteThroughTheTrashCan)
{
    // The canvas fixture shows a 600 x 400 picture.
    MakeCirclesSelectionOp* op = add_circles(make_filled(600, 400, bgra8, 0, 0, 0, 255));
    set_circle(op, 0, 100, 100, 40, 0.25f);
    set_circle(op, 1, 300, 200, 40, 0.25f);
    set_circle(op, 2, 500, 300, 40, 0.25f);
    net.clear_undo_stack();
    CanvasScene canvas;
    QueueEditor editor(&net);
    canvas.top->set_editor(&editor);
    op->create_canvas_items(canvas.top);
    ASSERT_EQ(op->inq_canvas_items().size(), 3);
    // Waits for the editor thread and then handles the events it sent to this one. The second
    // round catches work which those events in turn gave the editor; without it a check could run
    // before the items are up to date.
    auto settle = [&] {
        editor.wait_idle();
        QApplication::processEvents();
        editor.wait_idle();
        QApplication::processEvents();
    };

    // A radius changed on the editor thread reaches the item.
    editor.post([&] { net.set_parameter(op->radii[1].get(), 10.0f); });
    settle();
    // 10 per cent of the 600 pixel width is 60.
    EXPECT_NEAR(op->inq_canvas_items()[1]->inq_radius(), 60.0, 1e-4);
    net.clear_undo_stack();

    // The trash can of circle 0.
    CircleSelectionUi* item = op->inq_canvas_items()[0];
    QRectF icon;
    QRectF frame;
    // The rectangles come back in the item's own coordinates, so the click has to be mapped to the
    // scene before it is sent.
    ASSERT_TRUE(item->trash_can_rects(icon, frame));
    canvas.press(item->mapToScene(icon.center()));
    canvas.release(item->mapToScene(icon.center()));
    settle();
    ASSERT_EQ(op->inq_n_circles(), 2);
    // Circle 1 has moved into slot 0, and the canvas item there must have followed. The list is
    // read anew, as the item pointer taken before the deletion may no longer be valid.
    EXPECT_EQ(op->centres[0]->inq_value(), QPointF(300, 200));
    ASSERT_EQ(op->inq_canvas_items().size(), 2);
    EXPECT_EQ(op->inq_canvas_items()[0]->pos(), QPointF(300, 200));
    QUndoStack* stack = net.inq_undo_stack();
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), QStringLiteral("Delete circle"));

    // Undo on the editor thread rebuilds the items on this one.
    editor.post([&] { net.undo(); });
    settle();
    EXPECT_EQ(op->inq_canvas_items().size(), 3);
    // Leaving hides the items but keeps them in the list and entering shows them again, whereas a
    // null parent, at the end, removes them altogether.
    op->hover_leave(0, 0);
    EXPECT_FALSE(op->inq_canvas_items()[2]->isVisible());
    op->hover_enter(0, 0);
    EXPECT_TRUE(op->inq_canvas_items()[2]->isVisible());
    op->create_canvas_items(nullptr);
    EXPECT_TRUE(op->inq_canvas_items().isEmpty());
}
