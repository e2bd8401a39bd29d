// Candidate refinement: outliers, absorption, small and weak faces, and the
// mean and median description of each face.
#include "imaging/multiviewfacedetector/MultiViewFaceDetector.h"

#include <gtest/gtest.h>

namespace {

FaceDetection candidate(int index, cv::Rect rect, double roll = 0, double yaw = 0)
{
    FaceDetection d;
    d.candidateIndex = index;
    d.rect = rect;
    d.roll = roll;
    d.yaw = yaw;
    return d;
}

// count candidates of width 20 spread far apart (none overlaps another),
// then one of width 40.
std::vector<FaceDetection> spread_with_one_double(int count)
{
    std::vector<FaceDetection> list;
    for (int i = 0; i < count - 1; ++i)
        list.push_back(candidate(i, cv::Rect(100 * i, 0, 20, 20)));
    list.push_back(candidate(count - 1, cv::Rect(5000, 0, 40, 40)));
    return list;
}

bool has_width(const std::vector<FaceDetection>& list, int width)
{
    for (const FaceDetection& d : list)
        if (d.rect.width == width)
            return true;
    return false;
}

} // namespace

TEST(MultiViewFaceDetectorRefinementTest, OutliersGoOnlyFromListsLongerThanTen)
{
    // Median 20; the double-width record deviates by 20 >= 20 * 0.5. A
    // prune ratio of 0 keeps small faces, so only the outlier rule acts.
    const auto ten = MultiViewFaceDetector::refine_detections(spread_with_one_double(10), 0.0, 0.5, 0.5, 0);
    EXPECT_EQ(ten.size(), 10u);
    EXPECT_TRUE(has_width(ten, 40));
    const auto eleven = MultiViewFaceDetector::refine_detections(spread_with_one_double(11), 0.0, 0.5, 0.5, 0);
    EXPECT_EQ(eleven.size(), 10u);
    EXPECT_FALSE(has_width(eleven, 40));
    // Ascending deviation; equal deviations keep their input order.
    for (size_t i = 0; i < eleven.size(); ++i)
        EXPECT_EQ(eleven[i].candidateIndex, static_cast<int>(i));
}

TEST(MultiViewFaceDetectorRefinementTest, GroupedFacesNeverMerge)
{
    // Grouped faces all carry candidate index 0: overlapping ones stay apart,
    // each survives on its own support and describes itself alone.
    std::vector<FaceDetection> faces = {candidate(0, cv::Rect(10, 10, 40, 40), 15, 22),
                                        candidate(0, cv::Rect(12, 12, 38, 38), -15, 0),
                                        candidate(0, cv::Rect(200, 10, 20, 20), 0, 0)};
    faces[0].numMerged = 5;
    faces[1].numMerged = 2;
    faces[2].numMerged = 9; // narrower than 0.6 x 40: dropped as small
    const auto refined = MultiViewFaceDetector::refine_detections(faces, 0.6, 0.5, 0.5, 4);
    ASSERT_EQ(refined.size(), 1u);
    EXPECT_EQ(refined[0].rect, cv::Rect(10, 10, 40, 40));
    EXPECT_EQ(refined[0].numMerged, 5);
    EXPECT_TRUE(refined[0].members.empty());
    EXPECT_EQ(refined[0].pose2, cv::Vec3d(40, 15, 22));
    EXPECT_EQ(refined[0].pose3, cv::Vec3d(40, 15, 22));
}

TEST(MultiViewFaceDetectorRefinementTest, SmallerCandidateIsAbsorbedByTheLargerInEitherOrder)
{
    for (bool largerFirst : {false, true}) {
        const FaceDetection larger = candidate(0, cv::Rect(0, 0, 40, 40), 0, 0);
        const FaceDetection smaller = candidate(1, cv::Rect(5, 5, 30, 30), 30, 45);
        std::vector<FaceDetection> list = largerFirst ? std::vector<FaceDetection>{larger, smaller}
                                                      : std::vector<FaceDetection>{smaller, larger};
        const auto refined = MultiViewFaceDetector::refine_detections(list, 0.6, 0.5, 0.5, 1);
        ASSERT_EQ(refined.size(), 1u) << largerFirst;
        EXPECT_EQ(refined[0].candidateIndex, 0);
        EXPECT_EQ(refined[0].numMerged, 1);
        ASSERT_EQ(refined[0].members.size(), 1u);
        EXPECT_EQ(refined[0].members[0].candidateIndex, 1);
        // Two records: medians are the means of the two values.
        EXPECT_EQ(refined[0].pose2, cv::Vec3d(35, 15, 22.5));
        EXPECT_EQ(refined[0].rect, cv::Rect(2, 2, 35, 35));
    }
}

