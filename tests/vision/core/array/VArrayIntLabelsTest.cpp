// VArrayInt as a label map: connected components (against OpenCV),
// extremes, sums, histograms, index conversions, absolute values, clipping
// and the conversions to VArray, VImage and 16-bit pixel maps.
#include "vision/core/array/VArrayInt.h"

#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/geometry/point/VPoint2D.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Fills a one-layer map from values listed row by row. The constructor gets a bare pointer and the
// two sizes, so the list must hold exactly rows * cols values; the count isn't checked here.
VArrayInt ints(int rows, int cols, std::initializer_list<int> values)
{
    std::vector<int> v(values);
    return VArrayInt(v.data(), rows, cols);
}

// Copies the elements out in storage order: columns run fastest, then rows, then layers. The shape
// is lost, so a 1 x 4 and a 4 x 1 array with equal values compare alike; a test that cares about
// shape must check it separately.
std::vector<int> elements(const VArrayInt& a)
{
    return std::vector<int>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_no_elements());
}

const char* const binary_warning = "VArrayInt::inq_connected_components -- array should be binary. Thresholding at 0.\n";

// Whether two label maps split the pixels alike: background on the same
// pixels, and a one-to-one match between their labels.
::testing::AssertionResult same_partition(const VArrayInt& ours, const cv::Mat& theirs)
{
    // Both directions are needed. If our labels 1 and 2 both lay on their label 1, forward would
    // hold 1 -> 1 and 2 -> 1 without a clash; backward already holds 1 -> 1 when 2 arrives, and
    // that mismatch gives the merge away.
    std::map<int, int> forward, backward;
    for (int r = 0; r < theirs.rows; ++r)
        for (int c = 0; c < theirs.cols; ++c) {
            const int a = ours.inq(r, c), b = theirs.at<int>(r, c);
            // Zero has a fixed meaning in both maps, so it is compared directly and kept out of
            // the matching; otherwise our background could pair up with one of their labels.
            if ((a == 0) != (b == 0))
                return ::testing::AssertionFailure() << "background differs at " << r << ", " << c;
            if (a == 0)
                continue;
            // emplace leaves an existing entry alone and returns it. The first pixel of a pair
            // records the match, and later pixels are held against what was recorded.
            const auto f = forward.emplace(a, b).first;
            const auto g = backward.emplace(b, a).first;
            if (f->second != b || g->second != a)
                return ::testing::AssertionFailure() << "labels split differently at " << r << ", " << c;
        }
    return ::testing::AssertionSuccess();
}

// Whether the labels appear as 1, 2, ... in raster order.
bool numbered_in_raster_order(const VArrayInt& labels)
{
    // next is the smallest label not yet met. A value above it means a label was skipped: {1, 0,
    // 2, 1} passes, while {2, 1} fails at once because 2 > 1. Background and repeated labels lie
    // below next and change nothing.
    int next = 1;
    for (int v : elements(labels)) {
        if (v > next)
            return false;
        if (v == next)
            ++next;
    }
    return true;
}

}  // namespace

