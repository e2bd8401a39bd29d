// The whole search with its own cascade scan against the same search run
// through OpenCV's detectMultiScale (the reference it replaced): every face,
// in the same order with the same box, merge count, roll, yaw and level, on
// photos with faces and without, turned and mirrored, and with the record
// cut so that every candidate of a level comes back as a face.
#include "imaging/multiviewfacedetector/MultiViewFaceDetector.h"

#include "tests/imaging/support/FaceTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace facetest;

namespace {

std::string faces_text(const std::vector<FaceDetection>& faces)
{
    std::ostringstream text;
    text << faces.size() << " faces:";
    for (const FaceDetection& f : faces)
        text << " [" << f.rect << " merged " << f.numMerged << " roll " << f.roll << " yaw " << f.yaw << " level "
             << f.detectedScaleID << "]";
    return text.str();
}

void expect_same(const std::vector<FaceDetection>& ours, const std::vector<FaceDetection>& reference,
                 const std::string& what)
{
    ASSERT_EQ(ours.size(), reference.size()) << what << "\nours      " << faces_text(ours) << "\nreference "
                                             << faces_text(reference);
    for (size_t i = 0; i < ours.size(); ++i) {
        const FaceDetection& a = ours[i];
        const FaceDetection& b = reference[i];
        EXPECT_TRUE(a.rect == b.rect && a.numMerged == b.numMerged && a.roll == b.roll && a.yaw == b.yaw
                    && a.detectedScaleID == b.detectedScaleID && a.pose2 == b.pose2 && a.pose3 == b.pose3)
            << what << ", face " << i << "\nours      " << faces_text(ours) << "\nreference " << faces_text(reference);
    }
}

cv::Mat to_width(const cv::Mat& image, int width)
{
    cv::Mat out;
    cv::resize(image, out, cv::Size(width, image.rows * width / image.cols), 0, 0, cv::INTER_AREA);
    return out;
}

cv::Mat training_photo(const char* name)
{
    return cv::imread(std::string(inq_source_folder()) + "/data/training/photos/" + name, cv::IMREAD_GRAYSCALE);
}

} // namespace

TEST(MultiViewFaceDetectorScanTest, FindsTheSameFacesAsTheSearchThroughOpenCV)
{
    const OneOpenCVThread serial;
    const cv::Mat messi = photo("messi5.jpg");
    const cv::Mat ball = photo("basketball1.png");
    const cv::Mat path = photo("wall_path.jpg");
    const cv::Mat kite = training_photo("Kite.jpg");
    ASSERT_FALSE(messi.empty() || ball.empty() || path.empty() || kite.empty());
    cv::Mat mirrored;
    cv::flip(messi, mirrored, 1);
    cv::Mat turned;
    cv::warpAffine(ball, turned, cv::getRotationMatrix2D(cv::Point2f(ball.cols / 2.0f, ball.rows / 2.0f), 35, 1.0),
                   ball.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const std::pair<const char*, cv::Mat> pictures[] = {
        {"messi5", messi},
        {"messi5 mirrored", mirrored},
        {"basketball1 turned 35", turned},
        {"path (no face) at 400", to_width(path, 400)},
        {"kite (no face) at 320", to_width(kite, 320)},
    };

    MultiViewFaceDetector ours(face_folder().c_str(), false);
    MultiViewFaceDetector reference(face_folder().c_str(), false);
    reference.set_opencv_scan(true);
    ASSERT_TRUE(ours.is_loaded() && reference.is_loaded());
    ASSERT_FALSE(ours.inq_opencv_scan());

    size_t facesSeen = 0;
    for (const auto& [name, image] : pictures) {
        // The default record; then one face per candidate group of the
        // first level that has candidates, with the best-candidate fallback
        // on, so that a level's candidates all come back.
        for (int keep : {4, 1}) {
            for (MultiViewFaceDetector* detector : {&ours, &reference}) {
                detector->set_min_overlaps_to_keep(keep);
                detector->set_return_best_candidate(keep == 1);
            }
            const std::vector<FaceDetection> expected = reference.detect_faces(image, 0);
            const std::vector<FaceDetection> found = ours.detect_faces(image, 0);
            expect_same(found, expected, std::string(name) + ", keep " + std::to_string(keep));
            facesSeen += expected.size();
        }
    }
    EXPECT_GT(facesSeen, 5u);
}
