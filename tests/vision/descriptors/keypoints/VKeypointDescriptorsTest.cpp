// The keypoint descriptors: ORB and SIFT against OpenCV's extraction on the
// same keypoints, our BRIEF and FREAK codes (invariance to brightness,
// matching a shifted and blurred copy as well as ORB does), the lengths,
// the border and the detector checks.
#include "vision/descriptors/keypoints/VKeypointDescriptorBRIEF.h"
#include "vision/descriptors/keypoints/VKeypointDescriptorFREAK.h"
#include "vision/descriptors/keypoints/VKeypointDescriptorORB.h"
#include "vision/descriptors/keypoints/VKeypointDescriptorSIFT.h"
#include "vision/descriptors/keypoints/VKeypointFAST.h"
#include "vision/descriptors/keypoints/VKeypointORB.h"
#include "vision/descriptors/keypoints/VKeypointSIFT.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/descriptors/keypoints/KeypointTestPhotos.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bitset>
#include <cmath>

using namespace TavikVisionLib;

namespace {

// Compares our features with the keypoints and descriptor rows OpenCV left behind, pairing them by
// index, so both the order and the number must agree. The ASSERT lines leave only this helper:
// after a mismatch the calling test carries on with its next statement.
void expect_rows_equal(const std::vector<VKeypointFeature>& ours, const std::vector<cv::KeyPoint>& kept,
                       const cv::Mat& descriptors)
{
    ASSERT_EQ(ours.size(), kept.size());
    ASSERT_EQ(int(ours.size()), descriptors.rows);
    cv::Mat values;
    // ORB rows hold bytes and SIFT rows hold floats. Widening both to double changes no value and
    // lets the single at<double> loop below read either kind.
    descriptors.convertTo(values, CV_64F);
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        // Our descriptor is a column with as many rows as OpenCV's row has columns.
        ASSERT_EQ(ours[i].descriptor.inq_no_rows(), values.cols);
        ASSERT_EQ(ours[i].descriptor.inq_no_cols(), 1);
        // OpenCV stores floats, which convert to double exactly, so plain equality is meant here
        // rather than a tolerance.
        EXPECT_EQ(ours[i].keypoint.position.x, double(kept[i].pt.x));
        EXPECT_EQ(ours[i].keypoint.angle, double(kept[i].angle));
        for (int j = 0; j < values.cols; ++j)
            ASSERT_EQ(ours[i].descriptor.inq(j), values.at<double>(int(i), j)) << j;
    }
}

// Counts the differing bits of two binary codes whose elements each hold one byte as a number from
// 0 to 255. For elements 5 and 6 the exclusive or of 101 and 110 is 011, which adds 2. The loop
// runs over the elements of a, so b must be at least as long.
int hamming(const VArray& a, const VArray& b)
{
    int d = 0;
    for (int i = 0; i < a.inq_count(); ++i)
        d += int(std::bitset<8>(unsigned(a.inq(i)) ^ unsigned(b.inq(i))).count());
    return d;
}

