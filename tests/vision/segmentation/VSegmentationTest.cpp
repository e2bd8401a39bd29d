/*
 * Builds segmentations from small label maps and compares their queries with tables worked out by
 * hand, with OpenCV, or with a second segmentation scanned afresh. One ragged map with an empty id
 * in its middle serves several tests, so that ids without pixels are exercised along with the
 * filled ones. A ReportCapture collects the library's messages while it is in scope; it has to
 * exist before the call that reports, and refused input is checked by its message as well as by
 * the empty result. Random data comes from fixed seeds, so a failure repeats.
 */
#include "vision/segmentation/VSegmentation.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ArrayLayerMat.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <random>

using namespace TavikVisionLib;

namespace {

// Writes by linear index, which runs along the rows, so a list in the source can be laid out like
// the map itself. The list must hold exactly rows * cols values, since nothing here compares the
// two.
VArrayInt label_map_of(int rows, int cols, std::initializer_list<int> values)
{
    VArrayInt map(rows, cols);
    int i = 0;
    for (int v : values)
        map.set(i++, v);
    return map;
}

// A 6 x 9 map of five segments of ragged shapes, id 3 left empty.
VArrayInt ragged_map()
{
    // The largest id is 5, so a segmentation of this map counts six segments, and its tables carry
    // a column for the unused id 3. The boxes and split columns written out in later tests are
    // read off this layout: changing a cell means working them out again.
    return label_map_of(6, 9, {0, 0, 0, 1, 1, 1, 1, 2, 2,  //
                          0, 0, 1, 1, 1, 1, 2, 2, 2,  //
                          0, 4, 4, 1, 1, 2, 2, 2, 5,  //
                          4, 4, 4, 4, 1, 2, 5, 5, 5,  //
                          4, 4, 4, 4, 5, 5, 5, 5, 5,  //
                          4, 4, 4, 5, 5, 5, 5, 5, 5});
}

}  // namespace

TEST(VSegmentationTest, ConstructionRepairsTheMapAndReports)
{
    {
        // The reports come from the constructor, so the capture is made first. The inner braces
        // end it before the next block starts a capture of its own.
        ReportCapture reports;
        const VSegmentation s(label_map_of(2, 3, {1, -3, 2, 0, 4, 1}));
        EXPECT_EQ(reports.single(),
                  QString("VSegmentation::VSegmentation(seg) -- constructor from VArrayInt, negative values found, "
                          "cliping\n"));
        // Index 1 held -3, which is clipped to 0 and so joins segment 0.
        EXPECT_EQ(s.inq_segment_at_index(1), 0);
        // The count is the largest id plus one: 4 + 1 = 5. The number of different ids in the map
        // plays no part.
        EXPECT_EQ(s.inq_no_segments(), 5);
        EXPECT_EQ(s.inq_source_sp(3), 3);
    }
    {
        // The linear index fills one layer after the other, so layer 0 holds 0 to 3, and the
        // layers to be dropped hold 4 to 11. Had they been scanned too, the count would be 12
        // instead of 4.
        VArrayInt layers(2, 2, 3);
        for (int i = 0; i < 12; ++i)
            layers.set(i, i);
        ReportCapture reports;
        const VSegmentation s(layers);
        EXPECT_EQ(reports.single(),
                  QString("VSegmentation::VSegmentation(seg) -- constructor from VArrayInt, more than one layer "
                          "found, taking first layer\n"));
        EXPECT_EQ(s.inq_label_map(), label_map_of(2, 2, {0, 1, 2, 3}));
        EXPECT_EQ(s.inq_no_segments(), 4);
    }
    {
        ReportCapture reports;
        // Both repairs apply, and their reports come in this order: first -1 is clipped, then the
        // given count 5 is compared with the largest id 3, which calls for 4. The given count
        // wins. The clipped map is 0, 3, 0, 2, hence two pixels in segment 0.
        const VSegmentation s(label_map_of(2, 2, {0, 3, -1, 2}), 5);
        EXPECT_EQ(reports.texts(),
                  QStringList({"VSegmentation::VSegmentation(seg) -- constructor from VArray, negative values found, "
                               "cliping\n",
                               "VSegmentation::VSegmentation(seg) -- constructor from VArrayInt, no_segments "
                               "different from maximum value\n"}));
        EXPECT_EQ(s.inq_no_segments(), 5);
        // The counts cover the ids the map does not use.
        EXPECT_EQ(s.inq_segment_sizes(), label_map_of(5, 1, {2, 0, 1, 1, 0}));
    }
    {
        ReportCapture reports;
        // The given count equals the largest id plus one, 2 + 1 = 3, so there is nothing to
        // report.
        const VSegmentation s(label_map_of(1, 3, {0, 2, 1}), 3);
        EXPECT_TRUE(reports.none());
    }
    {
        // An empty map: the array's own reports, and one segment.
        ReportCapture reports;
        // The outer braces matter: with parentheses this line would declare a function named s
        // instead of an object.
        const VSegmentation s{VArrayInt()};
        EXPECT_EQ(reports.texts(), QStringList({"VArrayInt::inq_min_val -- array is empty\n",
                                                "VArrayInt::inq_max_val -- array is empty\n"}));
        EXPECT_EQ(s.inq_no_segments(), 1);
    }
}

