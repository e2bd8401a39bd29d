// The object-removal kernels at both depths: how each output pixel is taken
// (input, offset copy, texture over membrane, halved), labels without a record
// in the pass, edge tagging, the pull and push steps, the membranes they
// build, the placement search and the record shift.
#include "operations/advanced/removal/RemoveObjectInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace {

// Runs the removal kernels on small synthetic pixel maps and compares single output samples with
// values worked out by hand or recomputed in the test. The typed tests run once per depth struct,
// which supplies the kernel instantiation, the map type and the largest sample value, so
// expectations are written in terms of max. The record tests fill the record table, paint a label
// map that selects a record per pixel and go through apply_records. The membrane tests first check
// tagging, pull and push on their own, then the whole interpolate pass over a pyramid, with the
// tags left in the map's fourth channel.
struct Depth8 {
    using Kernel = RemoveObjectInternalTyped<unsigned char, short, int>;
    static constexpr int type = bgra8;
    static constexpr int depth = 0;
    static constexpr int max = 255;
};

// The signed helper types are one size wider than at 8 bits, since a difference of two 16-bit
// samples reaches 65535 either way and does not fit a short.
struct Depth16 {
    using Kernel = RemoveObjectInternalTyped<unsigned short, int, int64_t>;
    static constexpr int type = bgra16;
    static constexpr int depth = 1;
    // An odd maximum, as at 8 bits, so no sample value lies exactly in the middle; max / 2 is
    // 32767 and its counterpart above is 32768.
    static constexpr int max = 65535;
};

// A label map (bgra8, every channel of a pixel the label) from a function.
template <class F>
std::unique_ptr<ZGeneralPixelMap> make_labels(int w, int h, F label)
{
    // Labels stay 8 bits wide at both depths, so the label function has to return values from 0 to
    // 255.
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, bgra8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int l = label(x, y);
            put(*map, x, y, 0, l);
            put(*map, x, y, 1, l);
            put(*map, x, y, 2, l);
            // The fourth channel is opaque rather than the label, so a label can be read from the
            // three colour channels only.
            put(*map, x, y, 3, 255);
        }
    return map;
}

// Channels go in memory order, blue first. The tag goes to the fourth channel, where the edge
// tests use 0 for outside the region, 200 for its edge and 255 for its inside.
void put_colour(ZGeneralPixelMap& map, int x, int y, int b, int g, int r, int tag)
{
    put(map, x, y, 0, b);
    put(map, x, y, 1, g);
    put(map, x, y, 2, r);
    put(map, x, y, 3, tag);
}

// The kernel comes from the caller, so each test can prepare the records, or spoil them on
// purpose, before apply runs. Tests reach apply through this-> because the base class depends on
// the type parameter.
template <class D>
class RemoveObjectKernelTest : public ::testing::Test {
protected:
    // Runs apply_records over the whole input into output, which starts as a
    // fixed colour with its own fourth channel.
    std::unique_ptr<ZGeneralPixelMap> apply(typename D::Kernel& k, const ZGeneralPixelMap& input,
                                            const ZGeneralPixelMap& labels,
                                            std::vector<ZGeneralPixelMap*> pass = {},
                                            ZIntPoint level_position = ZIntPoint(0, 0))
    {
        // The colour 1, 2, 3 and the fourth channel 77 differ on purpose from what the tests
        // expect to be copied, so a pixel left unwritten or a fourth channel overwritten shows up.
        auto out = make_filled(input.inq_width(), input.inq_height(), D::type, 1, 2, 3, 77);
        // The kernel gets the pass inputs as a bare pointer, so their number has to be set before
        // the call. With no pass inputs it is 0, and the pointer may be null.
        k.n_pass_inputs = static_cast<int>(pass.size());
        k.apply_records(input, input.inq_rect(), labels, labels.inq_rect(), pass.data(), *out, ZIntPoint(0, 0),
                        level_position);
        return out;
    }
};

using Depths = ::testing::Types<Depth8, Depth16>;
TYPED_TEST_SUITE(RemoveObjectKernelTest, Depths);

