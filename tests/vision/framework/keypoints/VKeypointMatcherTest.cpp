// The keypoint matcher: the strict window, the choice of the closest
// descriptor, shared partners, windows moved by a transform, descriptors of
// other lengths, and its configuration and hyper-parameters.
#include "vision/framework/keypoints/VKeypointMatcher.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/geometry/transform/VTransform2DEuc.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace TavikVisionLib;

namespace {

// Apart from position and descriptor, the keypoint values are the same for every feature, so only
// those two can change a match.
VKeypointFeature feature(double x, double y, std::vector<double> descriptor)
{
    return VKeypointFeature(VKeypoint(VPoint2D(x, y), 1.0, -1.0, 0.0, 0), VArray(descriptor));
}

class VKeypointMatcherTest : public XmlTestFiles {};

}  // namespace

TEST_F(VKeypointMatcherTest, SimilarityIsTheNegatedL1Distance)
{
    // |1 - 2| + |2 - 0| = 3, negated so that a larger score means a closer descriptor.
    EXPECT_EQ(VKeypointMatcher::inq_similarity(feature(0, 0, {1, 2}), feature(0, 0, {2, 0})), -3.0);
    // The positions differ but do not count; equal descriptors give 0, the highest score possible.
    EXPECT_EQ(VKeypointMatcher::inq_similarity(feature(0, 0, {4, -1, 7}), feature(9, 9, {4, -1, 7})), 0.0);
}

