// The face from a click: real faces found from a point on them, plain
// regions and border points giving nothing, the centre-and-chin search, the
// preprocessing and the order of the search windows.
#include "vision/objects/VMultiViewFaceFromClick.h"

#include "vision/core/numerics/VRandom.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/objects/FaceDataFolder.h"
#include "tests/vision/support/ReportCapture.h"

#include <opencv2/objdetect.hpp>

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using TavikFaceLib::VMultiViewFaceFromClick;

namespace {

// One test photo with a click that must miss. The point is in pixels of the unscaled photo, x
// first.
struct FacePhoto {
    const char* name;
    VPoint2D plain;  // a point on a plain region (wall, grass) far from faces
};

const FacePhoto face_photos[] = {
    {"messi5.jpg", VPoint2D(90, 315)},
    {"basketball1.png", VPoint2D(330, 220)},
};

// Returns the reference box, or an empty one unless OpenCV finds exactly one face. The callers'
// check for an empty box therefore stops the test both when there is no face and when it is
// unclear which one is meant.
cv::Rect frontal_face(const char* name)
{
    cv::CascadeClassifier frontal(facetest::frontal_cascade());
    std::vector<cv::Rect> direct;
    frontal.detectMultiScale(face_data::grey_mat(name), direct, 1.1, 3);
    return direct.size() == 1 ? direct[0] : cv::Rect();
}

// Set up as the segmentation sets it up.
std::unique_ptr<VMultiViewFaceFromClick> segmentation_finder()
{
    // The flag true puts the LBP cascade first in the list, as the test of the default set below
    // shows.
    auto finder = std::make_unique<VMultiViewFaceFromClick>(VString(face_data::folder()), true);
    // Raises the limit from its default of 350, so that messi5.jpg, 548 x 1.2 = 657.6 wide with
    // its padding, is searched at full size.
    finder->set_max_search_size(1000);
    finder->set_return_best_candidate(true);
    return finder;
}

// Text for failure messages; the test macros evaluate it only when a check fails.
std::string describe(const VFaceDetection& f)
{
    return "centre (" + std::to_string(f.rect.centre.x) + ", " + std::to_string(f.rect.centre.y) + ") " +
           std::to_string(f.rect.width) + " x " + std::to_string(f.rect.height) + " merged " +
           std::to_string(f.no_merged);
}

// What a search without a result must return. The rectangle alone is not enough: the merge count,
// view and yaw must be left at zero too.
bool is_empty_result(const VFaceDetection& f)
{
    return f.rect.inq_is_empty() && f.no_merged == 0 && f.view_index == 0 && f.yaw == 0.0;
}

}  // namespace

TEST(VMultiViewFaceFromClickTest, ClickOnAFaceFindsTheFrontalFace)
{
    ASSERT_FALSE(face_data::folder().empty());
    // The search results depend on the random sequence, so a fixed seed keeps the run repeatable.
    VRandSeed(5u);
    for (const FacePhoto& photo : face_photos) {
        SCOPED_TRACE(photo.name);
        const cv::Rect direct = frontal_face(photo.name);
        ASSERT_FALSE(direct.empty());
        auto finder = segmentation_finder();
        ASSERT_TRUE(finder->is_initialised()) << finder->inq_status_message().to_std_string();
        // Clicks the middle of the reference box. The -1 gives no hint about the window size, so
        // the windows are tried from the smallest up.
        const VFaceDetection face = finder->find_face(face_data::photo(photo.name), VPoint2D(facetest::centre(direct).x, facetest::centre(direct).y), -1);
        // The finder uses its own cascades and settings, so its box is asked to overlap the
        // reference by half and not to equal it.
        EXPECT_GE(facetest::overlap(face_data::box_of(face.rect), direct), 0.5) << describe(face);
        EXPECT_GE(face.no_merged, 3) << describe(face);
        // A successful search leaves the size of the window it succeeded in; the next test expects
        // 0 after a search that had no window.
        EXPECT_GT(finder->inq_last_window_size(), 0);
        // Searches set the pad list that pads nothing, which has no text.
        VXmlDoc doc;
        // Written after the search on purpose, since the pad list checked here is the one the
        // search has set.
        doc.add_root(finder->write_config_to_xml(&doc));
        EXPECT_FALSE(doc.inq_root().inq_has_prop(VString("pad_config")));
        EXPECT_TRUE(doc.inq_root().inq_has_prop(VString("scale_config")));
    }
}