// The fraction of the first list's features whose nearest neighbour (in
// Hamming distance) in the second list is the feature of the same keypoint,
// the second's keypoints being the first's moved by (dx, dy). Features whose
// partner the second list dropped at its border are not counted.
double correct_match_rate(const std::vector<VKeypointFeature>& a, const std::vector<VKeypointFeature>& b, double dx,
                          double dy)
{
    // Moves g back by (dx, dy) and allows 0.01 pixel of rounding on each axis. Only the position
    // is compared, so keypoints of different size or angle at one place all count as partners.
    auto is_partner = [&](const VKeypointFeature& f, const VKeypointFeature& g) {
        return std::abs(g.keypoint.position.x - dx - f.keypoint.position.x) < 0.01 &&
               std::abs(g.keypoint.position.y - dy - f.keypoint.position.y) < 0.01;
    };
    int correct = 0, counted = 0;
    for (const VKeypointFeature& f : a) {
        // Getting past this check also proves that b is not empty, so nearest is set before it is
        // dereferenced below.
        if (std::none_of(b.begin(), b.end(), [&](const VKeypointFeature& g) { return is_partner(f, g); }))
            continue;
        ++counted;
        // Larger than any possible distance (a 64-byte code has 512 bits), so the first candidate
        // always replaces it.
        int best = 1 << 30;
        const VKeypointFeature* nearest = nullptr;
        for (const VKeypointFeature& g : b) {
            const int d = hamming(f.descriptor, g.descriptor);
            // On a tie the earlier feature of b stays the nearest, so a partner that merely equals
            // an earlier stranger counts as a miss.
            if (d < best) {
                best = d;
                nearest = &g;
            }
        }
        if (is_partner(f, *nearest))
            ++correct;
    }
    // Keeps a rate from resting on a few survivors. With 150 features the bound is 150 x 8 / 10 =
    // 120, so at least 121 need a partner; an empty first list fails here too, since 0 is not
    // above 0.
    EXPECT_GT(counted, int(a.size()) * 8 / 10);
    return counted == 0 ? 0.0 : double(correct) / double(counted);
}

// Moves copies of the keypoints and leaves size, angle and octave as they were, so both pictures
// are described with the same keypoint data.
std::vector<VKeypoint> shifted(const std::vector<VKeypoint>& keypoints, double dx, double dy)
{
    std::vector<VKeypoint> out = keypoints;
    for (VKeypoint& k : out) {
        k.position.x += dx;
        k.position.y += dy;
    }
    return out;
}

}  // namespace

// Describes each detector's own keypoints through our classes and through an OpenCV engine created
// here with the same settings, then expects identical values. The literals in the create calls
// must follow the detectors' defaults: changing a default there means changing it here.
TEST(VKeypointDescriptorsTest, ORBAndSIFTDescribeAsTheDetectorsEnginesDo)
{
    const VArray photo = keypoint_photos::building();
    const cv::Mat grey = keypoint_photos::grey_bytes(photo);

    VKeypointORB orb_detector;
    const std::vector<VKeypoint> orb_points = orb_detector.inq_keypoints(photo);
    ASSERT_GT(orb_points.size(), 100u);
    VKeypointDescriptorORB orb;
    const std::vector<VKeypointFeature> orb_ours = orb.inq_descriptors(photo, orb_points, &orb_detector);
    // OpenCV takes this list as input and output and may remove keypoints it cannot describe. The
    // comparison therefore uses what is left in it, not orb_points.
    std::vector<cv::KeyPoint> orb_kept = VKeypoint::to_cv_keypoints(orb_points);
    cv::Mat orb_theirs;
    // The final true tells OpenCV to use the given keypoints, so it only describes them and
    // detects nothing.
    cv::ORB::create(500, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31)
        ->detectAndCompute(grey, cv::noArray(), orb_kept, orb_theirs, true);
    expect_rows_equal(orb_ours, orb_kept, orb_theirs);
    // 32 bytes are the 256 bit tests of an ORB code.
    EXPECT_EQ(orb_ours.front().descriptor.inq_count(), 32);

    VKeypointSIFT sift_detector;
    sift_detector.max_features = 300;
    const std::vector<VKeypoint> sift_points = sift_detector.inq_keypoints(photo);
    ASSERT_GT(sift_points.size(), 100u);
    VKeypointDescriptorSIFT sift;
    const std::vector<VKeypointFeature> sift_ours = sift.inq_descriptors(photo, sift_points, &sift_detector);
    std::vector<cv::KeyPoint> sift_kept = VKeypoint::to_cv_keypoints(sift_points);
    cv::Mat sift_theirs;
    // The 300 repeats max_features set above; the other four numbers stand for settings the
    // detector was left with.
    cv::SIFT::create(300, 3, 0.04, 10.0, 1.6)->detectAndCompute(grey, cv::noArray(), sift_kept, sift_theirs, true);
    expect_rows_equal(sift_ours, sift_kept, sift_theirs);
    // SIFT has 4 x 4 cells with 8 orientations each, which makes 128 values.
    EXPECT_EQ(sift_ours.front().descriptor.inq_count(), 128);

    // A detector that has never detected builds its engine from its settings.
    VKeypointORB fresh;
    // The points still come from the detector with two comparison points; only the description
    // changes. A descriptor that ignored the setting of the detector it is given would produce the
    // codes for 2 and differ from the reference for 3.
    fresh.no_comparison_points = 3;
    cv::Mat wta3;
    std::vector<cv::KeyPoint> kept3 = VKeypoint::to_cv_keypoints(orb_points);
    cv::ORB::create(500, 1.2f, 8, 31, 0, 3, cv::ORB::HARRIS_SCORE, 31)
        ->detectAndCompute(grey, cv::noArray(), kept3, wta3, true);
    expect_rows_equal(orb.inq_descriptors(photo, orb_points, &fresh), kept3, wta3);
}

