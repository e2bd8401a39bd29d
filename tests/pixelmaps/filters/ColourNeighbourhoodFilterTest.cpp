/*
 * Holds the in-place neighbourhood filters to exact sample values on four-channel maps with 8-bit
 * and 16-bit samples. For the random comparisons a seeded map gets a twin; the twin goes through
 * the reference with a scale worked out here, the map goes through the filter, and
 * first_difference names the first sample where the two part. Other tests need no reference:
 * hand-computed rows, flat maps that must stay flat, and transparent pixels whose colour must
 * reach nobody. The refusal tests count reports with RecordingErrorOutput and check that the
 * pixels are as they were.
 */
#include "pixelmaps/filters/ColourNeighbourhoodFilter.h"

#include "tests/pixelmaps/support/ColourFilterReference.h"
#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "pixelmaps/filters/ColourNeighbourhoodFilterInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace pixel_map_test;
namespace ref = colour_filter_reference;

namespace {

// Random colours; with alpha_zero_share, that share of the pixels gets alpha
// 0 and the others a random non-zero alpha.
void fill_random(ZGeneralPixelMap& m, unsigned seed, double alpha_zero_share = 0.0)
{
    // The noise goes in first and the loop then overwrites channel 3, so this order must stay. On
    // a bgrx8 map the same loop fills the fourth byte.
    fill_noise(m, seed);
    std::mt19937 gen(seed + 1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int y = 0; y < m.inq_height(); ++y)
        for (int x = 0; x < m.inq_width(); ++x) {
            // u lies in [0, 1), so a share of 0 never makes a transparent pixel. The others draw 1
            // + gen() % 255, which is 1 to 255 and cannot hit 0 by chance; a share of 0.3 clears
            // about three pixels in ten.
            const bool zero = u(gen) < alpha_zero_share;
            if (m.inq_pixel_type() == bgra16)
                word_at(m, x, y, 3) = zero ? 0 : static_cast<uint16_t>(1 + gen() % 65535);
            else
                byte_at(m, x, y, 3) = zero ? 0 : static_cast<uint8_t>(1 + gen() % 255);
        }
}

// Sets all four channels, alpha included, so a fill with 0 also makes the map transparent, while a
// fill with 1 still lets every pixel count in the masked blur. The value must fit the sample type,
// since the cast cuts off higher bits.
void fill_constant(ZGeneralPixelMap& m, int value)
{
    for (int y = 0; y < m.inq_height(); ++y)
        for (int x = 0; x < m.inq_width(); ++x)
            for (int c = 0; c < 4; ++c) {
                if (m.inq_pixel_type() == bgra16)
                    word_at(m, x, y, c) = static_cast<uint16_t>(value);
                else
                    byte_at(m, x, y, c) = static_cast<uint8_t>(value);
            }
}

// The first differing sample, as text, or empty.
template <class T>
std::string first_difference(const ZGeneralPixelMap& got, const ZGeneralPixelMap& want)
{
    // The loops run over got's size and sizes are not compared, so want has to be at least as
    // large, and T has to be the sample type of both maps. Rows are walked from the top and each
    // from the left, so the text names the topmost difference.
    for (int y = 0; y < got.inq_height(); ++y)
        for (int x = 0; x < got.inq_width(); ++x)
            for (int c = 0; c < 4; ++c)
                if (sample<T>(got, x, y, c) != sample<T>(want, x, y, c))
                    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                           ": got " + std::to_string(sample<T>(got, x, y, c)) + ", want " +
                           std::to_string(sample<T>(want, x, y, c));
    return {};
}

// The radius R follows as ceil(sigma): 12.5 gives 13, a window of 27 taps, and 40.0 on the 9 x 7
// map gives a window of 81 taps that overhangs both sides at every pixel.
struct SizeCase {
    int width, height;
    double sigma;
};

// Sizes of every kind: wider and taller than the window, one pixel wide or
// high, windows longer than the map (R above both sides), radii above 8
// (which are summed tap by tap) and rows longer than one slice of 2048.
const SizeCase size_cases[] = {
    {37, 23, 0.5}, {37, 23, 1.0}, {41, 29, 2.5}, {64, 17, 6.3},  {1, 30, 2.0},   {30, 1, 3.0},
    {1, 1, 4.0},   {9, 7, 40.0},  {53, 3, 7.0},  {50, 40, 12.5}, {70, 12, 30.0}, {2300, 2, 1.5},
};

} // namespace

