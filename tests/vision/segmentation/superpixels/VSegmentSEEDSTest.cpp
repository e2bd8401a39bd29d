// SEEDS superpixels through the segmenter: labels as top-level grid
// indices, emptied superpixels kept as empty segments, grey and
// out-of-range images, images too small for the block hierarchy, the
// configuration, and real photos beside OpenCV's own SEEDS.
#include "vision/segmentation/superpixels/VSegmentSEEDS.h"

#include "vision/segmentation/superpixels/SeedsEngine.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "vision/core/array/VArrayInt.h"

#include "tests/vision/support/ComponentReadBack.h"
#include "tests/vision/support/ReportCapture.h"
#include "tests/vision/support/SuperpixelMeasures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

VArray random_image(int rows, int cols, int layers, unsigned seed)
{
    std::mt19937 gen(seed);
    VArray a(rows, cols, layers);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, double(gen() % 256));
    return a;
}

VSegmentation seeds(const VArray& image, int bins, int seed_width, int seed_height, int levels)
{
    VSegmentSEEDS s;
    s.histogram_bins = bins;
    s.seed_width = seed_width;
    s.seed_height = seed_height;
    s.no_levels = levels;
    return s.segment_image(image);
}

}  // namespace

TEST(VSegmentSEEDSTest, LabelsAreIndicesOfTheTopLevelGrid)
{
    // 30 x 45 with 4 x 3 seeds and three levels: top blocks of 16 x 12
    // pixels on a 2 x 2 grid whose last column and row take the rest. Each
    // block a flat colour of its own: nothing fits a neighbour better.
    const double colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};
    VArray image(30, 45, 3);
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 45; ++c)
            for (int l = 0; l < 3; ++l)
                image.set(r, c, l, colours[std::min(c / 16, 1) + 2 * std::min(r / 12, 1)][l]);
    ReportCapture reports;
    const VSegmentation s = seeds(image, 5, 4, 3, 3);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    ASSERT_EQ(s.inq_no_segments(), 4);
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 45; ++c)
            ASSERT_EQ(s.inq_segment_map().inq(r, c), std::min(c / 16, 1) + 2 * std::min(r / 12, 1)) << r << " " << c;
}

TEST(VSegmentSEEDSTest, OneLevelRefinesTheSeedGridByPixelPassesOnly)
{
    const VArray image = random_image(36, 48, 3, 2);
    const VSegmentation s = seeds(image, 5, 4, 3, 1);

    // The same engine without any block stage.
    std::vector<uint32_t> packed(36 * 48);
    for (int r = 0; r < 36; ++r)
        for (int c = 0; c < 48; ++c)
            packed[size_t(r) * 48 + c] = uint32_t(image.inq(r, c, 0)) << 16 | uint32_t(image.inq(r, c, 1)) << 8 |
                                         uint32_t(image.inq(r, c, 2));
    SeedsEngine engine(48, 36, 3, 5, 0);
    engine.setup(packed.data(), 4, 3, 1);
    engine.sum_label_colours();
    for (int pass = 0; pass < 4; ++pass)
        engine.exchange_pixels();
    EXPECT_TRUE(std::equal(engine.inq_labels(), engine.inq_labels() + 36 * 48, s.inq_segment_map().inq_data_ptr()));

    // Pixels keep a label of their own seed block or one next to it.
    int far = 0;
    for (int r = 0; r < 36; ++r)
        for (int c = 0; c < 48; ++c) {
            const int label = s.inq_segment_map().inq(r, c);
            far += std::abs(label % 12 - c / 4) > 1 || std::abs(label / 12 - r / 3) > 1;
        }
    EXPECT_EQ(far, 0);
}

TEST(VSegmentSEEDSTest, EmptiedSuperpixelsStayEmptySegments)
{
    // One-pixel seeds on one level: every pixel is its own superpixel, and
    // the border passes give the outermost pixels' labels away for good.
    const int rows = 9, cols = 11;
    ReportCapture reports;
    const VSegmentation s = seeds(random_image(rows, cols, 3, 4), 4, 1, 1, 1);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    const VArrayInt sizes = s.inq_segment_sizes();
    EXPECT_LE(s.inq_no_segments(), (rows - 2) * cols + cols - 1);
    EXPECT_GT(s.inq_no_segments(), cols);
    for (int c = 0; c < cols; ++c)
        EXPECT_EQ(sizes.inq(c), 0) << c;  // the top row's labels
    for (int r = 1; r < rows - 1 && r * cols + cols - 1 < s.inq_no_segments(); ++r)
        EXPECT_EQ(sizes.inq(r * cols + cols - 1), 0) << r;  // the right column's
    // Every label is still an index of the seed grid.
    EXPECT_GE(s.inq_segment_map().inq_min_val(), 0);
}