TYPED_TEST(RemoveObjectKernelTest, LabelZeroAndLabelsWithoutRecordCopyTheInputAndKeepTheFourthChannel)
{
    using D = TypeParam;
    typename D::Kernel k;
    auto input = make_pattern(9, 5, D::type, 3);
    // Label 1 has an offset record; 2 has a stale record past the ones in
    // use, and 3 none at all.
    k.start_records();
    k.append_offset_record(1, 0);
    k.append_offset_record(-1, 0);
    // Taking one record's length off the count leaves the ints of label 2 in the array but out of
    // use. A kernel that checked the array's size instead of n_record_ints would still apply the
    // offset -1, 0.
    k.n_record_ints -= RemoveObjectInternal::record_size;
    // No pixel carries label 1, so every pixel here must come out as the input: columns 0 to 2 by
    // label 0, 3 to 5 by the stale record and 6 to 8 by the lack of one.
    auto labels = make_labels(9, 5, [](int x, int) { return x < 3 ? 0 : x < 6 ? 2 : 3; });
    auto out = this->apply(k, *input, *labels);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(sample(*out, x, y, c), sample(*input, x, y, c)) << x << "," << y;
            ASSERT_EQ(sample(*out, x, y, 3), 77);
        }
}

TYPED_TEST(RemoveObjectKernelTest, OffsetRecordsCopyFromTheOffsetOrTheInputItselfPastTheBorder)
{
    using D = TypeParam;
    typename D::Kernel k;
    const int w = 12, h = 6;
    auto input = make_pattern(w, h, D::type, 5);
    k.start_records();
    k.append_offset_record(5, 0);
    k.append_offset_record(-2, -3);
    auto labels = make_labels(w, h, [](int, int y) { return y < 3 ? 1 : 2; });
    auto out = this->apply(k, *input, *labels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The expected source starts as the pixel itself and moves only if the offset position
            // is inside the map. With offset 5, 0 and width 12, column 6 reads column 11, while
            // column 7 would read 12 and so keeps its own value. With offset -2, -3 columns 0 and
            // 1 keep theirs.
            int sx = x, sy = y;
            if (y < 3 && x + 5 < w)
                sx = x + 5;
            if (y >= 3 && x - 2 >= 0)
                sx = x - 2, sy = y - 3;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(sample(*out, x, y, c), sample(*input, sx, sy, c)) << x << "," << y;
        }
}

TYPED_TEST(RemoveObjectKernelTest, TextureDetailIsCentredBetweenMidAndMidPlusOne)
{
    using D = TypeParam;
    typename D::Kernel k;
    const int M = D::max;
    // Rounds down, to 127 or 32767. The texture's neutral point lies half a step above it, which
    // is why the two rows end up one below and one above the membrane.
    const int mid = M / 2;
    auto input = make_filled(4, 2, D::type, 200, 200, 200);
    // Texture: mid in row 0, mid + 1 in row 1; membrane (10, 20, 30) units.
    auto texture = make_filled(4, 2, D::type, mid, mid, mid);
    for (int x = 0; x < 4; ++x)
        put_colour(*texture, x, 1, mid + 1, mid + 1, mid + 1, 0);
    // 257 stretches 8-bit values over the 16-bit range exactly, as 255 x 257 = 65535.
    const int unit = M == 255 ? 1 : 257;
    auto membrane = make_filled(4, 2, D::type, 10 * unit, 20 * unit, 30 * unit);
    k.start_records();
    // The last three arguments are the texture's index in the pass, the membrane's index and the
    // gain. Gain 256 counts the detail twice: at 8 bits 127 x 256 / 128 + 10 - 255 = 9, and 128 in
    // place of 127 gives 11.
    k.append_texture_record(0, 0, 0, 0, 0, 1, 256);
    k.append_texture_record(0, 0, 0, 0, 0, 1, 0);
    auto labels = make_labels(4, 2, [](int x, int) { return x < 2 ? 1 : 2; });
    auto out = this->apply(k, *input, *labels, {texture.get(), membrane.get()});
    const int B[3] = {10 * unit, 20 * unit, 30 * unit};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(sample(*out, 0, 0, c), B[c] - 1);
        EXPECT_EQ(sample(*out, 1, 1, c), B[c] + 1);
        // Gain 0 leaves the membrane alone.
        EXPECT_EQ(sample(*out, 2, 0, c), B[c]);
        EXPECT_EQ(sample(*out, 3, 1, c), B[c]);
    }
    if (M == 255) {
        EXPECT_EQ(sample(*out, 0, 0, 0), 9);
        EXPECT_EQ(sample(*out, 0, 0, 2), 29);
        EXPECT_EQ(sample(*out, 1, 1, 0), 11);
        EXPECT_EQ(sample(*out, 1, 1, 2), 31);
    }
}

