/*
 * Checks the smoothing of a source rectangle into a held map, where taps are weighted by a
 * separate mask or by the source's own alpha. The broad test crosses a table of members with a
 * table of geometries, sends each pair through call and through the reference, and compares the
 * held maps whole, so samples that must stay untouched are checked too. Smaller tests pin down
 * hand-computed weights, the mask threshold, the fallback to the source colour, cancelling between
 * rows and the refusal of bad arguments. Those on cancelling and refusal rely on MaskedFixture
 * having fixed seeds, which makes every instance start out alike.
 */
#include "pixelmaps/filters/MaskedRectSmoother.h"

#include "tests/pixelmaps/support/ColourFilterReference.h"
#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/filters/ColourNeighbourhoodFilter.h"
#include "pixelmaps/filters/FilterCancelCheck.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

using namespace pixel_map_test;
namespace ref = colour_filter_reference;
using ref::RectMember;

namespace {

// Mask values around every threshold and break of the weight functions,
// and random ones between.
void fill_mask(ZGeneralPixelMap& m, unsigned seed)
{
    // Zero and the full value stand twice in each list and are drawn twice as often as the others.
    // Both lists have ten entries, as the gen() % 10 below requires.
    static const int specials8[] = {0, 0, 63, 64, 126, 127, 128, 200, 255, 255};
    static const int specials16[] = {0, 0, 16383, 16384, 32766, 32767, 32768, 51400, 65535, 65535};
    std::mt19937 gen(seed);
    for (int y = 0; y < m.inq_height(); ++y)
        for (int x = 0; x < m.inq_width(); ++x) {
            const bool special = gen() % 3 == 0;
            if (m.inq_pixel_type() == grey16)
                word_at(m, x, y) = static_cast<uint16_t>(special ? specials16[gen() % 10] : gen() % 65536);
            else
                byte_at(m, x, y) = static_cast<uint8_t>(special ? specials8[gen() % 10] : gen() % 256);
        }
}

// A colour map's alpha channel filled as a mask.
void fill_alpha_as_mask(ZGeneralPixelMap& m, unsigned seed)
{
    // fill_mask writes one sample per pixel, so it works on a grey map of the same size, and the
    // result is then moved into channel 3. The colours stay as they were, so this has to run after
    // the colours are filled.
    const bool wide = m.inq_pixel_type() == bgra16;
    ZGeneralPixelMap alpha(m.inq_width(), m.inq_height(), wide ? grey16 : grey8);
    fill_mask(alpha, seed);
    for (int y = 0; y < m.inq_height(); ++y)
        for (int x = 0; x < m.inq_width(); ++x) {
            if (wide)
                word_at(m, x, y, 3) = word_at(alpha, x, y);
            else
                byte_at(m, x, y, 3) = byte_at(alpha, x, y);
        }
}

struct Geometry {
    int source_w, source_h;
    // Right and bottom are exclusive: (0, 0, 60, 50) is the whole of a 60 x 50 source.
    ZIntRect rect;
    int mask_w, mask_h;
    // The mask position that lies over the rectangle's top left corner. With the rectangle at (10,
    // 3) and the origin at (20, 5), source column 0 reads mask column 10.
    ZIntPoint mask_origin;
    int held_w, held_h;
    // Where the rectangle's top left corner lands in the held map. The fifth geometry puts 100 x 6
    // pixels at (1, 1) of a 101 x 7 map, which fits without a pixel to spare on the right and
    // below.
    ZIntPoint destination;
    double sigma;
};

// Windows inside and cut by the edges, masks offset from the source, the tap
// step at R = 31 (every tap), 32 (every second) and 65 (every third), and a
// one-pixel-wide source.
const Geometry geometries[] = {
    {40, 30, ZIntRect(5, 4, 33, 25), 40, 30, ZIntPoint(5, 4), 40, 30, ZIntPoint(3, 2), 2.5},
    {60, 50, ZIntRect(0, 0, 60, 50), 60, 50, ZIntPoint(0, 0), 60, 50, ZIntPoint(0, 0), 6.3},
    {150, 20, ZIntRect(10, 3, 140, 17), 170, 30, ZIntPoint(20, 5), 140, 20, ZIntPoint(4, 1), 31.0},
    {150, 40, ZIntRect(0, 0, 150, 40), 150, 40, ZIntPoint(0, 0), 150, 40, ZIntPoint(0, 0), 32.0},
    {200, 10, ZIntRect(50, 2, 150, 8), 200, 12, ZIntPoint(50, 4), 101, 7, ZIntPoint(1, 1), 64.5},
    {1, 20, ZIntRect(0, 0, 1, 20), 1, 20, ZIntPoint(0, 0), 3, 20, ZIntPoint(2, 0), 3.0},
    {23, 17, ZIntRect(0, 0, 23, 17), 23, 17, ZIntPoint(0, 0), 23, 17, ZIntPoint(0, 0), 0.6},
};

struct MemberInfo {
    RectMember member;
    const char* name;
    // The held map gets this type as well, and it is what makes the dispatching operation choose
    // between the 8-bit and 16-bit form.
    int source_type;
    int mask_type; // -1: the source's alpha is the mask
};

const MemberInfo members[] = {
    {RectMember::masked8, "masked8", bgra8, grey8},  {RectMember::masked16, "masked16", bgra16, grey16},
    {RectMember::grey8, "grey8", grey8, grey8},      {RectMember::grey16, "grey16", grey16, grey16},
    {RectMember::triangle8, "triangle8", bgra8, -1}, {RectMember::triangle16, "triangle16", bgra16, -1},
    {RectMember::ramp8, "ramp8", bgra8, -1},         {RectMember::ramp16, "ramp16", bgra16, -1},
};

// Calls a member through its dispatching operation.
void call(MaskedRectSmoother& f, RectMember member, double sigma, int softness, const ZGeneralPixelMap& source,
          const ZIntRect& rect, const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin,
          const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    // Members that differ only in sample width share a branch, because the operation picks the
    // width from the maps. Only masked_smooth takes a softness, and the alpha operations take no
    // mask, so those arguments are dropped for the others. The default serves both ramp members.
    switch (member) {
    case RectMember::masked8:
    case RectMember::masked16:
        f.masked_smooth(sigma, softness, source, rect, mask, mask_origin, destination, cancel);
        break;
    case RectMember::grey8:
    case RectMember::grey16: f.masked_smooth_grey(sigma, source, rect, mask, mask_origin, destination, cancel); break;
    case RectMember::triangle8:
    case RectMember::triangle16: f.alpha_weighted_smooth(sigma, source, rect, destination, cancel); break;
    default: f.alpha_ramp_smooth(sigma, source, rect, destination, cancel); break;
    }
}

template <class T>
std::string first_smoothed_difference(const ZGeneralPixelMap& got, const ZGeneralPixelMap& want)
{
    // The channel count comes from the pixel size, so grey maps work as well: bgra16 has 8 / 2 = 4
    // samples and grey8 has 1. A T of the wrong width would give a wrong count.
    const int per_pixel = got.inq_bytes_per_pixel() / static_cast<int>(sizeof(T));
    for (int y = 0; y < got.inq_height(); ++y)
        for (int x = 0; x < got.inq_width(); ++x)
            for (int c = 0; c < per_pixel; ++c)
                if (sample<T>(got, x, y, c) != sample<T>(want, x, y, c))
                    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                           ": got " + std::to_string(sample<T>(got, x, y, c)) + ", want " +
                           std::to_string(sample<T>(want, x, y, c));
    return {};
}

// Says yes from call number answer_true_from up to, but not including, answer_false_from, with
// calls counted from 1. A check that says yes once and then no again shows whether the smoother
// remembers the first answer.
class CountingCancelCheck : public FilterCancelCheck {
public:
    explicit CountingCancelCheck(int answer_true_from)
        : answer_true_from(answer_true_from)
    {
    }
    // The increment stands first in the condition, so each question is counted whatever the
    // answer.
    bool is_cancelled() override { return ++calls >= answer_true_from && (calls < answer_false_from); }
    int calls = 0;
    int answer_true_from;
    // Far more calls than a test makes, so by default a yes is never taken back.
    int answer_false_from = 1 << 30;
};

// A bgra8 source with a full rectangle, a grey8 mask and a held map, ready
// for masked_smooth8.
struct MaskedFixture {
    ZGeneralPixelMap source{20, 16, bgra8};
    ZGeneralPixelMap mask{20, 16, grey8};
    ZGeneralPixelMap held{20, 16, bgra8};
    MaskedFixture()
    {
        // Fixed seeds: two fixtures hold the same pixels, so results from different instances may
        // be compared.
        fill_noise(source, 1);
        fill_mask(mask, 2);
        fill_noise(held, 3);
    }
};

} // namespace

