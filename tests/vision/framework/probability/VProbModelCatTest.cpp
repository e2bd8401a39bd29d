// VProbModelCat: the fits, label checks, sampling and the file record.
#include "vision/framework/probability/VProbModelCat.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/text/VString.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace TavikVisionLib;
using array_making::column;
using array_making::row;

namespace {

// The size check comes first so that a model with the wrong number of categories is not compared
// entry by entry. It ends only this helper, and the test that called it continues.
void expect_probs(const VProbModelCat& m, std::initializer_list<double> expected)
{
    ASSERT_EQ(m.inq_no_categories(), int(expected.size()));
    int k = 0;
    for (double p : expected) {
        EXPECT_NEAR(m.inq_prob(k), p, 1e-15) << k;
        ++k;
    }
}

}  // namespace

TEST(VProbModelCatTest, FitsOfTheExampleLabels)
{
    const VArray labels = row({0, 0, 1});
    VProbModelCat m;
    const double ll = m.fit_ml(labels, 3);
    // The counts are 2, 1 and 0 out of three labels. Category 2 gets probability zero, so its log
    // must be minus infinity, while the likelihood sums only over the labels that occur.
    expect_probs(m, {2.0 / 3, 1.0 / 3, 0.0});
    EXPECT_EQ(m.inq_log_prob(2), -std::numeric_limits<double>::infinity());
    EXPECT_NEAR(ll, 2 * std::log(2.0 / 3) + std::log(1.0 / 3), 1e-14);
    EXPECT_EQ(m.inq_probs().inq_no_rows(), 3);
    EXPECT_EQ(m.inq_probs().inq_no_cols(), 1);

    // Without a prior each count gains one: (2 + 1) / (3 + 3), then 2 / 6 and 1 / 6, so the unseen
    // category keeps some mass.
    m.fit_bayes(labels, 3);
    expect_probs(m, {3.0 / 6, 2.0 / 6, 1.0 / 6});

    VProbModelDir prior;
    prior.set_all(3, 2.0);
    // With every parameter at 2 this fit lands on the same values as the Bayes fit without a
    // prior. The Bayes call with this prior then tells the two formulas apart.
    m.fit_map(labels, 3, prior);  // (N_k + 1) / (3 + 6 - 3)
    expect_probs(m, {3.0 / 6, 2.0 / 6, 1.0 / 6});
    m.fit_bayes(labels, 3, prior);  // (N_k + 2) / (3 + 6)
    expect_probs(m, {4.0 / 9, 3.0 / 9, 2.0 / 9});

    // The unsigned form gives the same model.
    VProbModelCat u;
    u.fit_bayes(std::vector<unsigned int>{0, 0, 1}, 3);
    expect_probs(u, {3.0 / 6, 2.0 / 6, 1.0 / 6});
    EXPECT_EQ(u.inq_mode(), 0);
    EXPECT_DOUBLE_EQ(u.inq_max_prob(), 0.5);
}

TEST(VProbModelCatTest, FitsSkipLabelsOutsideTheCategories)
{
    // Negative, too large and NaN labels would count outside the array.
    const struct {
        double bad;
    } cases[] = {{-1.0}, {3.0}, {-0.5e9}, {1e12}, {std::numeric_limits<double>::quiet_NaN()}};
    for (const auto& c : cases) {
        ReportCapture reports;
        VProbModelCat m;
        const double ll = m.fit_ml(row({0, c.bad, 1, 1}), 3);
        // Labels 0, 1 and 1 remain, so the divisor is 3 and not the 4 entries passed in. The
        // likelihood leaves the bad label out as well.
        expect_probs(m, {1.0 / 3, 2.0 / 3, 0.0});
        EXPECT_NEAR(ll, std::log(1.0 / 3) + 2 * std::log(2.0 / 3), 1e-14);
        ASSERT_EQ(reports.texts().size(), 1) << c.bad;
        EXPECT_TRUE(reports.texts().front().startsWith("VProbModelCat::fit_ml -- 1 labels outside")) << c.bad;
    }
}

