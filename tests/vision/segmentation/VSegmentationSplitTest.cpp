#include "vision/segmentation/VSegmentation.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace TavikVisionLib;

namespace {

VArrayInt map_of(int rows, int cols, const std::vector<int>& ids)
{
    VArrayInt map(rows, cols);
    for (int i = 0; i < rows * cols; ++i)
        map.set(i / cols, i % cols, ids[size_t(i)]);
    return map;
}

// N x 2 seeds, x then y.
VArray seeds(const std::vector<std::pair<double, double>>& points)
{
    VArray a(int(points.size()), 2);
    for (size_t i = 0; i < points.size(); ++i) {
        a.set(int(i) * 2, points[i].first);
        a.set(int(i) * 2 + 1, points[i].second);
    }
    return a;
}

std::vector<int> label_ids_of(const VSegmentation& s)
{
    const VArrayInt& map = s.inq_segment_map();
    return std::vector<int>(map.inq_data_ptr(), map.inq_data_ptr() + map.inq_no_elements());
}

// Every box of the cache against a fresh scan.
void expect_fresh_boxes(const VSegmentation& s)
{
    ReportCapture quiet;  // an empty last segment makes the constructor report
    VSegmentation fresh(s.inq_label_map(), s.inq_no_segments());
    fresh.compute_bounding_boxes();
    for (int id = 0; id < s.inq_no_segments(); ++id) {
        if (fresh.inq_bounding_box(id).inq_is_empty())
            continue;
        EXPECT_EQ(s.inq_bounding_box(id).inq_min_x(), fresh.inq_bounding_box(id).inq_min_x()) << id;
        EXPECT_EQ(s.inq_bounding_box(id).inq_max_x(), fresh.inq_bounding_box(id).inq_max_x()) << id;
        EXPECT_EQ(s.inq_bounding_box(id).inq_min_y(), fresh.inq_bounding_box(id).inq_min_y()) << id;
        EXPECT_EQ(s.inq_bounding_box(id).inq_max_y(), fresh.inq_bounding_box(id).inq_max_y()) << id;
    }
}

using Splitter = std::function<int(VSegmentation&, const VArray&, int, const VArray&, const VArray&)>;

std::vector<VPoint2D> points_of(const VArray& a)
{
    std::vector<VPoint2D> points;
    for (int i = 0; i < a.inq_no_rows(); ++i)
        points.emplace_back(a.inq(i, 0), a.inq(i, 1));
    return points;
}

struct NamedSplitter {
    const char* range_text;
    Splitter split;
};

const NamedSplitter splitters[] = {
    {"VSegmentation::split_segment -- segment_id out of range\n",
     [](VSegmentation& s, const VArray& image, int id, const VArray& a, const VArray& b) {
         return s.split_segment(image, id, points_of(a), points_of(b));
     }},
    {"VSegmentation::split_segment_gc -- segment_id out of range\n",
     [](VSegmentation& s, const VArray& image, int id, const VArray& a, const VArray& b) {
         return s.split_segment_gc(image, id, a, b);
     }},
    {"VSegmentation::split_segment_geodesic -- segment_id out of range\n",
     [](VSegmentation& s, const VArray& image, int id, const VArray& a, const VArray& b) {
         return s.split_segment_geodesic(image, id, a, b);
     }},
    {"VSegmentation::split_segment_rw -- segment_id out of range\n",
     [](VSegmentation& s, const VArray& image, int id, const VArray& a, const VArray& b) {
         return s.split_segment_rw(image, id, a, b);
     }},
};

}  // namespace

TEST(VSegmentationSplitTest, EverySplitterCutsAtTheColourEdgeInsideTheSegment)
{
    // 4 x 8: segment 1 is rows 1..3, columns 1..6; its left half is dark, its
    // right half bright; segment 0 frames it.
    const int rows = 4, cols = 8;
    std::vector<int> ids(size_t(rows * cols), 0);
    VArray image(rows, cols, 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            ids[size_t(r * cols + c)] = r >= 1 && c >= 1 && c <= 6 ? 1 : 0;
            for (int l = 0; l < 3; ++l)
                *image.inq_data_ptr(r, c, l) = c >= 4 ? 200.0 : 10.0;
        }
    std::vector<int> expected = ids;
    for (int r = 1; r < rows; ++r)
        for (int c = 4; c <= 6; ++c)
            expected[size_t(r * cols + c)] = 2;
    for (const NamedSplitter& splitter : splitters) {
        VSegmentation s(map_of(rows, cols, ids));
        ReportCapture reports;
        EXPECT_EQ(splitter.split(s, image, 1, seeds({{1.2, 1.0}, {2, 3.5}}), seeds({{6.9, 3.9}})), 2)
            << splitter.range_text;
        EXPECT_EQ(label_ids_of(s), expected) << splitter.range_text;
        EXPECT_EQ(s.inq_no_segments(), 3);
        expect_fresh_boxes(s);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();

        // Out of range ids are refused with the splitter's own text.
        for (int bad : {3, -1}) {
            reports.reset();
            EXPECT_EQ(splitter.split(s, image, bad, seeds({{1, 1}}), seeds({{6, 3}})), -1);
            EXPECT_EQ(reports.single(), QString(splitter.range_text));
        }
        // An empty seed set splits nothing, silently.
        reports.reset();
        EXPECT_EQ(splitter.split(s, image, 1, VArray(), seeds({{2, 2}})), -1);
        EXPECT_EQ(splitter.split(s, image, 1, seeds({{2, 2}}), VArray()), -1);
        EXPECT_EQ(s.inq_no_segments(), 3);
        EXPECT_TRUE(reports.none());
    }
}