TEST(MaskedRectSmootherTest, MembersMatchTheReferenceOnRandomMaps)
{
    unsigned seed = 1;
    for (const MemberInfo& info : members) {
        const bool wide = ref::is_wide(info.member);
        for (const Geometry& g : geometries) {
            for (int softness : {64, 1, 100000}) {
                // Softness has a meaning for the two masked members only; the others run once per
                // geometry instead of three times with the same outcome.
                if (softness != 64 && info.member != RectMember::masked8 && info.member != RectMember::masked16)
                    continue;
                SCOPED_TRACE(testing::Message() << info.name << ", source " << g.source_w << " x " << g.source_h
                                                << ", sigma " << g.sigma << ", softness " << softness);
                ZGeneralPixelMap source(g.source_w, g.source_h, info.source_type);
                fill_noise(source, ++seed);
                // For the alpha members this map is only there because call needs a mask to refer
                // to; their operations are not given it.
                ZGeneralPixelMap mask(g.mask_w, g.mask_h, info.mask_type < 0 ? grey8 : info.mask_type);
                fill_mask(mask, ++seed);
                if (info.mask_type < 0)
                    fill_alpha_as_mask(source, ++seed);
                ZGeneralPixelMap held(g.held_w, g.held_h, info.source_type);
                // Noise instead of a flat fill, so that a write outside the destination rectangle,
                // or to an alpha that should stay, shows in the comparison.
                fill_noise(held, ++seed);
                ZGeneralPixelMap want(held);
                // Null tells the reference to take the weights from the source's alpha.
                const ZGeneralPixelMap* ref_mask = info.mask_type < 0 ? nullptr : &mask;
                if (wide)
                    ref::rect_smooth<uint16_t>(want, info.member, g.sigma, softness, source, g.rect, ref_mask,
                                               g.mask_origin, g.destination);
                else
                    ref::rect_smooth<uint8_t>(want, info.member, g.sigma, softness, source, g.rect, ref_mask,
                                              g.mask_origin, g.destination);

                RecordingErrorOutput errors;
                MaskedRectSmoother f(&held);
                call(f, info.member, g.sigma, softness, source, g.rect, mask, g.mask_origin, g.destination, nullptr);
                // Windows cut by the edges are ordinary input, so none of the geometries may cause
                // a report.
                EXPECT_EQ(errors.count(), 0);
                EXPECT_EQ(wide ? first_smoothed_difference<uint16_t>(held, want) : first_smoothed_difference<uint8_t>(held, want), "");
            }
        }
    }
}