TEST(VSegmentationTest, EmptySegmentsAreCountedAndRemoved)
{
    // Id 1 has no pixels but lies below the largest id 2, so it counts as a segment until it is
    // removed.
    VSegmentation s(label_map_of(2, 3, {0, 2, 2, 0, 0, 2}));
    EXPECT_EQ(s.inq_no_segments(), 3);
    EXPECT_EQ(s.inq_segment_sizes(), label_map_of(3, 1, {3, 0, 3}));
    // Removal closes the gap by moving id 2 down to 1, and returns true because something changed.
    // The second call finds no gap, returns false and leaves the count at 2.
    EXPECT_TRUE(s.remove_empty_segments());
    EXPECT_EQ(s.inq_no_segments(), 2);
    EXPECT_EQ(s.inq_label_map(), label_map_of(2, 3, {0, 1, 1, 0, 0, 1}));
    EXPECT_FALSE(s.remove_empty_segments());
    EXPECT_EQ(s.inq_no_segments(), 2);
}

TEST(VSegmentationTest, PositionsMasksAndBoxes)
{
    const VSegmentation s(ragged_map());
    EXPECT_EQ(s.inq_no_rows(), 6);
    EXPECT_EQ(s.inq_no_cols(), 9);
    EXPECT_TRUE(s.inq_is_inside(5, 8));
    EXPECT_FALSE(s.inq_is_inside(6, 0));
    EXPECT_FALSE(s.inq_is_inside(0, -1));
    // A point is (x, y), thus (column, row), and its fractions are dropped: (2.9, 1.2) reads row
    // 1, column 2. In the next check a swap of the two would ask for row 8 of a map with six rows.
    EXPECT_EQ(s.inq_segment_at(VPoint2D(2.9, 1.2)), ragged_map().inq(1, 2));
    EXPECT_EQ(s.inq_segment_at(VPoint2D(8.5, 2.0)), 5);
    {
        ReportCapture reports;
        // Column 9 is the first one outside. The answer 0 is also a valid id, so the report is
        // what tells a miss from a hit on segment 0.
        EXPECT_EQ(s.inq_segment_at(VPoint2D(9.0, 0.0)), 0);
        EXPECT_FALSE(reports.none());
    }

    const VArray mask = s.inq_segments_mask({2, 4});
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 9; ++c) {
            const int id = ragged_map().inq(r, c);
            EXPECT_EQ(mask.inq(r, c), (id == 2 || id == 4) ? 1.0 : 0.0);
        }

    // Segment 2 lies in columns 5 to 8, beyond the six rows.
    struct Box {
        // Corners are pixel coordinates, with the last column and row included.
        int id;
        double x0, y0, x1, y1;
    };
    const Box boxes[] = {{0, 0, 0, 2, 2}, {1, 2, 0, 6, 3}, {2, 5, 0, 8, 3}, {4, 0, 2, 3, 5}, {5, 3, 2, 8, 5}};
    // The copy gets a table of boxes while s stays without one, so the loop below asks the same
    // question of both and expects the same answer.
    VSegmentation cached(s);
    cached.compute_bounding_boxes();
    ASSERT_TRUE(cached.inq_has_bounding_boxes());
    const VArray top_left = s.inq_top_left();
    const VArray centres = s.inq_bounding_box_centres();
    const VArray normalised = s.inq_bounding_box_centres_normalised();
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.id);
        // The cast gives both pointers one type; a braced list in a range-based for cannot deduce
        // its element type from a mix of const and non-const pointers.
        for (const VSegmentation* seg : {&s, static_cast<const VSegmentation*>(&cached)}) {
            const VRect box = seg->inq_bounding_box(b.id);
            EXPECT_EQ(box.inq_min_x(), b.x0);
            EXPECT_EQ(box.inq_min_y(), b.y0);
            // Width counts pixels, both ends included: segment 2 spans columns 5 to 8, which makes
            // 8 - 5 + 1 = 4.
            EXPECT_EQ(box.width, b.x1 - b.x0 + 1);
            EXPECT_EQ(box.height, b.y1 - b.y0 + 1);
        }
        EXPECT_EQ(top_left.inq(0, b.id), b.x0);
        EXPECT_EQ(top_left.inq(1, b.id), b.y0);
        // The centre is the midpoint of the first and last pixel, not of the box with its extra
        // one: segment 1 gives (2 + 6) / 2 = 4 and (0 + 3) / 2 = 1.5.
        EXPECT_EQ(centres.inq(0, b.id), (b.x0 + b.x1) / 2);
        EXPECT_EQ(centres.inq(1, b.id), (b.y0 + b.y1) / 2);
        // The centre divided by the map's size, x by 9 columns and y by 6 rows; with the halving
        // this makes 18 and 12. Segment 2 gets 13 / 18 for x.
        EXPECT_DOUBLE_EQ(normalised.inq(0, b.id), (b.x0 + b.x1) / 18);
        EXPECT_DOUBLE_EQ(normalised.inq(1, b.id), (b.y0 + b.y1) / 12);
    }
    // The empty id keeps the starting values of the scan.
    EXPECT_EQ(top_left.inq(0, 3), 9.0);
    // This is half of 9, the number of columns, even though y runs over six rows.
    EXPECT_EQ(centres.inq(1, 3), 4.5);
    // Id 6 is the first beyond the count; it gives a box of zero size at the origin.
    const VRect outside = s.inq_bounding_box(6);
    EXPECT_EQ(outside.width, 0.0);
    EXPECT_EQ(outside.height, 0.0);
    EXPECT_EQ(outside.inq_centre().x, 0.0);
}