TEST(VSegmentSEEDSTest, GreyImagesGiveEqualChannelsAndValuesAreClampedToBytes)
{
    const VArray grey = random_image(40, 52, 1, 8);
    VArray colour(40, 52, 3), spilled(40, 52, 3), clamped(40, 52, 3);
    std::mt19937 gen(9);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 52; ++c)
            for (int l = 0; l < 3; ++l) {
                colour.set(r, c, l, grey.inq(r, c));
                const double v = double(int(gen() % 400) - 70);
                spilled.set(r, c, l, v);
                clamped.set(r, c, l, std::min(std::max(v, 0.0), 255.0));
            }
    EXPECT_EQ(seeds(grey, 5, 4, 3, 3).inq_segment_map(), seeds(colour, 5, 4, 3, 3).inq_segment_map());
    // Values beyond 0..255 do not reach the neighbouring channel's bits.
    EXPECT_EQ(seeds(spilled, 5, 4, 3, 3).inq_segment_map(), seeds(clamped, 5, 4, 3, 3).inq_segment_map());
}

TEST(VSegmentSEEDSTest, ImagesTooSmallAndUnusableSettingsGiveOneSegment)
{
    const char* const small =
        "VSegmentSEEDS::segment_image -- the image is smaller than the top-level block or the settings are not "
        "positive; one segment covers the image\n";
    const struct {
        int rows, cols, bins, seed_width, seed_height, levels;
        bool runs;
    } cases[] = {
        {24, 32, 5, 4, 3, 4, true},    // exactly one top-level block
        {24, 31, 5, 4, 3, 4, false},   // one column short
        {23, 32, 5, 4, 3, 4, false},   // one row short
        {24, 32, 0, 4, 3, 4, false},   // no bins
        {24, 32, 5, 0, 3, 4, false},   // empty seeds
        {24, 32, 5, 4, -3, 4, false},
        {24, 32, 5, 4, 3, 0, false},   // no levels
        {24, 32, 5, 4, 3, 40, false},  // more levels than any image holds
        {1, 1, 5, 1, 1, 1, true},      // one pixel
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.rows << "x" << t.cols << " " << t.bins << " " << t.seed_width << "x"
                                        << t.seed_height << " " << t.levels);
        ReportCapture reports;
        const VSegmentation s =
            seeds(random_image(t.rows, t.cols, 3, 1), t.bins, t.seed_width, t.seed_height, t.levels);
        ASSERT_EQ(s.inq_no_rows(), t.rows);
        ASSERT_EQ(s.inq_no_cols(), t.cols);
        if (t.runs) {
            EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        } else {
            EXPECT_EQ(reports.single(), small);
            EXPECT_EQ(s.inq_no_segments(), 1);
            EXPECT_EQ(s.inq_segment_map().inq_max_val(), 0);
        }
    }
    // Arrays that are no image at all.
    ReportCapture reports;
    EXPECT_EQ(VSegmentSEEDS().segment_image(VArray()).inq_no_segments(), 0);
    EXPECT_EQ(reports.single(), "VSegmentSEEDS::segment_image -- the input image is not the correct format\n");
}

TEST(VSegmentSEEDSTest, ConfigurationReadsBackThroughTheFactory)
{
    VSegmentSEEDS original;
    original.histogram_bins = 7;
    original.seed_height = 2;
    original.seed_width = 6;
    original.no_levels = 3;
    const std::unique_ptr<VSegmentSEEDS> s = read_back_through_factory(original);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->inq_component_name(), VString("VSegmentBase"));
    EXPECT_EQ(s->histogram_bins, 7);
    EXPECT_EQ(s->seed_height, 2);
    EXPECT_EQ(s->seed_width, 6);
    EXPECT_EQ(s->no_levels, 3);

    VSegmentSEEDS partial;
    VXmlDoc empty_doc;
    EXPECT_TRUE(partial.read_config_from_xml(VXmlNode(&empty_doc, VString("VSegmentSEEDS"))));
    EXPECT_EQ(partial.histogram_bins, 5);
    EXPECT_EQ(partial.seed_height, 3);
    EXPECT_EQ(partial.seed_width, 4);
    EXPECT_EQ(partial.no_levels, 4);
}

