// Line detection on rendered pictures with known edges, on blank and tiny
// pictures, and beside OpenCV's line segment detector on two building photos.
#include "vision/descriptors/lines/VLineDetection.h"

#include "vision/core/array/VArray.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace TavikVisionLib;

namespace {

VArray from_grey(const cv::Mat& m)
{
    VArray a(m.rows, m.cols);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            a.set(r, c, m.at<unsigned char>(r, c));
    return a;
}

struct Line {
    double x1, y1, x2, y2;
};

// Bright bands on a dark ground, each between two lines that run from one
// border of the picture to the other: every line is a step edge with known
// ends and no corner inside the picture. Each band is given by its two
// lines, as end points on the borders.
std::vector<Line> render_bands(cv::Mat& m, const std::vector<std::pair<Line, Line>>& bands)
{
    m = cv::Mat(480, 640, CV_8U, cv::Scalar(40));
    std::vector<Line> lines;
    constexpr int shift = 4;
    const auto fixed = [](double x, double y) { return cv::Point(int(std::lround(x * 16)), int(std::lround(y * 16))); };
    for (const auto& band : bands) {
        const Line& a = band.first;
        const Line& b = band.second;
        const std::vector<cv::Point> quad = {fixed(a.x1, a.y1), fixed(a.x2, a.y2), fixed(b.x2, b.y2), fixed(b.x1, b.y1)};
        cv::fillConvexPoly(m, quad, cv::Scalar(200), cv::LINE_AA, shift);
        lines.push_back(a);
        lines.push_back(b);
    }
    return lines;
}

// Two shallow bands across the picture and one steep band from top to
// bottom, drawn on pictures of their own.
std::vector<std::vector<std::pair<Line, Line>>> band_pictures()
{
    return {{{{0, 80, 639, 143.9}, {0, 160, 639, 191.95}}, {{0, 330, 639, 266.1}, {0, 420, 639, 343.32}}},
            {{{150, 0, 330, 479}, {260, 0, 420, 479}}}};
}

double point_distance(double x1, double y1, double x2, double y2) { return std::hypot(x2 - x1, y2 - y1); }

// The larger distance of the two end pairs, in whichever order fits best.
double end_error(const Line& l, const VLineSegment2D& s)
{
    const double same = std::max(point_distance(l.x1, l.y1, s.point_1.x, s.point_1.y),
                                 point_distance(l.x2, l.y2, s.point_2.x, s.point_2.y));
    const double swapped = std::max(point_distance(l.x1, l.y1, s.point_2.x, s.point_2.y),
                                    point_distance(l.x2, l.y2, s.point_1.x, s.point_1.y));
    return std::min(same, swapped);
}

}  // namespace

TEST(VLineDetectionTest, EachRenderedEdgeIsFoundOnceWithItsEnds)
{
    for (const auto& bands : band_pictures()) {
        cv::Mat m;
        const std::vector<Line> sides = render_bands(m, bands);
        VLineDetection detector;
        std::vector<VLineSegment2D> lines;
        std::vector<VProjLineSegment2D> projective;
        const VArrayInt labels = detector.detect_lines(from_grey(m), &lines, &projective);

        EXPECT_EQ(detector.min_line_pixels, 16);  // 0.02 x 800
        ASSERT_EQ(lines.size(), sides.size());
        ASSERT_EQ(projective.size(), sides.size());
        std::vector<int> matches(sides.size(), 0);
        for (size_t k = 0; k < lines.size(); ++k) {
            int best = -1;
            double best_error = 1e9;
            for (size_t j = 0; j < sides.size(); ++j) {
                const double err = end_error(sides[j], lines[k]);
                if (err < best_error) {
                    best_error = err;
                    best = int(j);
                }
            }
            EXPECT_LE(best_error, 2.0) << "segment " << k;
            ++matches[size_t(best)];
            // Both lists carry the same segment.
            EXPECT_DOUBLE_EQ(projective[k].point_1.x, lines[k].point_1.x);
            EXPECT_DOUBLE_EQ(projective[k].point_2.y, lines[k].point_2.y);
            EXPECT_DOUBLE_EQ(projective[k].point_1.w, 1.0);
        }
        for (size_t j = 0; j < sides.size(); ++j)
            EXPECT_EQ(matches[j], 1) << "line " << j;
        // Segment numbers 1..n, every one labelling at least min_line_pixels.
        std::vector<int> sizes(lines.size() + 1, 0);
        for (int i = 0; i < labels.inq_no_elements(); ++i) {
            ASSERT_GE(labels.inq(i), 0);
            ASSERT_LE(labels.inq(i), int(lines.size()));
            ++sizes[size_t(labels.inq(i))];
        }
        for (size_t k = 1; k < sizes.size(); ++k)
            EXPECT_GE(sizes[k], detector.min_line_pixels);
    }
}