namespace {

// A split as the merging and splitting code makes it: pixels change their id
// and the count grows while the cache still describes the old map.
struct Splitting : VSegmentation {
    using VSegmentation::VSegmentation;
    // Relabels the pixels of one segment from first_col rightwards. It writes the inherited map
    // directly, so no cached box follows the change until the caller updates it.
    void split_off(int from, int to, int first_col)
    {
        for (int r = 0; r < segment_map.inq_no_rows(); ++r)
            for (int c = first_col; c < segment_map.inq_no_cols(); ++c)
                if (segment_map.inq(r, c) == from)
                    segment_map.set(r, c, to);
        // The count has to grow with the new id, or queries for it would be treated as out of
        // range: splitting off id 6 raises it from 6 to 7. Taking the larger value keeps the count
        // when the target id already exists.
        no_segments = std::max(no_segments, to + 1);
    }
};

}  // namespace

TEST(VSegmentationTest, BoxesAfterASplit)
{
    Splitting s(ragged_map());
    // The boxes are computed before the split on purpose: the update is meant to start from a
    // table that still describes the old map.
    s.compute_bounding_boxes();
    // Segment 1 covers columns 2 to 6 and rows 0 to 3; its part from column
    // 5 on becomes the new segment 6.
    s.split_off(1, 6, 5);
    s.update_bounding_boxes_after_split(1, 6);
    // Built from the changed map and never given a table of boxes, this one supplies the expected
    // values independently of the update being tested.
    const VSegmentation fresh(s.inq_label_map());
    for (int id : {1, 6}) {
        SCOPED_TRACE(id);
        const VRect cached = s.inq_bounding_box(id);
        const VRect scanned = fresh.inq_bounding_box(id);
        EXPECT_EQ(cached.inq_min_x(), scanned.inq_min_x());
        EXPECT_EQ(cached.inq_min_y(), scanned.inq_min_y());
        EXPECT_EQ(cached.width, scanned.width);
        EXPECT_EQ(cached.height, scanned.height);
    }
    EXPECT_EQ(s.inq_bounding_box(1).width, 3.0);   // columns 2 to 4
    EXPECT_EQ(s.inq_bounding_box(6).inq_min_x(), 5.0);
    EXPECT_EQ(s.inq_bounding_box(6).height, 2.0);  // rows 0 and 1
    // The other boxes keep their cached values.
    EXPECT_EQ(s.inq_bounding_box(5).inq_min_x(), 3.0);
}