TEST(VMultiViewFaceFromClickTest, ClickAwayFromFacesOrTooNearTheBorderFindsNothing)
{
    ASSERT_FALSE(face_data::folder().empty());
    VRandSeed(11u);
    for (const FacePhoto& photo : face_photos) {
        SCOPED_TRACE(photo.name);
        auto finder = segmentation_finder();
        const VImage image = face_data::photo(photo.name);
        // The windows do fit around this point, or at least are not ruled out beforehand here, so
        // the empty result must hold whatever the search tried.
        EXPECT_TRUE(is_empty_result(finder->find_face(image, photo.plain, -1)));
        // The smallest window (100 pixels) does not fit around (10, 10).
        EXPECT_TRUE(finder->inq_window_sizes(VPoint2D(10, 10), -1).empty());
        EXPECT_TRUE(is_empty_result(finder->find_face(image, VPoint2D(10, 10), -1)));
        // No window was tried, so the size is 0 and cannot be taken for a hint from a success.
        EXPECT_EQ(finder->inq_last_window_size(), 0);
    }
}

TEST(VMultiViewFaceFromClickTest, CentreAndChinFindTheFace)
{
    ASSERT_FALSE(face_data::folder().empty());
    for (const FacePhoto& photo : face_photos) {
        SCOPED_TRACE(photo.name);
        const cv::Rect direct = frontal_face(photo.name);
        ASSERT_FALSE(direct.empty());
        auto finder = segmentation_finder();
        // OpenCV's box ends at about the mouth: the chin lies a little lower.
        const cv::Point2d centre = facetest::centre(direct);
        // The chin is put a tenth of the box height below the box. A box from y = 50 with height
        // 100 ends at 150 and gives a chin at 160. Both points share the same x, so the face is
        // taken as upright.
        const VFaceDetection face = finder->find_face_between(face_data::photo(photo.name), VPoint2D(centre.x, centre.y),
                                                              VPoint2D(centre.x, direct.y + 1.1 * direct.height));
        EXPECT_GE(facetest::overlap(face_data::box_of(face.rect), direct), 0.5) << describe(face);
        // One merged detection is enough here, against three for the click search.
        EXPECT_GE(face.no_merged, 1);
    }
}

