// Noise reduction of matched colours: the copy at 0, the weights of the
// nearest neighbours' partner colours, the distance limits, the 32 entries
// a bucket offers, samples with few neighbours, and 16-bit sums.
#include "operations/advanced/colourmatch/TargetSmoothing.h"

#include "operations/advanced/colourmatch/ColourSampling.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

constexpr int n_buckets = 32;

// A small matcher state: the picture's samples, source colours, the
// pairing (reversed unless told otherwise) and the buckets.
struct Fixture {
    std::vector<ColourSample> samples;
    std::vector<ColourSample> source;
    std::vector<int> matches;
    std::vector<int32_t> buckets = std::vector<int32_t>(n_buckets * 64);
    std::vector<ColourSample> targets;

    Fixture(std::vector<ColourSample> s, bool wide) : samples(std::move(s))
    {
        const int count = static_cast<int>(samples.size());
        for (int k = 0; k < count; ++k)
            source.push_back(ColourSample{10 * k + 1, 7 * k + 2, 3 * k + 5});
        matches.resize(samples.size());
        for (int k = 0; k < count; ++k)
            matches[k] = count - 1 - k;
        targets.assign(samples.size(), ColourSample{-1, -1, -1});
        if (wide)
            build_brightness_buckets16(buckets.data(), samples.data(), n_buckets, count);
        else
            build_brightness_buckets8(buckets.data(), samples.data(), n_buckets, count);
    }
    void smooth(float a, bool wide)
    {
        const int count = static_cast<int>(samples.size());
        if (wide)
            smooth_targets16(samples.data(), source.data(), targets.data(), buckets.data(), matches.data(), a, count,
                             n_buckets);
        else
            smooth_targets8(samples.data(), source.data(), targets.data(), buckets.data(), matches.data(), a, count,
                            n_buckets);
    }
    // The partner colour of sample i.
    const ColourSample& partner(int i) const { return source[matches[i]]; }
    const ColourSample& target_of(int i) const { return targets[matches[i]]; }
};

// The weighted mean of the partners of samples js with weights ws.
ColourSample weighted(const Fixture& f, const std::vector<int>& js, const std::vector<int>& ws)
{
    int64_t sum[3] = {0, 0, 0};
    const int64_t total = std::accumulate(ws.begin(), ws.end(), int64_t(0));
    for (size_t k = 0; k < js.size(); ++k) {
        sum[0] += int64_t(f.partner(js[k]).blue) * ws[k];
        sum[1] += int64_t(f.partner(js[k]).green) * ws[k];
        sum[2] += int64_t(f.partner(js[k]).red) * ws[k];
    }
    return ColourSample{int32_t(sum[0] / total), int32_t(sum[1] / total), int32_t(sum[2] / total)};
}

} // namespace

TEST(TargetSmoothingTest, ZeroCopiesTheSourceColours)
{
    Fixture f({{1, 2, 3}, {1, 2, 4}, {9, 9, 9}}, false);
    f.smooth(0.0f, false);
    for (size_t k = 0; k < f.source.size(); ++k)
        EXPECT_EQ(f.targets[k], f.source[k]) << k;
}

TEST(TargetSmoothingTest, FullAmountTakesTheNeighboursWeightedMeanAndLeavesTheOwnPartnerOut)
{
    // Sample 0's five neighbours at roots 1 to 5: weights s1 + s5 - sk =
    // 5, 4, 3, 2, 1. Its own partner is far from all of them.
    Fixture f({{100, 100, 100}, {101, 100, 100}, {100, 102, 100}, {100, 100, 103}, {104, 100, 100}, {100, 105, 100},
               {200, 200, 200}},
              false);
    f.source[f.matches[0]] = ColourSample{255, 0, 255};
    f.smooth(1.0f, false);
    EXPECT_EQ(f.target_of(0), weighted(f, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}));

    // Half way: the mean of own partner and neighbours, truncated.
    f.smooth(0.5f, false);
    const ColourSample m = weighted(f, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1});
    EXPECT_EQ(f.target_of(0), (ColourSample{int32_t(0.5 * 255 + 0.5 * m.blue), int32_t(0.5 * m.green),
                                            int32_t(0.5 * 255 + 0.5 * m.red)}));
}

