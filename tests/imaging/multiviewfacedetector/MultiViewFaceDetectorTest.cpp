// The engine's parts that do not need a face: the parameter record, the
// back-mapping of rotated rectangles, the grouping, the level rules, loading
// and refusals.
#include "imaging/multiviewfacedetector/MultiViewFaceDetector.h"

#include "tests/imaging/support/FaceTestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace facetest;

namespace {

// Frontal cascade only (two views), one full-size level and one rotation:
// the cheapest search that still runs every step. Two views give at most two
// candidates per face, so one is enough to keep.
MultiViewFaceDetectorParams single_level_record()
{
    // Arguments after the folder: two views, one level, one rotation and a 15 degree step. With
    // one rotation the step has no effect, since only angle 0 is searched.
    MultiViewFaceDetectorParams record(face_folder(), 2, 1, 1, 15.0);
    record.pads = {1.0};
    record.minOverlapsToKeep = 1;
    return record;
}

// Exact comparison, order included: the same faces in another order count as different. Roll and
// yaw are compared as doubles without tolerance, so both sides must come from the same arithmetic.
// The pose vectors, members and candidate index are left out.
bool same_faces(const std::vector<FaceDetection>& a, const std::vector<FaceDetection>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].rect != b[i].rect || a[i].numMerged != b[i].numMerged || a[i].roll != b[i].roll
            || a[i].yaw != b[i].yaw || a[i].detectedScaleID != b[i].detectedScaleID)
            return false;
    return true;
}

} // namespace