TEST(ColourNeighbourhoodFilterTest, KernelMatchesTheWorkedExamples)
{
    using namespace ColourNeighbourhoodFilterInternal;
    // Entry i is the scale times exp(-1.5 * i * i / sigma^2), truncated. At sigma 2.5 and i = 1
    // that is 3,000,000 * exp(-0.24) = 2,359,883. Entry 0 is the centre tap, and the others serve
    // both sides of it.
    const HalfKernel k8 = make_half_kernel(2.5, 3, 3000000.0, 100);
    EXPECT_EQ(k8.weight, (std::vector<int64_t>{3000000, 2359883, 1148678, 345975}));
    // The scale may carry a fraction: 35,000 / 3 = 11,666.67 is multiplied as it is and only the
    // product is truncated, hence the centre weight of 11,666.
    const HalfKernel k16 = make_half_kernel(2.5, 3, 35000.0 / 3, 100);
    EXPECT_EQ(k16.weight, (std::vector<int64_t>{11666, 9177, 4467, 1345}));
    EXPECT_EQ(make_half_kernel(1.0, 1, 9000000.0, 100).weight, (std::vector<int64_t>{9000000, 2008171}));
    // 9,000,000 * exp(-6) is 22,308.77, so a kernel that rounded would give 22,309 here.
    EXPECT_EQ(make_half_kernel(0.5, 1, 9000000.0, 100).weight, (std::vector<int64_t>{9000000, 22308}));
    // Taps beyond the reach are never built.
    EXPECT_EQ(make_half_kernel(50.0, 50, 1000.0, 4).weight.size(), 5u);
    EXPECT_EQ(radius_of(2.5), 3);
    // A whole sigma is its own radius; only a fraction moves it up, as 2.5 to 3.
    EXPECT_EQ(radius_of(3.0), 3);
    EXPECT_EQ(radius_of(0.0), 0);
    // NaN has to be caught before the conversion to int, which would be undefined for it. Radius 0
    // stands for no window.
    EXPECT_EQ(radius_of(std::nan("")), 0);
    // The cap of 1,000,000,000 keeps a huge sigma within the range of int.
    EXPECT_EQ(radius_of(1e300), 1000000000);
}

TEST(ColourNeighbourhoodFilterTest, HandComputedRowsTruncateTheQuotient)
{
    // sigma 1: taps 2008171, 9000000, 2008171. Blue 0, 255, 0 gives
    // 512083605 / 11008171 = 46 at the cut edges and 2295000000 / 13016342
    // = 176 in the middle; one row high, so the vertical pass changes nothing.
    ZGeneralPixelMap m(3, 1, bgra8);
    fill_constant(m, 0);
    byte_at(m, 1, 0, 0) = 255;
    // Alpha is 7 at one pixel and 0 at the other two. The plain blur must take colour from all
    // three regardless and hand the alphas back unchanged.
    byte_at(m, 0, 0, 3) = 7;
    ColourNeighbourhoodFilter(&m).colour_blur(1.0);
    // The divisor is the sum of the taps that lie inside the map, here two of three. The quotient
    // is 46.52, so rounding would show as 47.
    EXPECT_EQ(byte_at(m, 0, 0, 0), 46);
    EXPECT_EQ(byte_at(m, 1, 0, 0), 176);
    EXPECT_EQ(byte_at(m, 2, 0, 0), 46);
    EXPECT_EQ(byte_at(m, 0, 0, 3), 7);
    EXPECT_EQ(byte_at(m, 1, 0, 3), 0);

    // The same along a column of a 16-bit map (taps 7809, 35000, 7809):
    // 65535 * 35000 / 50618 = 45314 in the middle, 65535 * 7809 / 42809 =
    // 11954 beside it.
    ZGeneralPixelMap c(1, 3, bgra16);
    fill_constant(c, 0);
    // This time the bright sample is in channel 2, and colour_blur has to find the 16-bit path
    // from the map's type. The side quotient is 11,954.56, which again tells truncating from
    // rounding.
    word_at(c, 0, 1, 2) = 65535;
    ColourNeighbourhoodFilter(&c).colour_blur(1.0);
    EXPECT_EQ(word_at(c, 0, 0, 2), 11954);
    EXPECT_EQ(word_at(c, 0, 1, 2), 45314);
    EXPECT_EQ(word_at(c, 0, 2, 2), 11954);
}