TEST(TargetSmoothingTest, FewNeighboursRepeatTheFarthestOrKeepTheirOwnPartner)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        const int s = wide ? 256 : 1;
        const int top = wide ? 65535 : 255;
        // Sample 0 has two neighbours (roots 2 and 3): weights s2 = 3 for
        // the nearer and s1 = 2 for each of the four copies of the farther.
        // Sample 3 lies alone; samples 4 and 5 are only each other's.
        Fixture f({{0, 0, 0}, {2 * s, 0, 0}, {0, 3 * s, 0}, {top, top, 0}, {0, top, top}, {0, top, top - 5 * s}},
                  wide);
        f.smooth(1.0f, wide);
        EXPECT_EQ(f.target_of(0), weighted(f, {1, 2, 2, 2, 2}, {3, 2, 2, 2, 2}));
        EXPECT_EQ(f.target_of(3), f.partner(3));
        EXPECT_EQ(f.target_of(4), f.partner(5));
        EXPECT_EQ(f.target_of(5), f.partner(4));
    }
}

TEST(TargetSmoothingTest, DistanceLimitsAreExclusive)
{
    // 8 bits: 32766 = 181^2 + 2^2 + 1^2 is within, 32768 = 128^2 + 128^2
    // is not; 16 bits: 2^31 - 2 = 46339^2 + 425^2 + 10^2 and 2^31. The
    // pairs beyond the limit share a bucket, so only the limit parts them.
    struct Case {
        bool wide;
        ColourSample within;
        ColourSample outside[2];
    };
    const Case cases[] = {{false, {181, 2, 1}, {{128, 0, 0}, {0, 128, 0}}},
                          {true, {46339, 425, 10}, {{32768, 0, 0}, {0, 32768, 0}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wide ? "16-bit" : "8-bit");
        Fixture near({{0, 0, 0}, c.within}, c.wide);
        near.smooth(1.0f, c.wide);
        EXPECT_EQ(near.target_of(0), near.partner(1));
        Fixture far({c.outside[0], c.outside[1]}, c.wide);
        far.smooth(1.0f, c.wide);
        EXPECT_EQ(far.target_of(0), far.partner(0));
        EXPECT_EQ(far.target_of(1), far.partner(1));
    }
}

TEST(TargetSmoothingTest, FiveNeighboursOfTheSameColourWeighTheSame)
{
    Fixture f(std::vector<ColourSample>(6, ColourSample{40, 50, 60}), false);
    f.smooth(1.0f, false);
    // Sample 0 meets samples 1 to 5 first, all at distance 0.
    EXPECT_EQ(f.target_of(0), weighted(f, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}));
    EXPECT_NE(f.target_of(0), (ColourSample{0, 0, 0}));
    // Five at one distance above 0 weigh the same too.
    Fixture g({{40, 50, 60}, {41, 50, 60}, {39, 50, 60}, {40, 51, 60}, {40, 49, 60}, {40, 50, 61}}, false);
    g.smooth(1.0f, false);
    EXPECT_EQ(g.target_of(0), weighted(g, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}));
}

TEST(TargetSmoothingTest, EntriesPastTheThirtySecondAreNoCandidates)
{
    // 40 samples in bucket 0; the 40th is sample 0's twin but sits past the
    // 32 entries a search looks at.
    std::vector<ColourSample> s{{0, 0, 0}};
    for (int k = 1; k < 39; ++k)
        s.push_back(ColourSample{7, 7, 7});
    s.push_back(ColourSample{0, 0, 0});
    Fixture f(s, false);
    f.smooth(1.0f, false);
    EXPECT_EQ(f.target_of(0), weighted(f, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}));
}

TEST(TargetSmoothingTest, SixteenBitSumsStayInRange)
{
    // Full-scale partners with neighbours far apart: weights near 2 x
    // 46000 make sums beyond 2^31; the mean stays full scale.
    Fixture f({{65535, 65535, 65535}, {65535, 65535, 45000}, {65535, 45000, 65535}, {45000, 65535, 65535},
               {65535, 40000, 60000}, {40000, 60000, 65535}},
              true);
    for (ColourSample& c : f.source)
        c = ColourSample{65535, 65535, 65535};
    f.smooth(1.0f, true);
    for (size_t k = 0; k < f.targets.size(); ++k)
        EXPECT_EQ(f.targets[k], (ColourSample{65535, 65535, 65535})) << k;
}
