// The detector family's shared behaviour: creation by type name, the object
// list, the image the members detect on, and the detection scores.
#include "vision/objects/VCascadeOpenCV.h"
#include "vision/objects/VMultiViewFace.h"
#include "vision/objects/VObjectDetBase.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace TavikVisionLib;

namespace {

// Takes the top left corner, not the centre, and leaves the rectangle unrotated, so overlaps in
// the tests below can be worked out from x, y, w and h alone.
VRect box(double x, double y, double w, double h)
{
    VRect r;
    r.set_from_top_left(VPoint2D(x, y), w, h, 0.0);
    return r;
}

}  // namespace

// Runs the factory over a table of spellings. A name that differs only in letter case is refused
// with null and one report, while an accepted one gives an empty detector that knows its own sub
// type and reports nothing.
TEST(VObjectDetBaseTest, FactoryAcceptsTheClassNamesExactly)
{
    struct Row {
        const char* type;
        const char* made;  // sub type of the result, or null when refused
    };
    const Row rows[] = {
        {"VMultiViewFace", "VMultiViewFace"}, {"VCascadeOpenCV", "VCascadeOpenCV"}, {"vmultiviewface", nullptr},
        {"vcascade", nullptr},                {"VMULTIVIEWFACE", nullptr},          {"", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // A fresh capture for each row keeps the report of a refused name out of the check of the
        // next row.
        ReportCapture reports;
        std::unique_ptr<VObjectDetBase> made(VObjectDetBase::new_instance(VString(row.type)));
        if (row.made == nullptr) {
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(reports.single(), "VObjDetBase:: new instance -- proposed type is not valid\n");
            continue;
        }
        // This has to be an ASSERT, since the lines after it dereference the pointer.
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->inq_component_sub_type(), VString(row.made));
        EXPECT_EQ(made->inq_component_name(), VString("VObjectDetBase"));
        EXPECT_EQ(made->inq_no_objects(), 0);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    }
    std::unique_ptr<VObjectDetBase> face(VObjectDetBase::new_instance(VString("VMultiViewFace")));
    // The static_cast is not checked at run time. It holds only because the factory returns a
    // VMultiViewFace for this name, which the table above has already tested.
    EXPECT_EQ(static_cast<VMultiViewFace*>(face.get())->inq_cascade_directory(), VString("./ff"));
    // Comparing vectors also fixes the order, so a new sub type has to be entered here at the
    // place where the list returns it.
    EXPECT_EQ(VObjectDetBase::inq_sub_types(), (std::vector<VString>{VString("VCascadeOpenCV"), VString("VMultiViewFace")}));
}

// The rectangles are handed over as raw pointers and are not deleted here, because the detector
// takes them over. Adding null leaves the count alone, so three calls give two objects.
TEST(VObjectDetBaseTest, ObjectListOwnsItsRectanglesAndRefusesIndicesFromTheCount)
{
    VCascadeOpenCV detector;
    detector.add_object(new VRect(box(1, 2, 3, 4)));
    detector.add_object(new VRect(box(10, 20, 30, 40)));
    detector.add_object(nullptr);
    ASSERT_EQ(detector.inq_no_objects(), 2);
    EXPECT_EQ(detector.inq_object(1), box(10, 20, 30, 40));
    const std::vector<VRect*> list = detector.inq_object_list();
    ASSERT_EQ(list.size(), 2u);
    // The list holds the detector's own pointers rather than copies, so a caller must not delete
    // them.
    EXPECT_EQ(list[0], detector.inq_object_ptr(0));
    EXPECT_EQ(detector.inq_objects(), (std::vector<VRect>{box(1, 2, 3, 4), box(10, 20, 30, 40)}));

    {
        ReportCapture reports;
        // Index 2 equals the count and is the first invalid one. The getter by value answers with
        // an empty rectangle, the pointer getter below with null, and both report the same text.
        EXPECT_TRUE(detector.inq_object(2).inq_is_empty());
        EXPECT_EQ(reports.single(), "VObjDetBase::inq_object -- object index is out of range\n");
    }
    {
        ReportCapture reports;
        EXPECT_EQ(detector.inq_object_ptr(2), nullptr);
        EXPECT_EQ(reports.single(), "VObjDetBase::inq_object -- object index is out of range\n");
    }
    detector.clear_objects();
    EXPECT_EQ(detector.inq_no_objects(), 0);
}

// Follows an image through inq_rescaledimage: one layer comes back as the very same array, three
// layers as a different array with one grey layer, and other shapes as null with a report.
TEST(VObjectDetBaseTest, DetectsOnOneLayerAsGivenOnThreeThroughGreyAndRefusesOtherShapes)
{
    VCascadeOpenCV detector;
    VArray grey(2, 3);
    grey.set(0, 1, 7.0);
    EXPECT_EQ(detector.inq_rescaledimage(grey), &grey);

    VArray colour(1, 2, 3);
    const double rgb[2][3] = {{100, 150, 200}, {255, 0, 0}};
    for (int c = 0; c < 2; ++c)
        for (int l = 0; l < 3; ++l)
            colour.set(0, c, l, rgb[c][l]);
    const VArray* converted = detector.inq_rescaledimage(colour);
    ASSERT_NE(converted, nullptr);
    EXPECT_NE(converted, &colour);
    ASSERT_EQ(converted->inq_no_layers(), 1);
    // The fraction is cut off, not rounded, as 140.74 would round to 141. The second pixel is pure
    // red, so its grey is 255 * 0.2989 = 76.2195, cut to 76.
    EXPECT_EQ(converted->inq(0, 0), 140.0);  // floor(140.74)
    EXPECT_EQ(converted->inq(0, 1), 76.0);   // floor(76.2195)

    ReportCapture reports;
    // Both shapes hold 12 elements, so the reshape itself fits and it is the number of dimensions
    // that gets the array refused.
    const VArray four_dims = VArray(2, 3, 2).reshape(2, 3, 1, 2, 1);
    EXPECT_EQ(detector.inq_rescaledimage(four_dims), nullptr);
    EXPECT_EQ(reports.single(), "inq_rescaledimage -- the incoming array is not an image");
    // A refused image gives a detection count of 0, not a negative error code.
    EXPECT_EQ(detector.detect_objects(four_dims, 0), 0);
}

