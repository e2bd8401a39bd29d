// SLIC superpixels: label maps without gaps of 4-connected segments, the
// hexagonal first pass, the clean-up of small regions, tiny images, the
// configuration, and real photos beside OpenCV's own SLIC.
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "vision/core/array/VArrayInt.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/support/ComponentReadBack.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Sets one value in each layer of each pixel through the flat element index, so the image has no
// colour differences and only position can separate superpixels.
VArray uniform(int rows, int cols, double v)
{
    VArray a(rows, cols, 3);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, v);
    return a;
}

// Labels run 0 .. m-1 without gaps and each label is one 4-connected piece.
void expect_connected_without_gaps(const VArrayInt& map, int segments)
{
    // Counts the 4-connected pieces of each label by flood fill. A sound map ends with one piece
    // per label: the single row 0 1 0 with two segments gives counts 2 and 1, so label 0 is
    // reported as split, and a label that no pixel carries stays at 0 and is reported too.
    const int rows = map.inq_no_rows(), cols = map.inq_no_cols();
    const int* l = map.inq_data_ptr();
    // A negative segment count is raised to 0 here, because converting it to size_t would ask for
    // a huge vector. Each label then counts as out of range below.
    std::vector<int> pieces(size_t(std::max(segments, 0)), 0);
    std::vector<char> seen(size_t(rows) * cols, 0);
    std::vector<int> stack;
    int bad = 0;
    for (int start = 0; start < rows * cols; ++start) {
        if (seen[size_t(start)])
            continue;
        const int label = l[start];
        // The range check comes before the label is used as an index into pieces. Such a pixel is
        // counted as bad and starts no fill.
        if (label < 0 || label >= segments) {
            ++bad;
            seen[size_t(start)] = 1;
            continue;
        }
        ++pieces[size_t(label)];
        seen[size_t(start)] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int r = i / cols, c = i % cols;
            const int next[4][2] = {{r, c - 1}, {r, c + 1}, {r - 1, c}, {r + 1, c}};
            for (const auto& n : next) {
                // The bounds are tested on row and column rather than on the flat index; otherwise
                // the last pixel of one row would count as a neighbour of the first pixel of the
                // next.
                if (n[0] < 0 || n[0] >= rows || n[1] < 0 || n[1] >= cols)
                    continue;
                const int j = n[0] * cols + n[1];
                if (!seen[size_t(j)] && l[j] == label) {
                    // A pixel is marked when it is pushed, not when it is popped, so it enters the
                    // stack at most once.
                    seen[size_t(j)] = 1;
                    stack.push_back(j);
                }
            }
        }
    }
    EXPECT_EQ(bad, 0);
    int not_one = 0;
    for (int p : pieces)
        not_one += p != 1;
    EXPECT_EQ(not_one, 0) << "labels missing or split into pieces";
}

VSegmentation slic(const VArray& image, int superpixels, int iterations)
{
    // Compactness is not set here, so the callers run with the component's default value.
    VSegmentSLIC s;
    s.no_superpixels = superpixels;
    s.no_iterations = iterations;
    return s.segment_image(image);
}