TEST(MaskedRectSmootherTest, TriangleOfTheAlphaWeighsAHandComputedRow)
{
    // sigma 1: kernel 2008171, 9000000, 2008171. Alphas 127 and 200 weigh
    // tri 129 and 56. Pixel 0: blue 255 * 56 * 2008171 / (129 * 9000000 +
    // 56 * 2008171) = 22, with sums past 2^32; pixel 1: 255 * 504000000 /
    // (129 * 2008171 + 504000000) = 168. One row high, so the vertical pass
    // keeps them; the destination's alpha is the source's.
    ZGeneralPixelMap source(2, 1, bgra8);
    fill_bytes(source, 0);
    // The only non-zero colour sample, so what pixel 0 shows in blue has come through its
    // right-hand tap: 22.52, truncated to 22.
    byte_at(source, 1, 0, 0) = 255;
    byte_at(source, 0, 0, 3) = 127;
    byte_at(source, 1, 0, 3) = 200;
    ZGeneralPixelMap held(2, 1, bgra8);
    // The 9 differs from both source alphas, so the last two checks can pass only if the alpha was
    // written and not left over.
    fill_bytes(held, 9);
    MaskedRectSmoother(&held).alpha_weighted_smooth(1.0, source, source.inq_rect(), ZIntPoint(0, 0), nullptr);
    EXPECT_EQ(byte_at(held, 0, 0, 0), 22);
    EXPECT_EQ(byte_at(held, 1, 0, 0), 168);
    EXPECT_EQ(byte_at(held, 0, 0, 3), 127);
    EXPECT_EQ(byte_at(held, 1, 0, 3), 200);
}