TYPED_TEST(RemoveObjectKernelTest, TexturePositionsFollowTheLevelAndFallBackToTheInputOutsideTheMaps)
{
    using D = TypeParam;
    typename D::Kernel k;
    const int M = D::max;
    auto input = make_pattern(8, 4, D::type, 9);
    // A 3 x 2 texture whose corner lies at (12, 21) in the level, over a
    // membrane at (10, 20) that covers the band.
    auto texture = make_pattern(3, 2, D::type, 11);
    auto membrane = make_pattern(8, 4, D::type, 13);
    k.start_records();
    // The pass lists the membrane first here, so the texture's index is 1 and the membrane's 0,
    // the reverse of the test above; a kernel that assumed a fixed order would mix them up.
    k.append_texture_record(12, 21, 10, 20, 1, 0, 512);
    // An index no pass input has: the input stays.
    k.append_texture_record(12, 21, 10, 20, 5, 0, 512);
    auto labels = make_labels(8, 4, [](int, int y) { return y < 3 ? 1 : 2; });
    auto out = this->apply(k, *input, *labels, {membrane.get(), texture.get()}, ZIntPoint(10, 20));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // Output pixel to level, then level to texture: with the band at 10, 20 the texture
            // covers columns 2 to 4 of rows 1 and 2. The membrane has the band's own corner, so it
            // is read at x, y unchanged.
            const int tx = x + 10 - 12, ty = y + 20 - 21;
            const bool textured = y < 3 && tx >= 0 && tx < 3 && ty >= 0 && ty < 2;
            for (int c = 0; c < 3; ++c) {
                int want = sample(*input, x, y, c);
                if (textured) {
                    // Gain 512 quadruples the texture sample and takes off twice the maximum,
                    // which makes both ends of the clamp reachable. At 8 bits over a membrane of
                    // 50, a texture of 130 gives 520 + 50 - 510 = 60, 100 gives -60 and so 0, and
                    // 200 gives 340 and so 255.
                    const int64_t v = int64_t(sample(*texture, tx, ty, c)) * 512 / 128 + sample(*membrane, x, y, c) -
                                      int64_t(512) * M / 256;
                    want = static_cast<int>(std::clamp<int64_t>(v, 0, M));
                }
                ASSERT_EQ(sample(*out, x, y, c), want) << x << "," << y << " channel " << c;
            }
        }
}

TYPED_TEST(RemoveObjectKernelTest, OtherTagsHalveTheInput)
{
    using D = TypeParam;
    typename D::Kernel k;
    auto input = make_filled(3, 1, D::type, D::max, 101, 7);
    k.start_records();
    k.append_offset_record(0, 0);
    // Records are eight ints long and start with their tag, and label 0 owns the first one, so
    // index 8 is the tag of label 1. The value -3 is neither an offset's tag nor a texture's.
    k.records[8] = -3;
    auto labels = make_labels(3, 1, [](int, int) { return 1; });
    auto out = this->apply(k, *input, *labels);
    // Halving rounds down at both depths: 101 becomes 50 and 7 becomes 3, and the odd maximum
    // loses its half as well.
    EXPECT_EQ(sample(*out, 1, 0, 0), D::max / 2);
    EXPECT_EQ(sample(*out, 1, 0, 1), 50);
    EXPECT_EQ(sample(*out, 1, 0, 2), 3);
}

