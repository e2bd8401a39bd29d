// The plain cascade member gives exactly what OpenCV's detector gives.
#include "vision/objects/VCascadeOpenCV.h"

#include "tests/vision/objects/FaceDataFolder.h"
#include "tests/vision/support/ReportCapture.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// Gives the reference both comparison tests hold the detector to. The settings must equal the
// detector's own, otherwise the boxes differ although the detector is right.
std::vector<cv::Rect> direct_detection(const std::string& cascade, const cv::Mat& grey)
{
    // The classifier is built anew on each call, so the reference shares no state with the
    // detector under test.
    cv::CascadeClassifier classifier(cascade);
    std::vector<cv::Rect> found;
    // In order: scale step 1.1, 3 neighbours, flags 0, smallest window 30 x 30, largest 1000 x
    // 1000.
    classifier.detectMultiScale(grey, found, 1.1, 3, 0, cv::Size(30, 30), cv::Size(1000, 1000));
    return found;
}

// Keeps OpenCV's order. The vectors are later compared element by element, so the detector must
// return the same boxes in the same order.
std::vector<VRect> as_rects(const std::vector<cv::Rect>& found)
{
    std::vector<VRect> rects;
    for (const cv::Rect& r : found) {
        VRect v;
        // OpenCV gives the top left corner while a VRect holds its centre. The boxes are upright,
        // hence the angle 0.0.
        v.set_from_top_left(VPoint2D(r.x, r.y), r.width, r.height, 0.0);
        rects.push_back(v);
    }
    return rects;
}

}  // namespace

TEST(VCascadeOpenCVTest, FindsExactlyWhatDetectMultiScaleFinds)
{
    // The rows cover both cascade kinds, Haar and LBP, so a detector that handles one feature type
    // alone fails here.
    const std::pair<std::string, const char*> rows[] = {
        {facetest::frontal_cascade(), "messi5.jpg"},
        {facetest::frontal_cascade(), "basketball1.png"},
        {facetest::opencv_cascades + "haarcascades/haarcascade_frontalface_alt2.xml", "basketball1.png"},
        {facetest::opencv_cascades + "lbpcascades/lbpcascade_frontalface.xml", "messi5.jpg"},
    };
    for (const auto& [cascade, name] : rows) {
            SCOPED_TRACE(cascade + " on " + name);
            const cv::Mat grey = face_data::grey_mat(name);
            ASSERT_FALSE(grey.empty());
            const std::vector<cv::Rect> expected = direct_detection(cascade, grey);
            // Without a face in the reference, a detector that finds nothing would pass.
            ASSERT_FALSE(expected.empty());

            VCascadeOpenCV detector{VString(cascade)};
            ASSERT_TRUE(detector.inq_is_loaded());
            EXPECT_EQ(detector.inq_component_sub_type(), VString("VCascadeOpenCV"));
            // The same 30 as the smallest window in direct_detection.
            EXPECT_EQ(detector.inq_min_object_width(), 30);
            const int count = detector.detect_objects(face_data::grey_photo(name).to_v_array(), 0);
            EXPECT_EQ(count, int(expected.size()));
            EXPECT_EQ(detector.inq_objects(), as_rects(expected));
        }
}

TEST(VCascadeOpenCVTest, ColourInputIsSearchedOnItsGreyCopy)
{
    const VImage colour = face_data::photo("messi5.jpg");
    // The conversion below reads layers 0, 1 and 2.
    ASSERT_EQ(colour.inq_no_layers(), 3);
    const VArray array = colour.to_v_array();
    VCascadeOpenCV detector{VString(facetest::frontal_cascade())};
    // The grey the detector is documented to use: floor(0.2989 R + 0.587 G + 0.114 B).
    cv::Mat grey(array.inq_no_rows(), array.inq_no_cols(), CV_8UC1);
    // The sum is cut, not rounded, and the weights add up to 0.9999. White (255, 255, 255) gives
    // 254.97 and so 254, where rounding would give 255.
    for (int r = 0; r < grey.rows; ++r)
        for (int c = 0; c < grey.cols; ++c)
            grey.at<uint8_t>(r, c) = uint8_t(std::floor(0.587 * array.inq(r, c, 1) + 0.2989 * array.inq(r, c, 0) +
                                                        0.114 * array.inq(r, c, 2)));
    const std::vector<cv::Rect> expected = direct_detection(facetest::frontal_cascade(), grey);
    ASSERT_FALSE(expected.empty());
    // The second argument is 5 here and 0 in the test above; the expected boxes are the plain
    // reference in both.
    EXPECT_EQ(detector.detect_objects(array, 5), int(expected.size()));
    EXPECT_EQ(detector.inq_objects(), as_rects(expected));
}

TEST(VCascadeOpenCVTest, CascadeThatFailsToLoadFindsNothing)
{
    QTemporaryDir folder;
    const QString broken = folder.filePath("broken.xml");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Well-formed XML that holds no usable cascade, so the failure comes from the content and not
    // from a missing file.
    file.write("<opencv_storage><cascade>nonsense</cascade></opencv_storage>");
    // Closing flushes the text to disk before the detector opens the path.
    file.close();
    for (const QString& path : {folder.filePath("missing.xml"), broken}) {
        SCOPED_TRACE(path.toStdString());
        // Must exist before the detector, because the constructor itself reports the failure.
        ReportCapture reports;
        VCascadeOpenCV detector{VString(path)};
        EXPECT_TRUE(reports.texts().contains("VCascadeOpenCV::VCascadeOpenCV -- could not load cascade"))
            << reports.single().toStdString();
        EXPECT_FALSE(detector.inq_is_loaded());
        // An object from before the search. The count of 0 below shows that detect_objects drops
        // old objects even when it has no cascade to search with.
        detector.add_object(new VRect(10, 10));
        EXPECT_EQ(detector.detect_objects(face_data::grey_photo("messi5.jpg").to_v_array(), 0), 0);
        EXPECT_EQ(detector.inq_no_objects(), 0);
    }
    // A default detector has no cascade either.
    VCascadeOpenCV empty;
    EXPECT_EQ(empty.detect_objects(face_data::grey_photo("basketball1.png").to_v_array(), 0), 0);
}
