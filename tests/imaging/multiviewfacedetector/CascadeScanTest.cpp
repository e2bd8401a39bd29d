// The search's own cascade scan against OpenCV's detectMultiScale, which it
// must match rectangle for rectangle and in the same order: every cascade of
// the face folder (Haar stumps, Haar trees, LBP) on photos with and without
// faces, turned, mirrored, tiny and odd-sized, raw (no grouping) and grouped,
// with the eight-window first stage on and off.
#include "imaging/multiviewfacedetector/CascadeScan.h"
#include "imaging/multiviewfacedetector/OpenCVFaceDetectorOverrides.h"

#include "tests/imaging/support/FaceTestSupport.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

using namespace facetest;

namespace {

// How the scan runs its windows: one at a time, eight or sixteen at once
// (the wider forms where the processor has them).
enum class lanes { one, eight, sixteen };

const char* name_of(lanes l)
{
    return l == lanes::one ? "one at a time" : l == lanes::eight ? "eight at once" : "sixteen at once";
}

class ScanLanes
{
public:
    explicit ScanLanes(lanes l)
        : wide(cascadeScanner::inq_wide_windows())
        , sixteen(cascadeScanner::inq_sixteen_lanes())
    {
        cascadeScanner::set_wide_windows(l != lanes::one);
        cascadeScanner::set_sixteen_lanes(l == lanes::sixteen);
    }
    ~ScanLanes()
    {
        cascadeScanner::set_wide_windows(wide);
        cascadeScanner::set_sixteen_lanes(sixteen);
    }

private:
    bool wide;
    bool sixteen;
};

const char* const cascade_files[] = {"c0.zff", "c2.zff", "c4.zff", "c6.zff"};

struct loadedPair
{
    cv::CascadeClassifier opencv;
    cascadeTables tables;
};

std::vector<loadedPair>& cascades()
{
    static std::vector<loadedPair> list = [] {
        std::vector<loadedPair> l;
        for (const char* name : cascade_files) {
            auto held = load_shared_cascade(face_folder() + "/" + name);
            loadedPair pair;
            if (held) {
                cv::FileStorage storage(held->inq_contents(), cv::FileStorage::READ | cv::FileStorage::MEMORY);
                pair.opencv.read(storage.getFirstTopLevelNode());
                pair.tables.read(held->inq_contents());
            }
            l.push_back(std::move(pair));
        }
        return l;
    }();
    return list;
}

std::string describe(const std::vector<cv::Rect>& rects)
{
    std::ostringstream text;
    text << rects.size() << ":";
    for (size_t i = 0; i < rects.size() && i < 12; ++i)
        text << " " << rects[i];
    return text.str();
}

cv::Mat turned(const cv::Mat& image, double angle)
{
    const cv::Point2f centre(static_cast<float>(image.cols / 2), static_cast<float>(image.rows / 2));
    cv::Mat out;
    cv::warpAffine(image, out, cv::getRotationMatrix2D(centre, angle, 1.0), image.size(), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    return out;
}

cv::Mat resized_to_width(const cv::Mat& image, int width)
{
    cv::Mat out;
    cv::resize(image, out, cv::Size(width, std::max(1, image.rows * width / image.cols)), 0, 0, cv::INTER_AREA);
    return out;
}

// The pictures compared: faces, faceless photos, turned and mirrored
// copies, noise, flat and tiny pictures.
std::vector<std::pair<std::string, cv::Mat>> pictures()
{
    std::vector<std::pair<std::string, cv::Mat>> list;
    const cv::Mat messi = photo("messi5.jpg");
    const cv::Mat ball = photo("basketball1.png");
    const cv::Mat path = resized_to_width(photo("wall_path.jpg"), 400);
    const cv::Mat leuven = resized_to_width(photo("leuvenA.jpg"), 320);
    list.emplace_back("messi5", messi);
    list.emplace_back("basketball1", ball);
    list.emplace_back("path 400", path);
    list.emplace_back("leuven 320", leuven);
    cv::Mat flipped;
    cv::flip(messi, flipped, 1);
    list.emplace_back("messi5 mirrored", flipped);
    list.emplace_back("basketball1 turned 30", turned(ball, 30));
    list.emplace_back("path turned -45", turned(path, -45));
    cv::Mat noise(97, 131, CV_8UC1);
    std::mt19937 random(7);
    for (int i = 0; i < noise.rows * noise.cols; ++i)
        noise.data[i] = static_cast<uint8_t>(random() & 255);
    list.emplace_back("noise 131 x 97", noise);
    list.emplace_back("flat 64 x 48", cv::Mat(48, 64, CV_8UC1, cv::Scalar(128)));
    list.emplace_back("tiny 25 x 26", noise(cv::Rect(3, 5, 25, 26)).clone());
    list.emplace_back("narrow 21 x 90", noise(cv::Rect(0, 0, 21, 90)).clone());
    list.emplace_back("messi crop 61 x 47", messi(cv::Rect(217, 83, 61, 47)).clone());
    return list;
}

} // namespace

TEST(CascadeScanTest, ReadsEveryCascadeOfTheFaceFolder)
{
    ASSERT_EQ(cascades().size(), 4u);
    for (size_t i = 0; i < cascades().size(); ++i) {
        const loadedPair& pair = cascades()[i];
        ASSERT_FALSE(pair.opencv.empty()) << cascade_files[i];
        ASSERT_FALSE(pair.tables.empty()) << cascade_files[i];
        EXPECT_EQ(pair.tables.window(), pair.opencv.getOriginalWindowSize()) << cascade_files[i];
        EXPECT_EQ(pair.tables.is_lbp(), pair.opencv.getFeatureType() == 1) << cascade_files[i];
    }
    // The folder holds Haar stumps (c0, c6), Haar trees (c2) and LBP (c4).
    EXPECT_EQ(cascades()[0].tables.maxNodesPerTree, 1);
    EXPECT_GT(cascades()[1].tables.maxNodesPerTree, 1);
    EXPECT_TRUE(cascades()[2].tables.is_lbp());
}

TEST(CascadeScanTest, FindsWhatOpenCVFindsInItsOrder)
{
    const OneOpenCVThread serial;
    ASSERT_EQ(cascades().size(), 4u);
    std::vector<const cascadeTables*> all;
    for (const loadedPair& pair : cascades())
        all.push_back(&pair.tables);
    cascadeScanner scanner;
    size_t rawCount = 0;
    size_t groupedCount = 0;
    for (const auto& [name, image] : pictures()) {
        ASSERT_FALSE(image.empty()) << name;
        // (minimum size, neighbours): the search's 30 px and 3, raw
        // candidates (0 neighbours: OpenCV returns them ungrouped), and on
        // small pictures every scale from the window's size on.
        std::vector<std::pair<int, int>> cases{{30, 3}, {30, 0}};
        if (image.cols < 200)
            cases.emplace_back(0, 2);
        // OpenCV's answer with neighbours is its raw answer grouped by
        // groupRectangles (eps 0.2), so each picture's raw scan at a minimum
        // size is run once and grouped for each count of neighbours.
        std::map<int, std::vector<std::vector<cv::Rect>>> raw;
        for (const auto& [minSide, neighbours] : cases) {
            auto scanned = raw.find(minSide);
            if (scanned == raw.end()) {
                scanned = raw.emplace(minSide, std::vector<std::vector<cv::Rect>>(all.size())).first;
                for (size_t k = 0; k < all.size(); ++k)
                    cascades()[k].opencv.detectMultiScale(image, scanned->second[k], 1.1, 0, 0,
                                                          cv::Size(minSide, minSide));
            }
            std::vector<std::vector<cv::Rect>> theirs = scanned->second;
            for (size_t k = 0; k < all.size(); ++k) {
                if (neighbours > 0)
                    cv::groupRectangles(theirs[k], neighbours, 0.2);
                (neighbours == 0 ? rawCount : groupedCount) += theirs[k].size();
            }
            for (lanes l : {lanes::sixteen, lanes::eight, lanes::one}) {
                const ScanLanes stage(l);
                std::vector<std::vector<cv::Rect>> ours;
                scanner.detect(image, all, 1.1, neighbours, cv::Size(minSide, minSide), ours);
                ASSERT_EQ(ours.size(), all.size());
                for (size_t k = 0; k < all.size(); ++k)
                    EXPECT_EQ(ours[k], theirs[k])
                        << name << ", " << cascade_files[k] << ", min " << minSide << ", neighbours " << neighbours
                        << ", " << name_of(l) << "\nours   " << describe(ours[k]) << "\ntheirs "
                        << describe(theirs[k]);
            }
        }
    }
    // The comparison saw candidates and faces, not only empty lists.
    EXPECT_GT(rawCount, 100u);
    EXPECT_GT(groupedCount, 4u);
}

TEST(CascadeScanTest, ScalesSplitIntoRangesJoinToTheWhole)
{
    const OneOpenCVThread serial;
    std::vector<const cascadeTables*> all;
    for (const loadedPair& pair : cascades())
        all.push_back(&pair.tables);
    const cv::Mat image = photo("messi5.jpg");
    ASSERT_FALSE(image.empty());
    cascadeScanner scanner;
    std::vector<std::vector<cv::Rect>> whole(all.size());
    scanner.scan(image, all, 1.1, cv::Size(30, 30), 0, INT32_MAX, whole);
    std::vector<std::vector<cv::Rect>> parts(all.size());
    for (int first = 0; first < 40; first += 3)
        scanner.scan(image, all, 1.1, cv::Size(30, 30), first, first + 3, parts);
    EXPECT_EQ(parts, whole);
    size_t count = 0;
    for (const auto& list : whole)
        count += list.size();
    EXPECT_GT(count, 10u);
}

// A scanner keeps what it works out from a cascade for the next pictures
// of the same size; tables read again in the same place (another cascade,
// or the same one) must not be scanned with what it kept, nor a picture of
// another size, in any window form.
TEST(CascadeScanTest, KeepsNothingFromTablesReadAgainOrAnotherSize)
{
    const OneOpenCVThread serial;
    const cv::Mat messi = photo("messi5.jpg");
    ASSERT_FALSE(messi.empty());
    const cv::Mat smaller = messi(cv::Rect(100, 40, 300, 220)).clone();
    // c0 then c6 (both Haar, with different features), then c0 again, on
    // one picture, then on the other.
    const size_t order[] = {0, 3, 0};
    for (lanes l : {lanes::sixteen, lanes::eight, lanes::one}) {
        const ScanLanes stage(l);
        cascadeScanner scanner;
        cascadeTables tables;
        size_t found = 0;
        for (const cv::Mat* image : {&messi, &smaller})
            for (size_t k : order) {
                auto held = load_shared_cascade(face_folder() + "/" + cascade_files[k]);
                ASSERT_TRUE(held && tables.read(held->inq_contents()));
                std::vector<cv::Rect> theirs;
                cascades()[k].opencv.detectMultiScale(*image, theirs, 1.1, 0, 0, cv::Size(30, 30));
                std::vector<std::vector<cv::Rect>> ours(1);
                scanner.scan(*image, {&tables}, 1.1, cv::Size(30, 30), 0, INT32_MAX, ours);
                EXPECT_EQ(ours[0], theirs) << cascade_files[k] << ", " << image->cols << " x " << image->rows << ", "
                                           << name_of(l) << "\nours   " << describe(ours[0]) << "\ntheirs "
                                           << describe(theirs);
                found += theirs.size();
            }
        // Candidates were compared, not only empty lists.
        EXPECT_GT(found, 10u);
    }
}

TEST(CascadeScanTest, RefusesWhatItCannotRunLikeOpenCV)
{
    cascadeTables tables;
    EXPECT_FALSE(tables.read(""));
    EXPECT_FALSE(tables.read("<?xml version=\"1.0\"?><opencv_storage><c><stageType>BOOST</stageType>"
                             "<featureType>HOG</featureType><width>20</width><height>20</height>"
                             "</c></opencv_storage>"));
    EXPECT_TRUE(tables.empty());
    // A cascade whose node names a feature it does not have.
    auto held = load_shared_cascade(face_folder() + "/c0.zff");
    ASSERT_TRUE(held);
    std::string text = held->inq_contents();
    const size_t at = text.find("<internalNodes>");
    ASSERT_NE(at, std::string::npos);
    const size_t numbers = text.find_first_of("0123456789-", at + 15);
    // left right feature threshold: make the feature index huge.
    size_t third = numbers;
    for (int field = 0; field < 2; ++field)
        third = text.find_first_of("0123456789-", text.find_first_of(" \n\t", third));
    const size_t end = text.find_first_of(" \n\t", third);
    text.replace(third, end - third, "999999");
    EXPECT_FALSE(tables.read(text));
}

// A cascade whose answer hangs on the float rounding of a feature: each
// stump's value is (1 + 2^-14) x 4090 - (1 + 2^-14) x 4090, which is 0 when
// both products are rounded (as OpenCV computes it) and +-2^-13 when one of
// them is fused into a multiply-add. Rounded, both stumps give 1 and every
// window passes; fused, one of them gives 0 and none does.
TEST(CascadeScanTest, RoundsFeaturesAsOpenCVDoes)
{
    const std::string text = R"(<?xml version="1.0"?>
<opencv_storage>
<cascade>
  <stageType>BOOST</stageType>
  <featureType>HAAR</featureType>
  <height>20</height>
  <width>20</width>
  <stageParams><maxWeakCount>2</maxWeakCount></stageParams>
  <featureParams><maxCatCount>0</maxCatCount></featureParams>
  <stageNum>1</stageNum>
  <stages>
    <_>
      <maxWeakCount>2</maxWeakCount>
      <stageThreshold>1.5</stageThreshold>
      <weakClassifiers>
        <_><internalNodes>0 -1 0 1e-30</internalNodes><leafValues>1. 0.</leafValues></_>
        <_><internalNodes>0 -1 1 1e-30</internalNodes><leafValues>1. 0.</leafValues></_>
      </weakClassifiers>
    </_>
  </stages>
  <features>
    <_><rects><_>0 0 20 20 1.00006103515625</_><_>0 0 20 20 -1.00006103515625</_></rects><tilted>0</tilted></_>
    <_><rects><_>0 0 20 20 -1.00006103515625</_><_>0 0 20 20 1.00006103515625</_></rects><tilted>0</tilted></_>
  </features>
</cascade>
</opencv_storage>
)";
    cv::CascadeClassifier opencv;
    cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    ASSERT_TRUE(opencv.read(storage.getFirstTopLevelNode()));
    cascadeTables tables;
    ASSERT_TRUE(tables.read(text));

    // 51 x 20, columns alternating so that every window at an even x holds
    // ten of each: 10 x (300 + 109) = 4090, and a spread above OpenCV's
    // flat-window limit.
    cv::Mat image(20, 51, CV_8UC1);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<uint8_t>(y, x) = x % 2 == 0 ? (y % 2 == 0 ? 30 : 0) : (y == 7 ? 14 : 5);

    const OneOpenCVThread serial;
    std::vector<cv::Rect> theirs;
    opencv.detectMultiScale(image, theirs, 1.1, 0, 0, cv::Size());
    // Sixteen windows (x = 0, 2, .. 30) at the one scale, all passing.
    ASSERT_EQ(theirs.size(), 16u);
    cascadeScanner scanner;
    for (lanes l : {lanes::sixteen, lanes::eight, lanes::one}) {
        const ScanLanes stage(l);
        std::vector<std::vector<cv::Rect>> ours;
        scanner.detect(image, {&tables}, 1.1, 0, cv::Size(), ours);
        EXPECT_EQ(ours[0], theirs) << name_of(l);
    }
}