TEST(MultiViewFaceDetectorParamsTest, DefaultRecordFollowsViewsLevelsAndAngles)
{
    const MultiViewFaceDetectorParams record("/faces", 8, 4, 13, 15.0);
    // Two neighbouring views share one cascade, and the files carry even numbers: view 5 uses
    // cascade 5 / 2 = 2, which is c4.zff.
    EXPECT_EQ(record.cascadeFiles,
              (std::vector<std::string>{"/faces/c0.zff", "/faces/c2.zff", "/faces/c4.zff", "/faces/c6.zff"}));
    EXPECT_EQ(record.viewMirrored, (std::vector<bool>{true, false, true, false, true, false, true, false}));
    EXPECT_EQ(record.viewCascade, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(record.numViews, 8);
    EXPECT_EQ(record.numViewFlags, 8);
    // Powers of two from 2^(levels - 1) down to 1, so the search goes from coarse to fine and ends
    // at full size.
    EXPECT_EQ(record.scales, (std::vector<double>{8, 4, 2, 1}));
    // Upright first, then pairs of growing angle. Thirteen angles are 0 and six pairs, the last at
    // 6 x 15 = 90 degrees.
    EXPECT_EQ(record.rotationAngles,
              (std::vector<double>{0, 15, -15, 30, -30, 45, -45, 60, -60, 75, -75, 90, -90}));
    EXPECT_EQ(record.numRotations, 13);
    EXPECT_EQ(record.maxAngleFullScale, 5);

    // Three views need two cascades; two levels are the two finest; angles
    // stop at 100 degrees whatever the count asked for.
    const MultiViewFaceDetectorParams small("d", 3, 2, 40, 40.0);
    EXPECT_EQ(small.cascadeFiles, (std::vector<std::string>{"d/c0.zff", "d/c2.zff"}));
    EXPECT_EQ(small.viewCascade, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(small.scales, (std::vector<double>{2, 1}));
    // The third pair would be at 120 degrees, beyond the limit, so five angles remain of the 40
    // asked for.
    EXPECT_EQ(small.rotationAngles, (std::vector<double>{0, 40, -40, 80, -80}));
    EXPECT_EQ(small.maxAngleFullScale, 5);

    // An even count asks for one more pair than it strictly needs.
    EXPECT_EQ(MultiViewFaceDetectorParams("d", 2, 1, 4, 10.0).rotationAngles,
              (std::vector<double>{0, 10, -10, 20, -20}));
    EXPECT_EQ(MultiViewFaceDetectorParams("d", 2, 1, 1, 10.0).rotationAngles, (std::vector<double>{0}));
}

// map_back takes a rectangle found in a turned, possibly mirrored and reduced image to the
// coordinates of the unreduced picture. Only the centre is turned; width and height are just
// multiplied by the factor, so the result stays upright.
TEST(MultiViewFaceDetectorTest, MapsRotatedRectanglesBack)
{
    struct mapping
    {
        cv::Rect found;
        double angle;
        cv::Size canvas;
        bool mirrored;
        double factor;
        cv::Rect expected;
    };
    // The order of steps matters: mirroring is undone first, then the rotation about the canvas
    // centre, then the factor. In the case with 90 degrees, mirrored and factor 4, x 10 becomes
    // 200 - 10 - 30 = 160, the centre (175, 40) turns to (110, 125), and the corner (95, 105)
    // times 4 is (380, 420). Rounding comes last: 16.2 x 4 gives 65, while rounding first would
    // give 64. Results are not clipped, so negative corners are valid.
    const mapping cases[] = {
        {{10, 20, 30, 40}, 0, {200, 100}, false, 1, {10, 20, 30, 40}},
        {{10, 20, 30, 40}, 0, {200, 100}, true, 1, {160, 20, 30, 40}},
        {{10, 20, 30, 40}, 0, {200, 100}, false, 4, {40, 80, 120, 160}},
        // Centre (25, 40) is (-75, -10) from the canvas centre; turned back by
        // 90 degrees it lies at (10, -75), so the corner is (95, -45).
        {{10, 20, 30, 40}, 90, {200, 100}, false, 1, {95, -45, 30, 40}},
        {{10, 20, 30, 40}, 90, {200, 100}, true, 4, {380, 420, 120, 160}},
        // (54.14, 25.86) before rounding.
        {{60, 40, 20, 20}, -45, {100, 100}, false, 1, {54, 26, 20, 20}},
        // (64.79, 11.67) before rounding.
        {{10, 10, 20, 20}, 15, {100, 80}, false, 4, {65, 12, 80, 80}},
        {{70, 10, 20, 20}, 15, {100, 80}, true, 1, {16, 3, 20, 20}},
        // 2.5, 3.5, 4.5 and 1.5 round to the even neighbour.
        {{5, 7, 9, 3}, 0, {50, 50}, false, 0.5, {2, 4, 4, 2}},
    };
    for (const mapping& c : cases)
        EXPECT_EQ(MultiViewFaceDetector::map_back(c.found, c.angle, c.canvas, c.mirrored, c.factor), c.expected)
            << "angle " << c.angle << " mirrored " << c.mirrored << " factor " << c.factor;
}

// Compares group_detections with a plain reference built on cv::partition, over 500 random lists.
// Order is compared too, so faces must come out in the order of the partition's labels.
TEST(MultiViewFaceDetectorTest, GroupsAsOpenCVPartitionsWithTheRectangleSimilarity)
{
    // The fixed seed repeats the same lists on each run with the same standard library, so a
    // failing list number can be reproduced.
    std::mt19937 random(62);
    std::uniform_int_distribution<int> count(1, 30);
    std::uniform_int_distribution<int> place(0, 200);
    std::uniform_int_distribution<int> jitter(-6, 6);
    // The least size of 20 less the largest jitter of 6 leaves at least 14, so no rectangle is
    // empty or negative.
    std::uniform_int_distribution<int> size(20, 60);
    std::uniform_int_distribution<int> view(0, 7);
    const double eps = 0.2;
    for (int list = 0; list < 500; ++list) {
        // Rectangles around a few centres, so that classes of several form.
        std::vector<cv::Rect> centres(1 + list % 4);
        for (cv::Rect& c : centres)
            c = cv::Rect(place(random), place(random), size(random), size(random));
        std::vector<FaceDetection> records(count(random));
        for (FaceDetection& r : records) {
            const cv::Rect& c = centres[random() % centres.size()];
            r.rect = cv::Rect(c.x + jitter(random), c.y + jitter(random), c.width + jitter(random),
                              c.height + jitter(random));
            // Rolls are multiples of 15 from -60 to 45 and yaws multiples of 22. Their sums are
            // whole numbers that a double holds exactly, so the exact comparison of the means does
            // not depend on the order of adding.
            r.roll = 15.0 * (view(random) - 4);
            r.yaw = 22.0 * view(random);
            r.detectedScaleID = 2;
        }
        // Cycles through minimums 1, 2 and 3, so that lists are tested both with single records
        // kept and with small groups dropped.
        const int minGroup = 1 + list % 3;

        std::vector<int> labels;
        // Partitioning is transitive: two rectangles that are not similar to each other still
        // share a class when a chain of similar ones links them. A grouping that compared records
        // only with the first of a class would give other results.
        const int classes = cv::partition(records, labels, [eps](const FaceDetection& a, const FaceDetection& b) {
            const cv::Rect& p = a.rect;
            const cv::Rect& q = b.rect;
            // The tolerance follows the smaller of the two rectangles: for two of 40 x 40 it is
            // 0.2 x (40 + 40) / 2 = 8 pixels, and each of the four edges must lie within it.
            const double delta = eps * (std::min(p.width, q.width) + std::min(p.height, q.height)) / 2.0;
            return std::abs(p.x - q.x) <= delta && std::abs(p.y - q.y) <= delta
                   && std::abs(p.br().x - q.br().x) <= delta && std::abs(p.br().y - q.br().y) <= delta;
        });
        std::vector<FaceDetection> expected;
        for (int c = 0; c < classes; ++c) {
            double x = 0, y = 0, w = 0, h = 0, roll = 0, yaw = 0;
            int n = 0;
            for (size_t i = 0; i < records.size(); ++i) {
                if (labels[i] != c)
                    continue;
                x += records[i].rect.x;
                y += records[i].rect.y;
                w += records[i].rect.width;
                h += records[i].rect.height;
                roll += records[i].roll;
                yaw += records[i].yaw;
                ++n;
            }
            // Classes below the minimum vanish without a trace in the result; n is at least 1
            // here, so the divisions below are sound.
            if (n < minGroup)
                continue;
            FaceDetection face;
            // Position and size are averaged and rounded separately, so the right edge may differ
            // by a pixel from the rounded mean of the right edges.
            face.rect = cv::Rect(static_cast<int>(std::round(x / n)), static_cast<int>(std::round(y / n)),
                                 static_cast<int>(std::round(w / n)), static_cast<int>(std::round(h / n)));
            face.numMerged = n;
            face.roll = roll / n;
            face.yaw = yaw / n;
            face.detectedScaleID = 2;
            expected.push_back(face);
        }

        std::vector<FaceDetection> grouped = records;
        MultiViewFaceDetector::group_detections(grouped, minGroup, eps);
        ASSERT_TRUE(same_faces(grouped, expected)) << "list " << list;
        for (const FaceDetection& face : grouped) {
            // After grouping both pose vectors hold the rounded width with the mean roll and yaw.
            // It is refinement that tells medians (pose2) from means (pose3).
            EXPECT_EQ(face.pose2, cv::Vec3d(face.rect.width, face.roll, face.yaw));
            EXPECT_EQ(face.pose3, face.pose2);
            // Refinement relies on this shared index 0 to keep grouped faces from absorbing one
            // another.
            EXPECT_EQ(face.candidateIndex, 0);
            EXPECT_EQ(face.levelScale, 0);
        }
    }
}

TEST(MultiViewFaceDetectorTest, GroupingMeansRoundHalfAwayFromZeroAndSmallMinimumMeansExactMatches)
{
    const auto record = [](int x, int y, int w, int h) {
        FaceDetection d;
        d.rect = cv::Rect(x, y, w, h);
        return d;
    };
    // Means 2.5, -2.5, 30.5 and 30.5.
    std::vector<FaceDetection> records = {record(2, -3, 30, 30), record(3, -2, 31, 31)};
    // The tolerance is 0.2 x (30 + 30) / 2 = 6 pixels and the edges differ by at most 2, so the
    // two records form one group.
    MultiViewFaceDetector::group_detections(records, 2, 0.2);
    ASSERT_EQ(records.size(), 1u);
    // Rounding to the even neighbour, as map_back does, would give (2, -2, 30, 30) instead. The
    // two roundings must not be exchanged.
    EXPECT_EQ(records[0].rect, cv::Rect(3, -3, 31, 31));
    EXPECT_EQ(records[0].numMerged, 2);

    // Below a minimum of 1 only equal rectangles group, whatever eps.
    std::vector<FaceDetection> close = {record(10, 10, 30, 30), record(11, 10, 30, 30), record(10, 10, 30, 30)};
    // group_detections replaces the list it is given, so the second call needs an untouched copy.
    std::vector<FaceDetection> exact = close;
    MultiViewFaceDetector::group_detections(exact, 0, 0.2);
    ASSERT_EQ(exact.size(), 2u);
    // The first and third records are equal and form a group of two; the one shifted by a single
    // pixel stays alone, and a minimum of 0 keeps it.
    EXPECT_EQ(exact[0].numMerged, 2);
    EXPECT_EQ(exact[1].numMerged, 1);
    MultiViewFaceDetector::group_detections(close, 1, 0.2);
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].numMerged, 3);

    std::vector<FaceDetection> none;
    MultiViewFaceDetector::group_detections(none, 1, 0.2);
    EXPECT_TRUE(none.empty());
}

