/*
 * Exercises an operation that resizes the picture on input 0 to a percentage of a frame, which is
 * 1000 x 1000 pixels or, with a reference picture on input 1, that picture's size. The tests build
 * a small net, set parameters through it, then ask for the output's size or render it and sample
 * pixels. Expected values come from pictures that encode their own coordinates, from flat colours
 * and, where OpenCV is available, from its area averaging. Others cover the loading of shorter
 * records, an input passed through unchanged and a request for a component the picture lacks.
 */
#include "operations/source/ScaleOp.h"

#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/core/support/OperationRecordTestSupport.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <gtest/gtest.h>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

class ScaleOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_source_test_kinds(); }

    // Connects input 0 only, so w and h are per cent of the default 1000 x 1000 frame: 40 gives
    // 400 pixels. Tests that need a reference on input 1 add the operation themselves.
    static ScaleOp* add_scale(OperationNet& net, PixelMapOperation* input, float w, float h, int method)
    {
        auto* op = static_cast<ScaleOp*>(net.add_operation(OpTypeIds::scale, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        net.set_parameter(op->method_parameter(), method);
        net.set_parameter(op->width_parameter(), w);
        net.set_parameter(op->height_parameter(), h);
        return op;
    }
};

// A 16-bit picture whose blue channel is the column and green the row.
ZGeneralPixelMap* coordinate_picture(int w, int h)
{
    // Sixteen bits hold coordinates up to 65535 exactly, so a sample tells which input column and
    // row it came from. Red stays 0, which lets a red background be told from the picture.
    auto* map = new ZGeneralPixelMap(w, h, bgra16);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(map->inq_row(y));
        for (int x = 0; x < w; ++x) {
            row[4 * x + 0] = static_cast<uint16_t>(x);
            row[4 * x + 1] = static_cast<uint16_t>(y);
            row[4 * x + 2] = 0;
            row[4 * x + 3] = 65535;
        }
    }
    return map;
}

TEST_F(ScaleOpTest, LevelOffsetReadsTheInputAtMostTwiceTheOutput)
{
    struct Case {
        int wi, hi, wo, ho, offset;
    };
    // An offset counts halvings of the input. 4000 to 1000 takes one, as 2000 is twice 1000; 6000
    // x 4000 to 1000 x 700 takes two on both sides (1500 and 1000, within 2000 and 1400).
    // Enlargements count doublings as negatives: 1000 to 4000 is -2, and 1000 x 1000 to 1500 x 900
    // is the smaller of -1 and 0.
    const Case cases[] = {
        // The smaller of the two sides' counts: 4000 x 2000 to 1000 x 1000
        // reads the input whole (2000 rows are already at most twice 1000).
        {4000, 2000, 1000, 1000, 0}, {4000, 4000, 1000, 1000, 1}, {6000, 4000, 3000, 2000, 0},
        {6000, 4000, 1000, 700, 2},
        {1000, 1000, 4000, 4000, -2}, {1000, 1000, 1000, 1000, 0}, {1000, 1000, 1500, 900, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleOp::calc_level_offset(ZIntRect(0, 0, c.wi, c.hi), ZIntRect(0, 0, c.wo, c.ho)), c.offset)
            << c.wi << "x" << c.hi << " to " << c.wo << "x" << c.ho;
}

TEST_F(ScaleOpTest, CropInputTakesTheCentralSquare)
{
    OperationNet net("Scale", 1);
    auto* source = add_map_source(net, coordinate_picture(4000, 2000));
    ScaleOp* op = add_scale(net, source, 100, 100, ScaleOp::crop_input);
    // The central square is 2000 x 2000, exactly twice the output, so the input is read without
    // halving.
    EXPECT_EQ(op->inq_level_offset(), 0);
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->inq_width(), 1000);
    ASSERT_EQ(out->inq_height(), 1000);
    // Columns 1000 to 2999 of the input, one pixel in from each side.
    EXPECT_GE(sample(*out, 0, 500, 0), 1000);
    // Each output pixel covers two input columns, so column 0 shows about 1000 and column 999
    // about 2998. The slack allows for filtering, while the outer bounds of 1000 and 2999 keep out
    // columns beyond the crop.
    EXPECT_LE(sample(*out, 0, 500, 0), 1006);
    EXPECT_GE(sample(*out, 999, 500, 0), 2992);
    EXPECT_LE(sample(*out, 999, 500, 0), 2999);
    // The crop takes nothing from the height: output rows 0 and 999 must come from near input rows
    // 0 and 1999.
    EXPECT_LE(sample(*out, 500, 0, 1), 6);
    EXPECT_GE(sample(*out, 500, 999, 1), 1992);
}

