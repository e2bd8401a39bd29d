// Keypoint records: construction, copies and the OpenCV conversions.
#include "vision/geometry/point/VKeypoint.h"

#include <opencv2/core/types.hpp>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

// Each sample value is exact in binary, so the trip from float to double and back can be compared
// with EXPECT_EQ. The class id is the exception: 42 goes in and -1 comes out.
TEST(VKeypoint, OpenCvKeypointsRoundTripButForTheClassId)
{
    const cv::KeyPoint k(12.25f, 7.5f, 3.75f, 91.5f, 0.125f, 0x00010203, 42);
    const VKeypoint v(k);
    EXPECT_EQ(v.position.x, 12.25);
    EXPECT_EQ(v.position.y, 7.5);
    // The flag stays false although the coordinates are valid, so it cannot be used to tell
    // whether a keypoint has a position.
    EXPECT_FALSE(v.position.set_flag);
    EXPECT_EQ(v.size, 3.75);
    EXPECT_EQ(v.angle, 91.5);
    EXPECT_EQ(v.response, 0.125);
    EXPECT_EQ(v.octave, 0x00010203);
    const cv::KeyPoint back = v.to_cv_keypoint();
    EXPECT_EQ(back.pt, k.pt);
    EXPECT_EQ(back.size, k.size);
    EXPECT_EQ(back.angle, k.angle);
    EXPECT_EQ(back.response, k.response);
    EXPECT_EQ(back.octave, k.octave);
    EXPECT_EQ(back.class_id, -1);

    // Doubles narrow to the nearest float.
    const VKeypoint precise(VPoint2D(0.1, 1.0 / 3.0), 2.2, -1, 1e-3, 1);
    // 0.1, 1/3, 2.2 and 1e-3 have no exact binary form, so the expected values must be floats too.
    // Comparing the narrowed 0.1f with the double 0.1 would fail.
    const cv::KeyPoint narrowed = precise.to_cv_keypoint();
    EXPECT_EQ(narrowed.pt.x, 0.1f);
    EXPECT_EQ(narrowed.pt.y, float(1.0 / 3.0));
    EXPECT_EQ(narrowed.size, 2.2f);
    EXPECT_EQ(narrowed.response, 1e-3f);

    // The three-argument cv::KeyPoint leaves the angle at OpenCV's default of -1, which must pass
    // through unchanged.
    const std::vector<cv::KeyPoint> list = {k, cv::KeyPoint(1, 2, 3)};
    const std::vector<VKeypoint> records = VKeypoint::from_cv_keypoints(list);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].position.x, 1.0);
    EXPECT_EQ(records[1].angle, -1.0);
    const std::vector<cv::KeyPoint> again = VKeypoint::to_cv_keypoints(records);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].pt, k.pt);
    EXPECT_EQ(again[1].size, 3.0f);
}

// VPoint2D(3, 4) is present when passed in, yet the stored position is not. The position
// comparison still holds because point equality leaves the flag out, so the flag needs its own
// check.
TEST(VKeypoint, ConstructorStoresAllFiveWithTheFlagFalse)
{
    const VKeypoint k(VPoint2D(3, 4), 5.5, 30, 0.75, -2);
    EXPECT_EQ(k.position, VPoint2D(3, 4));
    EXPECT_FALSE(k.position.set_flag);
    EXPECT_EQ(k.size, 5.5);
    EXPECT_EQ(k.angle, 30.0);
    EXPECT_EQ(k.response, 0.75);
    EXPECT_EQ(k.octave, -2);
    const VKeypoint copy = k;
    EXPECT_EQ(copy.position, k.position);
    EXPECT_EQ(copy.octave, -2);
    EXPECT_FALSE(VKeypoint().position.set_flag);
}

// Copy construction and assignment must both give the copy its own descriptor storage. Writing to
// the copy and then reading the original shows sharing in either case, and the pointer comparison
// confirms it for the constructor.
TEST(VKeypoint, CopiedFeaturesOwnTheirDescriptors)
{
    VArray descriptor(3, 1);
    descriptor.set(0, 1.0);
    VKeypointFeature original(VKeypoint(VPoint2D(1, 1), 1, 0, 0, 0), descriptor);
    VKeypointFeature copy = original;
    copy.descriptor.set(0, 9.0);
    copy.keypoint.size = 4.0;
    EXPECT_EQ(original.descriptor.inq(0), 1.0);
    EXPECT_NE(original.descriptor.inq_data_ptr(), copy.descriptor.inq_data_ptr());
    EXPECT_EQ(original.keypoint.size, 1.0);
    VKeypointFeature assigned;
    assigned = original;
    assigned.descriptor.set(1, 5.0);
    EXPECT_EQ(original.descriptor.inq(1), 0.0);
}

TEST(VKeypoint, PositionsAsPresentPoints)
{
    const std::vector<VKeypoint> records = {VKeypoint(VPoint2D(1, 2), 1, 0, 0, 0),
                                            VKeypoint(VPoint2D(3.5, 4), 1, 0, 0, 0),
                                            VKeypoint(cv::KeyPoint(5, 6, 1))};
    // The keypoints hold positions with a false flag, but the conversion marks each point present.
    // Without that, code that skips missing points would drop them all.
    const std::vector<VPoint2D> points = VPoint2D::from_keypoints(records);
    EXPECT_EQ(points, (std::vector<VPoint2D>{VPoint2D(1, 2), VPoint2D(3.5, 4), VPoint2D(5, 6)}));
    for (const VPoint2D& p : points)
        EXPECT_TRUE(p.set_flag);
}