TEST(MaskedRectSmootherTest, OpaqueTriangleSmoothingIsThePlainColourBlur)
{
    // tri(255) = 1, so with alpha 255 everywhere the alpha triangle family
    // weighs by the kernel alone; with R dividing 9,000,000 its scale is the
    // plain blur's.
    for (double sigma : {1.0, 2.5, 5.0}) {
        // The sigmas give radii 1, 3 and 5, which divide 9,000,000 without a remainder.
        ZGeneralPixelMap source(33, 27, bgra8);
        fill_noise(source, 21);
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 33; ++x)
                byte_at(source, x, y, 3) = 255;
        // Needs no fill: the rectangle covers the whole map and this family writes the alpha too,
        // so each sample is set before the comparison.
        ZGeneralPixelMap held(33, 27, bgra8);
        MaskedRectSmoother(&held).alpha_weighted_smooth(sigma, source, source.inq_rect(), ZIntPoint(0, 0), nullptr);
        ZGeneralPixelMap blurred(source);
        ColourNeighbourhoodFilter(&blurred).colour_blur(sigma);
        EXPECT_TRUE(same_pixels(held, blurred)) << "sigma " << sigma;
    }
}

TEST(MaskedRectSmootherTest, MasksBelowTheThresholdAreSkipped)
{
    struct Case {
        int type;
        int below, at;
    };
    for (const Case& c : {Case{grey8, 63, 64}, Case{grey16, 16383, 16384}}) {
        for (bool use_threshold : {false, true}) {
            // The right pixel (mask full) sees the left one only when the
            // left one's mask reaches the threshold.
            ZGeneralPixelMap source(2, 1, c.type), mask(2, 1, c.type), held(2, 1, c.type);
            // The right pixel's own mask is full and therefore passes in both runs, so it always
            // has at least its own sample to average.
            const int full = c.type == grey8 ? 255 : 65535;
            const int value = c.type == grey8 ? 200 : 51400;
            if (c.type == grey8) {
                // The left pixel is black, so any share it gets pulls the mean below 200. Left
                // out, the right pixel is the lone tap, and 200 * w / w returns exactly 200.
                byte_at(source, 0, 0) = 0;
                byte_at(source, 1, 0) = static_cast<uint8_t>(value);
                byte_at(mask, 0, 0) = static_cast<uint8_t>(use_threshold ? c.at : c.below);
                byte_at(mask, 1, 0) = static_cast<uint8_t>(full);
            } else {
                word_at(source, 0, 0) = 0;
                word_at(source, 1, 0) = static_cast<uint16_t>(value);
                word_at(mask, 0, 0) = static_cast<uint16_t>(use_threshold ? c.at : c.below);
                word_at(mask, 1, 0) = static_cast<uint16_t>(full);
            }
            MaskedRectSmoother(&held).masked_smooth_grey(1.0, source, source.inq_rect(), mask, ZIntPoint(0, 0),
                                                         ZIntPoint(0, 0), nullptr);
            const int got = c.type == grey8 ? byte_at(held, 1, 0) : word_at(held, 1, 0);
            if (use_threshold)
                EXPECT_LT(got, value) << c.at;
            else
                EXPECT_EQ(got, value) << c.below;
        }
    }
}