TYPED_TEST(RemoveObjectKernelTest, MarkTagsOnePixelRegionAsEdgeWithOneSample)
{
    using D = TypeParam;
    typename D::Kernel k;
    auto map = make_filled(5, 4, D::type, 1, 1, 1, 99);
    auto labels = make_labels(5, 4, [](int x, int y) { return x == 2 && y == 1 ? 4 : 3; });
    QVector<int> samples;
    // The range 4 to 5 takes in label 4 alone, so the pixels labelled 3 count as outside and get
    // tag 0. Samples are appended as x, y pairs in one flat list, and colours are left as they
    // were.
    k.mark_source_edges(*map, *labels, 4, 5, &samples);
    EXPECT_EQ(samples, (QVector<int>{2, 1}));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(sample(*map, x, y, 3), x == 2 && y == 1 ? 200 : 0);
            EXPECT_EQ(sample(*map, x, y, 0), 1);
        }
}

TYPED_TEST(RemoveObjectKernelTest, MarkCountsTheClampedNeighbourAtTheBorderAndLeavesPixelsBeyondTheLabels)
{
    using D = TypeParam;
    typename D::Kernel k;
    // Labels 1 and 2 in range; the left two columns touch the border.
    auto map = make_filled(6, 4, D::type, 0, 0, 0, 99);
    // Labels 1 and 2 meet between columns 1 and 2, yet column 1 is expected to be inside: what
    // makes an edge is a neighbour out of the range, not a neighbour with a different label.
    auto labels = make_labels(5, 3, [](int x, int) { return x < 2 ? 1 : x < 3 ? 2 : 0; });
    QVector<int> samples;
    k.mark_source_edges(*map, *labels, 1, 3, &samples);
    // Rows first: the column x = 2 is the edge; x = 0 and 1 see themselves
    // past the border.
    EXPECT_EQ(samples, (QVector<int>{2, 0, 2, 1, 2, 2}));
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(sample(*map, 0, y, 3), 255);
        EXPECT_EQ(sample(*map, 1, y, 3), 255);
        EXPECT_EQ(sample(*map, 2, y, 3), 200);
        EXPECT_EQ(sample(*map, 3, y, 3), 0);
        // The map is one column and one row larger than the labels. Pixels without a label keep
        // their old 99 rather than being tagged as outside.
        EXPECT_EQ(sample(*map, 5, y, 3), 99);
    }
    EXPECT_EQ(sample(*map, 0, 3, 3), 99);
}

TYPED_TEST(RemoveObjectKernelTest, PullMergesSamplesOfOneCoarsePixelAndAveragesOnlyEdgePixels)
{
    using D = TypeParam;
    typename D::Kernel k;
    auto fine = make_filled(6, 6, D::type, 0, 0, 0, 0);
    auto coarse = make_filled(3, 3, D::type, 5, 5, 5, 17);
    // Edge pixels (2, 2) and (3, 3) with different colours; (3, 2) is inside
    // and must not count; (2, 3) is an edge too.
    put_colour(*fine, 2, 2, 10, 40, 100, 200);
    put_colour(*fine, 3, 3, 20, 50, 110, 200);
    put_colour(*fine, 2, 3, 30, 60, 120, 200);
    // Bright on purpose: if this inside pixel were averaged in, the block's blue would be (10 + 20
    // + 30 + 250) / 4 = 77 instead of 20.
    put_colour(*fine, 3, 2, 250, 250, 250, 255);
    put_colour(*fine, 4, 4, 0, 0, 0, 255);
    const int samples[] = {2, 2, 3, 3, 2, 3};
    int out[6] = {-1, -1, -1, -1, -1, -1};
    int n_out = -1;
    // The count is in ints, not in pairs. All three samples halve to the coarse pixel 1, 1, so a
    // single pair comes out and n_out is 2; the output needs room for as many ints as the input in
    // case nothing merges.
    k.pull_samples(samples, 6, out, &n_out, *fine, *coarse);
    ASSERT_EQ(n_out, 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 1);
    // Block anchored at the first sample (2, 2): the three edge pixels.
    EXPECT_EQ(sample(*coarse, 1, 1, 0), 20);
    EXPECT_EQ(sample(*coarse, 1, 1, 1), 50);
    EXPECT_EQ(sample(*coarse, 1, 1, 2), 110);
    EXPECT_EQ(sample(*coarse, 1, 1, 3), 200);
    // Tags of the others from the even fine pixels; colours stay.
    EXPECT_EQ(sample(*coarse, 2, 2, 3), 255);
    EXPECT_EQ(sample(*coarse, 0, 0, 3), 0);
    EXPECT_EQ(sample(*coarse, 2, 2, 0), 5);
}