TEST(ColourNeighbourhoodFilterTest, BlursMatchTheReferenceOnRandomMaps)
{
    // The seed moves on before every map, so no two maps of the run share one and a failure can be
    // repeated from the same order of cases.
    unsigned seed = 11;
    for (const SizeCase& sc : size_cases) {
        const int r = static_cast<int>(std::ceil(sc.sigma));
        SCOPED_TRACE(testing::Message() << sc.width << " x " << sc.height << ", sigma " << sc.sigma);
        for (bool masked : {false, true}) {
            SCOPED_TRACE(masked ? "alpha-masked" : "plain");
            const ref::Member member = masked ? ref::Member::alpha_masked : ref::Member::colour;
            {
                ZGeneralPixelMap m(sc.width, sc.height, bgra8);
                // The masked blur gets about 30 percent transparent pixels, so its windows hold
                // both kinds. The plain blur needs none, as it does not weigh by alpha.
                fill_random(m, ++seed, masked ? 0.3 : 0.0);
                ZGeneralPixelMap want(m);
                // 9,000,000 is divided as an integer before it becomes a double, while the 16-bit
                // scale further down keeps its fraction: radius 13 gives 692,307 here and 2692.3
                // there. The reference must get exactly these scales, or truncated weights would
                // differ.
                ref::in_place_filter<uint8_t>(want, sc.sigma, double(9000000 / r), member);
                ColourNeighbourhoodFilter f(&m);
                masked ? f.alpha_masked_blur(sc.sigma) : f.colour_blur(sc.sigma);
                EXPECT_EQ(first_difference<uint8_t>(m, want), "");
            }
            {
                ZGeneralPixelMap m(sc.width, sc.height, bgra16);
                fill_random(m, ++seed, masked ? 0.3 : 0.0);
                ZGeneralPixelMap want(m);
                ref::in_place_filter<uint16_t>(want, sc.sigma, 35000.0 / r, member);
                ColourNeighbourhoodFilter f(&m);
                // The dispatching forms pass bgra16 maps on.
                masked ? f.alpha_masked_blur(sc.sigma) : f.colour_blur(sc.sigma);
                EXPECT_EQ(first_difference<uint16_t>(m, want), "");
            }
        }
    }
}

TEST(ColourNeighbourhoodFilterTest, EdgePreservingAndSparseMatchTheReference)
{
    unsigned seed = 101;
    for (const SizeCase& sc : size_cases) {
        const int r = static_cast<int>(std::ceil(sc.sigma));
        SCOPED_TRACE(testing::Message() << sc.width << " x " << sc.height << ", sigma " << sc.sigma);
        // Softness s scales a tap by s / (s + d * d), with d the colour distance in 8-bit steps.
        // At d = 40 a softness of 1 leaves 1/1601 of the weight, 64 leaves 1/26 and 5000 about
        // three quarters, so the three values run from a hard edge to nearly a plain blur.
        for (int softness : {64, 1, 5000}) {
            ZGeneralPixelMap m(sc.width, sc.height, bgra16);
            fill_random(m, ++seed);
            ZGeneralPixelMap want(m);
            // The scale is again an integer quotient: radius 3 gives 32,000 / 3 = 10,666.
            ref::in_place_filter<uint16_t>(want, sc.sigma, double(32000 / r), ref::Member::edge_preserving, softness);
            ColourNeighbourhoodFilter(&m).edge_preserving_smooth(sc.sigma, softness);
            EXPECT_EQ(first_difference<uint16_t>(m, want), "") << "softness " << softness;
        }
        ZGeneralPixelMap m(sc.width, sc.height, bgra8);
        fill_random(m, ++seed, 0.2);
        ZGeneralPixelMap want(m);
        ref::in_place_filter<uint8_t>(want, sc.sigma, double(9000000 / r), ref::Member::sparse);
        ColourNeighbourhoodFilter(&m).sparse_blur(sc.sigma);
        EXPECT_EQ(first_difference<uint8_t>(m, want), "");
    }
    // Radii of 8 and more thin the taps; the window also starts off-centre.
    for (double sigma : {7.5, 8.0, 12.2, 20.0}) {
        // The four sigmas give radii 8, 8, 13 and 20, so each of them is in the thinned range, and
        // 7.5 shows that the rounded-up radius decides and not sigma.
        const int r = static_cast<int>(std::ceil(sigma));
        ZGeneralPixelMap m(61, 45, bgra8);
        fill_random(m, ++seed);
        ZGeneralPixelMap want(m);
        ref::in_place_filter<uint8_t>(want, sigma, double(9000000 / r), ref::Member::sparse);
        ColourNeighbourhoodFilter(&m).sparse_blur(sigma);
        EXPECT_EQ(first_difference<uint8_t>(m, want), "") << "sigma " << sigma;
    }
}

