// Segment adjacency: the split into connected pieces, the boundary table,
// neighbour sets, and the merges of similar and of small segments.
#include "vision/segmentation/VSegmentation.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

VArrayInt int_map(int rows, int cols, std::initializer_list<int> values)
{
    VArrayInt map(rows, cols);
    int i = 0;
    for (int v : values)
        map.set(i++, v);
    return map;
}

std::vector<int> ids_of(const VSegmentation& s)
{
    const VArrayInt& m = s.inq_segment_map();
    return std::vector<int>(m.inq_data_ptr(), m.inq_data_ptr() + m.inq_no_elements());
}

// A two-column-block image: columns below split take one grey, the rest another.
VArray two_flats(int rows, int cols, int split, double left, double right)
{
    VArray image(rows, cols, 3);
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                image.set(r, c, l, c < split ? left : right);
    return image;
}

}  // namespace

TEST(VSegmentationAdjacencyTest, ConnectedPiecesGetTheirOwnIdsInRasterOrder)
{
    // Id 1 forms two blobs touching only diagonally; id 0 is one piece.
    VSegmentation s(int_map(3, 4, {1, 0, 0, 2,  //
                                   0, 1, 0, 2,  //
                                   0, 0, 0, 1}));
    s.compute_bounding_boxes();
    s.make_segments_connected();
    EXPECT_EQ(s.inq_no_segments(), 5);
    EXPECT_EQ(ids_of(s), std::vector<int>({0, 1, 1, 2,  //
                                           1, 3, 1, 2,  //
                                           1, 1, 1, 4}));
    ASSERT_TRUE(s.inq_has_bounding_boxes());
    EXPECT_EQ(s.inq_bounding_box(1).width, 3.0);  // columns 0 .. 2
}

TEST(VSegmentationAdjacencyTest, BoundaryDifferencesAndNeighbourSets)
{
    // Three vertical stripes 0 | 1 | 2 of one layer valued 0, 1 and 3.
    VSegmentation stripes(int_map(2, 3, {0, 1, 2, 0, 1, 2}));
    VArray image(2, 3, 1);
    for (int r = 0; r < 2; ++r) {
        image.set(r, 0, 0.0);
        image.set(r, 1, 1.0);
        image.set(r, 2, 3.0);
    }
    const VArray d = stripes.inq_boundary_difference(image);
    ASSERT_EQ(d.inq_no_rows(), 3);
    const double expected[3][3] = {{-1, 1, -1}, {1, -1, 4}, {-1, 4, -1}};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(d.inq(a, b), expected[a][b]) << a << "," << b;

    EXPECT_EQ(stripes.inq_neighbours(0)[0], std::set<int>({0}));
    EXPECT_EQ(stripes.inq_neighbours(1)[0], std::set<int>({0, 1}));
    EXPECT_EQ(stripes.inq_neighbours(1)[1], std::set<int>({0, 1, 2}));
    EXPECT_EQ(stripes.inq_neighbours(2)[0], std::set<int>({0, 1, 2}));

    // A contact only along the last row still counts; a 1 x 1 map has no pair.
    VSegmentation last_row(int_map(2, 2, {0, 0, 0, 1}));
    EXPECT_EQ(last_row.inq_neighbours(1)[0], std::set<int>({0, 1}));
    VSegmentation single(int_map(1, 1, {0}));
    EXPECT_EQ(single.inq_neighbours(1)[0], std::set<int>({0}));
    const VArray one = single.inq_boundary_difference(VArray(1, 1, 3));
    ASSERT_EQ(one.inq_count(), 1);
    EXPECT_EQ(one.inq(0, 0), -1.0);
}

TEST(VSegmentationAdjacencyTest, SimilarFlatsMergeAtFortyEightButNotAtSeventyFive)
{
    struct Case {
        double step;
        int segments;
    };
    for (const Case& k : {Case{5.0, 2}, Case{4.0, 1}}) {
        SCOPED_TRACE(k.step);
        VArrayInt map(4, 6);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 6; ++c)
                map.set(r, c, c < 3 ? 0 : 1);
        VSegmentation s(map);
        s.merge_similar_segments(two_flats(4, 6, 3, 100.0, 100.0 + k.step));
        EXPECT_EQ(s.inq_no_segments(), k.segments);
        EXPECT_EQ(s.inq_segment_map().inq_max_val(), k.segments - 1);
    }
    // A chain of three similar flats ends as one id.
    VSegmentation chain(int_map(1, 6, {2, 2, 0, 0, 1, 1}));
    VArray image(1, 6, 3);
    for (int l = 0; l < 3; ++l)
        for (int c = 0; c < 6; ++c)
            image.set(0, c, l, 100.0 + (c / 2) * 3.0);
    chain.merge_similar_segments(image);
    EXPECT_EQ(chain.inq_no_segments(), 1);
}

TEST(VSegmentationAdjacencyTest, SmallSegmentsJoinTheirLargestNeighbour)
{
    // One row: a 50-pixel segment, a 3-pixel one, then a 40- or 50-pixel one
    // (with two 50-pixel neighbours the small one joins the smaller id).
    for (int right : {40, 50}) {
        SCOPED_TRACE(right);
        VArrayInt map(1, 53 + right);
        for (int c = 0; c < map.inq_no_cols(); ++c)
            map.set(0, c, c < 50 ? 0 : c < 53 ? 1 : 2);
        VSegmentation s(map);
        s.merge_small_segments(10);
        EXPECT_EQ(s.inq_no_segments(), 2);
        const VArrayInt& m = s.inq_segment_map();
        EXPECT_EQ(m.inq(0, 50), 0);
        EXPECT_EQ(m.inq(0, 52), 0);
        EXPECT_EQ(m.inq(0, 53), 1);
    }
    // A segment of exactly the minimum size beside a larger one joins it
    // once another segment forces a pass.
    VArrayInt map(1, 30);
    for (int c = 0; c < 30; ++c)
        map.set(0, c, c < 10 ? 0 : c < 25 ? 1 : c < 28 ? 2 : 3);
    VSegmentation s(map);  // sizes 10, 15, 3, 2
    s.merge_small_segments(10);
    EXPECT_EQ(s.inq_no_segments(), 1);
}

TEST(VSegmentationAdjacencyTest, SmallMergesStopWhenNothingChanges)
{
    // A minimum of ten million pixels: everything joins into one segment,
    // which stays below the minimum, and the merge ends.
    VArrayInt map(20, 20);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c)
            map.set(r, c, (r / 5) * 4 + c / 5);
    VSegmentation s(map);
    s.compute_bounding_boxes();
    s.merge_small_segments(10000000);
    EXPECT_EQ(s.inq_no_segments(), 1);
    EXPECT_EQ(s.inq_segment_map().inq_max_val(), 0);
    EXPECT_TRUE(s.inq_has_bounding_boxes());
    EXPECT_EQ(s.inq_bounding_box(0).width, 20.0);
}

TEST(VSegmentationAdjacencyTest, ImagesOfAnotherSizeAreReported)
{
    VSegmentation s(int_map(2, 2, {0, 1, 0, 1}));
    ReportCapture reports;
    EXPECT_TRUE(s.inq_boundary_difference(VArray(3, 2, 3)).inq_is_empty());
    s.merge_similar_segments(VArray(3, 2, 3));
    EXPECT_EQ(s.inq_no_segments(), 2);
    EXPECT_EQ(reports.texts().size(), 2);
}
