// Loaded cascades shared by the process, and worker copies that share
// nothing mutable with them or with each other.
#include "imaging/multiviewfacedetector/OpenCVFaceDetectorOverrides.h"

#include "tests/imaging/support/FaceTestSupport.h"
#include "tests/vision/support/CostMeter.h"

#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace facetest;

namespace {

// A one-stage cascade in OpenCV's old Haar format.
const char old_format_cascade[] = R"(<?xml version="1.0"?>
<opencv_storage>
<tiny_face type_id="opencv-haar-classifier">
  <size>20 20</size>
  <stages>
    <_>
      <trees>
        <_>
          <_>
            <feature>
              <rects>
                <_>3 7 14 4 -1.</_>
                <_>3 9 14 2 2.</_></rects>
              <tilted>0</tilted></feature>
            <threshold>4.0141958743333817e-003</threshold>
            <left_val>0.0337941907346249</left_val>
            <right_val>0.8378106951713562</right_val></_></_></trees>
      <stage_threshold>0.0</stage_threshold>
      <parent>-1</parent>
      <next>-1</next></_></stages></tiny_face>
</opencv_storage>
)";

// Returns the path only when the whole of contents was written. An open that fails or a short
// write gives an empty string instead.
std::string write_file(const QTemporaryDir& folder, const char* name, const QByteArray& contents)
{
    // The local QFile closes as the function ends, so buffered bytes are on disk before the caller
    // can open the path.
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return folder.filePath(name).toStdString();
}

// The references and the copies both run through these same settings (scale step 1.1, 3
// neighbours, windows of at least 30 by 30), so their rectangles can be compared exactly. The
// classifier is taken by non-const reference because detectMultiScale changes its working state;
// one classifier must not serve two threads at once.
std::vector<cv::Rect> detect(cv::CascadeClassifier& classifier, const cv::Mat& image)
{
    std::vector<cv::Rect> found;
    classifier.detectMultiScale(image, found, 1.1, 3, 0, cv::Size(30, 30));
    return found;
}

} // namespace

TEST(OpenCVFaceDetectorOverridesTest, LoadsEachFileOncePerProcess)
{
    QTemporaryDir folder;
    QFile source(QString::fromStdString(frontal_cascade()));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // A copy in a fresh folder gives a path this process has not loaded before, and a file the
    // test may change.
    const std::string path = write_file(folder, "c0.zff", source.readAll());
    ASSERT_FALSE(path.empty());

    // The count belongs to the process and other tests may have raised it, so only differences
    // from this value are checked.
    const int parses = inq_cascade_parse_count();
    const auto first = load_shared_cascade(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->empty());
    EXPECT_EQ(first->inq_path(), path);
    EXPECT_EQ(inq_cascade_parse_count(), parses + 1);
    // Compares pointers: the second load must hand back the same object, not an equal one.
    EXPECT_EQ(load_shared_cascade(path), first);
    EXPECT_EQ(inq_cascade_parse_count(), parses + 1);

    // A changed file is parsed again.
    QFile changed(QString::fromStdString(path));
    ASSERT_TRUE(changed.open(QIODevice::Append));
    // One more newline makes the file a byte longer and leaves the cascade in it as it was, so the
    // file must count as changed even though its meaning has not.
    changed.write("\n");
    // Closing writes the buffered newline out; until then the file on disk could still look
    // unchanged.
    changed.close();
    const auto again = load_shared_cascade(path);
    ASSERT_TRUE(again);
    // The first cascade is still held here, so the new one cannot have been given its address and
    // differing pointers do prove a new object.
    EXPECT_NE(again, first);
    EXPECT_EQ(inq_cascade_parse_count(), parses + 2);
}