// The share of the colour variance that the segment means explain.
double explained_variance(const cv::Mat& rgb, const int* labels, int segments)
{
    // Divides the variance between segments by the total variance, summed over the three channels.
    // Pixels 0, 0, 10, 10 in one channel have a total of 200 - 400/4 = 100; split into the two
    // equal pairs, the segments give 400/2 - 100 = 100, a share of 1, while a single segment gives
    // 0. The labels index the sums directly, so they must lie in 0 .. segments-1, and the image
    // must have some colour variation or the ratio is 0/0.
    std::vector<double> sum(size_t(segments) * 3, 0.0), count(size_t(segments), 0.0);
    double total[3] = {0, 0, 0}, total_sq = 0;
    const int n = rgb.rows * rgb.cols;
    for (int i = 0; i < n; ++i) {
        const cv::Vec3b p = rgb.at<cv::Vec3b>(i / rgb.cols, i % rgb.cols);
        count[size_t(labels[i])] += 1;
        for (int ch = 0; ch < 3; ++ch) {
            sum[size_t(labels[i]) * 3 + ch] += p[ch];
            total[ch] += p[ch];
            total_sq += double(p[ch]) * p[ch];
        }
    }
    // Sums of squared deviations are taken as the sum of squares minus the squared sum over the
    // count, so the one pass above is enough and no means are stored.
    double total_var = total_sq, between = 0;
    for (int ch = 0; ch < 3; ++ch)
        total_var -= total[ch] * total[ch] / n;
    for (int s = 0; s < segments; ++s)
        for (int ch = 0; ch < 3; ++ch)
            if (count[size_t(s)] > 0)
                between += sum[size_t(s) * 3 + ch] * sum[size_t(s) * 3 + ch] / count[size_t(s)];
    for (int ch = 0; ch < 3; ++ch)
        between -= total[ch] * total[ch] / n;
    return between / total_var;
}

}  // namespace

TEST(VSegmentSLICTest, GridStepAndTinyImages)
{
    // S is the side of a hexagon whose area 3 sqrt(3)/2 S^2 is one superpixel's share of the
    // image, rounded down. Here 614400 / 1818.65 is about 337.8, whose root 18.4 gives 18.
    EXPECT_EQ(VSegmentSLIC::inq_grid_step(480, 640, 350), int(std::sqrt(2.0 * 480 * 640 / (std::sqrt(3.0) * 1050))));
    EXPECT_EQ(VSegmentSLIC::inq_grid_step(2, 3, 1000), 1);  // 0 raised to 1
    // A request for no superpixels is treated as a request for one, which also keeps the division
    // by the count defined.
    EXPECT_EQ(VSegmentSLIC::inq_grid_step(10, 10, 0), VSegmentSLIC::inq_grid_step(10, 10, 1));

    // More superpixels than pixels, and images too small for any centre:
    // at most one segment per pixel, labels still valid.
    std::mt19937 gen(5);
    for (auto size : {std::pair<int, int>{1, 1}, {2, 3}, {1, 200}, {7, 5}, {3, 40}}) {
        VArray image(size.first, size.second, 3);
        for (int i = 0; i < image.inq_count(); ++i)
            image.set(i, double(gen() % 256));
        // The two counts reach opposite extremes. With 1000 the step is 1 for each of these sizes;
        // with 1 on the 1x200 image it is 8, which puts the first row of centres at y = 8 - 4 = 4,
        // below the only row of pixels.
        for (int superpixels : {1, 1000}) {
            SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << " " << superpixels);
            const VSegmentation s = slic(image, superpixels, 5);
            ASSERT_EQ(s.inq_segment_map().inq_no_rows(), size.first);
            ASSERT_EQ(s.inq_segment_map().inq_no_cols(), size.second);
            EXPECT_GE(s.inq_no_segments(), 1);
            EXPECT_LE(s.inq_no_segments(), size.first * size.second);
            // The segment count passed here comes from the result, so this also checks that the
            // reported count agrees with the labels in the map.
            expect_connected_without_gaps(s.inq_segment_map(), s.inq_no_segments());
        }
    }
}

TEST(VSegmentSLICTest, NoIterationsGivesOneSegment)
{
    std::mt19937 gen(1);
    VArray image(40, 50, 3);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double(gen() % 256));
    // Zero iterations means that no pass assigns pixels to centres. The image is noise, so the
    // single segment cannot come from its colours being alike.
    const VSegmentation s = slic(image, 20, 0);
    EXPECT_EQ(s.inq_no_segments(), 1);
    EXPECT_EQ(s.inq_segment_map().inq_max_val(), 0);
}