TEST_F(ScaleOpTest, BackgroundColourFillsTheBars)
{
    OperationNet net("Scale", 1);
    auto* source = add_map_source(net, coordinate_picture(4000, 2000));
    ScaleOp* op = add_scale(net, source, 100, 100, ScaleOp::use_background_colour);
    net.set_parameter(op->background_parameter(), ZF_Pixel(1, 0, 0, 1));
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    // The picture's red channel is 0 everywhere, so full red can only be the background.
    auto is_background = [&](int x, int y) {
        return sample(*out, x, y, 2) == 65535 && sample(*out, x, y, 0) == 0 && sample(*out, x, y, 3) == 65535;
    };
    // Fitting 4000 x 2000 into 1000 x 1000 scales by 1/4 and gives 1000 x 500. The 500 rows left
    // over split into two bars of 250, so the picture fills rows 250 to 749. Both sides of each
    // edge are checked, at the left, middle and right.
    for (int x : {0, 500, 999}) {
        EXPECT_TRUE(is_background(x, 0));
        EXPECT_TRUE(is_background(x, 249));
        EXPECT_FALSE(is_background(x, 250));
        EXPECT_FALSE(is_background(x, 749));
        EXPECT_TRUE(is_background(x, 750));
        EXPECT_TRUE(is_background(x, 999));
    }
    // The whole width of the input lands in the image band.
    EXPECT_LE(sample(*out, 0, 500, 0), 8);
    EXPECT_GE(sample(*out, 999, 500, 0), 3990);
}