TYPED_TEST(RemoveObjectKernelTest, PushOverWhiteEdgesStaysWhiteAndPullsTowardGreyOnlyBelowFullUnrelight)
{
    using D = TypeParam;
    typename D::Kernel k;
    const int M = D::max;
    // Nine coarse edge pixels around fine pixel (2, 2) (parity 0, weights
    // adding up to 144).
    for (const int value : {M, 0}) {
        auto coarse = make_filled(3, 3, D::type, value, value, value, 200);
        auto fine = make_filled(6, 6, D::type, 9, 9, 9, 0);
        put(*fine, 2, 2, 3, 255);
        // The arguments after the maps are unrelight, the edge strength and whether to store
        // detail. At unrelight 1 there is no grey pull, so nine equal neighbours give back their
        // value exactly: 144 x M / 144.
        k.push_corrections(*coarse, *fine, 1.0f, 0.5f, false);
        EXPECT_EQ(sample(*fine, 2, 2, 0), value);
        EXPECT_EQ(sample(*fine, 2, 2, 2), value);
        // Untagged pixels stay as they are.
        EXPECT_EQ(sample(*fine, 3, 2, 0), 9);
    }
    // Unrelight 0.0: a pull of weight 32 toward mid grey, (32 x M / 2) / 176
    // over black edges.
    auto coarse = make_filled(3, 3, D::type, 0, 0, 0, 200);
    auto fine = make_filled(6, 6, D::type, 9, 9, 9, 0);
    put(*fine, 2, 2, 3, 255);
    k.push_corrections(*coarse, *fine, 0.0f, 0.5f, false);
    // The grey weight joins the divisor, 144 + 32 = 176. At 8 bits 32 x 127 / 176 is 23.09, at 16
    // bits 32 x 32767 / 176 is 5957.6, and both are cut to whole numbers.
    EXPECT_EQ(sample(*fine, 2, 2, 1), M == 255 ? 23 : 5957);
}

TYPED_TEST(RemoveObjectKernelTest, PushWeighsInsideNeighboursDownByTheEdgeStrengthAndStoresDetail)
{
    using D = TypeParam;
    typename D::Kernel k;
    const int M = D::max;
    // Coarse centre inside at M, the rest edges at 0; fine (3, 3): parity 3,
    // centre weight 36.
    auto coarse = make_filled(3, 3, D::type, 0, 0, 0, 200);
    put_colour(*coarse, 1, 1, M, M, M, 255);
    struct Case {
        float edges;
        int divisor;
    };
    // The edge strength divides the weight of inside neighbours, here by 2 at 0 and by 12 at 1. At
    // -5 the divisor is 1, so a negative strength does not raise the weight above its full 36.
    for (const Case& c : {Case{0.0f, 2}, Case{1.0f, 12}, Case{-5.0f, 1}}) {
        auto fine = make_filled(6, 6, D::type, 0, 0, 0, 0);
        put(*fine, 3, 3, 3, 255);
        k.push_corrections(*coarse, *fine, 1.0f, c.edges, false);
        // The divisor of the average shrinks along with the centre's weight, so the weights stay
        // normalised. At 8 bits, strength 0 gives 18 x 255 / 126 = 36 and strength 1 gives 3 x 255
        // / 111 = 6.
        const int w = 36 / c.divisor;
        EXPECT_EQ(sample(*fine, 3, 3, 0), w * M / (144 - 36 + w)) << c.edges;
    }
    // Detail: (own - interpolated + M) / 2, and edges become mid.
    auto fine = make_filled(6, 6, D::type, M / 3, M / 3, M / 3, 0);
    put(*fine, 3, 3, 3, 255);
    put(*fine, 4, 4, 3, 200);
    auto flat = make_filled(3, 3, D::type, M / 3, M / 3, M / 3, 200);
    k.push_corrections(*flat, *fine, 1.0f, 0.5f, true);
    // Own and interpolated value are equal, so the detail is zero and is stored as (85 - 85 + 255)
    // / 2 = 127. That is the level apply_records treats as neutral, give or take half a step.
    EXPECT_EQ(sample(*fine, 3, 3, 0), M / 2);
    EXPECT_EQ(sample(*fine, 4, 4, 0), M / 2);
    EXPECT_EQ(sample(*fine, 2, 2, 0), M / 3);
}