TEST(VSegmentationTest, LabelAssignmentTakesTheMajorityAndTheSmallerClassOnATie)
{
    // Segment 0: classes 0, 2, 0, 0; segment 1: 1, 3, 3, 1 (a tie);
    // segment 2 empty; segment 3: classes 2 and 4 and twice -1.
    const VSegmentation s(label_map_of(2, 6, {0, 0, 1, 1, 3, 3, 0, 0, 1, 1, 3, 3}));
    // The labels lie on the same 2 x 6 grid as the segment map, so each entry is the class of the
    // pixel at the same place.
    const VArray labels = array_making::matrix(2, 6, {0, 2, 1, 3, 2, -1, 0, 0, 3, 1, 4, -1});
    const VArray majority = s.inq_label_assignment(labels);
    ASSERT_EQ(majority.inq_no_rows(), 1);
    ASSERT_EQ(majority.inq_no_cols(), 4);
    EXPECT_EQ(majority.inq(0, 0), 0.0);
    EXPECT_EQ(majority.inq(0, 1), 1.0);
    // An empty segment also reads as class 0. The shares below tell the two apart: its column is
    // zero throughout, while segment 0 has 0.75 in row 0.
    EXPECT_EQ(majority.inq(0, 2), 0.0);
    EXPECT_EQ(majority.inq(0, 3), 2.0);  // the tie of 2 and 4 goes to 2; -1 has no row

    const VArray shares = s.inq_label_assignment_percentage(labels);
    // One row per class from 0 to the largest label, 4; the negative label adds none.
    ASSERT_EQ(shares.inq_no_rows(), 5);
    const double segment0[5] = {0.75, 0.0, 0.25, 0.0, 0.0};
    const double segment2[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(shares.inq(k, 0), segment0[k]);
        EXPECT_EQ(shares.inq(k, 2), segment2[k]);
    }
    // The tie shows as two equal claims on segment 1, and nothing is left over for other classes.
    EXPECT_DOUBLE_EQ(shares.inq(1, 1) + shares.inq(3, 1), 1.0);

    ReportCapture reports;
    // A 1 x 2 label map does not fit the 2 x 6 segments. Both queries refuse it with an empty
    // array and one report each.
    EXPECT_TRUE(s.inq_label_assignment(array_making::matrix(1, 2, {0, 1})).inq_is_empty());
    EXPECT_TRUE(s.inq_label_assignment_percentage(array_making::matrix(1, 2, {0, 1})).inq_is_empty());
    EXPECT_EQ(reports.texts(),
              QStringList({"VSegmentBase::inq_label_assignment - segment map and label map have different sizes.\n",
                           "VSegmentBase::inq_label_assignment_percentage - segment map and label map have "
                           "different sizes.\n"}));
}