// A weighted mean of equal samples is value * W / W, which is exact even with a truncated
// quotient. A deviation therefore points to a sum that wrapped or to a divisor that does not
// belong to the taps used. At sigma 1 the 8-bit sum is 255 * 13,016,342 = 3,319,167,210, against a
// limit of 4,294,967,296.
TEST(ColourNeighbourhoodFilterTest, ConstantMapsStayExactlyConstant)
{
    // The largest values with the sigmas that bring the sums closest to 2^32.
    for (double sigma : {0.5, 1.0, 1.5, 2.0, 2.5, 7.3, 40.0, 300.0}) {
        SCOPED_TRACE(testing::Message() << "sigma " << sigma);
        for (int value : {255, 254, 1}) {
            ZGeneralPixelMap m(45, 31, bgra8);
            fill_constant(m, value);
            ZGeneralPixelMap want(m);
            // The three blurs run one after the other on the same map, so a drift in an early one
            // is carried on to the single check at the end.
            ColourNeighbourhoodFilter f(&m);
            f.colour_blur(sigma);
            f.alpha_masked_blur(sigma);
            f.sparse_blur(sigma);
            EXPECT_TRUE(same_pixels(m, want)) << value;
        }
        for (int value : {65535, 65534, 257}) {
            ZGeneralPixelMap m(45, 31, bgra16);
            fill_constant(m, value);
            ZGeneralPixelMap want(m);
            ColourNeighbourhoodFilter f(&m);
            // The smaller 16-bit scale leaves room for the larger samples: at sigma 1 the sum is
            // 65,535 * 50,618 = 3,317,250,630, still below 2^32.
            f.colour_blur16(sigma);
            f.alpha_masked_blur16(sigma);
            f.edge_preserving_smooth(sigma, 64);
            EXPECT_TRUE(same_pixels(m, want)) << value;
        }
    }
}

TEST(ColourNeighbourhoodFilterTest, AlphaMaskedBlurNeitherChangesNorReadsTransparentPixels)
{
    ZGeneralPixelMap m(9, 9, bgra8);
    fill_constant(m, 100);
    // A transparent, bright pixel in the middle and a lone opaque pixel in a
    // transparent corner.
    for (int c = 0; c < 3; ++c)
        byte_at(m, 4, 4, c) = 250;
    byte_at(m, 4, 4, 3) = 0;
    // The cleared block is 3 x 3 because a radius of 2 reaches from (0, 0) to column 2 and row 2.
    // A smaller block would let an opaque pixel of value 100 into the corner's window.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            byte_at(m, x, y, 3) = 0;
    byte_at(m, 0, 0, 3) = 200;
    byte_at(m, 0, 0, 0) = 17;
    ColourNeighbourhoodFilter(&m).alpha_masked_blur(2.0);
    // The transparent pixel keeps all four samples; its colour reached no one.
    EXPECT_EQ(byte_at(m, 4, 4, 0), 250);
    EXPECT_EQ(byte_at(m, 4, 4, 3), 0);
    // These two touch the bright pixel directly, where a leak would be largest. Their opaque
    // neighbours are all 100, so the mean is exactly 100.
    EXPECT_EQ(byte_at(m, 4, 5, 0), 100);
    EXPECT_EQ(byte_at(m, 5, 4, 2), 100);
    // The lone opaque pixel sees only itself.
    EXPECT_EQ(byte_at(m, 0, 0, 0), 17);
    EXPECT_EQ(byte_at(m, 0, 0, 3), 200);
}