TEST(VSegmentSLICTest, AUniformImageGivesTheHexagonalCellsOfTheFirstPass)
{
    const int rows = 120, cols = 160, superpixels = 30;
    // For 120 x 160 pixels and 30 superpixels the root is about 15.7, so S is 15. The expected
    // centres below are worked out from this value independently of the segmentation.
    const int s = VSegmentSLIC::inq_grid_step(rows, cols, superpixels);
    // The grid: rows of centres 1.5 S apart, alternately offset by half the
    // spacing of S sqrt(3) within a row.
    std::vector<std::pair<double, double>> centres;
    const double c = s * std::sqrt(3.0) / 2.0;
    // The first row of centres lies at y = S - S/2 with integer division, here 8, and the count
    // takes in the rows that start above the bottom edge: int(224/45 + 1) = 5, at y = 8, 30.5, 53,
    // 75.5 and 98. A sixth would fall at 120.5, outside the image.
    const int centre_rows = int(2.0 * (rows - s + s / 2) / (3.0 * s) + 1.0);
    for (int r = 0; r < centre_rows; ++r)
        for (double x = r % 2 == 0 ? 2 * c : c; x < cols; x += 2 * c)
            centres.emplace_back(x, double(s - s / 2) + r * 1.5 * s);

    // One iteration only, so the cells are those of the starting centres, before any later pass
    // can work from moved ones.
    const VSegmentation seg = slic(uniform(rows, cols, 90), superpixels, 1);
    const VArrayInt& map = seg.inq_segment_map();
    expect_connected_without_gaps(map, seg.inq_no_segments());
    // Away from the border, pixels that are clearly nearer one centre than
    // any other share that centre's label.
    int checked = 0, wrong = 0;
    // A margin of 2 S = 30 pixels leaves out the cells cut by the image edge, which the clean-up
    // may merge. That leaves rows 30 to 89 and columns 30 to 129, 6000 pixels.
    for (int y = 2 * s; y < rows - 2 * s; ++y)
        for (int x = 2 * s; x < cols - 2 * s; ++x) {
            // Finds the nearest and second nearest centre by brute force; the gap between them
            // tells how close the pixel is to a cell boundary.
            double best = 1e300, second = 1e300;
            size_t nearest = 0;
            for (size_t j = 0; j < centres.size(); ++j) {
                const double d = std::hypot(x - centres[j].first, y - centres[j].second);
                if (d < best) {
                    second = best;
                    best = d;
                    nearest = j;
                } else if (d < second) {
                    second = d;
                }
            }
            // Pixels almost equally far from two centres may fall to either side through rounding,
            // so they are not judged. On the line between two centres this skips pixels within
            // 0.75 of the boundary.
            if (second - best < 1.5)
                continue;
            // Truncation moves the centre by less than one pixel each way, so the pixel read for
            // the label still lies well inside the cell.
            const int cx = int(centres[nearest].first), cy = int(centres[nearest].second);
            ++checked;
            wrong += map.inq(y, x) != map.inq(cy, cx);
        }
    // Guards against a pass with nothing compared, should the margin or the gap test exclude
    // nearly all pixels.
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(wrong, 0);
    // Interior cells are whole hexagons, so distinct centres keep distinct labels.
    std::vector<int> centre_labels;
    for (const auto& p : centres)
        if (p.first >= 2 * s && p.first < cols - 2 * s && p.second >= 2 * s && p.second < rows - 2 * s)
            centre_labels.push_back(map.inq(int(p.second), int(p.first)));
    // std::unique only finds equal neighbours, hence the sort. It returns the end iterator exactly
    // when no label occurs twice; 12 centres lie inside the margin here, so the test compares a
    // real set.
    std::sort(centre_labels.begin(), centre_labels.end());
    EXPECT_GE(centre_labels.size(), 2u);
    EXPECT_EQ(std::unique(centre_labels.begin(), centre_labels.end()), centre_labels.end());
}