TEST(MultiViewFaceDetectorTest, ReducesWideImagesToTheWorkingSizeOnly)
{
    MultiViewFaceDetector detector(single_level_record(), true);
    ASSERT_TRUE(detector.is_loaded());
    // The longer side is held to 800 and smaller images are not enlarged. 600 x 1000 shrinks by
    // 0.8 to 480 x 800, and 801 x 400 to 800 x 400, as 399.5 rounds up.
    const struct
    {
        cv::Size image;
        cv::Size level;
    } cases[] = {
        {{801, 400}, {800, 400}},
        {{548, 342}, {548, 342}},
        {{600, 1000}, {480, 800}},
    };
    for (const auto& c : cases) {
        cv::Mat image(c.image, CV_8UC1);
        cv::randu(image, 0, 256);
        detector.detect_faces(image, 0);
        // With one full-size level, a pad of 1 and no rotation, the level image has the size of
        // the working image, so its size shows the reduction alone.
        EXPECT_EQ(detector.inq_last_level_image().size(), c.level) << c.image;
    }
}

TEST(MultiViewFaceDetectorTest, LeavesTheCallersImageAlone)
{
    // The coarse levels smooth the working image; they must not smooth the
    // caller's picture in place.
    MultiViewFaceDetectorParams record(face_folder(), 2, 2, 1, 15.0);
    MultiViewFaceDetector detector(record, false);
    const cv::Mat grey = photo("messi5.jpg");
    // A plain cv::Mat copy would share its pixels with grey and the comparison below could never
    // fail; clone makes a separate copy.
    const cv::Mat before = grey.clone();
    detector.detect_faces(grey, 0);
    EXPECT_EQ(cv::norm(grey, before, cv::NORM_INF), 0);
}