TEST(MultiViewFaceDetectorRefinementTest, FaceDescribesItsRecordsByTruncatedMeansAndMedians)
{
    // Three records that one absorbs: x 10, 11, 11 (mean 10.67 -> 10), widths
    // 30, 31, 33 (median 31, mean 31.33 -> 31).
    std::vector<FaceDetection> list = {candidate(0, cv::Rect(10, 10, 33, 33), 0, 0),
                                       candidate(1, cv::Rect(11, 12, 30, 30), 15, 22),
                                       candidate(2, cv::Rect(11, 11, 31, 31), 30, -22)};
    list[0].numMerged = 3; // the best-supported record absorbs the others
    const auto refined = MultiViewFaceDetector::refine_detections(list, 0.6, 0.5, 0.5, 4);
    ASSERT_EQ(refined.size(), 1u);
    const FaceDetection& face = refined[0];
    EXPECT_EQ(face.numMerged, 5);
    EXPECT_EQ(face.rect, cv::Rect(10, 11, 31, 31));
    EXPECT_EQ(face.pose2, cv::Vec3d(31, 15, 0));
    EXPECT_DOUBLE_EQ(face.pose3[0], face.rect.width);
    EXPECT_DOUBLE_EQ(face.pose3[1], 15);
    EXPECT_DOUBLE_EQ(face.pose3[2], 0);
    EXPECT_DOUBLE_EQ(face.roll, 15);
    EXPECT_DOUBLE_EQ(face.yaw, 0);
}

TEST(MultiViewFaceDetectorRefinementTest, MeanPositionIsTruncatedNotRounded)
{
    // Ten records at x 10 and 11 in the proportion 1 : 9 give a mean x of 10.9.
    std::vector<FaceDetection> list;
    list.push_back(candidate(0, cv::Rect(10, 0, 30, 30)));
    list[0].numMerged = 100;
    for (int i = 1; i < 10; ++i)
        list.push_back(candidate(i, cv::Rect(11, 0, 30, 30)));
    const auto refined = MultiViewFaceDetector::refine_detections(list, 0.6, 0.5, 0.5, 4);
    ASSERT_EQ(refined.size(), 1u);
    EXPECT_EQ(refined[0].rect.x, 10);
}

TEST(MultiViewFaceDetectorRefinementTest, SmallFaceGoesWithWhatItAbsorbed)
{
    // Two small overlapping candidates merge, but they are narrower than
    // 0.6 x the widest, so the face and its member both go.
    std::vector<FaceDetection> list = {candidate(0, cv::Rect(0, 0, 20, 20)), candidate(1, cv::Rect(1, 1, 20, 20)),
                                       candidate(2, cv::Rect(500, 0, 50, 50))};
    const auto refined = MultiViewFaceDetector::refine_detections(list, 0.6, 0.5, 0.5, 0);
    ASSERT_EQ(refined.size(), 1u);
    EXPECT_EQ(refined[0].candidateIndex, 2);
}

TEST(MultiViewFaceDetectorRefinementTest, ZeroMinimumKeepsEveryFaceThatIsNeitherAbsorbedNorSmall)
{
    std::vector<FaceDetection> list = {candidate(0, cv::Rect(0, 0, 30, 30)), candidate(1, cv::Rect(100, 0, 32, 32)),
                                       candidate(2, cv::Rect(200, 0, 34, 34))};
    EXPECT_EQ(MultiViewFaceDetector::refine_detections(list, 0.6, 0.5, 0.5, 0).size(), 3u);
    EXPECT_TRUE(MultiViewFaceDetector::refine_detections(list, 0.6, 0.5, 0.5, 1).empty());
    EXPECT_TRUE(MultiViewFaceDetector::refine_detections({}, 0.6, 0.5, 0.5, 0).empty());
}

TEST(MultiViewFaceDetectorRefinementTest, MediansOfOddAndEvenCounts)
{
    EXPECT_EQ(median_of({3, 1, 2}), 2);
    EXPECT_EQ(median_of({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(median_of({}), 0);
    const auto widths = [](std::vector<int> w) {
        std::vector<FaceDetection> list;
        for (int x : w)
            list.push_back(candidate(0, cv::Rect(0, 0, x, x)));
        return MultiViewFaceDetector::median_width(list);
    };
    EXPECT_EQ(widths({30, 10, 20}), 20);
    EXPECT_EQ(widths({30, 10, 21, 40}), 25.5);
}

TEST(MultiViewFaceDetectorRefinementTest, LiesWithinAsksWhetherTheSmallerLiesMostlyInside)
{
    const FaceDetection big = candidate(0, cv::Rect(0, 0, 40, 40));
    const FaceDetection inside = candidate(1, cv::Rect(10, 10, 20, 20));
    const FaceDetection half = candidate(2, cv::Rect(30, 0, 20, 20));  // exactly half inside
    const FaceDetection apart = candidate(3, cv::Rect(100, 100, 20, 20));
    EXPECT_TRUE(MultiViewFaceDetector::lies_within(inside, big, 0.5));
    EXPECT_FALSE(MultiViewFaceDetector::lies_within(big, inside, 0.5));
    EXPECT_FALSE(MultiViewFaceDetector::lies_within(half, big, 0.5)); // strictly above
    EXPECT_TRUE(MultiViewFaceDetector::lies_within(half, big, 0.49));
    EXPECT_FALSE(MultiViewFaceDetector::lies_within(apart, big, 0.0));
}