TEST(VSegmentSLICTest, IsolatedPixelsAreAbsorbedInsideAndMergedOnTheBorder)
{
    const int rows = 60, cols = 80, superpixels = 12;
    VArray image = uniform(rows, cols, 128);
    // One black and one white pixel on mid grey, each set in all three layers, differ strongly in
    // colour from everything around them.
    for (int l = 0; l < 3; ++l) {
        image.set(0, 37, l, 0.0);   // on the top border
        image.set(30, 41, l, 255.0);  // inside
    }
    const VSegmentation seg = slic(image, superpixels, 5);
    const VArrayInt& map = seg.inq_segment_map();
    expect_connected_without_gaps(map, seg.inq_no_segments());
    // On the top row a pixel has three neighbours, and sharing a label with one of them is enough.
    EXPECT_TRUE(map.inq(0, 37) == map.inq(0, 36) || map.inq(0, 37) == map.inq(0, 38) ||
                map.inq(0, 37) == map.inq(1, 37));
    // Only the left and upper neighbours are accepted here, so a pixel that joined just the right
    // or lower one would fail.
    EXPECT_TRUE(map.inq(30, 41) == map.inq(30, 40) || map.inq(30, 41) == map.inq(29, 41));
    // Every segment reaches the minimum of 2 S^2 pixels.
    const int s = VSegmentSLIC::inq_grid_step(rows, cols, superpixels);
    // S is 12 for this image, so each segment needs at least 288 of the 4800 pixels and a lone
    // pixel cannot remain a segment.
    std::vector<int> sizes(size_t(seg.inq_no_segments()), 0);
    for (int i = 0; i < map.inq_no_elements(); ++i)
        ++sizes[size_t(map.inq_data_ptr()[i])];
    EXPECT_GE(*std::min_element(sizes.begin(), sizes.end()), 2 * s * s);
}

TEST(VSegmentSLICTest, ConfigurationReadsBackThroughTheFactory)
{
    VSegmentSLIC original;
    // The three values differ from the defaults checked further down, so a field lost in writing
    // or reading would show.
    original.no_superpixels = 123;
    original.compactness = 0.25;
    original.no_iterations = 7;
    const std::unique_ptr<VSegmentSLIC> slic_read = read_back_through_factory(original);
    ASSERT_NE(slic_read, nullptr);
    // The component name is that of the segmentation base, while the concrete class is checked by
    // the cast inside read_back_through_factory.
    EXPECT_EQ(slic_read->inq_component_name(), VString("VSegmentBase"));
    EXPECT_EQ(slic_read->no_superpixels, 123);
    EXPECT_EQ(slic_read->compactness, 0.25);
    EXPECT_EQ(slic_read->no_iterations, 7);

    // Absent keys leave the fields alone.
    VSegmentSLIC partial;
    VXmlDoc empty_doc;
    VXmlNode empty(&empty_doc, VString("VSegmentSLIC"));
    EXPECT_TRUE(partial.read_config_from_xml(empty));
    EXPECT_EQ(partial.no_superpixels, 350);
    EXPECT_EQ(partial.compactness, 0.01);
    EXPECT_EQ(partial.no_iterations, 5);

    // The optimisable parameters: 250 superpixels at compactness 0.001.
    EXPECT_EQ(partial.inq_no_opt_parameters(), 2);
    // The parameters are defined before they are set. Together the two calls replace the 350 and
    // 0.01 checked above, while the iteration count is not among the two parameters.
    EXPECT_TRUE(partial.define_opt_parameters());
    EXPECT_TRUE(partial.SetOptParameters());
    EXPECT_EQ(partial.no_superpixels, 250);
    EXPECT_EQ(partial.compactness, 0.001);
}

TEST(VSegmentSLICTest, RefusesImagesWithoutThreeLayers)
{
    // The cases are a wrong layer count, an empty array, and three layers with no rows; the last
    // shows that the layer count alone is not enough.
    for (const VArray& image : {VArray(10, 10, 1), VArray(), VArray(0, 4, 3)}) {
        // The capture must exist before the call so that it receives the report, and a new one per
        // image keeps the messages apart.
        ReportCapture reports;
        const VSegmentation s = VSegmentSLIC().segment_image(image);
        EXPECT_EQ(s.inq_no_segments(), 0);
        EXPECT_EQ(reports.single(),
                  "VSegmentSLIC::segment_image -- the image must have three layers and at least one pixel\n");
    }
}