TEST(MultiViewFaceDetectorTest, LevelWithOnlySmallGroupsDoesNotEndTheSearch)
{
    // At half size messi5.jpg gives a single candidate, too few for a face;
    // the full-size level then gives the face.
    MultiViewFaceDetectorParams record(face_folder(), 8, 2, 5, 15.0);
    record.pads = {1.0, 1.0};
    const cv::Mat grey = photo("messi5.jpg");

    // The same record restricted to half size shows what that level yields by itself, before the
    // two-level search is judged.
    MultiViewFaceDetectorParams halfOnly = record;
    halfOnly.scales = {2};
    MultiViewFaceDetector half(halfOnly, false);
    EXPECT_TRUE(half.detect_faces(grey, 0).empty());
    half.set_return_best_candidate(true);
    const std::vector<FaceDetection> best = half.detect_faces(grey, 0);
    ASSERT_EQ(best.size(), 1u);
    // The fallback returns a group below the minimum, which proves that the half-size level had
    // candidates and that the empty result above came from the minimum.
    EXPECT_LT(best[0].numMerged, record.minOverlapsToKeep);

    MultiViewFaceDetector both(record, false);
    const std::vector<FaceDetection> faces = both.detect_faces(grey, 0);
    ASSERT_EQ(faces.size(), 1u);
    // 1 is the full-size level here, so the search went on past the half-size one.
    EXPECT_EQ(faces[0].detectedScaleID, 1);
    EXPECT_GE(faces[0].numMerged, record.minOverlapsToKeep);
    EXPECT_GE(overlap(faces[0].rect, cv::Rect(228, 93, 37, 37)), 0.5);
}

