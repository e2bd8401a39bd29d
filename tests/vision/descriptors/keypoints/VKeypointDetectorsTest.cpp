// The keypoint detectors: the OpenCV members against the same OpenCV calls
// made directly on a real photo, their settings, and the random scatter.
#include "vision/descriptors/keypoints/VKeypointFAST.h"
#include "vision/descriptors/keypoints/VKeypointGFTT.h"
#include "vision/descriptors/keypoints/VKeypointORB.h"
#include "vision/descriptors/keypoints/VKeypointRandom.h"
#include "vision/descriptors/keypoints/VKeypointSIFT.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/descriptors/keypoints/KeypointTestPhotos.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>

using namespace TavikVisionLib;

namespace {

// Demands the same keypoints in the same order, with every field equal. Floats widen to double
// without change, so no tolerance is needed.
void expect_same_keypoints(const std::vector<VKeypoint>& ours, const std::vector<cv::KeyPoint>& theirs)
{
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours[i].position.x, double(theirs[i].pt.x));
        EXPECT_EQ(ours[i].position.y, double(theirs[i].pt.y));
        EXPECT_EQ(ours[i].size, double(theirs[i].size));
        EXPECT_EQ(ours[i].angle, double(theirs[i].angle));
        EXPECT_EQ(ours[i].response, double(theirs[i].response));
        EXPECT_EQ(ours[i].octave, theirs[i].octave);
        // Stops after the first bad keypoint instead of printing hundreds. It asks about the whole
        // running test, so an earlier failure also cuts later comparisons down to their first
        // keypoint.
        if (::testing::Test::HasFailure())
            return;
    }
}

// Writes one component's configuration and reads it into another, through
// a document as a file would hold it.
bool config_round_trip(const VPipelineComponentBase& from, VPipelineComponentBase& to)
{
    VXmlDoc doc;
    doc.add_root(from.write_config_to_xml(&doc));
    // All detectors write the same element name, whatever their class.
    EXPECT_EQ(doc.inq_root().inq_name().to_std_string(), "keypoint_config");
    // Returns the reader's own verdict; the callers check the fields themselves.
    return to.read_config_from_xml(doc.inq_root());
}

// Builds the reference for GFTT with refinement: OpenCV detects whole-pixel corners, then
// cornerSubPix moves them. Only the positions are replaced, so size and response stay those of the
// detection.
std::vector<cv::KeyPoint> gftt_refined(const cv::Mat& grey)
{
    std::vector<cv::KeyPoint> k;
    cv::GFTTDetector::create(1000, 0.01, 1.0, 3, false, 0.04)->detect(grey, k);
    std::vector<cv::Point2f> corners;
    for (const cv::KeyPoint& p : k)
        corners.push_back(p.pt);
    // The half size of 5 searches an 11 x 11 window, and (-1, -1) leaves no dead zone in its
    // middle. Each corner stops after 40 steps or once it moves less than 0.001. The points are
    // refined in place and in order, which lets the loop below copy them back by index.
    cv::cornerSubPix(grey, corners, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::MAX_ITER | cv::TermCriteria::EPS, 40, 0.001));
    for (size_t i = 0; i < k.size(); ++i)
        k[i].pt = corners[i];
    return k;
}

}  // namespace