TEST(VMultiViewFaceFromClickTest, PreprocessingScalesOnlyWhenThePaddedPhotoIsTooLarge)
{
    ASSERT_FALSE(face_data::folder().empty());
    VMultiViewFaceFromClick finder{VString(face_data::folder()), true};
    // The arithmetic below rests on this default limit.
    ASSERT_EQ(finder.inq_max_search_size(), 350);

    // 548 x 342 padded to 657.6 is above 350: reduced.
    ASSERT_TRUE(finder.preprocess(face_data::photo("messi5.jpg")));
    // The longer side decides: 548 x 1.2 = 657.6 against 342 x 1.2 = 410.4. The scale is 350 /
    // 657.6, about 0.532, from the padded width before it is cut to whole pixels.
    EXPECT_DOUBLE_EQ(finder.inq_preprocess_scale(), 350.0 / (548 * 1.2));
    // The photo goes in with three layers; the search image is grey.
    EXPECT_EQ(finder.inq_preprocessed().inq_no_layers(), 1);

    // Halved to 274 x 171: 274 x 1.2 is below 350, so only padded.
    VImage small = face_data::grey_photo("messi5.jpg");
    // Halving brings the padded width to 328.8, under the limit of 350, which takes the branch
    // without scaling.
    detector_images::rescale(small, 0.5);
    ASSERT_EQ(small.inq_no_cols(), 274);
    ASSERT_EQ(small.inq_no_rows(), 171);
    ASSERT_TRUE(finder.preprocess(small));
    // Compared exactly, because an unscaled photo must not pass through any resampling; the pixel
    // checks below depend on that.
    EXPECT_EQ(finder.inq_preprocess_scale(), 1.0);
    const VImage& padded = finder.inq_preprocessed();
    EXPECT_EQ(padded.inq_no_cols(), 328);  // trunc(274 x 1.2)
    EXPECT_EQ(padded.inq_no_rows(), 205);  // trunc(171 x 1.2)
    // A tenth of each side: 274 / 10 and 171 / 10. The offset keeps its fraction although the
    // pixels are placed at column 27 and row 17.
    EXPECT_NEAR(finder.inq_pad_offset().x, 27.4, 1e-9);
    EXPECT_NEAR(finder.inq_pad_offset().y, 17.1, 1e-9);
    // The photo starts at the truncated offset; the border is mirrored.
    for (int r = 0; r < 171; r += 17)
        for (int c = 0; c < 274; c += 13)
            ASSERT_EQ(padded.inq(17 + r, 27 + c), small.inq(r, c)) << r << ", " << c;
    // The mirror repeats the edge pixel: row 16, the first above the photo, equals photo row 0.
    EXPECT_EQ(padded.inq(16, 27), small.inq(0, 0));
    // Two rows above the photo gives photo row 1, and one column to the left gives photo column 0.
    EXPECT_EQ(padded.inq(15, 26), small.inq(1, 0));
    // Column 301 is the first past the right edge and repeats the last photo column, 273.
    EXPECT_EQ(padded.inq(17, 27 + 274), small.inq(0, 273));

    ReportCapture reports;
    EXPECT_FALSE(finder.preprocess(VImage()));
    // Exactly one report is expected, and it carries the name of find_face although preprocess is
    // called directly.
    EXPECT_EQ(reports.single(), "VMultiViewFaceFromClick::find_face -- input image does not exist\n");
    // Drops the first report, so that the next check sees only what find_face itself reports.
    reports.reset();
    EXPECT_TRUE(is_empty_result(finder.find_face(VImage(), VPoint2D(5, 5), -1)));
    EXPECT_TRUE(reports.texts().contains("VMultiViewFaceFromClick::find_face -- there is no preprocessed image\n"));
    EXPECT_TRUE(is_empty_result(finder.find_face_between(VImage(), VPoint2D(5, 5), VPoint2D(5, 9))));
}

TEST(VMultiViewFaceFromClickTest, WindowSizesGrowAndFollowTheHint)
{
    ASSERT_FALSE(face_data::folder().empty());
    VMultiViewFaceFromClick finder{VString(face_data::folder()), true};
    // With the default of 350 the image would be reduced and the sizes below would no longer
    // follow from 1000 x 1000.
    finder.set_max_search_size(2000);
    // A blank image will do, since the window sizes follow from the image size, the point and the
    // hint.
    ASSERT_TRUE(finder.preprocess(VImage(1000, 1000)));
    ASSERT_EQ(finder.inq_preprocessed().inq_no_cols(), 1200);
    const VPoint2D point(500, 500);
    // Each size is the one before times 1.25, cut to a whole number: 125 gives 156.25 and so 156,
    // 195 gives 243.75 and so 243. The next would be 1151, whose half, 575, is more than the 500
    // pixels between the point and the edge.
    const std::vector<int> ascending{100, 125, 156, 195, 243, 303, 378, 472, 590, 737, 921};
    EXPECT_EQ(finder.inq_window_sizes(point, -1), ascending);
    EXPECT_EQ(finder.inq_window_sizes(point, 0), ascending);  // no successful search yet
    // The hint comes first, then the next larger and the next smaller size in turn. Below 125
    // there is only 100, so the rest simply grows.
    EXPECT_EQ(finder.inq_window_sizes(point, 125),
              (std::vector<int>{125, 156, 100, 195, 243, 303, 378, 472, 590, 737, 921}));
    // 600 is not in the list and the order starts at 590. Larger and smaller sizes alternate until
    // 921 uses up the larger side, then the rest shrinks.
    EXPECT_EQ(finder.inq_window_sizes(point, 600),
              (std::vector<int>{590, 737, 472, 921, 378, 303, 243, 195, 156, 125, 100}));
    // Near the corner only the windows that fit remain.
    EXPECT_EQ(finder.inq_window_sizes(VPoint2D(70, 80), -1), (std::vector<int>{100, 125}));
}