TEST(OpenCVFaceDetectorOverridesTest, RefusesWhatIsNoCascade)
{
    QTemporaryDir folder;
    EXPECT_FALSE(load_shared_cascade(""));
    EXPECT_FALSE(load_shared_cascade(folder.filePath("missing.zff").toStdString()));
    // A folder exists at this path but is not a readable file.
    EXPECT_FALSE(load_shared_cascade(folder.path().toStdString()));
    EXPECT_FALSE(load_shared_cascade(write_file(folder, "empty.zff", QByteArray())));
    EXPECT_FALSE(load_shared_cascade(write_file(folder, "text.zff", "not a cascade at all")));
    EXPECT_FALSE(load_shared_cascade(write_file(folder, "cut.zff", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade")));
    // This is well-formed storage without a cascade in it, so being able to parse the text must
    // not be enough.
    EXPECT_FALSE(load_shared_cascade(
        write_file(folder, "other.zff", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<n>3</n>\n</opencv_storage>\n")));
}

// Text that would overflow the parser's stack (it recursed once per level:
// 30,000 levels crashed the program) or make OpenCV size its tables from a
// count (10^9 categories asked for 16.8 GB) is refused before OpenCV sees it,
// cheaply; so are pipes and files larger than any cascade.
TEST(OpenCVFaceDetectorOverridesTest, RefusesCascadesThatWouldExhaustTheStackOrTheMemory)
{
    QTemporaryDir folder;
    QFile source(QString::fromStdString(opencv_cascades + "lbpcascades/lbpcascade_profileface.xml"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray lbp = source.readAll();
    // The replacements below do nothing when their text is absent, so the two fragments are
    // checked first.
    ASSERT_TRUE(lbp.contains("<maxCatCount>256</maxCatCount>"));
    ASSERT_TRUE(lbp.contains("<height>34</height>"));
    // The unaltered file must load; otherwise the refusals below would say nothing about the
    // alterations.
    ASSERT_TRUE(load_shared_cascade(write_file(folder, "sound.zff", lbp)));

    const QByteArray head("<?xml version=\"1.0\"?>\n<opencv_storage>\n");
    QByteArray categories = lbp;
    categories.replace("<maxCatCount>256</maxCatCount>", "<maxCatCount>1000000000</maxCatCount>");
    QByteArray window = lbp;
    window.replace("<height>34</height>", "<height>1000000</height>");
    QByteArray padded = lbp;
    // The comment holds 9 << 20 = 9,437,184 blanks and goes in after the XML declaration, which
    // has to stay first. The cascade itself is unchanged, so size is the one ground for refusing
    // it.
    padded.insert(padded.indexOf("<opencv_storage>"), "<!--" + QByteArray(9 << 20, ' ') + "-->\n");
    // The nesting cases cover closed, unclosed and old-format XML as well as YAML and JSON,
    // because OpenCV's storage reads all three syntaxes and a guard on XML alone would let the
    // others through.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"nested.zff", head + QByteArray("<_>").repeated(30000) + QByteArray("</_>").repeated(30000) +
                           "</opencv_storage>\n"},
        {"unclosed.zff", head + QByteArray("<_>").repeated(30000)},
        {"nested_old.zff", QByteArray(old_format_cascade).replace("<stages>", "<stages>" +
                                                                       QByteArray("<_>").repeated(30000))},
        {"yaml.zff", "%YAML:1.0\n---\ncascade: " + QByteArray("[").repeated(30000)},
        {"json.zff", "{ \"cascade\": " + QByteArray("{ \"a\": ").repeated(30000)},
        {"categories.zff", categories},
        {"window.zff", window},
        {"padded.zff", padded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(folder, c.name, c.text);
        // An empty path is refused as well, so without this check a failed write would pass for a
        // refused cascade.
        ASSERT_FALSE(path.empty());
        // The file is written outside the lambda, so the measured cost is that of the load.
        EXPECT_CHEAP([&] { EXPECT_FALSE(load_shared_cascade(path)); });
    }
}

TEST(OpenCVFaceDetectorOverridesTest, OldFormatCascadeIsConvertedWhenLoaded)
{
    QTemporaryDir folder;
    const auto cascade = load_shared_cascade(write_file(folder, "old.zff", old_format_cascade));
    ASSERT_TRUE(cascade);
    EXPECT_FALSE(cascade->empty());
    // The source names opencv-haar-classifier, so finding the new format's type name in the kept
    // text shows that the text itself was converted.
    EXPECT_NE(cascade->inq_contents().find("opencv-cascade-classifier"), std::string::npos);
    // The window comes from the old file's size element and must survive the conversion.
    EXPECT_EQ(cascade->getOriginalWindowSize(), cv::Size(20, 20));

    reusableCascadeClassifier copy;
    EXPECT_TRUE(copy.copy_from(*cascade));
    EXPECT_FALSE(copy.empty());
    EXPECT_FALSE(copy.isOldFormatCascade());
}

TEST(OpenCVFaceDetectorOverridesTest, CopiesAreIndependentOfEachOtherAndTheSource)
{
    const auto cascade = load_shared_cascade(face_folder() + "/c0.zff");
    ASSERT_TRUE(cascade);
    const cv::Mat messi = photo("messi5.jpg");
    const cv::Mat basketball = photo("basketball1.png");

    // What the file gives when used the ordinary way, one image at a time.
    cv::CascadeClassifier plain(frontal_cascade());
    const std::vector<cv::Rect> messiFaces = detect(plain, messi);
    const std::vector<cv::Rect> basketballFaces = detect(plain, basketball);
    // With no face found, empty results from the copies would match an empty reference, so each
    // photo must give one.
    ASSERT_EQ(messiFaces.size(), 1u);
    ASSERT_EQ(basketballFaces.size(), 1u);

    // Two copies of one loaded cascade, each on its own image on its own
    // thread, several rounds over images of different sizes.
    reusableCascadeClassifier one;
    reusableCascadeClassifier two;
    // One copy is filled by assignment and the other by copy_from, so both ways are put through
    // the threads.
    one = *cascade;
    ASSERT_FALSE(one.empty());
    ASSERT_TRUE(two.copy_from(*cascade));
    // Each thread appends to its own list and the lists are read after the joins, so they need no
    // lock.
    std::vector<std::vector<cv::Rect>> oneFound, twoFound;
    std::thread first([&] {
        for (int round = 0; round < 3; ++round)
            oneFound.push_back(detect(one, messi));
    });
    std::thread second([&] {
        for (int round = 0; round < 3; ++round)
            twoFound.push_back(detect(two, basketball));
    });
    first.join();
    second.join();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(oneFound[round], messiFaces);
        EXPECT_EQ(twoFound[round], basketballFaces);
    }

    // Refilling a copy replaces what it held.
    const auto profile = load_shared_cascade(face_folder() + "/c4.zff");
    ASSERT_TRUE(profile);
    // This goes from a Haar cascade to an LBP one, so the feature type shows whether the old
    // contents were replaced.
    one = *profile;
    EXPECT_EQ(one.getFeatureType(), cv::CascadeClassifier(opencv_cascades + "lbpcascades/lbpcascade_profileface.xml").getFeatureType());
    one = *cascade;
    // After Haar, LBP and Haar again, the same faces must come out; anything left of the LBP
    // cascade would show here.
    EXPECT_EQ(detect(one, messi), messiFaces);
}