TEST_F(ScaleOpTest, SizesAndLimits)
{
    struct Case {
        const char* what;
        float w, h;
        int out_w, out_h; // 0: no output
    };
    // Per cent times 10 gives pixels here: 900 by 900 is 81,000,000 pixels, over the cap of
    // 80,000,000, while 1000 by 800 is 10000 x 8000 and just meets it. A width of 0 is raised to
    // one pixel instead of giving an empty picture.
    const Case cases[] = {
        {"default: 1000 x 1000", 100, 100, 1000, 1000},
        {"0 per cent is one pixel", 0, 50, 1, 500},
        {"9000 x 9000 is over the cap", 900, 900, 0, 0},
        {"80,000,000 exactly is allowed", 1000, 800, 10000, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OperationNet net("Scale", 1);
        auto* source = add_map_source(net, make_pattern(64, 32, bgra8).release());
        ScaleOp* op = add_scale(net, source, c.w, c.h, ScaleOp::change_aspect_ratio);
        // Only the output and its size are asked for; nothing is rendered, so the largest case
        // needs no pixels from this test.
        ZVirtualGeneralPixelMap* out = op->inq_output(0);
        if (c.out_w == 0) {
            // Over the cap there is no output at all, not one reduced to fit.
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->inq_width(), c.out_w);
        EXPECT_EQ(out->inq_height(), c.out_h);
    }
}

// Whether (x, y) lies in [x0, x1) x [y0, y1).
bool inside(const ZIntRect& r, int x, int y)
{
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

// A grey selection layer, full inside the box and empty outside.
ZGeneralPixelMap* box_selection(int w, int h, const ZIntRect& box)
{
    auto* map = new ZGeneralPixelMap(w, h, grey8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            map->inq_row(y)[x] = inside(box, x, y) ? 255 : 0;
    return map;
}

TEST_F(ScaleOpTest, MatchAreaPlacesThePictureIntoTheSelectionsBoxAtEveryLevel)
{
    // A red background: where it shows, the picture was not placed.
    struct Case {
        const char* what;
        ZIntRect box;
        int level;
        ZIntRect placed; // at the level
    };
    // Boxes are in level 0 pixels and placed is the same box at the tested level. At level 2 each
    // edge is divided by 4: 40, 32, 120, 88 become 10, 8, 30, 22 with no remainder. The single
    // pixel at 101, 61 falls in pixel 25, 15, as 101 / 4 and 61 / 4 round down.
    const Case cases[] = {
        {"box at level 0", ZIntRect(40, 30, 120, 90), 0, ZIntRect(40, 30, 120, 90)},
        {"box at level 2", ZIntRect(40, 32, 120, 88), 2, ZIntRect(10, 8, 30, 22)},
        // A one-pixel box vanishes on the way to level 2: one pixel stays.
        {"one pixel at level 2", ZIntRect(101, 61, 102, 62), 2, ZIntRect(25, 15, 26, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OperationNet net("Scale", 1);
        // One flat grey, so the result doesn't depend on which input pixel is read and only the
        // placement is tested.
        auto* picture = new ZGeneralPixelMap(64, 64, bgra8);
        picture->fill_colour(Z8_Pixel(200, 200, 200, 255), picture->inq_rect());
        auto* source = add_map_source(net, picture);
        // The reference does two jobs: its 200 x 150 size is the output's frame, and its selection
        // 7 holds the box to match.
        auto* reference = add_map_source(net, make_pattern(200, 150, bgra8).release(),
                                         {{7, box_selection(200, 150, c.box)}});
        net.add_component(QStringLiteral("box"), 7, false);
        auto* op = static_cast<ScaleOp*>(net.add_operation(OpTypeIds::scale, 1, 0, nullptr));
        op->set_input(source, 0, 0);
        op->set_input(reference, 1, 0);
        net.set_parameter(op->method_parameter(), int(ScaleOp::change_aspect_ratio));
        net.set_parameter(op->background_parameter(), ZF_Pixel(1, 0, 0, 1));
        net.set_parameter(op->match_parameter(), 7);
        EXPECT_EQ(op->match_parameter()->inq_value(), 7);
        const auto out = render(net, op, c.level);
        ASSERT_TRUE(out);
        // Level sizes round up: 200 at level 2 is (200 + 3) >> 2 = 50.
        ASSERT_EQ(out->inq_width(), (200 + (1 << c.level) - 1) >> c.level);
        int wrong = 0;
        for (int y = 0; y < out->inq_height(); ++y)
            for (int x = 0; x < out->inq_width(); ++x) {
                const bool placed = inside(c.placed, x, y);
                const bool grey = sample(*out, x, y, 2) == 200 && sample(*out, x, y, 0) == 200;
                const bool red = sample(*out, x, y, 2) == 255 && sample(*out, x, y, 0) == 0;
                // A pixel inside the box must be pure grey and one outside pure red, so a blend of
                // the two at an edge counts as wrong on either side.
                if (placed ? !grey : !red) {
                    // Just the first four mismatches are printed; the rest are still counted for
                    // the check after the loops.
                    if (++wrong <= 4)
                        ADD_FAILURE() << x << "," << y << (placed ? " not placed: " : " not background: ")
                                      << sample(*out, x, y, 2) << "/" << sample(*out, x, y, 1) << "/"
                                      << sample(*out, x, y, 0);
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(ScaleOpTest, MatchAreaWhoseSelectionVanishedIsDropped)
{
    OperationNet net("Scale", 1);
    auto* source = add_map_source(net, make_pattern(64, 64, bgra8).release());
    auto* with = add_map_source(net, make_pattern(200, 150, bgra8).release(),
                                {{7, box_selection(200, 150, ZIntRect(10, 10, 50, 50))}});
    auto* without = add_map_source(net, make_pattern(200, 150, bgra8).release());
    net.add_component(QStringLiteral("box"), 7, false);
    auto* op = static_cast<ScaleOp*>(net.add_operation(OpTypeIds::scale, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    net.set_input(op, with, 1, 0);
    net.set_parameter(op->method_parameter(), int(ScaleOp::change_aspect_ratio));
    net.set_parameter(op->match_parameter(), 7);
    // Renders once with the match in force, so the later comparison would also show anything left
    // over from that state.
    ASSERT_TRUE(render(net, op));
    // The reference now has no selection 7: the match is dropped (one undo
    // step with the change), and the whole frame is the picture again.
    net.set_input(op, without, 1, 0);
    EXPECT_EQ(op->match_parameter()->inq_value(), 0);
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->inq_width(), 200);
    // The expected picture comes from a fresh net with the same input, a reference without the
    // selection, and a match that was never set.
    auto plain = [&] {
        OperationNet other("Scale", 1);
        auto* s = add_map_source(other, make_pattern(64, 64, bgra8).release());
        auto* r = add_map_source(other, make_pattern(200, 150, bgra8).release());
        auto* o = static_cast<ScaleOp*>(other.add_operation(OpTypeIds::scale, 1, 0, nullptr));
        o->set_input(s, 0, 0);
        o->set_input(r, 1, 0);
        other.set_parameter(o->method_parameter(), int(ScaleOp::change_aspect_ratio));
        return render(other, o);
    }();
    ASSERT_TRUE(plain);
    EXPECT_TRUE(same_pixels(*out, *plain));
}

TEST_F(ScaleOpTest, RecordsFromBeforeTheBackgroundColourCrop)
{
    // The stored parameters of a Scale record, up to a last index, the
    // values those of op.
    const auto record = [](ScaleOp* op, int last) {
        // Pairs each stored index with the parameter op keeps there, from 0 up to and including
        // last.
        std::vector<std::pair<int, Parameter*>> parameters;
        for (int i = 0; i <= last; ++i)
            parameters.emplace_back(i, op->inq_stored_parameter(i));
        return operation_record_test::single_record_stream(static_cast<uint32_t>(OpTypeIds::scale), parameters);
    };
    OperationNet net("Scale", 1);
    auto* op = static_cast<ScaleOp*>(net.add_operation(OpTypeIds::scale, 1, 0, nullptr));
    net.set_parameter(op->method_parameter(), int(ScaleOp::use_background_colour));
    net.set_parameter(op->background_parameter(), ZF_Pixel(1, 0, 0, 1));
    net.set_parameter(op->width_parameter(), 40.0f);
    // The background colour is stored at index 4, so a record ending at 3 lacks it and one ending
    // at 4 has it. The width lies before it and is read from both.
    for (const int last : {3, 4}) {
        SCOPED_TRACE(last);
        OperationNet loaded("Scale", 1);
        const ZData stream = record(op, last);
        ZRMemory in(stream);
        OpNetReader reader(&loaded, false);
        ASSERT_EQ(reader.read_stream(in, true), 0);
        ASSERT_EQ(loaded.inq_n_operations(), 1);
        auto* read = static_cast<ScaleOp*>(loaded.inq_operation(0));
        EXPECT_NEAR(read->width_parameter()->inq_value(), 40.0f, 1e-3);
        EXPECT_EQ(read->match_parameter()->inq_value(), 0);
        if (last == 3) {
            // Written before the background colour: the input is cropped.
            EXPECT_EQ(read->method_parameter()->inq_value(), int(ScaleOp::crop_input));
            // op itself holds use_background_colour and red, so crop_input and opaque black here
            // result from loading the short record, not from op's values.
            EXPECT_EQ(read->background_parameter()->inq_value(), ZF_Pixel(0, 0, 0, 1));
        } else {
            EXPECT_EQ(read->method_parameter()->inq_value(), int(ScaleOp::use_background_colour));
            EXPECT_EQ(read->background_parameter()->inq_value(), ZF_Pixel(1, 0, 0, 1));
        }
    }
}

TEST_F(ScaleOpTest, SameSizeAsTheReferencePassesTheInputThrough)
{
    OperationNet net("Scale", 1);
    auto* source = add_map_source(net, make_pattern(300, 200, bgra8).release());
    auto* reference = add_map_source(net, make_pattern(300, 200, bgra8, 9).release());
    auto* op = static_cast<ScaleOp*>(net.add_operation(OpTypeIds::scale, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    op->set_input(reference, 1, 0);
    // At the default 100 per cent the target is the reference's 300 x 200, which is already the
    // size of the input.
    EXPECT_FALSE(op->has_effect());
    ASSERT_NE(op->inq_output(0), nullptr);
    // Comparing the component pointers proves that the input's own pixels are handed on; equal
    // pixels alone would also fit a copy.
    EXPECT_EQ(op->inq_output(0)->inq_component(), source->inq_output(0)->inq_component());
    // Half of the reference's 300 columns is 150, while the height stays at 100 per cent, 200
    // rows.
    net.set_parameter(op->width_parameter(), 50.0f);
    EXPECT_TRUE(op->has_effect());
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_width(), 150);
    EXPECT_EQ(op->inq_output(0)->inq_height(), 200);

    // Reference and source reach it in one change, the reference first
    // while the source has no picture yet (as when a project is read): once
    // the source comes it still passes through, rather than resampling it.
    OperationNet late("Scale", 1);
    auto* photo = add_map_source(late, make_pattern(300, 200, bgra8).release());
    PixelMapOperation* upstream = late.add_operation(OpTypeIds::dummy, 1, 0, nullptr);
    PixelMapOperation* late_reference = late.add_operation(OpTypeIds::dummy, 1, 1, nullptr);
    PixelMapOperation* late_source = late.add_operation(OpTypeIds::dummy, 1, 2, nullptr);
    // Both branches hang on upstream, with the reference branch connected first. Connecting the
    // photo to upstream later then reaches the scale operation through both of its inputs in a
    // single change.
    late_reference->set_input(upstream, 0, 0);
    late_source->set_input(upstream, 0, 0);
    auto* late_op = static_cast<ScaleOp*>(late.add_operation(OpTypeIds::scale, 1, 3, nullptr));
    late_op->set_input(late_source, 0, 0);
    late_op->set_input(late_reference, 1, 0);
    // Neither branch has a picture yet, so this state without output is the one the operation has
    // to recover from.
    ASSERT_EQ(late_op->inq_output(0), nullptr);
    upstream->set_input(photo, 0, 0);
    EXPECT_FALSE(late_op->has_effect());
    ASSERT_NE(late_op->inq_output(0), nullptr);
    EXPECT_EQ(late_op->inq_output(0)->inq_component(), photo->inq_output(0)->inq_component());
}

#ifdef ORVENNA_HAVE_OPENCV
TEST_F(ScaleOpTest, ReductionsMatchAreaAveraging)
{
    // Halvings come from a mip level: the box average. Other ratios take the
    // nearest pixel of the level above the target (as the pixel maps'
    // resampling does), a few levels from the area average on a smooth
    // picture.
    struct Case {
        float w, h; // per cent of 1000 pixels
        int tolerance;
    };
    // From 800 x 600, 40 by 30 per cent is 400 x 300, one halving, and 20 by 15 is 200 x 150, two
    // halvings. 30 by 25 is 300 x 250, ratios of about 2.7 and 2.4 that no mip level matches,
    // hence the wider tolerance.
    for (const Case c : {Case{40, 30, 2}, Case{20, 15, 3}, Case{30, 25, 6}}) {
        SCOPED_TRACE(testing::Message() << c.w << "," << c.h);
        OperationNet net("Scale", 1);
        auto picture = make_smooth(800, 600, bgra8);
        // The matrix borrows the picture's memory instead of copying it, so the resize is done
        // before the picture is released to the net below.
        const cv::Mat in(600, 800, CV_8UC4, picture->inq_data(), static_cast<size_t>(picture->inq_row_stride()));
        const int w = static_cast<int>(c.w * 10);
        const int h = static_cast<int>(c.h * 10);
        cv::Mat expected_mat;
        cv::resize(in, expected_mat, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        ZGeneralPixelMap expected(w, h, bgra8);
        // Copied row by row because the two images may pad their rows differently.
        for (int y = 0; y < h; ++y)
            std::memcpy(expected.inq_row(y), expected_mat.ptr(y), static_cast<size_t>(w) * 4);
        auto* source = add_map_source(net, picture.release());
        ScaleOp* op = add_scale(net, source, c.w, c.h, ScaleOp::change_aspect_ratio);
        const auto out = render(net, op);
        ASSERT_TRUE(out);
        EXPECT_LE(max_difference(*out, expected, 1, 3), c.tolerance);
        // Holds the picture as a whole to one level, even in the case where a single pixel may be
        // off by six.
        EXPECT_LE(mean_difference(*out, expected, 1, 3), 1.0);
    }
}
#endif

} // namespace

// A reader further on may ask for a component the scaled picture does not
// carry (the Lighting section's relight asks the Sky section's cloud layer
// for the Water class): the picture itself still renders.
TEST_F(ScaleOpTest, AComponentThePictureDoesNotCarryLeavesThePictureToRender)
{
    OperationNet net("Scale", 1);
    auto* source = add_map_source(net, make_pattern(300, 200, bgra8).release());
    ScaleOp* op = add_scale(net, source, 50.0f, 50.0f, 1);
    ASSERT_NE(op->inq_output(0), nullptr);
    const ZIntRect whole = op->inq_output(0)->inq_rect();
    // Makes sure of the premise: the scaled picture has no selection 3, so the request below asks
    // for something it cannot give.
    ASSERT_EQ(op->inq_output(0)->inq_selection(3), nullptr);
    OutputAreaMap area(whole);
    // The same rectangle is wanted for the picture and for component 3.
    area.unite(3, whole);
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(net.render_output(level, op, 0, area, nullptr), op->inq_output(0));
        // Validity is asked for the picture's area alone, without component 3, which must be
        // complete at each level despite the component that could not be supplied.
        EXPECT_TRUE(op->inq_output(0)->is_area_valid(level, OutputAreaMap(whole)));
    }
}