TEST(VMultiViewFaceFromClickTest, FinderWithoutFaceDataReportsAndFindsNothing)
{
    QTemporaryDir folder;
    ReportCapture reports;
    VMultiViewFaceFromClick finder{VString(folder.path()), true};
    EXPECT_FALSE(finder.is_initialised());
    // The finder appends "ff" to the folder it is given, and the message names the full path.
    EXPECT_EQ(finder.inq_status_message(),
              VString("Cannot find directory for face detection data: ") + VString(folder.filePath("ff")));
    // Every way to start a search must give the empty result: a click with a hint, a click with
    // explicit search values, and the centre with the chin.
    EXPECT_TRUE(is_empty_result(finder.find_face(face_data::photo("messi5.jpg"), VPoint2D(246, 111), -1)));
    EXPECT_TRUE(is_empty_result(finder.find_face(face_data::photo("messi5.jpg"), VPoint2D(246, 111), 1.1, 5, 2)));
    EXPECT_TRUE(is_empty_result(
        finder.find_face_between(face_data::photo("messi5.jpg"), VPoint2D(246, 111), VPoint2D(246, 130))));

    // Without the LBP cascade the default set is used.
    VMultiViewFaceFromClick plain{VString(face_data::folder()), false};
    EXPECT_TRUE(plain.is_initialised());
    EXPECT_EQ(plain.inq_cascade_filenames().front(), VString("c0.zff"));
    VMultiViewFaceFromClick lbp{VString(face_data::folder()), true};
    EXPECT_EQ(lbp.inq_cascade_filenames().front(), VString("lbpcascade_frontalface.xml"));
}

TEST(VMultiViewFaceFromClickTest, NextFinderOnTheSameCascadesLoadsAndCopiesNothingAgain)
{
    ASSERT_FALSE(face_data::folder().empty());
    // A face folder of this test's own, so that no other test's engine is
    // waiting for it.
    QTemporaryDir root;
    // The finder looks for its cascades in "ff" below the folder it is given.
    ASSERT_TRUE(QDir(root.path()).mkdir("ff"));
    for (const char* name : {"c0.zff", "c2.zff", "c4.zff", "c6.zff", "lbpcascade_frontalface.xml"})
        ASSERT_TRUE(QFile::copy(QString::fromStdString(face_data::folder() + "/ff/" + name),
                                root.filePath(QString("ff/") + name)));
    const VImage image = face_data::photo("messi5.jpg");
    const VPoint2D click(246, 111);
    // The finder dies at the end of each call, so a later search can reuse only what outlives a
    // finder.
    auto search = [&] {
        VMultiViewFaceFromClick finder{VString(root.path()), true};
        finder.set_max_search_size(1000);
        return finder.find_face(image, click, -1);
    };
    VRandSeed(3u);
    const VFaceDetection first = search();
    // The first search must really find a face, or the two results could be equal by both being
    // empty.
    ASSERT_GE(first.no_merged, 3);

    // Read after the first search, which may load what it needs. The counters are not tied to one
    // finder, so the test compares against these values and not against zero.
    const int parses = inq_cascade_parse_count();
    const long long copies = inq_cascade_copy_count();
    // The same seed gives the second search the same random numbers, which the exact comparison of
    // the results needs.
    VRandSeed(3u);
    const VFaceDetection second = search();
    EXPECT_EQ(inq_cascade_parse_count(), parses);
    EXPECT_EQ(inq_cascade_copy_count(), copies);
    EXPECT_EQ(second, first);

    // A cascade file that changed is loaded afresh.
    QFile::remove(root.filePath("ff/c2.zff"));
    // The same path now holds another cascade, so reuse cannot go by the file name alone.
    // QFile::copy does not overwrite, which is why the old file has to be removed first.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(facetest::opencv_cascades + "haarcascades/haarcascade_frontalface_default.xml"),
                            root.filePath("ff/c2.zff")));
    VRandSeed(3u);
    // The result does not matter here, since another cascade may find something else; only the
    // parse count is checked.
    search();
    EXPECT_GT(inq_cascade_parse_count(), parses);
}