TEST(MultiViewFaceDetectorTest, BestCandidateFallbackGivesTheLargestGroupOfTheLastPass)
{
    MultiViewFaceDetectorParams record(face_folder(), 8, 1, 5, 15.0);
    record.pads = {1.0};
    // More than any group reaches here, so the ordinary result is empty and only the fallback can
    // return a face.
    record.minOverlapsToKeep = 1000;
    MultiViewFaceDetector detector(record, false);
    const cv::Mat grey = photo("messi5.jpg");
    EXPECT_TRUE(detector.detect_faces(grey, 0).empty());

    detector.set_return_best_candidate(true);
    const std::vector<FaceDetection> best = detector.detect_faces(grey, 0);
    ASSERT_EQ(best.size(), 1u);

    // The same candidates grouped with a minimum the face reaches.
    detector.set_min_overlaps_to_keep(1);
    detector.set_return_best_candidate(false);
    const std::vector<FaceDetection> all = detector.detect_faces(grey, 0);
    // With a single group the comparison with the largest would prove nothing about the choice.
    ASSERT_GE(all.size(), 2u);
    int largest = 0;
    for (const FaceDetection& f : all)
        largest = std::max(largest, f.numMerged);
    EXPECT_EQ(best[0].numMerged, largest);
    EXPECT_GE(overlap(best[0].rect, cv::Rect(228, 93, 37, 37)), 0.5);
}

TEST(MultiViewFaceDetectorTest, MissingOrEmptyCascadePathFailsTheLoad)
{
    EXPECT_FALSE(MultiViewFaceDetector(std::vector<std::string>{face_folder() + "/none.zff"}, false).is_loaded());
    EXPECT_FALSE(MultiViewFaceDetector(std::vector<std::string>{""}, false).is_loaded());
    // One unusable path fails the whole load, even though the frontal cascade beside it is good.
    EXPECT_FALSE(
        MultiViewFaceDetector(std::vector<std::string>{frontal_cascade(), ""}, false).is_loaded());
    EXPECT_FALSE(MultiViewFaceDetector("/no/such/folder", false).is_loaded());
    MultiViewFaceDetector failed(std::vector<std::string>{""}, false);
    // Searching with a detector that failed to load gives an empty list, so callers must ask
    // is_loaded() to tell this from a picture without faces.
    EXPECT_TRUE(failed.detect_faces(photo("messi5.jpg"), 0).empty());

    // create returns a raw pointer that the caller must delete; the unique_ptr takes it over.
    std::unique_ptr<MultiViewFaceDetector> created(MultiViewFaceDetector::create(face_folder().c_str()));
    EXPECT_TRUE(created->is_loaded());
}

TEST(MultiViewFaceDetectorTest, SetParamsReloadsOnlyForOtherFiles)
{
    MultiViewFaceDetector detector(single_level_record(), false);
    ASSERT_TRUE(detector.is_loaded());
    const cv::Mat grey = photo("messi5.jpg");
    const std::vector<FaceDetection> first = detector.detect_faces(grey, 0);
    ASSERT_FALSE(first.empty());

    // Same files: the record is taken, nothing is parsed or copied again.
    const int parses = inq_cascade_parse_count();
    // Both counters are read after the first search, so loading and whatever that search copied
    // are already counted, and only the work caused by set_params and the next search would show.
    const long long copies = inq_cascade_copy_count();
    MultiViewFaceDetectorParams same = single_level_record();
    same.minNeighbours = 3;
    EXPECT_TRUE(detector.set_params(same));
    EXPECT_TRUE(same_faces(detector.detect_faces(grey, 0), first));
    EXPECT_EQ(inq_cascade_parse_count(), parses);
    EXPECT_EQ(inq_cascade_copy_count(), copies);

    // Other files: loaded again, and a missing one fails the load.
    MultiViewFaceDetectorParams missing = same;
    missing.cascadeFiles = {face_folder() + "/c9.zff"};
    // True means only that the record was accepted. Whether its files could be loaded must be
    // asked separately through is_loaded().
    EXPECT_TRUE(detector.set_params(missing));
    EXPECT_FALSE(detector.is_loaded());
    EXPECT_TRUE(detector.detect_faces(grey, 0).empty());
    // A failed load is not final: a usable record brings the detector back with the same results.
    EXPECT_TRUE(detector.set_params(same));
    EXPECT_TRUE(detector.is_loaded());
    EXPECT_TRUE(same_faces(detector.detect_faces(grey, 0), first));
}