TEST(MaskedRectSmootherTest, ZeroMaskOrZeroSoftnessCopiesTheSource)
{
    MaskedFixture fx;
    const ZIntRect rect(2, 3, 18, 14);
    // Mask 0 everywhere: every pixel keeps the source's colour.
    ZGeneralPixelMap zero_mask(20, 16, grey8);
    zero_mask.clear();
    // Taken before the first smoothing, because it serves both as the start of the second run and
    // as the expected value outside the rectangle.
    ZGeneralPixelMap held_before(fx.held);
    // The mask origin equals the rectangle's corner, so mask and source line up pixel for pixel;
    // the 16 x 11 rectangle lands at the held map's top left corner.
    MaskedRectSmoother(&fx.held).masked_smooth(4.0, 64, fx.source, rect, zero_mask, ZIntPoint(2, 3), ZIntPoint(0, 0),
                                               nullptr);
    // A softness of 0 has no defined weight; it leaves every tap out.
    ZGeneralPixelMap held2(held_before);
    RecordingErrorOutput errors;
    MaskedRectSmoother(&held2).masked_smooth(4.0, 0, fx.source, rect, fx.mask, ZIntPoint(2, 3), ZIntPoint(0, 0),
                                             nullptr);
    EXPECT_EQ(errors.count(), 0);
    for (const ZGeneralPixelMap* held : {&fx.held, &held2})
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x)
                for (int c = 0; c < 4; ++c) {
                    // Channel 3 is expected from the old held map even inside the rectangle: this
                    // family leaves the alpha alone, whereas alpha_weighted_smooth takes it from
                    // the source.
                    const bool inside = x < 16 && y < 11 && c < 3;
                    const int want = inside ? byte_at(fx.source, x + 2, y + 3, c) : byte_at(held_before, x, y, c);
                    ASSERT_EQ(byte_at(*held, x, y, c), want) << x << ", " << y << " channel " << c;
                }
}

TEST(MaskedRectSmootherTest, CancellingStopsWithTheRowsWrittenSoFar)
{
    const ZIntRect rect(0, 0, 20, 16);
    // Rows asked in the first pass: 16 (the whole source); then one per
    // destination row.
    struct Case {
        // Call numbers for the cancel check. Calls 1 to 16 belong to the first pass and call 17 +
        // y is asked before destination row y is written, so a first yes at 22 leaves rows 0 to 4
        // done.
        int true_from, false_from;
        int rows_written;
    };
    const Case cases[] = {
        {1, 1 << 30, 0},      // cancelled from the start: nothing written
        {17 + 5, 1 << 30, 5}, // in the second pass after 5 rows
        {4, 5, 0},            // once in the first pass: the call ends there
        {1 << 30, 1 << 30, 16},
    };
    for (const Case& c : cases) {
        MaskedFixture fx;
        ZGeneralPixelMap full(fx.held);
        // The same smoothing without a cancel check provides the finished rows. The last case,
        // which never cancels, thereby also shows that asking does not alter the result.
        MaskedRectSmoother(&full).masked_smooth(3.0, 64, fx.source, rect, fx.mask, ZIntPoint(0, 0), ZIntPoint(0, 0),
                                                nullptr);
        ZGeneralPixelMap before(fx.held);
        CountingCancelCheck check(c.true_from);
        check.answer_false_from = c.false_from;
        MaskedRectSmoother(&fx.held).masked_smooth(3.0, 64, fx.source, rect, fx.mask, ZIntPoint(0, 0), ZIntPoint(0, 0),
                                                   &check);
        for (int y = 0; y < 16; ++y) {
            // Each row must be either finished or untouched; a row written halfway would match
            // neither map. The 80 bytes are 20 pixels of 4 bytes.
            const ZGeneralPixelMap& want = y < c.rows_written ? full : before;
            ASSERT_EQ(std::memcmp(fx.held.inq_row(y), want.inq_row(y), 80), 0)
                << "row " << y << ", cancelled from call " << c.true_from;
        }
    }
}