// ORB and SIFT take their engine from the detector argument, so a null pointer or a detector of
// another class must give an empty list and one exact report.
TEST(VKeypointDescriptorsTest, ORBAndSIFTRefuseAMissingOrForeignDetector)
{
    const VArray photo = keypoint_photos::building();
    VKeypointFAST fast;
    const std::vector<VKeypoint> points = fast.inq_keypoints(photo);
    // With real points going in, an empty result below can come only from the refusal, not from
    // empty input.
    ASSERT_FALSE(points.empty());
    VKeypointORB orb_detector;
    VKeypointSIFT sift_detector;
    VKeypointDescriptorORB orb;
    VKeypointDescriptorSIFT sift;
    // The pointers refer to the locals above and own nothing. The report is the whole expected
    // text, including the newline that ends the mismatch messages but not the null ones.
    struct Case {
        const char* name;
        VKeypointDescriptorBase* descriptor;
        VKeypointBase* detector;
        const char* report;
    };
    const Case cases[] = {
        {"ORB without", &orb, nullptr, "VKeyPointDescriptorORB::inq_descriptors -- pointer is NULL"},
        {"SIFT without", &sift, nullptr, "VKeyPointDescriptorSIFT::inq_descriptors -- pointer is NULL"},
        {"ORB with FAST", &orb, &fast,
         "VKeyPointDescriptorORB::inq_descriptors -- the detector is not of the matching class\n"},
        {"ORB with SIFT", &orb, &sift_detector,
         "VKeyPointDescriptorORB::inq_descriptors -- the detector is not of the matching class\n"},
        {"SIFT with ORB", &sift, &orb_detector,
         "VKeyPointDescriptorSIFT::inq_descriptors -- the detector is not of the matching class\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each case keeps its report apart from those of the cases before it.
        ReportCapture reports;
        EXPECT_TRUE(c.descriptor->inq_descriptors(photo, points, c.detector).empty());
        EXPECT_EQ(reports.single(), c.report);
    }
}

// Runs BRIEF and FREAK over one list of points on a picture and on a brighter copy, and expects
// equal codes. The same results show which points were dropped and that the rest kept their order.
TEST(VKeypointDescriptorsTest, OurBinaryCodesIgnoreBrightnessAndDropKeypointsNearTheBorder)
{
    const VArray photo = keypoint_photos::building();
    VArray grey = photo.inq_rgb_to_gray();
    // Room for a constant without clipping.
    for (int i = 0; i < grey.inq_count(); ++i)
        grey.set(i, std::floor(grey.inq(i) * 0.8));
    // The brightest pixel is now at most floor(255 x 0.8) = 204, and 204 + 37 = 241 still fits in
    // a byte. As all values are whole, every difference between two pixels is exactly the same in
    // both pictures.
    VArray brighter = grey;
    for (int i = 0; i < brighter.inq_count(); ++i)
        brighter.set(i, brighter.inq(i) + 37.0);
    VKeypointORB detector;
    std::vector<VKeypoint> points = detector.inq_keypoints(grey);
    ASSERT_GT(points.size(), 100u);
    // Two near the border first: dropped, the order of the others kept.
    points.insert(points.begin(), VKeypoint(VPoint2D(3.0, 300.0), 31.0, -1.0, 0.0, 0));
    // This one sits in the middle of the list and the other at its front, so dropping is tried in
    // both places. The index 5 is valid because more than 100 points were found.
    points.insert(points.begin() + 5, VKeypoint(VPoint2D(400.0, grey.inq_no_rows() - 2.0), 31.0, -1.0, 0.0, 0));

    VKeypointDescriptorBRIEF brief;
    VKeypointDescriptorFREAK freak;
    struct Case {
        VKeypointDescriptorBase* descriptor;
        int length;
    };
    for (const Case& c : {Case{&brief, 32}, Case{&freak, 64}}) {
        SCOPED_TRACE(c.descriptor->inq_component_sub_type().to_std_string());
        ReportCapture reports;
        // Unlike ORB and SIFT, these two need no detector argument.
        const std::vector<VKeypointFeature> a = c.descriptor->inq_descriptors(grey, points);
        const std::vector<VKeypointFeature> b = c.descriptor->inq_descriptors(brighter, points);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        ASSERT_GT(a.size(), 50u);
        // Both added points must be gone: of 300 points at most 298 may remain.
        ASSERT_LT(a.size(), points.size() - 1);
        ASSERT_EQ(a.size(), b.size());
        size_t next = 0;  // kept in the given order: a subsequence of it
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].descriptor.inq_count(), c.length);
            EXPECT_TRUE(a[i].descriptor == b[i].descriptor) << i;
            EXPECT_GT(a[i].keypoint.position.x, 3.0);
            EXPECT_LT(a[i].keypoint.position.y, grey.inq_no_rows() - 2.0);
            // Walks forward to the input point this feature came from. With points A B C D and B D
            // kept, next stops at 1 and then at 3. Had they come back as D B, the search for B
            // would start at 4, run off the end and trip the assertion below.
            while (next < points.size() && !(points[next].position == a[i].keypoint.position))
                ++next;
            ASSERT_LT(next, points.size()) << i;
            // Steps past the match so that one input point cannot account for two features.
            ++next;
            for (int j = 0; j < c.length; ++j) {
                // Each element must be a whole byte value, which is what hamming relies on when it
                // converts to unsigned.
                const double v = a[i].descriptor.inq(j);
                ASSERT_TRUE(v >= 0.0 && v <= 255.0 && v == std::floor(v));
            }
        }
        EXPECT_TRUE(c.descriptor->inq_descriptors(grey, {}).empty());
    }
}

