// The point tracker: its steps against the flow routine called directly,
// lost points leaving for good, grey and colour tracking, estimates after
// losses, failures of the flow routine, and its settings as configuration
// and hyper-parameters.
#include "vision/framework/keypoints/VPointTrack.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <random>

using namespace TavikVisionLib;

namespace {

// Smoothed noise of the given channels; the columns from flat_from on are
// one flat grey.
cv::Mat texture(int rows, int cols, int channels, int flat_from, unsigned seed)
{
    // Channels are interleaved, so a row holds cols * channels bytes.
    cv::Mat noise(rows, cols, CV_8UC(channels));
    // The C++ standard fixes the output of mt19937 for a given seed, so the image is the same on
    // every platform. A standard distribution would not promise that, hence the top 8 bits of each
    // 32-bit value are used directly.
    std::mt19937 gen(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols * channels; ++c)
            noise.ptr<uint8_t>(r)[c] = uint8_t(gen() >> 24);
    cv::Mat smooth;
    // A zero size lets OpenCV derive the kernel from the sigma of 2. The blur turns single-pixel
    // noise into gradients the flow routine can follow.
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
    // Blurring narrows the range of values; this stretches it to 0..255 again for strong
    // gradients.
    cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
    // Done last: an earlier fill would be blurred at its edge and its value changed by the
    // stretching. With flat_from equal to cols the whole image keeps its texture.
    if (flat_from < cols)
        smooth.colRange(flat_from, cols).setTo(cv::Scalar::all(128));
    return smooth;
}

cv::Mat shifted(const cv::Mat& image, double dx, double dy)
{
    // The matrix maps source to destination, so content at (x, y) moves to (x + dx, y + dy).
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat out;
    // Reflection fills the uncovered border with texture instead of a black edge.
    cv::warpAffine(image, out, m, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

// Both ends are included, and the points run row by row. The offsets 0.25 and 0.5 give positions
// between pixels that a float holds exactly, so converting them loses nothing.
std::vector<VPoint2D> grid(int x0, int x1, int y0, int y1, int step)
{
    std::vector<VPoint2D> points;
    for (int y = y0; y <= y1; y += step)
        for (int x = x0; x <= x1; x += step)
            points.emplace_back(x + 0.25, y + 0.5);
    return points;
}

std::vector<cv::Point2f> float_points(const std::vector<VPoint2D>& points)
{
    std::vector<cv::Point2f> out;
    for (const VPoint2D& p : points)
        out.emplace_back(float(p.x), float(p.y));
    return out;
}

// The three lists are parallel, with an element for each point handed in, lost ones included.
struct Flow {
    std::vector<cv::Point2f> points;
    std::vector<uchar> status;
    std::vector<float> errors;
};

// The flow routine with the tracker's default settings.
Flow direct(const cv::Mat& from, const cv::Mat& to, const std::vector<cv::Point2f>& points, int flags = 0,
            std::vector<cv::Point2f> estimates = {})
{
    Flow f;
    // OpenCV reads these only when the flags contain OPTFLOW_USE_INITIAL_FLOW; otherwise they are
    // overwritten.
    f.points = estimates;
    // Criteria type 3 is COUNT + EPS: the search stops after 30 iterations or once a step is below
    // 0.1. These values must agree with the defaults checked in the settings test, or the
    // comparisons no longer hold.
    cv::calcOpticalFlowPyrLK(from, to, points, f.points, f.status, f.errors, cv::Size(21, 21), 3,
                             cv::TermCriteria(3, 30, 0.1), flags, 0.0001);
    return f;
}

// Keeps the points with a non-zero status, in their order. Given the result points it yields the
// tracked positions; given the starting points it yields where the survivors came from.
std::vector<VPoint2D> found(const std::vector<cv::Point2f>& points, const std::vector<uchar>& status)
{
    std::vector<VPoint2D> out;
    for (size_t i = 0; i < points.size(); ++i)
        if (status[i] != 0)
            out.emplace_back(double(points[i].x), double(points[i].y));
    return out;
}

void expect_same_points(const std::vector<VPoint2D>& a, const std::vector<VPoint2D>& b)
{
    // Stops before the loop can index past the shorter list. A fatal assertion in a helper leaves
    // only the helper, so the calling test carries on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Exact equality is intended: the tracker must call the same routine with the same input.
        // Only a is checked for set_flag, so the tracker's list goes first.
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
        EXPECT_TRUE(a[i].set_flag);
    }
}

class VPointTrackTest : public XmlTestFiles {};

}  // namespace

TEST_F(VPointTrackTest, AStepEqualsTheFlowRoutineCalledDirectly)
{
    const cv::Mat first = texture(480, 640, 1, 640, 1);
    const cv::Mat second = shifted(first, 3.5, -2.25);
    const std::vector<VPoint2D> points = grid(40, 600, 40, 440, 40);

    VPointTrack tracker(VArray(first), points);
    const std::vector<VPoint2D> tracked = tracker.track(VArray(second));
    const Flow expected = direct(first, second, float_points(points));
    expect_same_points(tracked, found(expected.points, expected.status));
    // The previous points are reduced to the survivors too, so element i is the start of tracked
    // point i.
    expect_same_points(tracker.inq_previous_points(), found(float_points(points), expected.status));
    // Status and errors are not reduced; they keep an element for each point given to the step.
    EXPECT_EQ(tracker.inq_status(), expected.status);
    EXPECT_EQ(tracker.inq_errors(), expected.errors);

    // The texture does move by the shift.
    ASSERT_GT(tracked.size(), points.size() * 9 / 10);
    const std::vector<VPoint2D> from = tracker.inq_previous_points();
    // Counts points that moved by the shift to within a quarter pixel in x and y. Some may miss
    // it, for example near the border, so more than nine tenths is enough.
    int close = 0;
    for (size_t i = 0; i < tracked.size(); ++i)
        close += std::abs(tracked[i].x - from[i].x - 3.5) < 0.25 && std::abs(tracked[i].y - from[i].y + 2.25) < 0.25;
    EXPECT_GT(close, int(tracked.size()) * 9 / 10);
}

TEST_F(VPointTrackTest, LostPointsLeaveEveryLaterStep)
{
    // Points on the flat right part have no texture to follow.
    const cv::Mat a = texture(240, 320, 1, 200, 2);
    // Both images are made from a, so c is not interpolated twice, and the step from b to c is
    // again (1, 0.5).
    const cv::Mat b = shifted(a, 1.0, 0.5), c = shifted(a, 2.0, 1.0);
    // 9 columns by 7 rows give 63 points; the columns at x = 210.25, 240.25 and 270.25 lie in the
    // flat part, which starts at 200.
    std::vector<VPoint2D> points = grid(30, 290, 30, 210, 30);
    VPointTrack tracker;
    ASSERT_TRUE(tracker.initialise(VArray(a), points));

    const std::vector<VPoint2D> step1 = tracker.track(VArray(b));
    const Flow f1 = direct(a, b, float_points(points));
    expect_same_points(step1, found(f1.points, f1.status));
    ASSERT_LT(step1.size(), points.size());  // some were lost
    // Together with the check before it, this makes sure that some points are lost and some
    // remain; otherwise the second step would prove nothing.
    ASSERT_GT(step1.size(), 0u);
    // A list kept parallel to the points loses the same elements.
    expect_same_points(tracker.inq_valid(points), found(float_points(points), f1.status));

    const std::vector<VPoint2D> step2 = tracker.track(VArray(c));
    // The second step starts from the survivors on image b. Their doubles came from floats, so
    // turning them back is exact.
    const Flow f2 = direct(b, c, float_points(step1));
    expect_same_points(step2, found(f2.points, f2.status));
    expect_same_points(tracker.inq_previous_points(), found(float_points(step1), f2.status));
    EXPECT_EQ(tracker.inq_previous_points().size(), tracker.inq_tracked_points().size());
    // The status counts the points handed to the latest step, not those of the original list.
    EXPECT_EQ(tracker.inq_status().size(), step1.size());

    // New points start over on the current image.
    tracker.set_points(points);
    EXPECT_TRUE(tracker.inq_status().empty());
    const std::vector<VPoint2D> again = tracker.track(VArray(b));
    const Flow f3 = direct(c, b, float_points(points));
    expect_same_points(again, found(f3.points, f3.status));
}

TEST_F(VPointTrackTest, EstimatesAfterLossesAreTheTrackedPoints)
{
    const cv::Mat a = texture(240, 320, 1, 200, 3);
    const cv::Mat b = shifted(a, 1.0, 0.5), c = shifted(a, 2.0, 1.0);
    const std::vector<VPoint2D> points = grid(30, 290, 30, 210, 30);
    VPointTrack tracker(VArray(a), points);
    tracker.use_inital_flow_flag = true;
    tracker.use_min_eigenvalues = true;
    // The same two switches as OpenCV flags, for the direct calls.
    const int flags = cv::OPTFLOW_USE_INITIAL_FLOW | cv::OPTFLOW_LK_GET_MIN_EIGENVALS;

    const std::vector<VPoint2D> step1 = tracker.track(VArray(b));
    // In the first step there is nothing tracked yet, so the starting points serve as their own
    // estimates.
    const Flow f1 = direct(a, b, float_points(points), flags, float_points(points));
    expect_same_points(step1, found(f1.points, f1.status));
    // With the eigenvalue flag OpenCV returns minimum eigenvalues here instead of patch
    // differences, so this comparison shows that the switch reaches the routine.
    EXPECT_EQ(tracker.inq_errors(), f1.errors);
    // A loss is needed for the next step: only then would a list of estimates that was not reduced
    // differ in length from the points.
    ASSERT_LT(step1.size(), points.size());

    ReportCapture reports;
    const std::vector<VPoint2D> step2 = tracker.track(VArray(c));
    // OpenCV raises an error when estimates and points differ in number; no report means the lists
    // stayed equally long.
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    const Flow f2 = direct(b, c, float_points(step1), flags, float_points(step1));
    expect_same_points(step2, found(f2.points, f2.status));
}

TEST_F(VPointTrackTest, AnyGreyFlagTracksGreyAndOtherwiseColour)
{
    const cv::Mat rgb = texture(120, 160, 3, 160, 4);
    const cv::Mat rgb_next = shifted(rgb, 1.5, 1.0);
    const VArray first(rgb), second(rgb_next);
    const std::vector<VPoint2D> points = grid(20, 140, 20, 100, 20);

    VPointTrack colour(first, points);
    // The images go through the same conversion from VArray on this side, so the comparison
    // concerns the tracking and not the conversion.
    const Flow fc = direct(first.to_cv_mat_uchar(), second.to_cv_mat_uchar(), float_points(points));
    expect_same_points(colour.track(second), found(fc.points, fc.status));

    const Flow fg = direct(first.inq_rgb_to_gray().to_cv_mat_uchar(), second.inq_rgb_to_gray().to_cv_mat_uchar(),
                           float_points(points));
    // 0.5 must act like 1: the flag is a number, and a value between the two settings still means
    // grey.
    for (double flag : {1.0, 0.5}) {
        VPointTrack grey;
        // Set before the first image is handed over, so that both images of the step are treated
        // as grey.
        grey.grayscale_flag = flag;
        grey.initialise(first, points);
        expect_same_points(grey.track(second), found(fg.points, fg.status));
    }
}

TEST_F(VPointTrackTest, NoPointsAndFailuresOfTheFlowRoutineGiveNoPoints)
{
    const cv::Mat a = texture(60, 80, 1, 80, 5);
    // An empty list is a valid start and simply gives an empty result.
    VPointTrack empty(VArray(a), std::vector<VPoint2D>{});
    EXPECT_TRUE(empty.track(VArray(a)).empty());

    const std::vector<VPoint2D> points = grid(10, 70, 10, 50, 20);
    VPointTrack tracker(VArray(a), points);
    ReportCapture reports;
    // 30 by 40 after 60 by 80: the flow routine refuses the pair, and the tracker turns that into
    // a report and an empty result instead of letting the error out.
    EXPECT_TRUE(tracker.track(VArray(texture(30, 40, 1, 40, 6))).empty());  // sizes differ
    ASSERT_EQ(reports.texts().size(), 1);
    EXPECT_TRUE(reports.single().startsWith("VPointTrack::track -- the points could not be tracked: "));
    // After a failure every point counts as lost: the status still has an element for each of the
    // 12 points, all zero, and no previous points remain.
    EXPECT_EQ(tracker.inq_status(), std::vector<uchar>(points.size(), 0));
    EXPECT_TRUE(tracker.inq_previous_points().empty());
}

TEST_F(VPointTrackTest, KeypointsStartTheTrackAtTheirPositions)
{
    const cv::Mat a = texture(120, 160, 1, 160, 7);
    const cv::Mat b = shifted(a, -1.0, 2.0);
    // Size, angle and the other keypoint values play no part; the result must equal a track
    // started from the bare positions below.
    const std::vector<VKeypoint> keypoints = {VKeypoint(VPoint2D(40.5, 30.0), 5.0, 10.0, 1.0, 0),
                                              VKeypoint(VPoint2D(100.0, 80.25), 5.0, 10.0, 1.0, 0)};
    VPointTrack tracker(VArray(a), keypoints);
    const std::vector<VPoint2D> points = {VPoint2D(40.5, 30.0), VPoint2D(100.0, 80.25)};
    const Flow f = direct(a, b, float_points(points));
    expect_same_points(tracker.track(VArray(b)), found(f.points, f.status));
}

TEST_F(VPointTrackTest, TheSettingsTravelAsConfigurationAndHyperParameters)
{
    VPointTrack t;
    // The grey flag is written as a number with decimals, the two switches as words and the counts
    // as plain integers.
    const QByteArray text = saved_bytes(t.write_config_to_xml(nullptr));
    EXPECT_TRUE(text.contains("<VPointTrack grayscale_flag=\"0.000000\" window_size=\"21\" max_pyramid_level=\"3\" "
                              "max_iterations_before_terminate=\"30\" min_shift_before_terminate=\"0.100000\" "
                              "use_inital_flow_flag=\"false\" use_min_eigenvalues=\"false\" "
                              "min_eig_threshold=\"0.000100\" />"))
        << text.toStdString();

    // Every setting is moved away from its default first, so an attribute that was not read back
    // would keep the changed value and fail below.
    VPointTrack changed;
    changed.grayscale_flag = 0.5;
    changed.window_size = 13;
    changed.max_pyramid_level = 1;
    changed.max_iterations_before_terminate = 50;
    changed.min_shift_before_terminate = 0.01;
    changed.use_inital_flow_flag = true;
    changed.use_min_eigenvalues = true;
    changed.min_eig_threshold = 0.001;
    auto doc = load_text(text);
    ASSERT_TRUE(changed.read_config_from_xml(doc->inq_root()));
    EXPECT_EQ(changed.grayscale_flag, 0.0);
    EXPECT_EQ(changed.window_size, 21);
    EXPECT_EQ(changed.max_pyramid_level, 3);
    EXPECT_EQ(changed.max_iterations_before_terminate, 30);
    // Exact comparison works because the written 0.100000 parses to the same double as 0.1.
    EXPECT_EQ(changed.min_shift_before_terminate, 0.1);
    EXPECT_FALSE(changed.use_inital_flow_flag);
    EXPECT_FALSE(changed.use_min_eigenvalues);
    EXPECT_EQ(changed.min_eig_threshold, 0.0001);

    ASSERT_TRUE(t.define_opt_parameters());
    ASSERT_EQ(t.inq_parameters().size(), 8u);
    // The order is part of the check: the parameters are reached by index, here and for the states
    // below.
    const std::vector<std::pair<const char*, std::vector<double>>> expected = {
        {"grayscale_flag", {0, 1}},
        {"window_size", {13, 17, 21, 25, 29}},
        {"max_pyramid_level", {1, 2, 3, 4}},
        {"max_iterations_before_terminate", {20, 30, 40, 50}},
        {"min_shift_before_terminate", {0.001, 0.01, 0.1}},
        {"use_inital_flow_flag", {0, 1}},
        {"use_min_eigenvalues", {0, 1}},
        {"min_eig_threshold", {0.00001, 0.0001, 0.001}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(t.inq_parameters()[i].inq_name(), VString(expected[i].first));
        EXPECT_EQ(t.inq_parameters()[i].inq_values(), expected[i].second);
    }
    // States count from 1 in each list, so window_size state 1 is 13 and
    // max_iterations_before_terminate state 3 is 40. Each choice differs from the default, so a
    // setting that was not carried over would show.
    const int states[] = {2, 1, 4, 3, 2, 2, 2, 3};
    for (size_t i = 0; i < 8; ++i)
        t.inq_parameters()[i].set_state(states[i]);
    // Converts the chosen numbers to the type of each setting; for the two switches, state 2 picks
    // 1 and becomes true.
    ASSERT_TRUE(t.SetOptParameters());
    EXPECT_EQ(t.grayscale_flag, 1.0);
    EXPECT_EQ(t.window_size, 13);
    EXPECT_EQ(t.max_pyramid_level, 4);
    EXPECT_EQ(t.max_iterations_before_terminate, 40);
    EXPECT_EQ(t.min_shift_before_terminate, 0.01);
    EXPECT_TRUE(t.use_inital_flow_flag);
    EXPECT_TRUE(t.use_min_eigenvalues);
    EXPECT_EQ(t.min_eig_threshold, 0.001);
}