TEST(VSegmentationSplitTest, NearestNeighbourSplitOfAUniformSegmentFollowsNearness)
{
    VSegmentation s(map_of(3, 10, std::vector<int>(30, 0)));
    const VArray image(3, 10, 3);
    ASSERT_EQ(s.split_segment(image, 0, {VPoint2D(1, 1)}, {VPoint2D(8, 1)}), 1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(s.inq_segment_map().inq(r, c), c >= 5 ? 1 : 0) << r << "," << c;
    expect_fresh_boxes(s);
}

TEST(VSegmentationSplitTest, GraphCutCountsASharedSeedForTheSecondSet)
{
    // A uniform row: (3, 0) is in both sets. Counted for A it would keep
    // its id; it goes with B.
    VSegmentation s(map_of(1, 4, {0, 0, 0, 0}));
    ASSERT_EQ(s.split_segment_gc(VArray(1, 4, 3), 0, seeds({{0, 0}, {3, 0}}), seeds({{3, 0}})), 1);
    EXPECT_EQ(s.inq_segment_map().inq(0, 0), 0);
    EXPECT_EQ(s.inq_segment_map().inq(0, 3), 1);
    // When the shared seed was all of A, nothing is split.
    VSegmentation t(map_of(1, 4, {0, 0, 0, 0}));
    EXPECT_EQ(t.split_segment_gc(VArray(1, 4, 3), 0, seeds({{3, 0}}), seeds({{3, 0}})), -1);
    EXPECT_EQ(t.split_segment_rw(VArray(1, 4, 3), 0, seeds({{3, 0}}), seeds({{3, 0}})), -1);
    // Seeds outside the segment are dropped: all of B outside gives -1.
    VSegmentation u(map_of(1, 4, {0, 0, 1, 1}));
    EXPECT_EQ(u.split_segment_gc(VArray(1, 4, 3), 0, seeds({{0, 0}}), seeds({{3, 0}, {9, 0}})), -1);
    EXPECT_EQ(u.split_segment_rw(VArray(1, 4, 3), 0, seeds({{0, 0}}), seeds({{2, 0}})), -1);
    EXPECT_EQ(u.inq_no_segments(), 2);
}

TEST(VSegmentationSplitTest, GeodesicSeedsAreTruncatedAndAnEmptySplitStillCounts)
{
    // Segment 0 covers columns 0..10 of rows 0..3; (11, 4) belongs to 1.
    std::vector<int> ids(60, 0);
    for (int i = 0; i < 60; ++i)
        ids[size_t(i)] = i % 12 == 11 || i / 12 == 4 ? 1 : 0;
    const VArray image(5, 12, 3);
    VSegmentation s(map_of(5, 12, ids));
    ReportCapture reports;
    // (x 10.7, y 3.9) is row 3, column 10, inside the box; rounded it would
    // fall outside and move nothing.
    ASSERT_EQ(s.split_segment_geodesic(image, 0, seeds({{0.9, 0.2}}), seeds({{10.7, 3.9}})), 2);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    EXPECT_EQ(s.inq_segment_map().inq(3, 10), 2);
    EXPECT_EQ(s.inq_segment_map().inq(0, 0), 0);
    expect_fresh_boxes(s);

    // B's seed lies outside the box: nothing moves, yet a new (empty)
    // segment is counted.
    const std::vector<int> before = label_ids_of(s);
    ASSERT_EQ(s.split_segment_geodesic(image, 0, seeds({{0, 0}}), seeds({{11, 4}})), 3);
    EXPECT_TRUE(reports.texts().contains("VBinarySegmentGeodesic::segment -- seeds are outside the box\n"));
    EXPECT_EQ(label_ids_of(s), before);
    EXPECT_EQ(s.inq_no_segments(), 4);
    EXPECT_TRUE(s.inq_bounding_box(3).inq_is_empty());
    expect_fresh_boxes(s);
}

TEST(VSegmentationSplitTest, PixelsInSegmentKeepsTheRowsInsideTheSegment)
{
    const VSegmentation s(map_of(2, 3, {0, 1, 1, 0, 0, 1}));
    ReportCapture reports;
    const VArray kept = s.pixels_in_segment(seeds({{1.9, 0.5}, {0, 0}, {2, 1}, {-1, 0}, {3, 0}, {2.2, 0}}), 1);
    EXPECT_TRUE(reports.none());
    ASSERT_EQ(kept.inq_no_rows(), 3);
    EXPECT_EQ(std::vector<double>(kept.inq_data_ptr(), kept.inq_data_ptr() + 6),
              (std::vector<double>{1.9, 0.5, 2, 1, 2.2, 0}));
    // Fewer than two columns: a report and nothing kept.
    EXPECT_TRUE(s.pixels_in_segment(VArray(4, 1), 0).inq_is_empty());
    EXPECT_EQ(reports.single(),
              QString("VSegmentation::pixels_in_segment -- input variable pixels should have two columns"));
    // More columns: reported, and the first two are read.
    reports.reset();
    VArray wide(1, 3);
    wide.set(0, 1.0);
    EXPECT_EQ(s.pixels_in_segment(wide, 1).inq_no_rows(), 1);
    EXPECT_EQ(reports.texts().size(), 1);
}