TYPED_TEST(RemoveObjectKernelTest, FindOffsetTriesOnlyDiagonalNeighboursInsideTheMap)
{
    using D = TypeParam;
    typename D::Kernel k;
    auto map = make_pattern(40, 40, D::type, 2);
    ZIntRect r(0, 0, 10, 10);
    int dx = 0, dy = 0;
    // From the top left corner only the neighbour down and to the right lies inside the map. The
    // places straight to the right and straight below would fit too, so a search that tried them
    // could return an offset with a zero in it.
    k.find_offset(*map, &r, &dx, &dy);
    EXPECT_EQ(dx, 10);
    EXPECT_EQ(dy, 10);
    // No candidate fits: the offsets stay.
    ZIntRect wide(0, 0, 30, 30);
    // Values no candidate would give, so that leaving them alone can be told from writing zeros. A
    // caller therefore has to set both offsets before the call.
    dx = 3, dy = 4;
    k.find_offset(*map, &wide, &dx, &dy);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, 4);
}

TYPED_TEST(RemoveObjectKernelTest, FindOffsetPrefersTheCalmestCandidateEvenPast32Bits)
{
    using D = TypeParam;
    typename D::Kernel k;
    const int unit = D::max == 255 ? 1 : 257;
    // r in the middle of a 3 x 3 grid of 127-pixel cells: every sample taken.
    // Three candidates are full-contrast checkerboards (about 6.2e9 at 8
    // bits, past 2^32); the top-right one has amplitude 145 (about 2.0e9).
    const int s = 127;
    auto map = std::make_unique<ZGeneralPixelMap>(3 * s, 3 * s, D::type);
    for (int y = 0; y < 3 * s; ++y)
        for (int x = 0; x < 3 * s; ++x) {
            const bool calm = x >= 2 * s && y < s;
            // A one-pixel checkerboard puts the full amplitude between every two direct
            // neighbours. Wrapped at 32 bits, 6.2e9 would turn into about 1.9e9 and pass for
            // calmer than the 2.0e9 of the right candidate.
            const int v = ((x + y) & 1) * (calm ? 145 : 255) * unit;
            put_colour(*map, x, y, v, v, v, 0);
        }
    ZIntRect r(s, s, 2 * s, 2 * s);
    int dx = 0, dy = 0;
    k.find_offset(*map, &r, &dx, &dy);
    EXPECT_EQ(dx, s);
    EXPECT_EQ(dy, -s);
}

TYPED_TEST(RemoveObjectKernelTest, MembraneOfAUniformSurroundIsExactlyThatColour)
{
    using D = TypeParam;
    typename D::Kernel k;
    const int unit = D::max == 255 ? 1 : 257;
    const int w = 70, h = 50;
    auto labels = make_labels(w, h, [](int x, int y) {
        // The region is a disc of radius about 17, while the noise stops at a radius of about 14.
        // The ring between them keeps the region's edge pixels, from which the membrane is built,
        // in the plain colour.
        const int dx = x - 30, dy = y - 24;
        return dx * dx + dy * dy < 300 ? 1 : 0;
    });
    auto map = make_filled(w, h, D::type, 40 * unit, 90 * unit, 160 * unit, 0);
    // Whatever lies inside, off the region's own edge pixels, must not show
    // through.
    auto noise = make_pattern(w, h, D::type, 7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x - 30) * (x - 30) + (y - 24) * (y - 24) < 200)
                for (int c = 0; c < 3; ++c)
                    put(*map, x, y, c, sample(*noise, x, y, c));
    MipPyramid pyramid(map.get(), true, false);
    // The pyramid is built on the map itself, so the membrane is read back from map. Unrelight 1
    // matters for the exact comparison, since anything lower would pull the colour toward grey.
    k.interpolate(pyramid, *labels, 1, 2, 1.0f, 0.5f, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(sample(*map, x, y, 0), 40 * unit) << x << "," << y;
            ASSERT_EQ(sample(*map, x, y, 1), 90 * unit);
            ASSERT_EQ(sample(*map, x, y, 2), 160 * unit);
        }
}