TEST_F(VKeypointMatcherTest, TheWindowIsStrictAndTheClosestDescriptorWins)
{
    VKeypointMatcher m;
    struct Case {
        double dx, dy;
        bool candidate;
    };
    // An offset of exactly 50 is outside and 49.9 is inside. The pair (49.9, 49.9) is about 70.6
    // away yet still a candidate, so x and y are tested separately and the window is a rectangle,
    // not a circle.
    const Case cases[] = {{50.0, 0.0, false}, {49.9, 0.0, true},  {0.0, 50.0, false},
                          {0.0, -49.9, true}, {-50.0, 0.0, false}, {49.9, 49.9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        // The descriptors are equal, so the window alone decides. One matcher serves all the
        // cases, which also shows that a match from the case before is not carried over.
        m.match({feature(100, 100, {1})}, {feature(100 + c.dx, 100 + c.dy, {1})});
        EXPECT_EQ(m.inq_matched_first().size(), c.candidate ? 1u : 0u);
        // The two lists are parallel: element i of one belongs to element i of the other.
        EXPECT_EQ(m.inq_matched_second().size(), m.inq_matched_first().size());
    }

    // Three candidates in the window: the closest descriptor is chosen, a
    // closer one outside the window is not.
    const std::vector<VKeypointFeature> second = {feature(110, 100, {5, 5}), feature(90, 95, {1, 1}),
                                                  feature(120, 120, {3, 3}), feature(300, 100, {1, 2})};
    // The descriptor distances to {1, 2} are 7, 1, 3 and 0. The last would win, but it lies 200
    // away in x, so the second candidate with distance 1 is taken.
    m.match({feature(100, 100, {1, 2})}, second);
    ASSERT_EQ(m.inq_matched_second().size(), 1u);
    EXPECT_EQ(m.inq_matched_first()[0], VPoint2D(100.0, 100.0));
    EXPECT_EQ(m.inq_matched_second()[0], VPoint2D(90.0, 95.0));
}

TEST_F(VKeypointMatcherTest, EqualScoresKeepTheEarliestAndPartnersMayBeShared)
{
    VKeypointMatcher m;
    // Both candidates lie at distance 2 from the first descriptor.
    const std::vector<VKeypointFeature> second = {feature(20, 0, {2, 1}), feature(10, 0, {0, 1}),
                                                  feature(15, 5, {3, 4})};
    const std::vector<VKeypointFeature> first = {feature(0, 0, {1, 2}), feature(5, 5, {3, 4}),
                                                 feature(1000, 1000, {1, 2}), feature(12, 0, {1, 0})};
    // The fourth keypoint {1, 0} is at distance 2 from both {2, 1} and {0, 1}, and at 6 from {3,
    // 4}. It ties just like the first one and ends at the same partner (20, 0).
    m.match(first, second);
    const VPoint2DVec a = m.inq_matched_first(), b = m.inq_matched_second();
    ASSERT_EQ(a.size(), 3u);  // the keypoint far away has no candidate
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(a[0], VPoint2D(0.0, 0.0));
    EXPECT_EQ(b[0], VPoint2D(20.0, 0.0));  // the earliest of two equal scores
    EXPECT_EQ(a[1], VPoint2D(5.0, 5.0));
    EXPECT_EQ(b[1], VPoint2D(15.0, 5.0));
    // An unmatched keypoint leaves no gap, so index 2 here is the fourth keypoint of the input.
    EXPECT_EQ(a[2], VPoint2D(12.0, 0.0));
    EXPECT_EQ(b[2], VPoint2D(20.0, 0.0));  // shared with the first keypoint

    // The next match starts from empty lists.
    m.match({}, second);
    EXPECT_TRUE(m.inq_matched_first().empty());
    EXPECT_TRUE(m.inq_matched_second().empty());
}

TEST_F(VKeypointMatcherTest, UnderATranslationTheWindowFollowsTheMappedPoint)
{
    VKeypointMatcher m;
    // A narrow window, so that moving its centre by 10 changes which candidates fall inside.
    m.set_tolerances(5.0, 5.0);
    const VTransform2DEuc shift(0.0, 10.0, 0.0);
    const std::vector<VKeypointFeature> second = {feature(1, 0, {0}), feature(14, 0, {9}), feature(16, 0, {0})};
    // The origin maps to (10, 0). Only (14, 0), at 4 from there, is within 5, so it wins in spite
    // of its descriptor distance of 9.
    m.match({feature(0, 0, {0})}, second, shift);
    ASSERT_EQ(m.inq_matched_second().size(), 1u);
    // (1, 0) matches the descriptor exactly but lies outside the window
    // around (10, 0); (16, 0) lies 6 away.
    EXPECT_EQ(m.inq_matched_second()[0], VPoint2D(14.0, 0.0));
    EXPECT_EQ(m.inq_matched_first()[0], VPoint2D(0.0, 0.0));  // the first list's own position

    // Without a transform the window is centred on the keypoint itself again; the shift of the
    // previous call is not remembered.
    m.match({feature(0, 0, {0})}, second);
    ASSERT_EQ(m.inq_matched_second().size(), 1u);
    EXPECT_EQ(m.inq_matched_second()[0], VPoint2D(1.0, 0.0));
}

TEST_F(VKeypointMatcherTest, DescriptorsOfOtherLengthsAreNotCompared)
{
    VKeypointMatcher m;
    ReportCapture reports;
    // Only {9, 9} has the length of the first descriptors. It is chosen at distance 8 + 7 = 15,
    // since the candidates of other lengths are skipped and do not end the search.
    m.match({feature(0, 0, {1, 2}), feature(1, 1, {1, 2})},
            {feature(1, 0, {1, 2, 3}), feature(2, 0, {9, 9}), feature(3, 0, {1})});
    ASSERT_EQ(m.inq_matched_second().size(), 2u);
    EXPECT_EQ(m.inq_matched_second()[0], VPoint2D(2.0, 0.0));
    EXPECT_EQ(m.inq_matched_second()[1], VPoint2D(2.0, 0.0));
    // Two keypoints each meet two candidates of another length, which makes four skipped pairs but
    // a single report for the call.
    EXPECT_EQ(reports.single(), "VKeypointMatcher::match -- descriptors of different lengths are not compared\n");

    reports.reset();
    // The only candidate has another length, so the keypoint stays unmatched although it lies in
    // the window.
    m.match({feature(0, 0, {1, 2})}, {feature(1, 0, {1})});
    EXPECT_TRUE(m.inq_matched_first().empty());
}

TEST_F(VKeypointMatcherTest, TheConfigurationAndHyperParametersSetTheTolerances)
{
    VKeypointMatcher m;
    EXPECT_EQ(m.inq_x_tolerance(), 50.0);
    EXPECT_EQ(m.inq_y_tolerance(), 50.0);
    m.set_tolerances(12.5, 200.0);
    // Writing works without a document, and the tolerances appear with six decimals.
    const QByteArray text = saved_bytes(m.write_config_to_xml(nullptr));
    EXPECT_TRUE(text.contains("<VKeypointMatcher x_tolerance=\"12.500000\" y_tolerance=\"200.000000\" />"))
        << text.toStdString();

    VKeypointMatcher back;
    auto doc = load_text(text);
    // A new matcher starts at 50 for both, so 12.5 and 200 can only come from the text.
    EXPECT_TRUE(back.read_config_from_xml(doc->inq_root()));
    EXPECT_EQ(back.inq_x_tolerance(), 12.5);
    EXPECT_EQ(back.inq_y_tolerance(), 200.0);
    // A missing attribute leaves its tolerance.
    auto partial = load_text("<VKeypointMatcher y_tolerance=\"7\"/>");
    // An absent attribute is no failure: reading still returns true, y goes from 200 to 7 and x
    // keeps the 12.5 read before.
    EXPECT_TRUE(back.read_config_from_xml(partial->inq_root()));
    EXPECT_EQ(back.inq_x_tolerance(), 12.5);
    EXPECT_EQ(back.inq_y_tolerance(), 7.0);

    ASSERT_TRUE(m.define_opt_parameters());
    ASSERT_EQ(m.inq_no_opt_parameters(), 2);
    ASSERT_EQ(m.inq_parameters().size(), 2u);
    EXPECT_EQ(m.inq_parameters()[0].inq_name(), VString("x_tolerance"));
    EXPECT_EQ(m.inq_parameters()[1].inq_name(), VString("y_tolerance"));
    const std::vector<double> candidates = {50, 100, 200, 300, 400};
    for (const VOptParam& p : m.inq_parameters()) {
        EXPECT_EQ(p.inq_values(), candidates);
        // The matcher holds 12.5 and 200 at this point, and 12.5 is no candidate, yet the initial
        // value must still be one of the listed values.
        EXPECT_NE(std::find(candidates.begin(), candidates.end(), p.inq_initial_value()), candidates.end());
    }
    // States count from 1: state 4 picks 300 and state 1 picks 50 from the candidates above.
    m.inq_parameters()[0].set_state(4);
    m.inq_parameters()[1].set_state(1);
    // Carries the values of the chosen states over into the tolerances.
    EXPECT_TRUE(m.SetOptParameters());
    EXPECT_EQ(m.inq_x_tolerance(), 300.0);
    EXPECT_EQ(m.inq_y_tolerance(), 50.0);
}
