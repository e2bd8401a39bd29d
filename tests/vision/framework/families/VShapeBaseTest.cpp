// The shape-model base: training matrices from shape lists, fitting with
// costs and the base's own operations.
#include "tests/vision/framework/families/FamilyTestMembers.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// Point j is (base + j, base + 100 + j), with x in row 0 and y in row 1, so a swapped coordinate
// shows up in the values.
VArray shape_array(int points, double base)
{
    VArray a(2, points);
    for (int j = 0; j < points; ++j) {
        a.set(0, j, base + j);
        a.set(1, j, base + 100 + j);
    }
    return a;
}

}  // namespace

TEST(VShapeBaseTest, ArraysBecomeOneColumnPerShape)
{
    TestMeanShape model;
    // Each 2 x 5 shape becomes a column of ten values that alternates x and y point by point.
    ASSERT_TRUE(model.train(std::vector<VArray>{shape_array(5, 0), shape_array(5, 10), shape_array(5, 20)}));
    const VArray& data = model.last_data;
    ASSERT_EQ(data.inq_no_rows(), 10);
    ASSERT_EQ(data.inq_no_cols(), 3);
    const double first[] = {0, 100, 1, 101, 2, 102, 3, 103, 4, 104};
    EXPECT_TRUE(data.inq_col(0).inq_is_equal(VArray(10, 1, first)));
    // The y of the last point of the third shape: 20 + 100 + 4.
    EXPECT_EQ(data.inq(9, 2), 124.0);
    EXPECT_EQ(model.inq_no_points(), 5);
}

TEST(VShapeBaseTest, PointVectorsUseEveryPointSetOrNot)
{
    TestMeanShape model;
    VPoint2DVec a(VPoint2D(1, 2), VPoint2D(3, 4));
    VPoint2DVec b(VPoint2D(5, 6), VPoint2D(7, 8));
    // The flag does not drop the point: its 7 and 8 still fill the second column, and both shapes
    // keep the same length.
    b[1].set_flag = false;
    ASSERT_TRUE(model.train(std::vector<VPoint2DVec>{a, b}));
    const double expected[] = {1, 5, 2, 6, 3, 7, 4, 8};
    EXPECT_TRUE(model.last_data.inq_is_equal(VArray(4, 2, expected)));
}

TEST(VShapeBaseTest, MismatchedShapesAreRefused)
{
    const char* format = "VShapeBase::train -- data must all be the same size and of format 2xN\n";
    struct Case {
        std::vector<VArray> shapes;
        const char* report;
    };
    // One fault per case: three rows instead of two, a differing number of points, a second layer.
    // The first faulty shape stands between good ones, so every shape has to be looked at.
    const Case cases[] = {
        {{shape_array(5, 0), VArray(3, 5), shape_array(5, 1)}, format},
        {{shape_array(5, 0), shape_array(4, 1)}, format},
        {{VArray(2, 5, 2)}, format},
        {{}, nullptr},  // nothing to train from: false without a report
    };
    for (const Case& c : cases) {
        TestMeanShape model;
        ReportCapture reports;
        EXPECT_FALSE(model.train(c.shapes));
        // The refusal comes before the member's own training is given any data.
        EXPECT_TRUE(model.last_data.inq_is_empty());
        if (c.report == nullptr)
            EXPECT_TRUE(reports.none());
        else
            EXPECT_EQ(reports.single(), c.report);
    }
    TestMeanShape model;
    ReportCapture reports;
    EXPECT_FALSE(model.train(std::vector<VPoint2DVec>{VPoint2DVec(3), VPoint2DVec(2)}));
    EXPECT_EQ(reports.single(), "VShapeBase::train -- all data vectors must be the same size\n");
    EXPECT_FALSE(model.train(std::vector<VPoint2DVec>{}));
}

TEST(VShapeBaseTest, FittingGivesTheMapsCostsAtTheFittedPoints)
{
    TestMeanShape model;
    TestBumpMap m1(VPoint2D(1, 1)), m2(VPoint2D(5, 2));
    const std::vector<VConfidenceMapBase*> maps = {&m1, &m2};
    // Starts with three stale entries for two maps. The fit must replace the contents, not append
    // to them or overwrite only the front.
    std::vector<double> costs = {9, 9, 9};
    const VPoint2DVec fitted = model.fit(maps, &costs);
    EXPECT_EQ(fitted, VPoint2DVec(VPoint2D(1, 1), VPoint2D(5, 2)));
    EXPECT_EQ(costs, std::vector<double>({1.0, 1.0}));
    // The number is ignored by the base.
    std::vector<double> costs7;
    EXPECT_EQ(model.fit(7, maps, &costs7), fitted);
    EXPECT_EQ(costs7, costs);
    EXPECT_EQ(model.fit(7, maps), model.fit(maps));
    // The costs are optional; a null pointer gives the same points.
    EXPECT_EQ(model.fit(maps, nullptr), fitted);
}

TEST(VShapeBaseTest, CopyConfigOfTheBaseChangesNothing)
{
    TestMeanShape model, other;
    // The two spreads differ, so a copy made by the base would show as 7.0. A member with settings
    // of its own has to copy them in its own override.
    model.spread = 2.5;
    other.spread = 7.0;
    model.copy_config(other);
    EXPECT_EQ(model.spread, 2.5);
    EXPECT_EQ(model.inq_component_name(), VString("VShapeBase"));
}
