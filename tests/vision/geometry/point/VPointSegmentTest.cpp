// Points against segment lists, point lists from contours, and the point
// list's file record.
#include "vision/geometry/point/VPoint2DVec.h"

#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include "tests/vision/support/FileBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

TEST(VPointSegments, ClosestSegmentOfAList)
{
    const std::vector<VLineSegment2D> segments = {
        VLineSegment2D(VPoint2D(0, 0), VPoint2D(10, 0)),
        VLineSegment2D(VPoint2D(0, 5), VPoint2D(10, 5)),
        VLineSegment2D(VPoint2D(20, 0), VPoint2D(20, 1)),
    };
    int index = -1;
    double t = -1;
    EXPECT_DOUBLE_EQ(VPoint2D(4, 4).inq_closest_segment(segments, &index, &t, true), 1.0);
    EXPECT_EQ(index, 1);
    EXPECT_DOUBLE_EQ(t, 0.4);
    // Beyond the end: clamped to the end point, unclamped t reported.
    EXPECT_DOUBLE_EQ(VPoint2D(24, 4).inq_closest_segment(segments, &index, &t, true), 5.0);
    EXPECT_EQ(index, 2);
    EXPECT_DOUBLE_EQ(t, 4.0);
    // Without clamping the distance is to the infinite lines.
    EXPECT_DOUBLE_EQ(VPoint2D(24, 4).inq_closest_segment(segments, &index, &t, false), 1.0);
    EXPECT_EQ(index, 1);
    EXPECT_DOUBLE_EQ(t, 2.4);
    // A zero-length segment measures to its point with t = 0.
    const std::vector<VLineSegment2D> dot = {VLineSegment2D(VPoint2D(3, 0), VPoint2D(3, 0))};
    EXPECT_DOUBLE_EQ(VPoint2D(3, 3).inq_closest_segment(dot, &index, &t, true), 3.0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(t, 0.0);
    // Nothing nearer than the start value leaves index and t alone.
    index = 7;
    t = 7;
    EXPECT_EQ(VPoint2D(1, 1).inq_closest_segment({}, &index, &t, true), 1e10);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(t, 7.0);

    // It agrees with the segments' own distances.
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> d(-10, 30);
    for (int i = 0; i < 200; ++i) {
        const VPoint2D p(d(gen), d(gen));
        double best = 1e10;
        for (const VLineSegment2D& s : segments)
            best = std::min(best, s.inq_distance(p));
        ASSERT_DOUBLE_EQ(p.inq_closest_segment(segments, &index, &t, true), best);
    }
}

TEST(VPointSegments, PointListsFromContours)
{
    const VContour first(VPoint2D(1, 1), VPoint2D(2, 2), true);
    VContour second(VPoint2D(3, 3), VPoint2D(4, 4), VPoint2D(5, 5), false);
    second.contour_points[1].set_flag = false;
    const VPoint2DVec one(first);
    EXPECT_EQ(one, VPoint2DVec(VPoint2D(1, 1), VPoint2D(2, 2)));
    const VPoint2DVec both(std::vector<VContour>{first, second});
    ASSERT_EQ(both.size(), 5u);
    EXPECT_EQ(both[2], VPoint2D(3, 3));
    EXPECT_FALSE(both[3].set_flag) << "missing points keep their place";
    EXPECT_TRUE(VPoint2DVec(std::vector<VContour>{}).empty());
}

class VPointListFileTest : public FileBytesTest {};

TEST_F(VPointListFileTest, FileRecordIsTheCountThenThePoints)
{
    VPoint2DVec points(VPoint2D(1.5, -2), VPoint2D(0.1, 3));
    points[1].set_flag = false;
    const QString name = path("points.bin");
    {
        VFile file(VString(name), 1);
        ASSERT_TRUE(points.write(file));
        ASSERT_TRUE(file.close());
    }
    EXPECT_EQ(bytes_of(name).toHex(), (le32({2}) + le64({1.5, -2}) + le32({1}) + le64({0.1, 3}) + le32({0})).toHex());
    VFile file(VString(name), 0);
    VPoint2DVec back(VPoint2D(9, 9));
    ASSERT_TRUE(back.read(file));
    EXPECT_EQ(back, points);
    EXPECT_FALSE(back[1].set_flag);

    // A count beyond the bytes in the file is a failed read.
    put_bytes(path("lying.bin"), le32({1000000}) + le64({1, 2}) + le32({1}));
    VFile lying(VString(path("lying.bin")), 0);
    EXPECT_FALSE(back.read(lying));
}