// Matches each feature of the photo against all features of a moved and blurred copy and compares
// the share of correct matches with ORB's share on the same points.
TEST(VKeypointDescriptorsTest, OurBinaryCodesMatchAShiftedBlurredCopyAsWellAsORB)
{
    const VArray photo = keypoint_photos::building();
    const cv::Mat grey = keypoint_photos::grey_bytes(photo);
    // The copy: moved right by 5 and down by 3, then slightly blurred.
    cv::Mat moved(grey.size(), CV_8U, cv::Scalar(0));
    // Pixel (x, y) lands at (x + 5, y + 3). Both rectangles need the same size so that copyTo
    // writes into the existing picture; the first 5 columns and 3 rows stay black.
    grey(cv::Rect(0, 0, grey.cols - 5, grey.rows - 3)).copyTo(moved(cv::Rect(5, 3, grey.cols - 5, grey.rows - 3)));
    cv::GaussianBlur(moved, moved, cv::Size(3, 3), 0.6);
    const VArray first(grey), second(moved);

    // Single-scale corners: BRIEF describes one scale, and keypoints of
    // several pyramid levels at one place would be told apart by scale only.
    VKeypointORB detector;
    detector.max_features = 400;
    detector.no_levels = 1;
    const std::vector<VKeypoint> points = detector.inq_keypoints(first);
    ASSERT_GT(points.size(), 200u);
    // The points are moved rather than detected again, so the rate measures the descriptors alone
    // and not how well a detector repeats itself.
    const std::vector<VKeypoint> moved_points = shifted(points, 5.0, 3.0);

    VKeypointDescriptorORB orb;
    // The 5 and 3 passed here have to equal the shift of the picture and of the points, or no
    // feature would find its partner.
    const double orb_rate = correct_match_rate(orb.inq_descriptors(first, points, &detector),
                                               orb.inq_descriptors(second, moved_points, &detector), 5.0, 3.0);
    VKeypointDescriptorBRIEF brief;
    VKeypointDescriptorFREAK freak;
    for (VKeypointDescriptorBase* d : std::initializer_list<VKeypointDescriptorBase*>{&brief, &freak}) {
        SCOPED_TRACE(d->inq_component_sub_type().to_std_string());
        const std::vector<VKeypointFeature> a = d->inq_descriptors(first, points);
        ASSERT_GT(a.size(), 100u);
        const double rate = correct_match_rate(a, d->inq_descriptors(second, moved_points), 5.0, 3.0);
        EXPECT_GE(rate, 0.9);
        EXPECT_GE(rate, 0.9 * orb_rate) << "ORB: " << orb_rate;
    }
}