TEST(ColourNeighbourhoodFilterTest, EdgePreservingSmoothWeighsAFarColourDown)
{
    // sigma 1, S = 32000: taps 7140, 32000, 7140. Red 0 | 40 * 257: the far
    // tap keeps 7140 * 64 / (64 + 1600) = 274, so red becomes
    // 274 * 10280 / 32274 = 87 and 32000 * 10280 / 32274 = 10192.
    ZGeneralPixelMap m(2, 1, bgra16);
    fill_constant(m, 0);
    // 40 * 257 is 40 steps of 8-bit colour, and its square is the 1600 in the weight above. The
    // remaining channels are equal in both pixels and add no distance.
    word_at(m, 1, 0, 2) = 40 * 257;
    ColourNeighbourhoodFilter(&m).edge_preserving_smooth(1.0, 64);
    EXPECT_EQ(word_at(m, 0, 0, 2), 87);
    EXPECT_EQ(word_at(m, 1, 0, 2), 10192);

    // A softness of 0 counts only taps of the centre's colour: two flat
    // regions stay as they are (without a division by zero).
    ZGeneralPixelMap regions(12, 6, bgra16);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x)
            for (int c = 0; c < 4; ++c)
                word_at(regions, x, y, c) = static_cast<uint16_t>(x < 5 ? 1000 : 40000 + 100 * c);
    ZGeneralPixelMap before(regions);
    // Radius 3 makes the windows of columns 2 to 7 straddle the border at x = 5, so these columns
    // would change if a tap from the other region counted at all.
    ColourNeighbourhoodFilter(&regions).edge_preserving_smooth(3.0, 0);
    EXPECT_TRUE(same_pixels(regions, before));
}

TEST(ColourNeighbourhoodFilterTest, FiltersWorkOnViewsAndLeaveTheRestAlone)
{
    ZGeneralPixelMap parent(40, 30, bgra8);
    fill_random(parent, 5, 0.25);
    // The right and bottom edges are exclusive, as the loop below treats them: the view is 24 wide
    // and 21 high, with parent pixels on all four sides.
    const ZIntRect r(7, 4, 31, 25);
    ZGeneralPixelMap want_inside(ZGeneralPixelMap(parent, r));
    ref::in_place_filter<uint8_t>(want_inside, 3.5, double(9000000 / 4), ref::Member::alpha_masked);
    ZGeneralPixelMap before(parent);

    ZGeneralPixelMap view(parent, r);
    ColourNeighbourhoodFilter(&view).alpha_masked_blur(3.5);

    EXPECT_EQ(first_difference<uint8_t>(view, want_inside), "");
    // A filter that stepped past the view's own rows or columns while writing would be caught
    // here, in the alpha as well as in the colours.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1) {
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(byte_at(parent, x, y, c), byte_at(before, x, y, c)) << x << ", " << y;
            }
}

TEST(ColourNeighbourhoodFilterTest, ColourBlurOfBgrx8KeepsTheFourthByte)
{
    ZGeneralPixelMap m(20, 11, bgrx8);
    fill_random(m, 77);
    ZGeneralPixelMap as_bgra(20, 11, bgra8);
    // Copied row by row, 20 pixels of 4 bytes each, so nothing is assumed about how far apart the
    // rows lie.
    for (int y = 0; y < 11; ++y)
        std::memcpy(as_bgra.inq_row(y), m.inq_row(y), 80);
    ColourNeighbourhoodFilter(&m).colour_blur(2.2);
    ColourNeighbourhoodFilter(&as_bgra).colour_blur(2.2);
    // The comparison covers the fourth byte too. The bgra8 blur returns its alpha unchanged, so
    // equal rows mean that the bgrx8 blur kept that byte as well.
    for (int y = 0; y < 11; ++y)
        ASSERT_EQ(std::memcmp(as_bgra.inq_row(y), m.inq_row(y), 80), 0);
}