TEST(VLineDetectionTest, BlankPictureGivesNoSegments)
{
    VLineDetection detector;
    std::vector<VLineSegment2D> lines;
    const VArrayInt labels = detector.detect_lines(VArray(60, 80, 3), &lines, nullptr);
    ASSERT_EQ(labels.inq_no_rows(), 60);
    ASSERT_EQ(labels.inq_no_cols(), 80);
    for (int i = 0; i < labels.inq_no_elements(); ++i)
        ASSERT_EQ(labels.inq(i), 0);
    EXPECT_TRUE(lines.empty());
}

TEST(VLineDetectionTest, LeastRegionSizeComesFromTheFirstPicture)
{
    VLineDetection detector;
    detector.detect_lines(VArray(750, 1000));
    EXPECT_EQ(detector.min_line_pixels, 25);
    detector.detect_lines(VArray(30, 40));
    EXPECT_EQ(detector.min_line_pixels, 25);
}

TEST(VLineDetectionTest, StraightRunsAreAcceptedWhateverTheEigenRatio)
{
    // Edges from a magnitude threshold without smoothing: a bright line one
    // pixel wide has an edge run of exactly one row (or column) on each
    // side, whose smaller eigenvalue is 0.
    VArray image(100, 120);
    for (int c = 20; c < 100; ++c)
        image.set(30, c, 100.0);
    for (int r = 50; r < 90; ++r)
        image.set(r, 60, 100.0);
    VLineDetection detector;
    detector.smoothing.kernel_size = 1;
    detector.magnitude_threshold = 1.0;
    detector.min_eigen_ratio = 999999.0;
    std::vector<VLineSegment2D> lines;
    detector.detect_lines(image, &lines, nullptr);
    ASSERT_EQ(lines.size(), 4u);
    int horizontal = 0, vertical = 0;
    for (const VLineSegment2D& s : lines) {
        if (std::fabs(s.point_1.y - s.point_2.y) < 1e-9) {
            ++horizontal;
            EXPECT_NEAR(std::fabs(s.point_2.x - s.point_1.x), 79.0, 1e-9);
        } else if (std::fabs(s.point_1.x - s.point_2.x) < 1e-9) {
            ++vertical;
            EXPECT_NEAR(std::fabs(s.point_2.y - s.point_1.y), 39.0, 1e-9);
        }
    }
    EXPECT_EQ(horizontal, 2);
    EXPECT_EQ(vertical, 2);
    // Just above the ratio given to a perfect run, nothing is accepted.
    detector.min_eigen_ratio = 1000001.0;
    lines.clear();
    const VArrayInt labels = detector.detect_lines(image, &lines, nullptr);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(labels.inq_max_val(), 0);
}

