// Graph-based segmentation: the smoothing mask, uniform and one-pixel
// images, the post-merge of small components, label order, images with
// fewer layers, the configuration, and real photos beside OpenCV's own
// graph segmentation.
#include "vision/segmentation/superpixels/VSegmentFH.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/support/ComponentReadBack.h"
#include "tests/vision/support/ReportCapture.h"
#include "tests/vision/support/SuperpixelMeasures.h"

#include <gtest/gtest.h>
#include <opencv2/ximgproc/segmentation.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Runs the graph segmenter on synthetic images whose result can be worked out by hand, then on
// photos. Most tests go through fh(), which sets the three parameters on a new VSegmentFH for each
// call, so no setting carries over between cases. Two tests also call fh_segment_image directly:
// it gives each pixel the index of its component's root pixel, and the tests hold that against the
// consecutive labels of segment_image. Random images come from generators with fixed seeds, so
// each run sees the same pixels.
VArray filled(int rows, int cols, int layers, double v)
{
    VArray a(rows, cols, layers);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, v);
    return a;
}

VSegmentation fh(const VArray& image, double sigma, double k, int min_size)
{
    VSegmentFH s;
    s.sigma = sigma;
    s.k = k;
    s.min_size = min_size;
    return s.segment_image(image);
}

}  // namespace

TEST(VSegmentFHTest, TheMaskHasCeilFourSigmaPlusOneTaps)
{
    // ceil(4 x 0.8) + 1 = ceil(3.2) + 1 = 5. The mask is one half of the bell with its centre at
    // index 0, and it is not normalised: tap 0 is exp(0) = 1.
    const std::vector<float> mask = fh_gaussian_mask(0.8f);
    ASSERT_EQ(mask.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(mask[size_t(i)], float(std::exp(-0.5 * (i / 0.8) * (i / 0.8)))) << i;
    // Tiny sigmas are raised to 0.01: two taps, the second nearly 0.
    const std::vector<float> tiny = fh_gaussian_mask(0.0f);
    // ceil(4 x 0.01) + 1 = 2. The second tap is exp(-0.5 x 100 x 100) = exp(-5000), which is 0 in
    // a float.
    ASSERT_EQ(tiny.size(), 2u);
    EXPECT_EQ(tiny[0], 1.0f);
    EXPECT_LT(tiny[1], 1e-30f);
    EXPECT_EQ(fh_gaussian_mask(2.0f).size(), 9u);
}

TEST(VSegmentFHTest, UniformAndOnePixelImagesGiveOneSegment)
{
    // The one-pixel image has no neighbours to join, and the last two images hold 1 and 30 pixels,
    // fewer than the minimum size of 100. A component that is too small but has nothing to merge
    // with must still come out as a segment.
    for (const VArray& image : {filled(40, 60, 3, 77.0), filled(1, 1, 3, 12.0), filled(1, 30, 3, 200.0)}) {
        SCOPED_TRACE(image.inq_no_cols());
        ReportCapture reports;
        const VSegmentation s = fh(image, 0.8, 100.0, 100);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        EXPECT_EQ(s.inq_no_segments(), 1);
        EXPECT_EQ(s.inq_segment_map().inq_max_val(), 0);
        EXPECT_EQ(s.inq_no_rows(), image.inq_no_rows());
    }
}

TEST(VSegmentFHTest, SmallComponentsJoinedOnlyByHeavyEdgesMergeAfterwards)
{
    // A 3 x 3 white square on black: its edges weigh sqrt(3) x 255, far over
    // every threshold, so only the post-merge can join it.
    VArray image = filled(20, 30, 3, 0.0);
    for (int r = 8; r < 11; ++r)
        for (int c = 12; c < 15; ++c)
            for (int l = 0; l < 3; ++l)
                image.set(r, c, l, 255.0);
    // The square has 9 pixels. A minimum of 9 keeps it and 10 merges it, so only components
    // strictly smaller than min_size are merged; a minimum of 1 merges nothing.
    const struct {
        int min_size, segments;
    } cases[] = {{9, 2}, {10, 1}, {1, 2}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.min_size);
        // Sigma 0 is raised to 0.01, whose second tap is practically 0, so smoothing leaves the
        // edge of the square sharp and its weight at about 441.7.
        const VSegmentation s = fh(image, 0.0, 100.0, t.min_size);
        EXPECT_EQ(s.inq_no_segments(), t.segments);
    }
    // Labels follow the root pixel index of each component.
    int components = 0;
    // Uses the same parameters as the fh() call below, so both describe the same partition and the
    // roots can predict its labels.
    const VArrayInt roots = fh_segment_image(image, 0.0f, 100.0f, 1, &components);
    EXPECT_EQ(components, 2);
    const VSegmentation s = fh(image, 0.0, 100.0, 1);
    // Which pixel ends up as a component's root depends on the order of the merges, so the
    // expected labels are derived from the roots rather than written down.
    const bool square_first = roots.inq(9, 13) < roots.inq(0, 0);
    EXPECT_EQ(s.inq_segment_map().inq(9, 13), square_first ? 0 : 1);
    EXPECT_EQ(s.inq_segment_map().inq(0, 0), square_first ? 1 : 0);
}