TEST(VProbModelCatTest, ProbabilitiesOfLabelsOutsideTheCategoriesAreMinusOne)
{
    VProbModelCat m(column({0.25, 0.75}));
    ReportCapture reports;
    // Labels 2 and -1 lie outside the two categories. Each yields -1 and a report of its own, and
    // the valid labels around them are still evaluated in place.
    const VArray lp = m.inq_log_prob(row({1, 2, -1, 0}));
    EXPECT_DOUBLE_EQ(lp.inq(0), std::log(0.75));
    EXPECT_EQ(lp.inq(1), -1.0);
    EXPECT_EQ(lp.inq(2), -1.0);
    EXPECT_DOUBLE_EQ(lp.inq(3), std::log(0.25));
    EXPECT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts().front(), "VProbModelCat::inq_log_prob - data exceeds number of categories\n");
    // The -1 of the bad label is added into the sum like any other log probability.
    EXPECT_DOUBLE_EQ(m.inq_log_likelihood(row({1, 2})), std::log(0.75) - 1.0);
    EXPECT_EQ(m.inq_prob(-1), -1.0);
    EXPECT_EQ(m.inq_prob(2), -1.0);
    EXPECT_EQ(m.inq_log_prob(5), -1.0);
}

TEST(VProbModelCatTest, SetTakesVectorsOnly)
{
    VProbModelCat m(row({0.5, 0.5}));
    ReportCapture reports;
    // A 2 x 2 array is refused before anything changes, so both categories and their probabilities
    // survive.
    EXPECT_FALSE(m.set(VArray(2, 2)));
    EXPECT_EQ(reports.single(), "VProbModelCat::set -- must initialise with vector");
    EXPECT_EQ(m.inq_no_categories(), 2);
    EXPECT_EQ(m.inq_prob(1), 0.5);
}

TEST(VProbModelCatTest, SamplesFollowTheProbabilities)
{
    VRandSeed(7u);
    VProbModelCat m(column({0.2, 0.5, 0.3}));
    VArrayInt draws;
    m.inq_samples(draws, 60000);
    ASSERT_EQ(draws.inq_no_rows(), 1);
    ASSERT_EQ(draws.inq_no_cols(), 60000);
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 60000; ++i)
        ++counts[draws.inq(0, i)];
    // The standard error of a share is at most sqrt(0.25 / 60000), about 0.002, so the tolerance
    // of 0.01 is nearly five of them.
    EXPECT_NEAR(counts[0] / 60000.0, 0.2, 0.01);
    EXPECT_NEAR(counts[1] / 60000.0, 0.5, 0.01);
    EXPECT_NEAR(counts[2] / 60000.0, 0.3, 0.01);

    // Probabilities summing to less than any draw: the last category.
    VProbModelCat short_sum(column({0.0, 0.0, 0.0}));
    EXPECT_EQ(short_sum.inq_sample(), 2);
}

class VProbModelCatFileTest : public FileBytesTest {};

TEST_F(VProbModelCatFileTest, RoundTripAndDamagedFiles)
{
    const QString name = path("cat.bin");
    VProbModelCat m;
    m.fit_bayes(row({0, 2, 2}), 3);
    {
        // The inner scope ends the writer's life before the bytes are read back from disk.
        VFile out(VString(name), 1);
        ASSERT_TRUE(m.write_to_file(out));
        ASSERT_TRUE(out.close());
    }
    const QByteArray bytes = bytes_of(name);
    // The first four bytes are the category count, which the damaged records below replace. The
    // last 3 * 8 are one double for each category.
    EXPECT_EQ(bytes.size(), 4 + 24 + 3 * 8);
    {
        VFile in(VString(name), 0);
        VProbModelCat back;
        ASSERT_TRUE(back.read_from_file(in));
        // One label 0 and two labels 2 give (1 + 1) / 6, (0 + 1) / 6 and (2 + 1) / 6. The last is
        // 0.5, whose log must be available after reading too.
        expect_probs(back, {2.0 / 6, 1.0 / 6, 3.0 / 6});
        EXPECT_DOUBLE_EQ(back.inq_log_prob(2), std::log(0.5));
    }
    // A count the file cannot hold, a count the array disagrees with, and a
    // file cut short: the model stays as it was.
    const QByteArray damaged[] = {le32({1 << 30}) + bytes.mid(4), le32({5}) + bytes.mid(4), bytes.left(bytes.size() - 3),
                                  le32({-2}) + bytes.mid(4)};
    // The fourth record carries a negative count.
    for (const QByteArray& b : damaged) {
        put_bytes(name, b);
        VFile in(VString(name), 0);
        // Two categories against the file's three, so a partly applied read would show in the size
        // as well as in the values.
        VProbModelCat kept(column({0.25, 0.75}));
        ReportCapture reports;
        EXPECT_FALSE(kept.read_from_file(in));
        expect_probs(kept, {0.25, 0.75});
        EXPECT_DOUBLE_EQ(kept.inq_log_prob(1), std::log(0.75));
    }
}
