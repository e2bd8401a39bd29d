/*
 * Checks how an edge between two discrete vertices stores its cost matrix and how a vertex adds up
 * the costs of its observed neighbours. The matrix has a row for each state of the first end and a
 * column for each state of the second, and one of another size is reported and not taken over.
 * Building an edge from costs enters it in the lists of both ends, and the unary costs are
 * gathered from those lists.
 */
#include "vision/segmentation/graphs/VUndirModelDiscreteVertex.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;

TEST(VUndirModelDiscreteVertexTest, CostsAreCheckedReadAndReplacedOnlyAtTheirSize)
{
    VUndirModelDiscreteVertex a(0, 2, false), b(1, 3, false);
    {
        ReportCapture reports;
        VUndirModelDiscreteEdge* wrong = new VUndirModelDiscreteEdge(&a, &b, matrix(3, 2, {1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(
            reports.single(),
            QString("VUndirModelDiscreteEdge::VUndirModelDiscreteEdge -- the cost matrix is not the right size\n"));
        // A matrix of the wrong size still leaves a usable edge: its costs are 2 x 3 zeros and
        // both vertices list it.
        EXPECT_EQ(wrong->inq_costs(), VArray::zeros_array(2, 3, 1));
        EXPECT_EQ(a.inq_edges(), std::vector<VGraphEdge*>{wrong});
        EXPECT_EQ(b.inq_edges(), std::vector<VGraphEdge*>{wrong});
        delete wrong;
    }
    VUndirModelDiscreteEdge edge(&a, &b, matrix(2, 3, {1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(edge.is_directed());
    EXPECT_TRUE(edge.joins_unobserved());
    EXPECT_EQ(edge.inq_cost(1, 2), 6.0);
    {
        ReportCapture reports;
        // State 2 is one past the last row of a two-state vertex; a read out of range gives 0 and
        // a report.
        EXPECT_EQ(edge.inq_cost(2, 0), 0.0);
        EXPECT_EQ(edge.inq_cost(0, -1), 0.0);
        EXPECT_FALSE(edge.set_costs(matrix(2, 2, {9, 9, 9, 9})));
        EXPECT_EQ(
            reports.texts(),
            QStringList({"VUndirModelDiscreteEdge::inq_cost - indices are out of range\n",
                         "VUndirModelDiscreteEdge::inq_cost - indices are out of range\n",
                         "VUndirModelDiscreteEdge::set_costs(costs)-- the costs matrix is not the correct size\n"}));
        // The refused matrix of nines must leave the earlier costs untouched.
        EXPECT_EQ(edge.inq_cost(0, 0), 1.0);
    }
    EXPECT_TRUE(edge.set_costs(matrix(2, 3, {0, 0, 7, 0, 0, 0})));
    EXPECT_EQ(edge.inq_cost(0, 2), 7.0);

    // The two-end constructor is not entered into the vertices' lists.
    VUndirModelDiscreteEdge loose(&a, &b);
    EXPECT_EQ(loose.inq_costs(), VArray::zeros_array(2, 3, 1));
    EXPECT_EQ(a.inq_no_edges(), 2);
}

TEST(VUndirModelDiscreteVertexTest, UnaryCostsReadTheObservedSideAtStateZero)
{
    // A first and observed B second: every column is (c0, c1); then B
    // first: every row is (c0, c1). A third edge to an unobserved vertex
    // adds nothing.
    VUndirModelDiscreteVertex a(0, 2, false), b(1, 3, true), c(2, 2, true), d(3, 2, false);
    VUndirModelDiscreteEdge ab(&a, &b, matrix(2, 3, {4, 4, 4, 9, 9, 9}));
    VUndirModelDiscreteEdge ca(&c, &a, matrix(2, 2, {1, 2, 1, 2}));
    // The large costs would show up at once in the sums if this edge were counted as unary.
    VUndirModelDiscreteEdge ad(&a, &d, matrix(2, 2, {100, 100, 100, 100}));
    EXPECT_FALSE(ab.joins_unobserved());
    EXPECT_EQ(a.inq_observed_edges(), (std::vector<VUndirModelDiscreteEdge*>{&ab, &ca}));
    // State 0 takes 4 from row 0 of ab and 1 from column 0 of ca; state 1 takes 9 and 2, which
    // makes 11.
    EXPECT_EQ(a.inq_unary_cost(0), 5.0);
    EXPECT_EQ(a.inq_unary_cost(1), 11.0);
    EXPECT_EQ(a.inq_unary_costs(), column({5, 11}));
    // The only neighbour of d is unobserved, so d gets a zero for each of its two states.
    EXPECT_EQ(d.inq_unary_costs(), column({0, 0}));
}