TEST(VArrayIntLabels, CheckerComponents)
{
    const VArrayInt checker = ints(3, 3, {1, 0, 1, 0, 1, 0, 1, 0, 1});
    // No count can be -1, so a call that forgot to write the count would show up.
    int n = -1;
    ReportCapture reports;
    // The five ones touch only at their corners. With 4 neighbours they stay five components; with
    // 8 the diagonal steps join them into one.
    const VArrayInt four = checker.inq_connected_components(4, &n);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(elements(four), (std::vector<int>{1, 0, 2, 0, 3, 0, 4, 0, 5}));
    const VArrayInt eight = checker.inq_connected_components(8, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(elements(eight), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_TRUE(reports.none());

    // Labels follow the raster order of each component's first pixel, not
    // the order in which a fill reaches it: the U below starts at its top
    // left, so the bar it encloses is 2.
    const VArrayInt u = ints(4, 5, {1, 0, 0, 0, 1,
                                    1, 0, 1, 0, 1,
                                    1, 0, 0, 0, 1,
                                    1, 1, 1, 1, 1});
    // The count pointer may be null. The pixel at the top right comes before the bar in raster
    // order and joins the top left only through the bottom row, yet it must carry 1 and leave 2
    // for the bar.
    EXPECT_EQ(elements(u.inq_connected_components(4, nullptr)),
              (std::vector<int>{1, 0, 0, 0, 1, 1, 0, 2, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
}

TEST(VArrayIntLabels, ComponentsRefusalsAndWarnings)
{
    const VArrayInt checker = ints(3, 3, {1, 0, 1, 0, 1, 0, 1, 0, 1});
    int n = -1;
    {
        ReportCapture reports;
        // An unsupported neighbourhood is reported and replaced by 4, so the result and the count
        // of 5 are those of the plain 4-neighbour call. That second call is silent, which lets
        // single() hold below.
        EXPECT_EQ(checker.inq_connected_components(6, &n), checker.inq_connected_components(4, nullptr));
        EXPECT_EQ(n, 5);
        EXPECT_EQ(reports.single(),
                  "VArrayInt::inq_connected_components -- neigh_system should be 4 or 8. Setting it to 4.\n");
    }
    {
        ReportCapture reports;
        // Two different values, but both above 0: thresholding turns the whole map into
        // foreground, hence one component and the warning.
        const VArrayInt twos = ints(2, 3, {2, 3, 2, 3, 3, 2});
        EXPECT_EQ(elements(twos.inq_connected_components(4, &n)), (std::vector<int>{1, 1, 1, 1, 1, 1}));
        EXPECT_EQ(reports.single(), binary_warning);
    }
    {
        ReportCapture reports;
        // Two-valued maps with one value above 0 and the other not give no warning, even when the
        // values aren't 0 and 1. Here 2 is foreground; in the next map -3 is background.
        EXPECT_EQ(elements(ints(1, 4, {2, 0, 0, 2}).inq_connected_components(4, &n)),
                  (std::vector<int>{1, 0, 0, 2}));
        EXPECT_EQ(elements(ints(1, 4, {-3, 1, 1, -3}).inq_connected_components(8, &n)),
                  (std::vector<int>{0, 1, 1, 0}));
        EXPECT_TRUE(reports.none());
    }
    {
        ReportCapture reports;
        // Earlier blocks have written n, so it is set back to show that a refused layered array
        // leaves the count untouched.
        n = -1;
        EXPECT_TRUE(VArrayInt(2, 2, 2).inq_connected_components(4, &n).inq_is_empty());
        EXPECT_EQ(n, -1);
        EXPECT_EQ(reports.single(),
                  "VArrayInt::inq_connected_components -- the array should have no more than one layer.\n");
    }
    {
        ReportCapture reports;
        // An empty array differs from the layered refusal: the count is written, as 0. The two
        // reports carry the names of the extreme-value lookups, not of the component search.
        EXPECT_TRUE(VArrayInt().inq_connected_components(8, &n).inq_is_empty());
        EXPECT_EQ(n, 0);
        EXPECT_EQ(reports.texts(), QStringList({"VArrayInt::inq_max_val -- array is empty\n",
                                                "VArrayInt::inq_min_val -- array is empty\n"}));
    }
}

TEST(VArrayIntLabels, ComponentsMatchOpenCv)
{
    // 200 random maps, half binary and half with values -1 .. 2 (only the
    // elements above 0 are foreground), at densities from sparse to dense.
    std::mt19937 gen(17);
    for (int trial = 0; trial < 200; ++trial) {
        // Ten density steps from 0.2 to 0.8; step 3 gives 0.2 + 0.6 * 3 / 9 = 0.4. Since trial %
        // 10 and trial have the same parity, binary maps get the even steps and mixed maps the odd
        // ones.
        const double density = 0.2 + 0.6 * (trial % 10) / 9.0;
        std::bernoulli_distribution fg(density);
        std::uniform_int_distribution<int> above(1, 2), below(-1, 0);
        const bool binary = trial % 2 == 0;
        VArrayInt map(64, 64);
        cv::Mat mask(64, 64, CV_8U);
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c) {
                const bool on = fg(gen);
                // The same draw decides both the map and the mask, so OpenCV sees the foreground
                // that thresholding at 0 should find, whatever value stands for it in the map.
                map.set(r, c, on ? (binary ? 1 : above(gen)) : (binary ? 0 : below(gen)));
                mask.at<uint8_t>(r, c) = on;
            }
        for (int neighbourhood : {4, 8}) {
            // The mixed maps hold up to four values and may cause the warning; capturing keeps it
            // out of the test output, and its text is not checked here.
            ReportCapture reports;
            int n = -1;
            const VArrayInt ours = map.inq_connected_components(neighbourhood, &n);
            cv::Mat theirs;
            const int cv_count = cv::connectedComponents(mask, theirs, neighbourhood, CV_32S);
            // OpenCV counts the background label 0 as well, so its count is one higher than the
            // number of components.
            ASSERT_EQ(n, cv_count - 1) << "trial " << trial << ", " << neighbourhood;
            // OpenCV's numbering is not relied on; just the split into components is compared, and
            // the numbering has its own check below.
            ASSERT_TRUE(same_partition(ours, theirs)) << "trial " << trial << ", " << neighbourhood;
            ASSERT_TRUE(numbered_in_raster_order(ours)) << "trial " << trial;
            // With labels that appear as 1, 2, ... without gaps, the largest label equals the
            // count. A map without foreground would give 0 for both.
            ASSERT_EQ(ours.inq_max_val(), n);
        }
    }
}

TEST(VArrayIntLabels, OneComponentAsLargeAsTheMap)
{
    // A serpentine path through a 1000 x 1000 map: one component whose fill
    // is a million pixels deep.
    VArrayInt snake(1000, 1000);
    // Even rows are full. Odd rows hold a single linking pixel, at the right end when r % 4 is 1
    // and at the left end when it is 3, so the path must run the length of a row before it can go
    // down.
    for (int r = 0; r < 1000; ++r)
        for (int c = 0; c < 1000; ++c)
            snake.set(r, c, r % 2 == 0 || c == (r % 4 == 1 ? 999 : 0));
    int n = 0;
    const VArrayInt labels = snake.inq_connected_components(4, &n);
    EXPECT_EQ(n, 1);
    // The map holds just 0 and 1, and its one component is labelled 1, so the label map is the
    // input itself.
    EXPECT_EQ(labels, snake);
}

TEST(VArrayIntLabels, ExtremesPositionsAndSums)
{
    const VArrayInt a = ints(1, 3, {3, 7, 7});
    EXPECT_EQ(a.inq_max_val(), 7);
    EXPECT_EQ(a.inq_min_val(), 3);
    // Positions are (x, y), that is column before row, and among equal values the first one wins:
    // 7 stands in columns 1 and 2, and column 1 is returned.
    EXPECT_EQ(a.inq_max_position(), VPoint2D(1, 0));
    EXPECT_TRUE(a.inq_max_position().inq_set_flag());
    EXPECT_EQ(ints(2, 2, {4, 1, 1, 0}).inq_min_position(), VPoint2D(1, 1));
    // Through the layers y counts on.
    VArrayInt layered(2, 3, 2);
    layered.set(1, 2, 1, 9);
    layered.set(0, 0, 1, -4);
    // y is row + layer * rows. The 9 in row 1 of layer 1 gives 1 + 1 * 2 = 3, and the -4 in row 0
    // of layer 1 gives 0 + 1 * 2 = 2.
    EXPECT_EQ(layered.inq_max_position(), VPoint2D(2, 3));
    EXPECT_EQ(layered.inq_min_position(), VPoint2D(0, 2));

    EXPECT_EQ(ints(1, 4, {5, -2, 10, 1}).inq_sum(), 14);
    // The sum wraps around in 32 bits instead of saturating.
    EXPECT_EQ(ints(1, 2, {INT_MAX, 1}).inq_sum(), INT_MIN);
    EXPECT_EQ(VArrayInt().inq_sum(), 0);

    // Capturing starts after the sum of an empty array, so the four texts checked below belong to
    // the four lookups, in call order. Values fall back to 0, and positions to a point whose set
    // flag is false.
    ReportCapture reports;
    EXPECT_EQ(VArrayInt().inq_max_val(), 0);
    EXPECT_EQ(VArrayInt().inq_min_val(), 0);
    EXPECT_FALSE(VArrayInt().inq_max_position().inq_set_flag());
    EXPECT_FALSE(VArrayInt().inq_min_position().inq_set_flag());
    EXPECT_EQ(reports.texts(), QStringList({"VArrayInt::inq_max_val -- array is empty\n",
                                            "VArrayInt::inq_min_val -- array is empty\n",
                                            "VArrayInt::inq_max_position -- no data to take max of\n",
                                            "VArrayInt::inq_min_position -- no data to take min of\n"}));
}

TEST(VArrayIntLabels, Histograms)
{
    const VArrayInt a = ints(1, 5, {1, 2, 3, 4, 5});
    // The end bins also collect what lies outside the range. For 1 .. 5 over 2 .. 4, the first bin
    // takes 1 and 2, the middle one 3, the last one 4 and 5: {2, 1, 2}. Without bounds the range
    // is the array's own: 3 .. 7 gives five bins. INT_MIN and INT_MAX land in the end bins, so
    // working out the bin must not overflow.
    struct Case {
        const char* name;
        VArrayInt got;
        std::vector<int> expected;
    } cases[] = {
        {"2 .. 4", a.inq_histogram(2, 4), {2, 1, 2}},
        {"swapped", a.inq_histogram(4, 2), {2, 1, 2}},
        {"min .. max", ints(1, 4, {5, 3, 3, 7}).inq_histogram(), {2, 0, 1, 0, 1}},
        {"one bin", a.inq_histogram(3, 3), {5}},
        {"far values", ints(1, 3, {INT_MIN, INT_MAX, 0}).inq_histogram(-1, 1), {1, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(elements(c.got), c.expected) << c.name;
        // The bins come back as a column, one row for each value of the range.
        EXPECT_EQ(c.got.inq_no_cols(), 1) << c.name;
    }

    // Against cv::calcHist on a label map, bins of one value each.
    std::mt19937 gen(4);
    std::uniform_int_distribution<int> d(0, 99);
    VArrayInt labels(300, 200);
    cv::Mat m(300, 200, CV_32F);
    for (int i = 0; i < labels.inq_no_elements(); ++i) {
        labels.set(i, d(gen));
        // The matrix has 200 columns, so flat index i is row i / 200, column i % 200.
        m.at<float>(i / 200, i % 200) = float(labels.inq(i));
    }
    // calcHist excludes the upper end of its range, so 0 .. 100 in 100 bins gives bins of width 1.
    // The bounds of inq_histogram are inclusive, hence 0 and 99 for the same bins.
    const int channels[] = {0}, bins[] = {100};
    const float range[] = {0.0f, 100.0f};
    const float* ranges[] = {range};
    cv::Mat hist;
    cv::calcHist(&m, 1, channels, cv::Mat(), hist, 1, bins, ranges);
    const VArrayInt h = labels.inq_histogram(0, 99);
    for (int j = 0; j < 100; ++j)
        EXPECT_EQ(h.inq(j), int(hist.at<float>(j))) << j;

    ReportCapture reports;
    // With no elements both bounds fall back to 0, which makes one bin with a count of 0. The two
    // reports come from looking up the extremes.
    const VArrayInt none = VArrayInt().inq_histogram();
    EXPECT_EQ(elements(none), (std::vector<int>{0}));
    EXPECT_EQ(reports.texts().size(), 2);
}

TEST(VArrayIntLabels, IndexConversions)
{
    const VArrayInt a(4, 5, 2);
    // Subscripts run column, row, layer: 2 + 1 * 5 + 1 * (4 * 5) = 27.
    EXPECT_EQ(a.inq_sub_to_ind({2, 1, 1}), 27);
    EXPECT_EQ(a.inq_ind_to_sub(27), (std::vector<unsigned>{2, 1, 1}));
    for (int i = 0; i < a.inq_no_elements(); ++i) {
        const std::vector<unsigned> s = a.inq_ind_to_sub(i);
        // The array has three dimensions, so s has three entries to read. The casts are there
        // because a braced list does not allow narrowing from unsigned to int.
        ASSERT_EQ(a.inq_sub_to_ind({int(s[0]), int(s[1]), int(s[2])}), i);
    }
    // The number of subscripts follows the number of dimensions: two for a matrix, one for a
    // single row, none for an empty array.
    EXPECT_EQ(VArrayInt(3, 4).inq_ind_to_sub(7), (std::vector<unsigned>{3, 1}));
    EXPECT_EQ(VArrayInt(1, 6).inq_ind_to_sub(4), (std::vector<unsigned>{4}));
    EXPECT_TRUE(VArrayInt().inq_ind_to_sub(0).empty());
    // Subscripts left out count as 0.
    EXPECT_EQ(a.inq_sub_to_ind({}), 0);
    EXPECT_EQ(a.inq_sub_to_ind({3}), 3);
    EXPECT_EQ(VArrayInt(3, 4).inq_index_to_point(7), VPoint2D(3, 1));
    EXPECT_TRUE(VArrayInt(3, 4).inq_index_to_point(7).inq_set_flag());
    EXPECT_FALSE(VArrayInt().inq_index_to_point(3).inq_set_flag());

    ReportCapture reports;
    // The 0 returned for a refusal is also the index of the first element; the report is what
    // tells the two apart.
    EXPECT_EQ(a.inq_sub_to_ind({1, 1, 1, 1}), 0);
    EXPECT_EQ(reports.single(), "VArrayInt::inq_sub_to_ind -- images cannot be more than three dimensions\n");
}

TEST(VArrayIntLabels, AbsoluteValuesAndClipping)
{
    const VArrayInt a = ints(1, 5, {-7, -1, 0, 4, 9});
    // INT_MIN has no positive counterpart in an int and stays as it is, while INT_MIN + 1 becomes
    // INT_MAX. With crossed bounds the upper one wins: clipping to (5, 3) raises -7 to 5 and then
    // lowers it to 3, as it does 9.
    struct Case {
        const char* name;
        VArrayInt got;
        std::vector<int> expected;
    } cases[] = {
        {"abs", a.inq_abs(), {7, 1, 0, 4, 9}},
        {"abs of the most negative", ints(1, 2, {INT_MIN, INT_MIN + 1}).inq_abs(), {INT_MIN, INT_MAX}},
        {"clip", a.inq_clip(-1, 5), {-1, -1, 0, 4, 5}},
        {"clip crossed", a.inq_clip(5, 3), {3, 3, 3, 3, 3}},
        {"clip_max", a.inq_clip_max(0), {-7, -1, 0, 0, 0}},
        {"clip_min", a.inq_clip_min(0), {0, 0, 0, 4, 9}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(elements(c.got), c.expected) << c.name;
    // The inq_ forms must leave their source alone. The checks below depend on it, since they
    // start again from a for each in-place form.
    EXPECT_EQ(elements(a), (std::vector<int>{-7, -1, 0, 4, 9}));

    VArrayInt b = a;
    b.abs();
    EXPECT_EQ(b, a.inq_abs());
    b = a;
    b.clip(5, 3);
    EXPECT_EQ(b, a.inq_clip(5, 3));
    b = a;
    b.clip_max(2);
    EXPECT_EQ(b, a.inq_clip_max(2));
    b = a;
    b.clip_min(2);
    EXPECT_EQ(b, a.inq_clip_min(2));
}

TEST(VArrayIntLabels, ConversionsToArraysAndImages)
{
    VArrayInt a(2, 3, 2);
    // The values sit on and around the limits of a byte: 255 is kept, 256 and 70000 become 255,
    // and negatives become 0. Values in both layers show that the second one is converted too.
    const int values[] = {-5, 0, 7, 255, 256, 70000, 1, 2, 3, 4, 5, -6};
    a.set_data(values);
    const VArray d = a.to_v_array();
    ASSERT_EQ(d.inq_no_rows(), 2);
    ASSERT_EQ(d.inq_no_cols(), 3);
    ASSERT_EQ(d.inq_no_layers(), 2);
    const VImage image = a.to_v_image();
    ASSERT_EQ(image.inq_no_layers(), 2);
    const int clamped[] = {0, 0, 7, 255, 255, 255, 1, 2, 3, 4, 5, 0};
    // One flat index serves the integers, the doubles and the image, so this also checks that the
    // conversions keep the element order.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(d.inq(i), double(values[i])) << i;
        EXPECT_EQ(int(image.inq(i)), clamped[i]) << i;
    }
}

TEST(VArrayIntLabels, SixteenBitPixelMaps)
{
    const VArrayInt a = ints(1, 2, {-5, 70000});
    // The caller owns the returned map, so it goes straight into a unique_ptr.
    std::unique_ptr<ZGeneralPixelMap> map(a.to_new_z_general_pixel_map_16bit(false));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->inq_pixel_type(), int(grey16));
    const uint16_t* px = reinterpret_cast<const uint16_t*>(map->inq_row(0));
    // Values outside 16 bits are clamped, not cut: keeping just the low 16 bits of 70000 would
    // give 4464.
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 65535);

    // Without a flip array row r is stored row r; with it, stored row
    // rows - 1 - r, the order the pixel-map constructor turns back.
    const VArrayInt tall = ints(3, 2, {1, 2, 300, 400, 65535, 0});
    const ZGeneralPixelMap same = tall.to_z_general_pixel_map_16bit(false);
    const ZGeneralPixelMap flipped = tall.to_z_general_pixel_map_16bit(true);
    ASSERT_EQ(same.inq_width(), 2);
    ASSERT_EQ(same.inq_height(), 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(reinterpret_cast<const uint16_t*>(same.inq_row(r))[c], tall.inq(r, c));
            EXPECT_EQ(reinterpret_cast<const uint16_t*>(flipped.inq_row(2 - r))[c], tall.inq(r, c));
        }
    // The constructor flips on reading, so it restores the array from the map written with a flip.
    EXPECT_EQ(VArrayInt(flipped), tall);

    ReportCapture reports;
    EXPECT_EQ(VArrayInt(2, 2, 2).to_new_z_general_pixel_map_16bit(true), nullptr);
    // The form that returns by value has no null to give back; it returns a map of width 0 without
    // data. Its report names the pointer form, hence the same text twice below.
    const ZGeneralPixelMap none = VArrayInt(2, 2, 2).to_z_general_pixel_map_16bit(true);
    EXPECT_EQ(none.inq_width(), 0);
    EXPECT_EQ(none.inq_data(), nullptr);
    EXPECT_EQ(reports.texts(),
              QStringList({"VArrayInt::to_new_z_general_pixel_map_16bit -- can only convert arrays with 1 layer\n",
                           "VArrayInt::to_new_z_general_pixel_map_16bit -- can only convert arrays with 1 layer\n"}));
}