TEST(VLineDetectionTest, FilledListsAreReportedAndEmptied)
{
    cv::Mat m;
    render_bands(m, band_pictures().front());
    std::vector<VLineSegment2D> lines(3);
    std::vector<VProjLineSegment2D> projective(5);
    VLineDetection detector;
    ReportCapture capture;
    detector.detect_lines(from_grey(m), &lines, &projective);
    const QStringList texts = capture.texts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].startsWith("VLineDetection::detect_lines -- lines vector is not empty. Emptying it..."));
    EXPECT_TRUE(
        texts[1].startsWith("VLineDetection::detect_lines -- projective_lines vector is not empty. Emptying it..."));
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(projective.size(), 4u);
}

TEST(VLineDetectionTest, MergeJoinsCollinearNeighboursOnly)
{
    const std::vector<VLineSegment2D> input = {
        VLineSegment2D(VPoint2D(0, 0), VPoint2D(10, 0)),
        VLineSegment2D(VPoint2D(12, 0.1), VPoint2D(20, 0.1)),   // in line, gap 2
        VLineSegment2D(VPoint2D(-8, 0), VPoint2D(-3, 0)),       // in line behind the start
        VLineSegment2D(VPoint2D(10, 5), VPoint2D(20, 5)),       // parallel, off the line
        VLineSegment2D(VPoint2D(40, 0), VPoint2D(50, 0)),       // in line, too far
    };
    const std::vector<VLineSegment2D> merged = merge_line_segments(input, 4.0, 0.1);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_NEAR(merged[0].point_1.x, -8.0, 1e-9);
    EXPECT_NEAR(merged[0].point_2.x, 20.0, 1e-9);
    EXPECT_NEAR(merged[1].point_1.y, 5.0, 1e-9);
    EXPECT_NEAR(merged[2].point_1.x, 40.0, 1e-9);
}

namespace {

// Whether one of OpenCV's segments lies along s: within 2 degrees of its
// direction, both ends within 3 pixels of its line, and overlapping it.
bool found_by_lsd(const VLineSegment2D& s, const std::vector<cv::Vec4f>& lsd)
{
    const VPoint2D u = s.inq_unit_direction();
    const double max_cos = std::cos(2.0 * M_PI / 180.0);
    for (const cv::Vec4f& l : lsd) {
        const double dx = l[2] - l[0], dy = l[3] - l[1];
        const double len = std::hypot(dx, dy);
        if (len == 0.0 || std::fabs(u.x * dx + u.y * dy) / len < max_cos)
            continue;
        const VPoint2D a(l[0], l[1]), b(l[2], l[3]);
        if (s.inq_distance(a, true, true) > 3.0 || s.inq_distance(b, true, true) > 3.0)
            continue;
        const double ta = s.inq_parameter(a), tb = s.inq_parameter(b);
        if (std::max(ta, tb) >= 0.0 && std::min(ta, tb) <= 1.0)
            return true;
    }
    return false;
}

}  // namespace

TEST(VLineDetectionTest, LongSegmentsOfBuildingPhotosAreFoundByOpenCVToo)
{
    for (const char* name : {"building.jpg", "leuvenA.jpg"}) {
        const QImage q(inq_source_path("/tests/data/photos/") + name);
        ASSERT_FALSE(q.isNull()) << name;
        const VArray image(q);
        VLineDetection detector;
        std::vector<VLineSegment2D> lines;
        detector.detect_lines(image, &lines, nullptr);

        std::vector<cv::Vec4f> lsd;
        cv::createLineSegmentDetector()->detect(image.inq_rgb_to_gray().to_cv_mat_uchar(), lsd);
        int long_ones = 0, found = 0;
        for (const VLineSegment2D& s : lines) {
            if (s.inq_length() <= 40.0)
                continue;
            ++long_ones;
            found += found_by_lsd(s, lsd) ? 1 : 0;
        }
        ASSERT_GT(long_ones, 20) << name;
        const double share = double(found) / long_ones;
        RecordProperty(std::string("share_found_by_lsd_") + name, std::to_string(share));
        std::printf("%s: %d segments over 40 pixels, %.3f of them found by OpenCV's detector\n", name, long_ones,
                    share);
        EXPECT_GE(share, 0.6) << name;
    }
}