TEST(VSegmentSEEDSTest, BlocksThenPixelsFindAnOutlineOffTheGrid)
{
    // A noisy disk whose outline crosses the blocks anywhere: the block
    // stage comes close, the pixel passes trace it.
    const int rows = 200, cols = 320;
    VArray image(rows, cols, 3);
    std::vector<int> truth(size_t(rows) * cols);
    std::mt19937 gen(1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const bool in = (c - 151) * (c - 151) + (r - 97) * (r - 97) < 61 * 61;
            const double grey = (in ? 60 : 180) + double(gen() % 21) - 10.0;
            image.set(r, c, 0, grey);
            image.set(r, c, 1, grey);
            image.set(r, c, 2, in ? 40 : 200);
            truth[size_t(r) * cols + c] = in;
        }
    const VSegmentation s = seeds(image, 5, 4, 4, 4);
    const int* labels = s.inq_segment_map().inq_data_ptr();
    EXPECT_EQ(superpixel_measures::boundary_recall(labels, truth.data(), rows, cols, 1), 1.0);
    EXPECT_LT(superpixel_measures::undersegmentation_error(labels, truth.data(), rows * cols), 0.001);
}

TEST(VSegmentSEEDSTest, LabelledPhotosFindBoundariesAsWellAsOpenCVsSEEDS)
{
    const std::vector<superpixel_measures::LabelledPhoto> photos =
        superpixel_measures::labelled_photos({"EveningGlow", "DarkestHour", "building", "leuvenA"}, 640, 400);
    ASSERT_EQ(photos.size(), 4u);
    double recall_sum = 0.0, peer_recall_sum = 0.0;
    for (const auto& labelled : photos) {
        const superpixel_measures::Photo& photo = labelled.photo;
        SCOPED_TRACE(photo.name);
        // 4 x 4 seeds on four levels: the top grid of 20 x 12 blocks of 32
        // pixels that OpenCV picks for this size.
        ReportCapture reports;
        const VSegmentation ours = seeds(photo.array, 5, 4, 4, 4);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        EXPECT_EQ(ours.inq_no_segments(), 240);

        cv::Mat lab, theirs;
        cv::cvtColor(photo.rgb, lab, cv::COLOR_RGB2Lab);
        cv::Ptr<cv::ximgproc::SuperpixelSEEDS> peer =
            cv::ximgproc::createSuperpixelSEEDS(640, 400, 3, 350, 4, 2, 5, true);
        ASSERT_EQ(peer->getNumberOfSuperpixels(), 240);
        peer->iterate(lab, 4);
        peer->getLabels(theirs);

        const int* truth = labelled.labels.ptr<int>(0);
        const int* mine = ours.inq_segment_map().inq_data_ptr();
        const double recall = superpixel_measures::boundary_recall(mine, truth, 400, 640);
        const double peer_recall = superpixel_measures::boundary_recall(theirs.ptr<int>(0), truth, 400, 640);
        const double error = superpixel_measures::undersegmentation_error(mine, truth, 640 * 400);
        const double peer_error = superpixel_measures::undersegmentation_error(theirs.ptr<int>(0), truth, 640 * 400);
        printf("%s: boundary recall %.4f (OpenCV %.4f), under-segmentation error %.4f (OpenCV %.4f)\n",
               photo.name.c_str(), recall, peer_recall, error, peer_error);
        // Every photo as compact as OpenCV's within 0.05; the boundaries
        // found, over the four photos, within 0.06 (EveningGlow's regions
        // follow its ridges closely, with void bands along the shore and
        // around the houses, so the boundaries to find lie where the photo
        // has them and not along straight region edges).
        EXPECT_LE(error, peer_error + 0.05);
        recall_sum += recall;
        peer_recall_sum += peer_recall;
    }
    EXPECT_GE(recall_sum / 4.0, peer_recall_sum / 4.0 - 0.06);
}