// Scores the objects already in the list, so no image or detection run is needed. True positives
// count the truths that were found and false positives the detections that match no truth.
TEST(VObjectDetBaseTest, EvaluateCountsFoundTruthAndUnmatchedDetections)
{
    VCascadeOpenCV detector;
    // Without ground truth every detection is a false positive.
    detector.add_object(new VRect(box(0, 0, 10, 10)));
    detector.add_object(new VRect(box(100, 100, 10, 10)));
    detector.add_object(new VRect(box(1, 1, 10, 10)));
    VDetectionScore score = detector.evaluate({}, 0.5);
    EXPECT_EQ(score.false_positives, 3);
    EXPECT_EQ(score.true_positives, 0);
    EXPECT_EQ(score.no_detections, 3);
    EXPECT_EQ(score.no_ground_truth, 0);
    EXPECT_EQ(score.no_images, 1);

    // Two detections on the first truth (IoU 81/119 for the shifted one);
    // the second truth is missed and the far detection matches nothing.
    score = detector.evaluate({box(0, 0, 10, 10), box(50, 50, 10, 10)}, 0.5);
    // The shifted box shares 9 * 9 = 81 of 100 + 100 - 81 = 119 pixels with the first truth, about
    // 0.68. It is a second hit on a truth already found and counts as neither true nor false, so 1
    // + 1 stays below the 3 detections.
    EXPECT_EQ(score.true_positives, 1);
    EXPECT_EQ(score.false_positives, 1);
    EXPECT_EQ(score.no_ground_truth, 2);
    EXPECT_EQ(score.no_detections, 3);
    EXPECT_EQ(score.overlap_threshold, 0.5);
    // A threshold above the shifted overlap still counts the exact match.
    score = detector.evaluate({box(1, 1, 10, 10)}, 0.9);
    // The truth is now the shifted box itself. The box at (0, 0) overlaps it by only 0.68, below
    // 0.9, and so joins the far one as a false positive.
    EXPECT_EQ(score.true_positives, 1);
    EXPECT_EQ(score.false_positives, 2);

    // Without detections nothing is true or false.
    detector.clear_objects();
    score = detector.evaluate({box(0, 0, 10, 10)}, 0.5);
    EXPECT_EQ(score.true_positives, 0);
    EXPECT_EQ(score.false_positives, 0);
    EXPECT_EQ(score.no_ground_truth, 1);
}

// Detections come first and truths second. Unlike evaluate above, a repeated hit is not ignored
// here: each detection either takes a truth of its own or counts as false.
TEST(VObjectDetBaseTest, AddImageMatchesEachTruthOnceGreedily)
{
    VDetectionScore score;
    // Both detections overlap the first truth best; only the first takes it,
    // the second then goes to the next best truth if that is good enough.
    score.add_image({box(0, 0, 10, 10), box(0, 0, 10, 10), box(200, 200, 5, 5)},
                    {box(0, 0, 10, 10), box(1, 0, 10, 10)});
    // The second detection shares 90 of 110 pixels with the truth at (1, 0), about 0.82, which is
    // above 0.5. The third overlaps nothing.
    EXPECT_EQ(score.true_positives, 2);
    EXPECT_EQ(score.false_positives, 1);
    EXPECT_EQ(score.no_images, 1);
    EXPECT_EQ(score.no_ground_truth, 2);
    EXPECT_EQ(score.no_detections, 3);

    score.add_image({box(0, 0, 10, 10)}, {box(30, 30, 10, 10), box(0, 0, 10, 20)});
    // The counts add up over images. The shared area is 100 and the union 200, exactly 0.5, so
    // this detection becomes the second false positive.
    EXPECT_EQ(score.true_positives, 2);  // overlap 0.5 is not above the threshold
    EXPECT_EQ(score.false_positives, 2);
    EXPECT_EQ(score.no_images, 2);
    EXPECT_EQ(score.no_ground_truth, 4);
    // Two false positives over two images give 1.0, and (4 - 2) missed truths over two images give
    // 1.0. The errors are the sum of both.
    EXPECT_DOUBLE_EQ(score.inq_false_positives_per_image(), 1.0);
    EXPECT_DOUBLE_EQ(score.inq_misses_per_image(), 1.0);
    EXPECT_DOUBLE_EQ(score.inq_errors_per_image(), 2.0);

    VDetectionScore other(0.8);
    other.add_image({}, {box(0, 0, 1, 1)});
    other.set_score_sum(2.5);
    const VDetectionScore sum = score + other;
    EXPECT_EQ(sum.no_images, 3);
    EXPECT_EQ(sum.no_ground_truth, 5);
    EXPECT_EQ(sum.true_positives, 2);
    EXPECT_EQ(sum.score_sum, 2.5);
    // The sum keeps the threshold of its left operand, so the 0.8 of the other score is dropped.
    EXPECT_EQ(sum.overlap_threshold, 0.5);
    // A score with no images gives 0.0, where a plain division by the image count would give NaN.
    EXPECT_EQ(VDetectionScore().inq_errors_per_image(), 0.0);
}