// Sends changed settings through XML, resets the copy through its parameter lists, then shows that
// the two differently set descriptors code the same keypoint differently.
TEST(VKeypointDescriptorsTest, FREAKSettingsRoundTripAndChangeTheCodes)
{
    VKeypointDescriptorFREAK freak;
    // All four values differ from what SetOptParameters gives further down, so both the reading
    // and the reset are seen to change something.
    freak.orientation_normalised_flag = false;
    freak.scale_normalised_flag = false;
    freak.pattern_scale = 15.5;
    freak.no_octaves = 3;
    VXmlDoc doc;
    doc.add_root(freak.write_config_to_xml(&doc));
    EXPECT_EQ(doc.inq_root().inq_name().to_std_string(), "descriptor_config");
    VKeypointDescriptorFREAK back;
    EXPECT_TRUE(back.read_config_from_xml(doc.inq_root()));
    EXPECT_FALSE(back.orientation_normalised_flag);
    EXPECT_FALSE(back.scale_normalised_flag);
    EXPECT_EQ(back.pattern_scale, 15.5);
    EXPECT_EQ(back.no_octaves, 3);

    // The lists have to be defined before they can be applied. No state is chosen, so the values
    // checked next are the ones the lists start with, and they replace those read from XML.
    ASSERT_TRUE(back.define_opt_parameters());
    EXPECT_EQ(back.inq_no_parameters(), 4);
    EXPECT_TRUE(back.SetOptParameters());
    EXPECT_TRUE(back.orientation_normalised_flag);
    EXPECT_TRUE(back.scale_normalised_flag);
    EXPECT_EQ(back.pattern_scale, 22.0);
    EXPECT_EQ(back.no_octaves, 4);

    // Without orientation the keypoint's angle is kept; with it, set.
    const VArray photo = keypoint_photos::building();
    // A point near the middle of the 868 x 600 photo, so that neither pattern size loses it at the
    // border. Its angle of 12 is the marker for the checks below.
    const std::vector<VKeypoint> points = {VKeypoint(VPoint2D(430.0, 300.0), 31.0, 12.0, 0.0, 0)};
    // Only back was reset, so freak still has orientation switched off here.
    const std::vector<VKeypointFeature> plain = freak.inq_descriptors(photo, points);
    const std::vector<VKeypointFeature> oriented = back.inq_descriptors(photo, points);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(oriented.size(), 1u);
    EXPECT_EQ(plain[0].keypoint.angle, 12.0);
    EXPECT_NE(oriented[0].keypoint.angle, 12.0);
    EXPECT_GE(oriented[0].keypoint.angle, 0.0);
    EXPECT_LT(oriented[0].keypoint.angle, 360.0);
    // Scale handling, pattern scale and octaves differ as well, so this shows the effect of the
    // settings together, not of orientation alone.
    EXPECT_FALSE(plain[0].descriptor == oriented[0].descriptor);
}