TEST(MultiViewFaceDetectorTest, RefusesUnusableRecordsAndImages)
{
    MultiViewFaceDetector detector(single_level_record(), false);
    ASSERT_TRUE(detector.is_loaded());

    MultiViewFaceDetectorParams flat = single_level_record();
    // At a factor of 1 the search scale would not grow from one step to the next, so the record is
    // refused.
    flat.scaleFactor = 1.0;
    EXPECT_FALSE(detector.set_params(flat));
    MultiViewFaceDetectorParams manyViews = single_level_record();
    // The six cascades and twelve views agree with each other, so the refusal comes from their
    // number and not from lists of unequal length.
    manyViews.cascadeFiles.assign(6, frontal_cascade());
    manyViews.viewCascade = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
    manyViews.viewMirrored.assign(12, false);
    manyViews.numViews = manyViews.numViewFlags = 12;
    EXPECT_FALSE(detector.set_params(manyViews));
    // A refused record changes nothing: the detector keeps its former values, files and loaded
    // state.
    EXPECT_EQ(detector.inq_params().scaleFactor, 1.1);
    EXPECT_EQ(detector.inq_params().cascadeFiles.size(), 1u);
    EXPECT_TRUE(detector.is_loaded());

    const cv::Mat grey = photo("messi5.jpg");
    // The same picture in 8-bit grey gives a face, so the empty results below are due to the image
    // format.
    ASSERT_FALSE(detector.detect_faces(grey, 0).empty());
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    cv::Mat wide;
    // 257 spreads 0 to 255 over the full 16-bit range, as 255 x 257 = 65535.
    grey.convertTo(wide, CV_16U, 257);
    EXPECT_TRUE(detector.detect_faces(colour, 0).empty());
    EXPECT_TRUE(detector.detect_faces(wide, 0).empty());
    EXPECT_TRUE(detector.detect_faces(cv::Mat(), 0).empty());

    // A record given whole to the constructor is checked before the search.
    MultiViewFaceDetector flatDetector(flat, false);
    // A constructor has no return value to refuse with, so a bad record shows up as an empty
    // result here.
    EXPECT_TRUE(flatDetector.detect_faces(grey, 0).empty());
}

TEST(MultiViewFaceDetectorTest, SecondDetectorOnTheSameFilesParsesNothing)
{
    MultiViewFaceDetector first(face_folder().c_str(), false);
    ASSERT_TRUE(first.is_loaded());
    // Taken after the first detector has loaded, so any rise would come from the second. The first
    // is still alive while the second loads.
    const int parses = inq_cascade_parse_count();
    MultiViewFaceDetector second(face_folder().c_str(), false);
    EXPECT_TRUE(second.is_loaded());
    EXPECT_EQ(inq_cascade_parse_count(), parses);
}

TEST(MultiViewFaceDetectorTest, TwoDetectorsOnTwoThreadsMatchOneAfterTheOther)
{
    MultiViewFaceDetectorParams record(face_folder(), 8, 1, 3, 15.0);
    record.pads = {1.0};
    const cv::Mat messi = photo("messi5.jpg");
    const cv::Mat basketball = photo("basketball1.png");

    MultiViewFaceDetector a(record, false);
    MultiViewFaceDetector b(record, false);
    const std::vector<FaceDetection> messiAlone = a.detect_faces(messi, 0);
    const std::vector<FaceDetection> basketballAlone = b.detect_faces(basketball, 0);
    // Without these checks two empty lists would count as a match.
    ASSERT_FALSE(messiAlone.empty());
    ASSERT_FALSE(basketballAlone.empty());

    // Fresh detectors, so nothing left over from the runs above can influence the threaded ones.
    // Each thread has its own detector and its own result list.
    MultiViewFaceDetector c(record, false);
    MultiViewFaceDetector d(record, false);
    std::vector<FaceDetection> messiTogether;
    std::vector<FaceDetection> basketballTogether;
    std::thread one([&] { messiTogether = c.detect_faces(messi, 0); });
    std::thread two([&] { basketballTogether = d.detect_faces(basketball, 0); });
    // Both joins must come before the lists are read, since the threads write to them by
    // reference; a std::thread destroyed while still joinable would also end the program.
    one.join();
    two.join();
    EXPECT_TRUE(same_faces(messiTogether, messiAlone));
    EXPECT_TRUE(same_faces(basketballTogether, basketballAlone));
}