TEST(MaskedRectSmootherTest, FaultsOfTheCallerAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(MaskedFixture&)> call;
        // True asks for exactly one report and false for none; in both cases fx.held must come
        // back unchanged.
        bool reported;
    };
    const ZIntPoint origin(0, 0);
    const Case cases[] = {
        {"rect outside the source",
         [&](MaskedFixture& fx) {
             // The source is 20 wide, so a right edge of 21 is too far by a single column.
             MaskedRectSmoother(&fx.held).masked_smooth8(2.0, 64, fx.source, ZIntRect(5, 5, 21, 10), fx.mask, origin,
                                                         origin, nullptr);
         },
         true},
        {"rect with negative corner",
         [&](MaskedFixture& fx) {
             MaskedRectSmoother(&fx.held).alpha_ramp_smooth(2.0, fx.source, ZIntRect(-1, 0, 4, 4), origin, nullptr);
         },
         true},
        {"destination outside the held map",
         [&](MaskedFixture& fx) {
             // The rectangle itself is valid, but 11 + 10 = 21 columns do not fit into the held
             // map's 20.
             MaskedRectSmoother(&fx.held).alpha_weighted_smooth(2.0, fx.source, ZIntRect(0, 0, 10, 10),
                                                                ZIntPoint(11, 0), nullptr);
         },
         true},
        {"mask window outside the mask",
         [&](MaskedFixture& fx) {
             // The taps reach 2 columns left of the rectangle: mask column -1.
             MaskedRectSmoother(&fx.held).masked_smooth8(2.0, 64, fx.source, ZIntRect(4, 4, 10, 10), fx.mask,
                                                         ZIntPoint(1, 4), origin, nullptr);
         },
         true},
        {"16-bit source under an 8-bit mask",
         [&](MaskedFixture& fx) {
             // Source and held map are both bgra16, which leaves the mask as the one thing that
             // does not match.
             ZGeneralPixelMap source16(20, 16, bgra16), held16(20, 16, bgra16);
             MaskedRectSmoother(&held16).masked_smooth(2.0, 64, source16, ZIntRect(0, 0, 5, 5), fx.mask, origin, origin,
                                                       nullptr);
         },
         true},
        {"held map of another type",
         [&](MaskedFixture& fx) {
             ZGeneralPixelMap held16(20, 16, bgra16);
             // The common check after each call looks at fx.held only, so this case has to compare
             // its own held map, starting from known contents.
             held16.clear();
             const ZGeneralPixelMap cleared(held16);
             // Calls the 8-bit form directly, with a source it can read, so that the held map's
             // type is the only fault.
             MaskedRectSmoother(&held16).alpha_weighted_smooth8(2.0, fx.source, ZIntRect(0, 0, 5, 5), origin, nullptr);
             EXPECT_TRUE(same_pixels(held16, cleared));
         },
         true},
        {"quad32 source",
         [&](MaskedFixture& fx) {
             ZGeneralPixelMap quad(20, 16, quad32);
             MaskedRectSmoother(&fx.held).alpha_weighted_smooth(2.0, quad, ZIntRect(0, 0, 5, 5), origin, nullptr);
         },
         true},
        // Quiet: sources of the wrong kind, empty rectangles, sigma 0.
        {"grey source for the masked family",
         [&](MaskedFixture& fx) {
             // The fixture's grey8 mask doubles as the source here. A grey source is passed over
             // without a report, unlike the quad32 source above.
             MaskedRectSmoother(&fx.held).masked_smooth(2.0, 64, fx.mask, ZIntRect(0, 0, 5, 5), fx.mask, origin, origin,
                                                        nullptr);
         },
         false},
        {"colour source for the grey family",
         [&](MaskedFixture& fx) {
             MaskedRectSmoother(&fx.held).masked_smooth_grey(2.0, fx.source, ZIntRect(0, 0, 5, 5), fx.mask, origin,
                                                             origin, nullptr);
         },
         false},
        {"empty rect",
         [&](MaskedFixture& fx) {
             // A default rectangle is taken as empty here: there is nothing to smooth, which is
             // not a fault.
             MaskedRectSmoother(&fx.held).masked_smooth(2.0, 64, fx.source, ZIntRect(), fx.mask, origin, origin,
                                                        nullptr);
         },
         false},
        {"sigma 0",
         [&](MaskedFixture& fx) {
             MaskedRectSmoother(&fx.held).alpha_ramp_smooth(0.0, fx.source, ZIntRect(0, 0, 5, 5), origin, nullptr);
         },
         false},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so a call that did write would spoil its own check and not
        // those after it.
        MaskedFixture fx;
        const ZGeneralPixelMap before(fx.held);
        RecordingErrorOutput errors;
        c.call(fx);
        EXPECT_EQ(errors.count(), c.reported ? 1 : 0) << c.what;
        EXPECT_TRUE(same_pixels(fx.held, before)) << c.what;
    }

    RecordingErrorOutput errors;
    MaskedFixture fx;
    // A smoother may be built over a null map. The count of 1 covers construction and call
    // together, so the fault is reported once and not twice.
    MaskedRectSmoother(static_cast<ZGeneralPixelMap*>(nullptr))
        .masked_smooth(2.0, 64, fx.source, ZIntRect(0, 0, 4, 4), fx.mask, ZIntPoint(0, 0), ZIntPoint(0, 0), nullptr);
    EXPECT_EQ(errors.count(), 1);
}