TEST(VSegmentationTest, ColourHistogramsCountOneChannel)
{
    const VSegmentation s(label_map_of(2, 3, {0, 1, 1, 0, 1, 1}));
    VArray image = VArray::zeros_array(2, 3, 3);
    // In row order, so entries 0 and 3 fall in segment 0 and the other four in segment 1.
    // Fractions are cut off, not rounded: 200.7 counts at level 200 and 10.2 at level 10, which
    // gives two pixels at each of those levels.
    const double green[6] = {10.0, 200.0, 200.7, 10.2, 300.0, -4.0};
    for (int i = 0; i < 6; ++i)
        image.set(i / 3, i % 3, 1, green[i]);
    const VArray histogram = s.inq_histogram_color(image, 1);
    ASSERT_EQ(histogram.inq_no_rows(), 256);
    ASSERT_EQ(histogram.inq_no_cols(), 2);
    EXPECT_EQ(histogram.inq(10, 0), 2.0);
    EXPECT_EQ(histogram.inq(200, 1), 2.0);
    // 300 and -4 have no level: skipped.
    EXPECT_EQ(histogram.inq_sum_all(), 4.0);
    // Channel 0 was left at zero, so all four pixels of segment 1 land at level 0.
    EXPECT_EQ(s.inq_histogram_color(image, 0).inq(0, 1), 4.0);

    ReportCapture reports;
    // Channels 3 and -1 are the nearest values on either side of the valid range 0 to 2.
    EXPECT_TRUE(s.inq_histogram_color(image, 3).inq_is_empty());
    EXPECT_TRUE(s.inq_histogram_color(image, -1).inq_is_empty());
    EXPECT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts().front(), QString("VSegmentation::inq_histogram_color -- chosen channel is outside range"));
}

TEST(VSegmentationTest, MeansAndSpreadsAgreeWithOpenCvOverEachSegmentsMask)
{
    const VSegmentation s(ragged_map());
    const VArray image = array_making::random_cube(6, 9, 3, 21, 0.0, 255.0);
    const VArray mean = s.inq_segment_mean(image);
    // The spread is taken about the means passed in, so they must come from the same image and
    // segmentation.
    const VArray spread = s.inq_std_color(image, mean);
    ASSERT_EQ(mean.inq_no_rows(), 3);
    ASSERT_EQ(mean.inq_no_cols(), 6);
    ASSERT_EQ(spread.inq_no_rows(), 3);
    ASSERT_EQ(spread.inq_no_cols(), 6);
    for (int id = 0; id < 6; ++id) {
        cv::Mat mask(6, 9, CV_8U);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 9; ++c)
                mask.at<unsigned char>(r, c) = ragged_map().inq(r, c) == id ? 255 : 0;
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "segment " << id << " channel " << k);
            // The table holds exact zeros for a segment without pixels, so a division by its count
            // of zero must not leave a NaN here.
            if (id == 3) {  // empty
                EXPECT_EQ(mean.inq(k, id), 0.0);
                EXPECT_EQ(spread.inq(k, id), 0.0);
                continue;
            }
            cv::Scalar m, d;
            // OpenCV divides the squared deviations by the number of pixels, not by one less, and
            // the spread has to follow the same convention to agree.
            cv::meanStdDev(array_making::layer_mat(image, k), m, d, mask);
            EXPECT_NEAR(mean.inq(k, id), m[0], 1e-9);
            EXPECT_NEAR(spread.inq(k, id), d[0], 1e-9);
        }
    }

    // Each pixel takes the mean of its segment unchanged, which is why the comparison below is
    // exact.
    const VArray painted = s.inq_segment_mean_image(image);
    ASSERT_EQ(painted.inq_no_layers(), 3);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 9; ++c)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(painted.inq(r, c, k), mean.inq(k, ragged_map().inq(r, c)));

    // One colour per segment, and a single-pixel segment: no spread.
    const VSegmentation pieces(label_map_of(2, 2, {0, 0, 0, 1}));
    VArray flat = VArray::zeros_array(2, 2, 3);
    for (int k = 0; k < 3; ++k) {
        // Walks (0, 0), (0, 1) and (1, 0), the three pixels of segment 0. Their whole-number
        // values average without rounding, so the spread can be required to be exactly zero.
        for (int i = 0; i < 3; ++i)
            flat.set(i / 2, i % 2, k, 40.0 + k);
        flat.set(1, 1, k, 7.0 * k);
    }
    EXPECT_TRUE(pieces.inq_std_color(flat, pieces.inq_segment_mean(flat)).inq_is_zero());

    // A one-layer picture is one channel.
    const VArray grey = array_making::random_cube(6, 9, 1, 5, 0.0, 1.0);
    const VArray grey_mean = s.inq_segment_mean(grey);
    ASSERT_EQ(grey_mean.inq_no_rows(), 1);
    // The comparison with 0.5 turns the mask of zeros and ones into the 8-bit mask that cv::mean
    // expects.
    cv::Scalar m0 = cv::mean(array_making::layer_mat(grey, 0),
                             array_making::layer_mat(s.inq_segments_mask({0}), 0) > 0.5);
    EXPECT_NEAR(grey_mean.inq(0, 0), m0[0], 1e-12);

    ReportCapture reports;
    // Three ways for the means not to fit: empty, five columns for six segments, and two rows for
    // three channels.
    EXPECT_TRUE(s.inq_std_color(image, VArray()).inq_is_empty());
    EXPECT_TRUE(s.inq_std_color(image, VArray::zeros_array(3, 5, 1)).inq_is_empty());
    EXPECT_TRUE(s.inq_std_color(image, VArray::zeros_array(2, 6, 1)).inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VSegmentation::inq_std_color -- input mean has wrong format\n",
                                            "VSegmentation::inq_std_color -- input mean has wrong format\n",
                                            "VSegmentation::inq_std_color -- input mean has wrong format\n"}));
    // Clears the three reports above, so that the count below covers the size mismatch alone.
    reports.reset();
    EXPECT_TRUE(s.inq_segment_mean(VArray::zeros_array(5, 9, 3)).inq_is_empty());
    EXPECT_EQ(reports.texts().size(), 1);
}