TEST(RemoveObjectKernelPhotoTest, MembraneStaysWithinTheEdgeValuesOverPhotoRegions)
{
    auto photo = load_test_photo(400);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    RemoveObjectInternalTyped<unsigned char, short, int> k;
    const int w = photo->inq_width(), h = photo->inq_height();
    // Three regions of different shapes: a disc, a long bar and a ring.
    struct Region {
        int label;
        // A plain function pointer, which the lambdas in the table convert to because they capture
        // nothing.
        bool (*inside)(int x, int y);
    };
    const Region regions[] = {
        {1, [](int x, int y) { return (x - 100) * (x - 100) + (y - 90) * (y - 90) < 60 * 60; }},
        {2, [](int x, int y) { return x > 180 && x < 380 && y > 30 && y < 52; }},
        {3, [](int x, int y) {
             const int d = (x - 280) * (x - 280) + (y - 170) * (y - 170);
             return d < 50 * 50 && d > 20 * 20;
         }}};
    for (const Region& region : regions) {
        auto labels = make_labels(w, h, [&](int x, int y) { return region.inside(x, y) ? region.label : 0; });
        // Interpolating overwrites colours and tags, so each region works on its own copy and the
        // photo stays as the reference for the edge values.
        ZGeneralPixelMap map(*photo);
        MipPyramid pyramid(&map, true, false);
        k.interpolate(pyramid, *labels, region.label, region.label + 1, 1.0f, 0.3f, false);
        // Start values the wrong way round, so the first edge pixel sets both bounds. Without the
        // grey pull the membrane is a weighted mean of edge colours, and in no channel may it
        // leave their range.
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        int n_inside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (sample(map, x, y, 3) == 200)
                    for (int c = 0; c < 3; ++c) {
                        lo[c] = std::min(lo[c], sample(*photo, x, y, c));
                        hi[c] = std::max(hi[c], sample(*photo, x, y, c));
                    }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (sample(map, x, y, 3) != 255)
                    continue;
                ++n_inside;
                for (int c = 0; c < 3; ++c) {
                    ASSERT_GE(sample(map, x, y, c), lo[c]) << region.label << " at " << x << "," << y;
                    ASSERT_LE(sample(map, x, y, c), hi[c]) << region.label << " at " << x << "," << y;
                }
            }
        // Guards against a pass by default: with no pixel tagged as inside, the loop above would
        // check nothing.
        EXPECT_GT(n_inside, 100) << region.label;
    }
}

TEST(RemoveObjectKernelRecordsTest, ShiftRecordsMovesPositionsOfOffsetAndTextureRecordsOnly)
{
    RemoveObjectInternalTyped<unsigned char, short, int> k;
    k.start_records();
    k.append_offset_record(-5, 6);
    k.append_texture_record(-9, 8, 7, -1, 3, 4, 256);
    k.append_offset_record(100, 100);
    // Overwrites the tag of label 3, so its 100, 100 no longer counts as an offset; shifted by 2
    // it would read 25, 25.
    k.records[24] = -1;
    k.shift_records(2);
    const int* r = k.records.constData();
    // The shift rounds down, not toward zero: -5 becomes -2, -9 becomes -3 and -1 stays -1, where
    // a division by 4 would give -1, -2 and 0. In the texture record the two indices and the gain
    // keep their values.
    EXPECT_EQ(r[9], -2);
    EXPECT_EQ(r[10], 1);
    EXPECT_EQ((QVector<int>{r[17], r[18], r[19], r[20], r[21], r[22], r[23]}),
              (QVector<int>{-3, 2, 1, -1, 3, 4, 256}));
    EXPECT_EQ(r[25], 100);
    EXPECT_EQ(r[26], 100);
}

TEST(RemoveObjectKernelRecordsTest, KernelsExistFor8And16BitsOnly)
{
    // The cast checks which instantiation the factory picks for a depth index, not merely that it
    // returns one.
    EXPECT_TRUE(dynamic_cast<Depth8::Kernel*>(make_remove_object_kernel(0).get()));
    EXPECT_TRUE(dynamic_cast<Depth16::Kernel*>(make_remove_object_kernel(1).get()));
    EXPECT_EQ(make_remove_object_kernel(2), nullptr);
}

} // namespace