TEST(VSegmentSLICTest, RealPhotosKeepTheGridAndExplainTheColoursAsWellAsOpenCV)
{
    // Two wallpapers (when installed) and two photos kept with the tests.
    const std::pair<const char*, QString> sources[] = {
        {"EveningGlow", "/usr/share/wallpapers/EveningGlow/contents/images/1920x1080.jpg"},
        {"Path", "/usr/share/wallpapers/Path/contents/images/1920x1080.jpg"},
        {"building", inq_source_path("/tests/data/photos/building.jpg")},
        {"leuvenA", inq_source_path("/tests/data/photos/leuvenA.jpg")},
    };
    int photos = 0;
    for (const auto& [name, path] : sources) {
        if (!QFileInfo::exists(path))
            continue;
        ++photos;
        SCOPED_TRACE(name);
        const QImage full(path);
        ASSERT_FALSE(full.isNull());
        // The longer side becomes 640, so the width check below holds only for pictures at least
        // as wide as they are high.
        const QImage q = full.scaled(640, 640, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const VArray image(q);
        ASSERT_EQ(image.inq_no_cols(), 640);
        // The first pass keeps the hexagonal grid's cells: about the number asked.
        const VSegmentation first = slic(image, 350, 1);
        EXPECT_GE(first.inq_no_segments(), 250);
        EXPECT_LE(first.inq_no_segments(), 450);
        expect_connected_without_gaps(first.inq_segment_map(), first.inq_no_segments());

        // Five passes at the default compactness let colour lead: cells
        // follow the picture, and every one keeps at least 2 S^2 pixels.
        const VSegmentation seg = slic(image, 350, 5);
        expect_connected_without_gaps(seg.inq_segment_map(), seg.inq_no_segments());
        // A 640 x 360 picture gives S = 15 and so a minimum of 450 pixels per segment.
        const int s = VSegmentSLIC::inq_grid_step(image.inq_no_rows(), image.inq_no_cols(), 350);
        std::vector<int> sizes(size_t(seg.inq_no_segments()), 0);
        for (int i = 0; i < seg.inq_segment_map().inq_no_elements(); ++i)
            ++sizes[size_t(seg.inq_segment_map().inq_data_ptr()[i])];
        EXPECT_GE(*std::min_element(sizes.begin(), sizes.end()), 2 * s * s);

        cv::Mat rgb(image.inq_no_rows(), image.inq_no_cols(), CV_8UC3);
        for (int r = 0; r < rgb.rows; ++r)
            for (int c = 0; c < rgb.cols; ++c)
                for (int l = 0; l < 3; ++l)
                    rgb.at<cv::Vec3b>(r, c)[l] = uint8_t(image.inq(r, c, l));
        const double ours = explained_variance(rgb, seg.inq_segment_map().inq_data_ptr(), seg.inq_no_segments());

        // OpenCV's SLIC with cells of the same area.
        const int region = int(std::lround(std::sqrt(double(rgb.rows) * rgb.cols / 350.0)));
        cv::Mat lab;
        cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
        cv::Ptr<cv::ximgproc::SuperpixelSLIC> peer =
            cv::ximgproc::createSuperpixelSLIC(lab, cv::ximgproc::SLIC, region, 10.0f);
        // Five passes, as in our run. The connectivity step comes before the labels and the count
        // are read because it changes both.
        peer->iterate(5);
        peer->enforceLabelConnectivity();
        cv::Mat peer_labels;
        peer->getLabels(peer_labels);
        const double theirs = explained_variance(rgb, peer_labels.ptr<int>(0), peer->getNumberOfSuperpixels());
        // The segment means explain the colours at least about as well as OpenCV's.
        EXPECT_GE(ours, theirs - 0.05) << "ours " << ours << ", OpenCV " << theirs;
        // The comparison allows a shortfall of 0.05: a share of 0.90 passes against 0.94 and fails
        // against 0.96. Both shares are recorded so that a drift inside that margin can still be
        // seen.
        RecordProperty(std::string("explained_") + name, std::to_string(ours) + " vs " + std::to_string(theirs));
        printf("%s: %d segments, explained %.4f (OpenCV %.4f, %d segments)\n", name, seg.inq_no_segments(), ours,
               theirs, peer->getNumberOfSuperpixels());
    }
    // The kept photos are always there.
    EXPECT_GE(photos, 2);
}

// The passes run on bands of rows (on several threads for a large image):
// every cut gives the labels of one pass over the whole image, on photos
// and on smooth noise, with and without the clean-up's merges.
TEST(VSegmentSLICTest, BandsGiveTheLabelsOfOnePassOverTheWholeImage)
{
    std::vector<std::pair<std::string, VArray>> images;
    for (const char* name : {"building", "leuvenA"}) {
        const QImage full(inq_source_path("/tests/data/photos/") + name + ".jpg");
        ASSERT_FALSE(full.isNull()) << name;
        images.emplace_back(name, VArray(full.scaled(520, 520, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    {
        cv::Mat noise(301, 417, CV_8UC3), smooth;
        std::mt19937 gen(11);
        for (int r = 0; r < noise.rows; ++r)
            for (int c = 0; c < noise.cols * 3; ++c)
                noise.ptr<uint8_t>(r)[c] = uint8_t(gen() >> 24);
        cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 4.0);
        // The blur averages the noise towards mid grey; stretching it back to 0 .. 255 restores
        // colour differences large enough to shape the segments.
        cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
        VArray a(smooth.rows, smooth.cols, 3);
        for (int r = 0; r < smooth.rows; ++r)
            for (int c = 0; c < smooth.cols; ++c)
                for (int l = 0; l < 3; ++l)
                    a.set(r, c, l, smooth.at<cv::Vec3b>(r, c)[l]);
        images.emplace_back("noise", a);
    }
    for (const auto& [name, image] : images) {
        const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
        // The raster segment_image hands to the engine.
        cv::Mat bgra, raster;
        cv::cvtColor(image.to_cv_mat_uchar(), bgra, cv::COLOR_BGR2BGRA);
        bgra.convertTo(raster, CV_32FC4, 1.0 / 255.0);
        for (const int superpixels : {350, 60}) {
            // On the 301 x 417 noise the steps are 11 for 350 superpixels and 28 for 60, so the
            // band cuts meet both small and large cells.
            const int step = VSegmentSLIC::inq_grid_step(rows, cols, superpixels);
            auto run = [&](int bands, uint32_t& count) {
                // -1 is not a valid label, so a pixel that one cut leaves unwritten shows up as a
                // difference from a run that wrote it.
                std::vector<int32_t> labels(size_t(rows) * cols, -1);
                // Compactness 0.01 and 5 iterations repeat the component's defaults; the
                // comparison with segment_image below depends on that. The row stride is passed in
                // bytes.
                slic_hex_segment(raster.ptr<float>(0), rows, cols, raster.step[0], step, 0.01, labels.data(), &count,
                                 5, bands);
                return labels;
            };
            uint32_t one_count = 0;
            const std::vector<int32_t> one = run(1, one_count);
            // With a single segment the label maps would agree trivially.
            ASSERT_GT(one_count, 1u);
            // The last case asks for as many bands as there are rows, the finest cut, where
            // neighbouring rows fall into different bands.
            for (const int bands : {0, 2, 7, rows}) {
                SCOPED_TRACE(testing::Message() << name << ", " << superpixels << " superpixels, " << bands << " bands");
                uint32_t count = 0;
                const std::vector<int32_t> labels = run(bands, count);
                EXPECT_EQ(count, one_count);
                EXPECT_TRUE(labels == one);
            }
            if (superpixels == 350) {
                // Ties the direct engine calls to the public method: the whole path from the array
                // must end in the same labels and the same count.
                const VSegmentation s = slic(image, 350, 5);
                EXPECT_EQ(uint32_t(s.inq_no_segments()), one_count);
                EXPECT_TRUE(std::equal(one.begin(), one.end(), s.inq_segment_map().inq_data_ptr()));
            }
        }
    }
}