TEST(VSegmentFHTest, LabelsRiseWithTheRootPixelIndex)
{
    std::mt19937 gen(4);
    VArray image(30, 40, 3);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double(gen() % 256));
    const VArrayInt roots = fh_segment_image(image, 0.5f, 300.0f, 5, nullptr);
    const VSegmentation s = fh(image, 0.5, 300.0, 5);
    // With only a few segments the order check below would prove little.
    ASSERT_GT(s.inq_no_segments(), 3);
    for (int i = 0; i < roots.inq_no_elements(); ++i) {
        const int root = roots.inq_data_ptr()[i];
        // The root carries its own label, and labels follow the roots' order.
        ASSERT_EQ(roots.inq_data_ptr()[root], root);
        ASSERT_EQ(s.inq_segment_map().inq_data_ptr()[i], s.inq_segment_map().inq_data_ptr()[root]);
    }
    // The loop above shows that pixels with one root share a label. This one collects the roots in
    // rising pixel index, to show that different roots get different labels.
    std::vector<std::pair<int, int>> order;
    for (int i = 0; i < roots.inq_no_elements(); ++i)
        if (roots.inq_data_ptr()[i] == i)
            order.emplace_back(i, s.inq_segment_map().inq_data_ptr()[i]);
    // The j-th root must carry label j, which rules out gaps and repeated labels as well as a
    // wrong order.
    for (size_t j = 0; j < order.size(); ++j)
        EXPECT_EQ(order[j].second, int(j));
}

TEST(VSegmentFHTest, MissingLayersRepeatLayerZero)
{
    std::mt19937 gen(6);
    VArray one(25, 35, 1), two(25, 35, 2), three_from_one(25, 35, 3), three_from_two(25, 35, 3);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 35; ++c) {
            // The declarators are evaluated from left to right, so a takes the first draw and b
            // the second. One pair of draws feeds all four images, which keeps them comparable
            // pixel by pixel.
            const double a = double(gen() % 256), b = double(gen() % 256);
            one.set(r, c, 0, a);
            two.set(r, c, 0, a);
            two.set(r, c, 1, b);
            for (int l = 0; l < 3; ++l)
                three_from_one.set(r, c, l, a);
            three_from_two.set(r, c, 0, a);
            three_from_two.set(r, c, 1, b);
            // The missing third layer repeats layer 0, not the last one present: a, b becomes a,
            // b, a.
            three_from_two.set(r, c, 2, a);
        }
    EXPECT_EQ(fh(one, 0.8, 200.0, 10).inq_segment_map(), fh(three_from_one, 0.8, 200.0, 10).inq_segment_map());
    EXPECT_EQ(fh(two, 0.8, 200.0, 10).inq_segment_map(), fh(three_from_two, 0.8, 200.0, 10).inq_segment_map());
}

TEST(VSegmentFHTest, ConfigurationReadsBackThroughTheFactory)
{
    VSegmentFH original;
    // All three values differ from the defaults checked below, so a property lost on the way would
    // show.
    original.sigma = 1.25;
    original.k = 300.0;
    original.min_size = 40;
    const std::unique_ptr<VSegmentFH> s = read_back_through_factory(original);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->inq_component_name(), VString("VSegmentBase"));
    EXPECT_EQ(s->sigma, 1.25);
    EXPECT_EQ(s->k, 300.0);
    EXPECT_EQ(s->min_size, 40);

    VSegmentFH partial;
    // An element without properties still reads successfully and leaves each field at its default.
    VXmlDoc empty_doc;
    EXPECT_TRUE(partial.read_config_from_xml(VXmlNode(&empty_doc, VString("VSegmentFH"))));
    EXPECT_EQ(partial.sigma, 0.8);
    EXPECT_EQ(partial.k, 100.0);
    EXPECT_EQ(partial.min_size, 100);
}

TEST(VSegmentFHTest, RealPhotosAgreeWithOpenCVsGraphSegmentation)
{
    const std::vector<superpixel_measures::Photo> photos = superpixel_measures::photos(640, 400);
    // Keeps the test from passing without comparing anything when too few photos are found.
    EXPECT_GE(photos.size(), 2u);
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.name);
        ReportCapture reports;
        const VSegmentation ours = fh(photo.array, 0.8, 100.0, 100);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        // Every segment owns pixels.
        const VArrayInt sizes = ours.inq_segment_sizes();
        // The post-merge leaves no segment under the minimum size of 100 used above.
        EXPECT_GE(sizes.inq_min_val(), 100);

        cv::Ptr<cv::ximgproc::segmentation::GraphSegmentation> peer =
            cv::ximgproc::segmentation::createGraphSegmentation(0.8, 100.0f, 100);
        cv::Mat theirs;
        peer->processImage(photo.rgb, theirs);
        // The index compares how pixels are grouped, not the label numbers, so the two segmenters
        // may number their segments differently. It is 1 for equal partitions and near 0 for
        // chance agreement. Both maps are read as 640 x 400 consecutive ints.
        const double ari = superpixel_measures::adjusted_rand_index(ours.inq_segment_map().inq_data_ptr(),
                                                                   theirs.ptr<int>(0), 640 * 400);
        // Labels start at 0, so the number of segments is the largest label plus one.
        double largest = 0;
        cv::minMaxLoc(theirs, nullptr, &largest);
        printf("%s: %d segments, OpenCV %d, adjusted Rand index %.4f\n", photo.name.c_str(), ours.inq_no_segments(),
               int(largest) + 1, ari);
        // OpenCV joins every pixel to its four neighbours, this segmenter to
        // its eight: the partitions differ where diagonal edges merge first.
        // The segment counts agree closely all the same.
        EXPECT_GE(ari, 0.65);
        // The tolerance is 5 percent of OpenCV's count: 200 segments there allow 190 to 210 here.
        EXPECT_NEAR(ours.inq_no_segments(), largest + 1, 0.05 * (largest + 1));
    }
}
