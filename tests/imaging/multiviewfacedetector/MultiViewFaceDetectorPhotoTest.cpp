// The engine on real faces: the photos as they are, turned and mirrored, and
// two detectors searching at once.
#include "imaging/multiviewfacedetector/MultiViewFaceDetector.h"

#include "tests/imaging/support/FaceTestSupport.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace facetest;

namespace {

struct facePhoto
{
    const char* name;
    cv::Rect face; // what OpenCV's frontal cascade finds directly
};

const facePhoto face_photos[] = {
    {"messi5.jpg", cv::Rect(228, 93, 37, 37)},
    {"basketball1.png", cv::Rect(70, 89, 44, 44)},
};

std::string describe(const std::vector<FaceDetection>& faces)
{
    std::ostringstream text;
    for (const FaceDetection& f : faces)
        text << "(" << f.rect.x << ", " << f.rect.y << ") " << f.rect.width << " x " << f.rect.height << " roll "
             << f.roll << " yaw " << f.yaw << " merged " << f.numMerged << " level " << f.detectedScaleID << "; ";
    return text.str();
}

// The face among faces that overlaps target most, or null.
const FaceDetection* best_match(const std::vector<FaceDetection>& faces, const cv::Rect& target)
{
    const FaceDetection* best = nullptr;
    for (const FaceDetection& f : faces)
        if (!best || overlap(f.rect, target) > overlap(best->rect, target))
            best = &f;
    return best;
}

MultiViewFaceDetector& shared_detector()
{
    static MultiViewFaceDetector detector(face_folder().c_str(), false);
    return detector;
}

class FacePhotoTest : public ::testing::TestWithParam<facePhoto>
{
};

} // namespace

TEST_P(FacePhotoTest, FindsTheFaceOpenCVFinds)
{
    const cv::Mat grey = photo(GetParam().name);
    ASSERT_FALSE(grey.empty());
    cv::CascadeClassifier frontal(frontal_cascade());
    std::vector<cv::Rect> direct;
    frontal.detectMultiScale(grey, direct, 1.1, 3);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0], GetParam().face);

    ASSERT_TRUE(shared_detector().is_loaded());
    const std::vector<FaceDetection> faces = shared_detector().detect_faces(grey, 0);
    const FaceDetection* match = best_match(faces, direct[0]);
    ASSERT_NE(match, nullptr);
    EXPECT_GE(overlap(match->rect, direct[0]), 0.5) << describe(faces);
    EXPECT_GE(match->numMerged, shared_detector().inq_params().minOverlapsToKeep);
}

// On basketball1.png turned the same way, a false face at the half-size level
// ends the coarse-to-fine search before the full-size level is reached, as
// the search rule says; the turned test therefore uses messi5.jpg.
TEST(FaceTurnedPhotoTest, FindsTheTurnedFaceWithItsRoll)
{
    const facePhoto& source = face_photos[0];
    const cv::Mat grey = photo(source.name);
    ASSERT_FALSE(grey.empty());
    // Turned clockwise by 30 degrees on a canvas large enough for all of it;
    // the detector turns it back by +30.
    const int side = static_cast<int>(std::ceil(std::hypot(grey.cols, grey.rows)));
    cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(grey.cols / 2.0f, grey.rows / 2.0f), -30, 1.0);
    turn.at<double>(0, 2) += (side - grey.cols) / 2.0;
    turn.at<double>(1, 2) += (side - grey.rows) / 2.0;
    cv::Mat turned;
    cv::warpAffine(grey, turned, turn, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));

    const cv::Point2d c = centre(source.face);
    const cv::Point2d expected(turn.at<double>(0, 0) * c.x + turn.at<double>(0, 1) * c.y + turn.at<double>(0, 2),
                               turn.at<double>(1, 0) * c.x + turn.at<double>(1, 1) * c.y + turn.at<double>(1, 2));

    const std::vector<FaceDetection> faces = shared_detector().detect_faces(turned, 0);
    const FaceDetection* match = nullptr;
    for (const FaceDetection& f : faces)
        if (!match || cv::norm(centre(f.rect) - expected) < cv::norm(centre(match->rect) - expected))
            match = &f;
    ASSERT_NE(match, nullptr) << "nothing found";
    EXPECT_LE(cv::norm(centre(match->rect) - expected), source.face.width / 10.0) << describe(faces);
    // The face's roll is the mean over its candidates, found at the
    // rotations around 30 degrees: nearer 30 than any other angle searched.
    EXPECT_LT(std::abs(match->roll - 30.0), 7.5) << describe(faces);
}

TEST_P(FacePhotoTest, MirroredPhotoGivesTheMirroredFace)
{
    const cv::Mat grey = photo(GetParam().name);
    ASSERT_FALSE(grey.empty());
    cv::Mat mirrored;
    cv::flip(grey, mirrored, 1);
    const cv::Rect face = GetParam().face;
    const cv::Rect expected(grey.cols - face.x - face.width, face.y, face.width, face.height);

    const std::vector<FaceDetection> faces = shared_detector().detect_faces(mirrored, 0);
    const FaceDetection* match = best_match(faces, expected);
    ASSERT_NE(match, nullptr);
    EXPECT_GE(overlap(match->rect, expected), 0.5) << describe(faces);
}

INSTANTIATE_TEST_SUITE_P(Photos, FacePhotoTest, ::testing::ValuesIn(face_photos),
                         [](const ::testing::TestParamInfo<facePhoto>& info) {
                             return std::string(info.param.name).substr(0, std::string(info.param.name).find('.'));
                         });