TEST(ColourNeighbourhoodFilterTest, PixelTypesAFilterCannotReadAreRefused)
{
    struct Case {
        int type;
        void (*call)(ColourNeighbourhoodFilter&);
        // True asks for exactly one report, false for none; the pixels have to stay unchanged
        // either way.
        bool reported;
    };
    const Case cases[] = {
        {grey8, [](ColourNeighbourhoodFilter& f) { f.alpha_masked_blur(2.0); }, true},
        {bgrx8, [](ColourNeighbourhoodFilter& f) { f.alpha_masked_blur(2.0); }, true},
        {quad32, [](ColourNeighbourhoodFilter& f) { f.alpha_masked_blur(2.0); }, true},
        {bgra8, [](ColourNeighbourhoodFilter& f) { f.alpha_masked_blur16(2.0); }, true},
        {grey16, [](ColourNeighbourhoodFilter& f) { f.colour_blur(2.0); }, true},
        {single32, [](ColourNeighbourhoodFilter& f) { f.colour_blur(2.0); }, true},
        {bgra8, [](ColourNeighbourhoodFilter& f) { f.colour_blur16(2.0); }, true},
        {bgra8, [](ColourNeighbourhoodFilter& f) { f.edge_preserving_smooth(2.0, 64); }, true},
        {grey16, [](ColourNeighbourhoodFilter& f) { f.edge_preserving_smooth(2.0, 64); }, true},
        // The sparse blur passes over other maps without a word.
        {bgra16, [](ColourNeighbourhoodFilter& f) { f.sparse_blur(2.0); }, false},
        {grey8, [](ColourNeighbourhoodFilter& f) { f.sparse_blur(2.0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        ZGeneralPixelMap m(6, 5, c.type);
        fill_noise(m, 3);
        ZGeneralPixelMap before(m);
        // Made anew for each case, so reports of earlier cases do not add to the count.
        RecordingErrorOutput errors;
        ColourNeighbourhoodFilter f(&m);
        c.call(f);
        EXPECT_EQ(errors.count(), c.reported ? 1 : 0);
        EXPECT_TRUE(same_pixels(m, before));
    }

    RecordingErrorOutput errors;
    // Building a filter over a null map is allowed. The count of 1 spans the constructor and the
    // call, so only one of them may report.
    ColourNeighbourhoodFilter empty(static_cast<ZGeneralPixelMap*>(nullptr));
    empty.colour_blur(1.0);
    EXPECT_EQ(errors.count(), 1);
}

TEST(ColourNeighbourhoodFilterTest, SigmasWithoutAWindowChangeNothing)
{
    const double sigmas[] = {0.0, -3.0, std::nan(""), -std::numeric_limits<double>::infinity(),
                             // All integer weights 0 from here on (S = 9,000,000 div R, 35,000 / R).
                             1e7, 1e300, std::numeric_limits<double>::infinity()};
    // At sigma 1e7 the radius is 10,000,000, so 9,000,000 div R is 0 and 35,000 / R = 0.0035
    // truncates to 0. Even the centre tap weighs nothing then, and a sum of weights of 0 must not
    // be divided by.
    for (double sigma : sigmas) {
        SCOPED_TRACE(testing::Message() << "sigma " << sigma);
        RecordingErrorOutput errors;
        ZGeneralPixelMap m8(7, 6, bgra8), m16(7, 6, bgra16);
        fill_random(m8, 9);
        fill_random(m16, 10);
        ZGeneralPixelMap before8(m8), before16(m16);
        ColourNeighbourhoodFilter f8(&m8), f16(&m16);
        f8.colour_blur(sigma);
        f8.alpha_masked_blur(sigma);
        f8.sparse_blur(sigma);
        f16.colour_blur(sigma);
        f16.alpha_masked_blur(sigma);
        f16.edge_preserving_smooth(sigma, 64);
        EXPECT_TRUE(same_pixels(m8, before8));
        EXPECT_TRUE(same_pixels(m16, before16));
        // Unlike a wrong pixel type, a sigma without a window is not a fault and stays unreported.
        EXPECT_EQ(errors.count(), 0);
    }
}