// Each case pairs one of our detectors with a function that makes the equivalent OpenCV call, and
// the two lists must agree exactly. The numbers in those calls repeat the detectors' defaults or
// the changes made just above, so the two sides have to be edited together.
TEST(VKeypointDetectorsTest, OpenCVMembersFindExactlyWhatOpenCVFindsOnTheGreyPhoto)
{
    const VArray photo = keypoint_photos::building();
    // Three layers mean that the detectors have to make the grey picture themselves before OpenCV
    // sees it.
    ASSERT_EQ(photo.inq_no_layers(), 3);
    const cv::Mat grey = keypoint_photos::grey_bytes(photo);

    VKeypointFAST fast;
    fast.threshold = 7.9;  // configures 7
    VKeypointGFTT gftt;
    VKeypointGFTT gftt_whole;
    gftt_whole.find_sub_pix = false;
    VKeypointORB orb;
    orb.no_comparison_points = 3;
    VKeypointSIFT sift;
    struct Case {
        const char* name;
        VKeypointBase* detector;
        // Called afresh for each comparison. The lambdas hold grey by reference, so it must
        // outlive the table.
        std::function<std::vector<cv::KeyPoint>()> reference;
    };
    const Case cases[] = {
        {"FAST 7", &fast,
         [&] {
             std::vector<cv::KeyPoint> k;
             cv::FastFeatureDetector::create(7, true)->detect(grey, k);
             return k;
         }},
        {"GFTT refined", &gftt, [&] { return gftt_refined(grey); }},
        {"GFTT whole pixels", &gftt_whole,
         [&] {
             std::vector<cv::KeyPoint> k;
             cv::GFTTDetector::create(1000, 0.01, 1.0, 3, false, 0.04)->detect(grey, k);
             return k;
         }},
        {"ORB", &orb,
         [&] {
             std::vector<cv::KeyPoint> k;
             // With no descriptor output and false at the end, this call only detects.
             cv::ORB::create(500, 1.2f, 8, 31, 0, 3, cv::ORB::HARRIS_SCORE, 31)
                 ->detectAndCompute(grey, cv::noArray(), k, cv::noArray(), false);
             return k;
         }},
        {"SIFT", &sift,
         [&] {
             std::vector<cv::KeyPoint> k;
             // A feature count of 0 makes OpenCV keep everything it finds.
             cv::SIFT::create(0, 3, 0.04, 10.0, 1.6)->detect(grey, k);
             return k;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture reports;
        const std::vector<VKeypoint> ours = c.detector->inq_keypoints(photo);
        // Two empty lists would compare as equal, so a fair number of keypoints is required first.
        EXPECT_GT(ours.size(), 50u);
        expect_same_keypoints(ours, c.reference());
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        // A one-layer image is used as it is.
        expect_same_keypoints(c.detector->inq_keypoints(photo.inq_rgb_to_gray()), c.reference());
    }

    // Whole-pixel corners, and FAST at 7 is not FAST at 8.
    for (const VKeypoint& k : gftt_whole.inq_keypoints(photo)) {
        // Without refinement a corner stays on the pixel where it was found.
        EXPECT_EQ(k.position.x, std::floor(k.position.x));
        EXPECT_EQ(k.position.y, std::floor(k.position.y));
    }
    std::vector<cv::KeyPoint> at8;
    cv::FastFeatureDetector::create(8, true)->detect(grey, at8);
    // Shows that the FAST case can tell the two thresholds apart: rounding 7.9 to 8 would give
    // this other number of corners, so the fraction has to be cut off.
    EXPECT_NE(fast.inq_keypoints(photo).size(), at8.size());
}

// Separates two kinds of bad input: arrays that are no pictures give an empty list in silence,
// while an error raised inside OpenCV gives an empty list and a report.
TEST(VKeypointDetectorsTest, InputsThatAreNoImagesOrUpsetOpenCVGiveNoKeypoints)
{
    // The 24 elements are exactly the 2 x 2 x 3 x 2 of the new shape, which has one dimension too
    // many for a picture.
    VArray four_dims(1, 24);
    ASSERT_TRUE(four_dims.resize(2, 2, 3, 2, 1));
    VKeypointFAST fast;
    VKeypointGFTT gftt;
    VKeypointORB orb;
    VKeypointSIFT sift;
    for (VKeypointBase* d : std::initializer_list<VKeypointBase*>{&fast, &gftt, &orb, &sift}) {
        SCOPED_TRACE(d->inq_component_sub_type().to_std_string());
        ReportCapture reports;
        EXPECT_TRUE(d->inq_keypoints(four_dims).empty());
        EXPECT_TRUE(d->inq_keypoints(VArray()).empty());
        EXPECT_TRUE(reports.none());
    }
    // An OpenCV refusal (a block size of 0) becomes a report and no keypoints.
    gftt.block_size = 0;
    ReportCapture reports;
    // The 40 x 40 array is a valid picture, so the block size is the only thing left to object to.
    EXPECT_TRUE(gftt.inq_keypoints(VArray(40, 40)).empty());
    // Only our prefix is compared, as the words after it are not fixed by this test.
    EXPECT_TRUE(reports.single().startsWith("VKeypointGFTT::inq_keypoints -- ")) << reports.single().toStdString();
}

// Defines each detector's parameter lists, picks states and applies them, then reads the settings
// back. The lists must be defined before a state can be set.
TEST(VKeypointDetectorsTest, OptimisableParametersFollowTheirListsAndFASTKeepsItsThreshold)
{
    VKeypointFAST fast;
    fast.threshold = 12.0;
    fast.non_max_suppression = false;
    ASSERT_TRUE(fast.define_opt_parameters());
    EXPECT_EQ(fast.inq_no_parameters(), fast.inq_no_opt_parameters());
    // No state was chosen, so suppression returns to its first candidate, true, while the
    // threshold of 12 set by hand is left alone.
    EXPECT_TRUE(fast.SetOptParameters());
    EXPECT_EQ(fast.threshold, 12.0);
    EXPECT_TRUE(fast.non_max_suppression);

    VKeypointGFTT gftt;
    VKeypointORB orb;
    VKeypointSIFT sift;
    VKeypointRandom random;
    for (VKeypointBase* d : std::initializer_list<VKeypointBase*>{&gftt, &orb, &sift, &random}) {
        SCOPED_TRACE(d->inq_component_sub_type().to_std_string());
        ASSERT_TRUE(d->define_opt_parameters());
        EXPECT_EQ(d->inq_no_parameters(), d->inq_no_opt_parameters());
    }
    // The last candidates: Harris and no refinement; four comparison points;
    // 1750 random points.
    gftt.inq_parameters()[4].set_state(2);
    gftt.inq_parameters()[6].set_state(1);
    EXPECT_TRUE(gftt.SetOptParameters());
    EXPECT_TRUE(gftt.use_harris_detector);
    EXPECT_FALSE(gftt.find_sub_pix);
    orb.inq_parameters()[4].set_state(3);
    EXPECT_TRUE(orb.SetOptParameters());
    EXPECT_EQ(orb.no_comparison_points, 4);
    // The highest state equals the number of values: with 4 values, state 4 picks the last one,
    // 1750.
    EXPECT_EQ(random.inq_parameters()[0].inq_no_values(), 4.0);
    random.inq_parameters()[0].set_state(4);
    EXPECT_TRUE(random.SetOptParameters());
    EXPECT_EQ(random.no_points, 1750u);
}

// Gives each detector settings unlike those it starts with, so a field that was not written or not
// read would show up as its default in the second object.
TEST(VKeypointDetectorsTest, ConfigurationsRoundTripThroughTheirElement)
{
    VKeypointGFTT gftt;
    gftt.max_corners = 77;
    gftt.quality_level = 0.25;
    gftt.min_distance = 3.5;
    gftt.block_size = 5;
    gftt.use_harris_detector = true;
    // 0.06 has no exact binary form, so the stored value must be precise enough to give back the
    // very same double.
    gftt.k_value = 0.06;
    gftt.find_sub_pix = false;
    VKeypointGFTT back;
    EXPECT_TRUE(config_round_trip(gftt, back));
    EXPECT_EQ(back.max_corners, 77);
    EXPECT_EQ(back.quality_level, 0.25);
    EXPECT_EQ(back.min_distance, 3.5);
    EXPECT_EQ(back.block_size, 5);
    EXPECT_TRUE(back.use_harris_detector);
    EXPECT_EQ(back.k_value, 0.06);
    EXPECT_FALSE(back.find_sub_pix);

    VKeypointORB orb;
    orb.max_features = 900;
    orb.scale_factor = 1.5;
    orb.no_levels = 4;
    orb.border_threshold = 19;
    orb.no_comparison_points = 4;
    orb.patch_size = 19;
    VKeypointORB orb_back;
    // The result is not looked at here; the field checks that follow show whether the reading
    // worked.
    config_round_trip(orb, orb_back);
    EXPECT_EQ(orb_back.max_features, 900u);
    EXPECT_EQ(orb_back.scale_factor, 1.5);
    EXPECT_EQ(orb_back.no_levels, 4);
    EXPECT_EQ(orb_back.border_threshold, 19);
    EXPECT_EQ(orb_back.no_comparison_points, 4);
    EXPECT_EQ(orb_back.patch_size, 19);

    VKeypointSIFT sift;
    sift.max_features = 40;
    sift.no_octave_layers = 4;
    sift.contrast_threshold = 0.03;
    sift.edge_threshold = 8.0;
    sift.initial_blur_sigma = 1.25;
    VKeypointSIFT sift_back;
    config_round_trip(sift, sift_back);
    EXPECT_EQ(sift_back.max_features, 40);
    EXPECT_EQ(sift_back.no_octave_layers, 4);
    EXPECT_EQ(sift_back.contrast_threshold, 0.03);
    EXPECT_EQ(sift_back.edge_threshold, 8.0);
    EXPECT_EQ(sift_back.initial_blur_sigma, 1.25);

    VKeypointFAST fast;
    // The fraction has to survive in the configuration, even though detection uses only the whole
    // part of the threshold.
    fast.threshold = 9.5;
    fast.non_max_suppression = false;
    VKeypointFAST fast_back;
    config_round_trip(fast, fast_back);
    EXPECT_EQ(fast_back.threshold, 9.5);
    EXPECT_FALSE(fast_back.non_max_suppression);
}

// Checks the random scatter in turn for its range, its repeatability and its behaviour on images
// with little or no room.
TEST(VKeypointDetectorsTest, RandomPointsStayInsideTheBorderAndRepeatWithASeed)
{
    const VArray image(50, 100);  // 50 rows, 100 columns
    VKeypointRandom random;
    random.seed = 17;
    VXmlDoc doc;
    doc.add_root(random.write_config_to_xml(&doc));
    const VXmlNode config = doc.inq_root();
    // Reading the configuration starts the generator from the seed. The same node is read again
    // further down to restart it.
    ASSERT_TRUE(random.read_config_from_xml(config));
    const std::vector<VKeypoint> first = random.inq_keypoints(image);
    ASSERT_EQ(first.size(), 1000u);
    // Start values far outside the image, so the first point replaces all four.
    double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
    for (const VKeypoint& k : first) {
        min_x = std::min(min_x, k.position.x);
        max_x = std::max(max_x, k.position.x);
        min_y = std::min(min_y, k.position.y);
        max_y = std::max(max_y, k.position.y);
        EXPECT_EQ(k.size, 1.0);
        EXPECT_EQ(k.angle, 0.0);
        EXPECT_EQ(k.response, 0.0);
        EXPECT_EQ(k.octave, 0);
    }
    EXPECT_GE(min_x, 10.0);
    // With a border of 10 the 100 columns leave x from 10 to 100 - 1 - 10 = 89, and the 50 rows
    // leave y from 10 to 39.
    EXPECT_LE(max_x, 89.0);
    EXPECT_GE(min_y, 10.0);
    EXPECT_LE(max_y, 39.0);
    // Spread over the whole range, not bunched.
    EXPECT_LT(min_x, 11.0);
    // 1000 points over a width of 79 put about 12 into the outermost pixel at either end, so an
    // even spread meets both limits easily.
    EXPECT_GT(max_x, 88.0);

    const std::vector<VKeypoint> second = random.inq_keypoints(image);
    EXPECT_NE(second[0].position.x, first[0].position.x);  // the generator moves on
    ASSERT_TRUE(random.read_config_from_xml(config));       // and the seed starts it again
    const std::vector<VKeypoint> again = random.inq_keypoints(image);
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(again[i].position, first[i].position) << i;

    random.no_points = 0;
    EXPECT_TRUE(random.inq_keypoints(image).empty());
    // Back to a positive number, so that the empty results below come from the empty images and
    // not from asking for 0 points.
    random.no_points = 10;
    for (const VArray& empty : {VArray(), VArray(0, 30), VArray(30, 0)})
        EXPECT_TRUE(random.inq_keypoints(empty).empty());

    // Every point lies inside the image whatever the border: one that
    // leaves no room gives no points, a negative one counts as none.
    struct Case {
        int rows, cols;
        double border;
        bool any;
    };
    // With 21 columns and a border of 10, x runs from 10 to 21 - 1 - 10 = 10, a single column,
    // which is enough. With 20 columns it would run from 10 to 9, so nothing is left.
    for (const Case& c : {Case{3, 3, 10.0, false}, Case{30, 21, 10.0, true}, Case{30, 20, 10.0, false},
                          Case{3, 3, 1.0, true}, Case{1, 1, 0.0, true}, Case{5, 6, -4.0, true}}) {
        random.border_size = c.border;
        const std::vector<VKeypoint> points = random.inq_keypoints(VArray(c.rows, c.cols));
        // It is all or nothing: where there is room for just one position, as in the 1 x 1 image,
        // all 10 points still come back, on the same spot.
        EXPECT_EQ(points.size(), c.any ? 10u : 0u) << c.rows << " x " << c.cols << " border " << c.border;
        for (const VKeypoint& k : points) {
            EXPECT_GE(k.position.x, 0.0);
            EXPECT_LE(k.position.x, c.cols - 1.0);
            EXPECT_GE(k.position.y, 0.0);
            EXPECT_LE(k.position.y, c.rows - 1.0);
        }
    }
}