TEST(VSegmentationTest, RandomColoursRepeatAndLeaveTheSharedGeneratorAlone)
{
    const VSegmentation s(ragged_map());
    // Repeats the draw behind the colours: one number per channel and segment, from a generator
    // seeded with 1. The shape matters, since it settles which number goes to which segment.
    VRandSeed(1u);
    const VArray u = VArray::rand_array(3, 6, 1);

    VRandSeed(99u);
    // Notes the first number after seed 99, then seeds again. If drawing the colours used the
    // shared generator, the number read after it would no longer be this one.
    const int next = VRandRaw();
    VRandSeed(99u);
    const VArray first = s.inq_random_color_image();
    EXPECT_EQ(VRandRaw(), next);
    // The shared generator has moved on by now, yet the colours must come out the same.
    const VArray second = s.inq_random_color_image();
    EXPECT_TRUE(first.inq_is_equal(second));

    ASSERT_EQ(first.inq_no_layers(), 3);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 9; ++c)
            for (int k = 0; k < 3; ++k) {
                // Maps a draw from 0..1 to 51..255, so that no segment is painted close to black:
                // 0 gives 255 * 0.2 = 51 and 1 gives 255.
                const double expected = 255.0 * (0.8 * u.inq(k, ragged_map().inq(r, c)) + 0.2);
                EXPECT_DOUBLE_EQ(first.inq(r, c, k), expected);
                EXPECT_GE(first.inq(r, c, k), 51.0);
                EXPECT_LE(first.inq(r, c, k), 255.0);
            }
}

TEST(VSegmentationTest, IdsBeyondTheGivenCountAreLeftOutOfTheTables)
{
    // The count constructor keeps a count below the largest id + 1: the ids
    // beyond it have no column, and nothing is written past the tables.
    ReportCapture reports;
    // Ids 2 and 3 lie beyond the two segments asked for. The capture above takes in the
    // constructor's report about the count.
    const VSegmentation s(label_map_of(1, 4, {0, 1, 2, 3}), 2);
    const VArray image = array_making::matrix(1, 4, {10, 20, 30, 40});
    EXPECT_TRUE(s.inq_segment_mean(image).inq_is_equal(array_making::row({10, 20})));
    EXPECT_EQ(s.inq_label_assignment(array_making::row({1, 0, 1, 1})).inq_no_cols(), 2);
    // Of the four pixels only those of ids 0 and 1 are counted.
    EXPECT_EQ(s.inq_histogram_color(image, 0).inq_sum_all(), 2.0);
    const VArray painted = s.inq_random_color_image();
    // A pixel without a colour stays at 0, clearly below the 51 that a painted one reaches at
    // least.
    EXPECT_EQ(painted.inq(0, 3, 0), 0.0);
    EXPECT_GE(painted.inq(0, 1, 0), 51.0);
    // The sizes clamp, as a histogram over the ids does.
    EXPECT_EQ(s.inq_segment_sizes(), label_map_of(2, 1, {1, 3}));
}
