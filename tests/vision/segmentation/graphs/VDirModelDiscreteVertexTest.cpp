/*
 * Checks the vertex that holds a log-probability table over its own states and up to three
 * parents. The constructors compare the table's shape with the parents' state counts, and a misfit
 * leaves a vertex without states; look-ups then index the table by own state first, followed by
 * the parents in constructor order. The last test joins bare vertices by edges, without a graph,
 * and reads the links back from both ends.
 */
#include "vision/segmentation/graphs/VDirModelDiscreteVertex.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;
using array_making::random_cube;
using array_making::row;

TEST(VDirModelDiscreteVertexTest, TablesMustFitTheirParents)
{
    // Without a parent, a row is taken as a vector of states, so three gets 3 states; with a
    // parent, the same shape means one state, as in the evidence vertex below.
    const VDirModelDiscreteVertex two(2), three(row({0.1, 0.2, 0.7}));
    EXPECT_EQ(two.inq_n_states(), 2);
    EXPECT_EQ(two.inq_log_prob_table(), column({0, 0}));
    EXPECT_EQ(three.inq_n_states(), 3);
    EXPECT_EQ(three.inq_log_prob_column({}), column({0.1, 0.2, 0.7}));

    struct Refused {
        int parents;
        VArray table;
        const char* text;
    };
    // The parents are three (3 states) and then two (2 states): one parent needs exactly 3
    // columns, and both need 3 columns and 2 slices, so 2 x 3 x 3 fails.
    const Refused refused[] = {
        {0, matrix(2, 3, {1, 2, 3, 4, 5, 6}),
         "VDirModelDiscreteVertex::VDirModelDiscreteVertex(VArray) - prior probabilities must take vector input"},
        // Columns fit parent 3 states, but a third dimension is one too many.
        {1, random_cube(2, 3, 2, 1),
         "VDirModelDiscreteVertex::VDirModelDiscreteVertex(parent, log_prob -- probability table is wrong size\n"},
        {1, matrix(2, 2, {1, 2, 3, 4}),
         "VDirModelDiscreteVertex::VDirModelDiscreteVertex(parent, log_prob -- probability table is wrong size\n"},
        {2, random_cube(2, 3, 3, 1),
         "VDirModelDiscreteVertex::VDirModelDiscreteVertex(parent, parent, log_prob -- probability table is wrong "
         "size\n"},
    };
    for (const Refused& r : refused) {
        ReportCapture reports;
        const std::unique_ptr<VDirModelDiscreteVertex> v(
            r.parents == 0   ? new VDirModelDiscreteVertex(r.table)
            : r.parents == 1 ? new VDirModelDiscreteVertex(&three, r.table)
                             : new VDirModelDiscreteVertex(&three, &two, r.table));
        EXPECT_EQ(reports.single(), QString(r.text));
        EXPECT_EQ(v->inq_n_states(), 0);
        EXPECT_TRUE(v->inq_log_prob_table().inq_is_empty());
    }

    // One row makes the variable observed.
    const VDirModelDiscreteVertex evidence(&three, row({0, 0, 0}));
    EXPECT_EQ(evidence.inq_n_states(), 1);
    EXPECT_TRUE(evidence.is_observed());
}

TEST(VDirModelDiscreteVertexTest, LookUpsFollowTheArrayLayout)
{
    const VDirModelDiscreteVertex p1(3), p2(2), p3(2);
    const VArray one = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    const VDirModelDiscreteVertex single(&p1, one);
    EXPECT_EQ(single.inq_log_prob_column({2}), column({3, 6}));
    EXPECT_EQ(single.inq_log_prob(1, 1), 5.0);

    const VArray cube = random_cube(4, 3, 2, 7);
    const VDirModelDiscreteVertex pair(&p1, &p2, cube);
    EXPECT_EQ(pair.inq_n_states(), 4);
    // Columns vary fastest in memory, then rows, then slices: for k = 1 the offset is 2 + 3 * (1 +
    // 4 * 1) = 17.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pair.inq_log_prob(k, 2, 1), cube.inq_data_ptr()[2 + 3 * (k + 4 * 1)]);

    VArray four(2, 3, 4);
    // The resize keeps the 2 * 3 * 4 = 24 entries as 2 * 3 * 2 * 2, and each entry then holds its
    // own linear index, so a wrong look-up cannot match by chance.
    four.resize(2, 3, 2, 2, 1);
    for (int i = 0; i < four.inq_count(); ++i)
        four.set(i, i);
    const VDirModelDiscreteVertex triple(&p1, &p2, &p3, four);
    EXPECT_EQ(triple.inq_log_prob(1, 2, 1, 1), four.inq(four.inq_linear_index(1, 2, 1, 1)));

    ReportCapture reports;
    EXPECT_TRUE(single.inq_log_prob_column({3}).inq_is_empty());
    EXPECT_EQ(single.inq_log_prob(2, 0), -1e30);
    EXPECT_EQ(reports.texts(),
              QStringList({"VDirModelDiscreteVertex::inq_log_prob_column -- parent states are out of range\n",
                           "VDirModelDiscreteVertex::inq_log_prob -- state is out of range\n"}));
}

TEST(VDirModelDiscreteVertexTest, EdgesRunFromParentToChild)
{
    VDirModelDiscreteVertex parent1(2), parent2(3);
    VDirModelDiscreteVertex child(&parent1, &parent2, random_cube(2, 2, 3, 3));
    parent1.set_id(0);
    parent2.set_id(1);
    child.set_id(2);
    // Constructing an edge enters it in the lists of both its ends; the order of construction is
    // the order in which child lists its parent edges.
    VDirModelDiscreteEdge e1(&parent1, &child), e2(&parent2, &child);
    EXPECT_TRUE(e1.is_directed());
    EXPECT_EQ(child.inq_parent_edges(), (std::vector<VGraphEdge*>{&e1, &e2}));
    EXPECT_TRUE(child.inq_child_edges().empty());
    EXPECT_EQ(parent1.inq_child_edges(), std::vector<VGraphEdge*>{&e1});
}
