// VSegmentDescriptorMULTI: the main road on a real photo (SLIC superpixels,
// a learned texton dictionary written and loaded back through its file),
// the cue layout of every type, mask queries against superpixel columns,
// the configuration and its refused power coefficients, and the reports.
#include "vision/descriptors/segment/VSegmentDescriptorMULTI.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/descriptors/segment/SegmentTestImages.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using namespace TavikVisionLib;

namespace {

const QString photos = inq_source_path("/tests/data/photos/");

VArray photo(const QString& name, int cols, int rows)
{
    // The name is appended directly, so the folder path has to end in a slash.
    const QImage full(photos + name);
    // A non-fatal check is used because ASSERT macros cannot return from a function that yields a
    // value.
    EXPECT_FALSE(full.isNull());
    // The aspect ratio is ignored so that the result has exactly the requested size, which the
    // callers rely on in their pixel loops. Qt takes width before height.
    return VArray(full.convertToFormat(QImage::Format_RGB888)
                      .scaled(cols, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// A texton dictionary learned quickly from a small image.
void learn_small_texton(VSegmentDescriptorMULTI& d, unsigned seed)
{
    VRandSeed(seed);
    // The descriptor must use the texton cue; for a type without it inq_texton_words() is null and
    // this dereference would be invalid.
    VWordsTexton& words = *d.inq_texton_words();
    words.set_max_kmean_iterations(5);
    words.set_no_training_examples(20000);
    ASSERT_TRUE(words.learn_dictionary_from_image(segment_test::textured(60, 70, 3)));
}

}  // namespace

TEST(VSegmentDescriptorMULTITest, TheMainRoadDescribesAPhotoWithALoadedTextonDictionary)
{
    QTemporaryDir dir;
    const VArray image = photo("building.jpg", 640, 400);
    const VSegmentation superpixels = VSegmentSLIC().segment_image(image);
    const int n = superpixels.inq_no_segments();
    // Guards against a segmentation that collapses into a few regions, which would make the
    // comparison below nearly empty.
    ASSERT_GT(n, 150);

    // The seed is set before training so that the learned dictionary is repeatable.
    VRandSeed(58u);
    VSegmentDescriptorMULTI learned(2);
    // Type 2 has 100 texton words, 3 mean colours and 2 location values.
    EXPECT_EQ(learned.inq_descriptor_length(), 105);
    learned.inq_texton_words()->set_no_training_examples(15000);
    learned.inq_texton_words()->set_max_kmean_iterations(10);
    const std::vector<VString> wallpapers = {VString(photos + "leuvenA.jpg"), VString(photos + "messi5.jpg"),
                                             VString(photos + "basketball1.png")};
    // With false the list names images to learn from; with true, as further down, it names
    // dictionary files to load.
    ASSERT_TRUE(learned.train(wallpapers, false));
    ASSERT_TRUE(learned.is_trained());

    VXmlDoc doc;
    const VString settings(dir.filePath("settings_trained.xml"));
    // This call writes the dictionary file itself: doc is never saved here, yet the file beside
    // the settings path must exist with its full size.
    const VXmlNode params = learned.write_params_to_xml(&doc, settings);
    const QString side = dir.filePath("settings_trained_dict_VWordsTexton.bin");
    EXPECT_EQ(QFileInfo(side).size(), 13896);
    StoredElement stored(params);
    EXPECT_EQ(stored.root().inq_name(), VString("VSegmentDescriptorMULTI_params"));
    EXPECT_EQ(stored.root().inq_first_child().inq_name(), VString("VWordsTexton_params"));

    VSegmentDescriptorMULTI loaded(2);
    EXPECT_FALSE(loaded.is_trained());
    ReportCapture reports;
    // The list is positional, with the SIFT dictionary first and the texton dictionary second.
    // Type 2 has no SIFT cue, so the first entry is not used and must not cause a report.
    ASSERT_TRUE(loaded.train({VString(""), VString(side)}, true));
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();

    const VArray described = learned.inq_descriptor_superpixel_map(image, superpixels);
    const VArray again = loaded.inq_descriptor_superpixel_map(image, superpixels);
    ASSERT_EQ(described.inq_no_rows(), 105);
    ASSERT_EQ(described.inq_no_cols(), n);
    // The match is exact, not within a tolerance: the file must restore the centres bit for bit,
    // and describing an image must not depend on random draws.
    EXPECT_TRUE(again == described);

    // Doubles keep the pixel values as they are, so the reference means carry no extra rounding.
    cv::Mat rgb(400, 640, CV_64FC3);
    for (int r = 0; r < 400; ++r)
        for (int c = 0; c < 640; ++c)
            rgb.at<cv::Vec3d>(r, c) = cv::Vec3d(image.inq(r, c, 0), image.inq(r, c, 1), image.inq(r, c, 2));
    const VArrayInt& labels = superpixels.inq_segment_map();
    int checked = 0;
    for (int i = 0; i < n; ++i) {
        cv::Mat mask = cv::Mat::zeros(400, 640, CV_8U);
        // The box starts inside out, so the first pixel found sets all four limits, and x1 stays
        // at -1 if the label has no pixel.
        int x0 = 640, x1 = -1, y0 = 400, y1 = -1;
        for (int r = 0; r < 400; ++r)
            for (int c = 0; c < 640; ++c)
                if (labels.inq(r, c) == i) {
                    mask.at<uint8_t>(r, c) = 1;
                    x0 = std::min(x0, c), x1 = std::max(x1, c), y0 = std::min(y0, r), y1 = std::max(y1, r);
                }
        // A label without pixels has no box or mean to compare, and its histogram would not sum to
        // 1.
        if (x1 < 0)
            continue;
        ++checked;
        SCOPED_TRACE(i);
        double sum = 0.0;
        // Rows 0 to 99 are the word histogram, 100 to 102 the mean RGB, 103 and 104 the centre of
        // the box.
        for (int r = 0; r < 100; ++r)
            sum += described.inq(r, i);
        EXPECT_NEAR(sum, 1.0, 1e-9);
        const cv::Scalar mean = cv::mean(rgb, mask);
        for (int l = 0; l < 3; ++l)
            EXPECT_NEAR(described.inq(100 + l, i), mean[l] / 255.0, 1e-9);
        // The centre is the midpoint of the first and last pixel index, divided by the image width
        // or height. Columns 10 to 19 give 14.5 / 640.
        EXPECT_NEAR(described.inq(103, i), (x0 + x1) / 2.0 / 640.0, 1e-12);
        EXPECT_NEAR(described.inq(104, i), (y0 + y1) / 2.0 / 400.0, 1e-12);
    }
    // Keeps the test from passing when most labels were skipped.
    EXPECT_GT(checked, 150);
}

TEST(VSegmentDescriptorMULTITest, TypesChooseTheirCuesAndLengths)
{
    struct Case {
        int type;
        bool sift, texton, location, rgb;
        int length;
    };
    // The lengths add up from the cues: 100 for each dictionary, 3 for RGB and 2 for location, so
    // type 1 has 100 + 100 + 3 + 2 = 205.
    const Case cases[] = {{0, true, false, false, true, 103},
                          {1, true, true, true, true, 205},
                          {2, false, true, true, true, 105},
                          {3, false, true, false, false, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const VSegmentDescriptorMULTI d(c.type);
        EXPECT_EQ(d.use_sift, c.sift);
        EXPECT_EQ(d.use_texton, c.texton);
        EXPECT_EQ(d.use_location, c.location);
        EXPECT_EQ(d.use_RGB, c.rgb);
        EXPECT_EQ(d.inq_descriptor_length(), c.length);
        // A dictionary exists only for a cue in use, so callers must test the pointer or know the
        // type.
        EXPECT_EQ(d.inq_sift_words() != nullptr, c.sift);
        EXPECT_EQ(d.inq_texton_words() != nullptr, c.texton);
        EXPECT_EQ(d.power_normalization_coefficient, 0.5);
        EXPECT_EQ(d.grid_step_size, 1);
    }
    const std::unique_ptr<VSegmentDescriptorBase> made = VSegmentDescriptorBase::new_instance("VSegmentDescriptorMULTI");
    ASSERT_NE(made, nullptr);
    // The factory's default has the length of type 1, the one with all cues.
    EXPECT_EQ(made->inq_descriptor_length(), 205);
}

TEST(VSegmentDescriptorMULTITest, MaskColumnsMatchTheSuperpixelColumnsUpToTheHalfPixelOfTheBox)
{
    VSegmentDescriptorMULTI d(2);
    learn_small_texton(d, 4u);
    const VArray image = segment_test::textured(24, 30, 8);
    const VSegmentation superpixels = segment_test::blocks(24, 30, 8, 10, 1);  // id 9 has no pixel
    const VArray all = d.inq_descriptor_superpixel_map(image, superpixels);
    ASSERT_EQ(all.inq_no_cols(), 10);
    // The empty id: zero histogram and zero colour.
    for (int r = 0; r < 103; ++r)
        EXPECT_EQ(all.inq(r, 9), 0.0) << r;
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        // The features of the superpixel call are still in place, so no precompute comes between
        // the two.
        const VArray one = d.inq_descriptor_binary_mask(segment_test::mask_of(superpixels, i));
        ASSERT_EQ(one.inq_count(), 105);
        for (int r = 0; r < 103; ++r)
            EXPECT_NEAR(one.inq(r), all.inq(r, i), 1e-12) << r;
        // The two forms place the box centre differently. For columns 0 to 9 the superpixel column
        // has 4.5 / 30 and the mask 5 / 30, half a pixel more; rows 0 to 7 give 3.5 / 24 against 4
        // / 24.
        EXPECT_NEAR(one.inq(103), all.inq(103, i) + 0.5 / 30.0, 1e-12);
        EXPECT_NEAR(one.inq(104), all.inq(104, i) + 0.5 / 24.0, 1e-12);
    }

    // The power step: counts c give c^0.5 scaled to sum 1.
    const VSegmentation whole = segment_test::blocks(24, 30, 24, 30);
    const VArray one = d.inq_descriptor_binary_mask(segment_test::mask_of(whole, 0));
    const VArray words = d.inq_texton_words()->feature_map(image);
    std::vector<double> counts(100, 0.0);
    for (int p = 0; p < words.inq_count(); ++p)
        counts[size_t(words.inq(p))] += 1.0;
    double root_sum = 0.0;
    // 720 is the pixel count, 24 * 30. Dividing by it first does not alter the result, because its
    // root cancels in the quotient below. Counts of 4 and 1 alone would become 2 / 3 and 1 / 3.
    for (double c : counts)
        root_sum += std::sqrt(c / 720.0);
    for (int w = 0; w < 100; ++w)
        EXPECT_NEAR(one.inq(w), std::sqrt(counts[size_t(w)] / 720.0) / root_sum, 1e-12) << w;
}

TEST(VSegmentDescriptorMULTITest, BadMapsMasksAndOrdersAreReported)
{
    VSegmentDescriptorMULTI d(2);
    {
        ReportCapture reports;
        // The mask is all zero as well, but only the missing precompute is reported, so that check
        // comes first.
        EXPECT_TRUE(d.inq_descriptor_binary_mask(segment_test::blocks(4, 4, 4, 4)).inq_is_empty());
        EXPECT_EQ(reports.single(),
                  "VSegmentDescriptorMULTI::inq_descriptor_binary_mask -- descriptor not initialized. Call "
                  "VSegmentDescriptorMULTI::precompute(image) first to initialize the descriptor\n");
    }
    // Learning the dictionary gets the next call past the untrained state, so that the map size is
    // what gets reported.
    learn_small_texton(d, 6u);
    const VArray image = segment_test::textured(12, 16, 2);
    {
        ReportCapture reports;
        EXPECT_TRUE(d.inq_descriptor_superpixel_map(image, segment_test::blocks(12, 15, 4, 5)).inq_is_empty());
        EXPECT_EQ(reports.single(), "VSegmentDescriptorMULTI::inq_descriptor_superpixel_map -- mask size different "
                                    "from the image used to initialize the descriptor\n");
    }
    d.precompute(image);
    VArrayInt two(12, 16);
    // A single pixel of value 2 is enough to make the mask invalid; the image is precomputed
    // beforehand so that the query gets as far as this check.
    two.set(3, 3, 2);
    ReportCapture reports;
    EXPECT_TRUE(d.inq_descriptor_binary_mask(VSegmentation(two)).inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VSegmentDescriptorBase::is_valid_mask -- mask is not binary\n",
                                            "VSegmentDescriptorMULTI::inq_descriptor_binary_mask -- mask not valid\n"}));
}

TEST(VSegmentDescriptorMULTITest, TheConfigurationCarriesCuesDictionariesAndAValidPower)
{
    VSegmentDescriptorMULTI d(1);
    d.inq_sift_words()->set_no_clusters(20);
    d.inq_texton_words()->set_no_clusters(30);
    d.power_normalization_coefficient = 0.75;
    d.grid_step_size = 2;
    VXmlDoc doc;
    StoredElement written(d.write_config_to_xml(&doc));
    // The dictionaries are written in a fixed order, SIFT before texton.
    EXPECT_EQ(written.root().inq_first_child().inq_name(), VString("VWordsDenseSift_config"));
    EXPECT_EQ(written.root().inq_first_child().inq_next_sibling().inq_name(), VString("VWordsTexton_config"));

    // Type 3 starts with textons alone, so the read has to switch on three more cues and create
    // the SIFT dictionary.
    VSegmentDescriptorMULTI back(3);
    EXPECT_TRUE(back.read_config_from_xml(written.root()));
    EXPECT_TRUE(back.use_sift && back.use_texton && back.use_location && back.use_RGB);
    // The lengths follow the stored cluster counts, not the default of 100 per dictionary.
    EXPECT_EQ(back.inq_descriptor_length(), 20 + 30 + 3 + 2);
    EXPECT_EQ(back.power_normalization_coefficient, 0.75);
    EXPECT_EQ(back.grid_step_size, 2);

    // Exponents outside (0, 1] are refused and the previous one kept.
    for (const char* value : {"1.5", "0", "-0.5"}) {
        SCOPED_TRACE(value);
        VXmlNode built(&doc, VString("VSegmentDescriptorMULTI"));
        built.add_property("power_normalization_coefficient", VString(value));
        // The node holds nothing but the bad power, so the failed read and the single report can
        // only come from it.
        StoredElement bad(built);
        ReportCapture reports;
        EXPECT_FALSE(back.read_config_from_xml(bad.root()));
        EXPECT_EQ(reports.single(), "VSegmentDescriptorMULTI::read_config_from_xml -- power_normalization_coefficient "
                                    "must lie in (0, 1]; the value is ignored\n");
        // The value is still the 0.75 read above, in each round of the loop.
        EXPECT_EQ(back.power_normalization_coefficient, 0.75);
    }

    // The optimiser's candidates.
    EXPECT_EQ(back.inq_no_opt_parameters(), 1);
    // The candidates must be defined before SetOptParameters() can take one over.
    ASSERT_TRUE(back.define_opt_parameters());
    ASSERT_EQ(back.inq_parameters().size(), 1u);
    EXPECT_EQ(back.inq_parameters()[0].inq_values(), (std::vector<double>{0.5, 0.75, 1.0}));
    ASSERT_TRUE(back.SetOptParameters());
    double chosen = 0.0;
    // The test does not assume which of the three candidates is current; it only requires that the
    // descriptor's power is the one the parameter reports.
    back.inq_parameters()[0].inq_value(chosen);
    EXPECT_EQ(back.power_normalization_coefficient, chosen);
}

TEST(VSegmentDescriptorMULTITest, LoadingReadsTheEntriesTheCuesNeed)
{
    QTemporaryDir dir;
    VSegmentDescriptorMULTI texton(2);
    learn_small_texton(texton, 9u);
    VXmlDoc doc;
    // Called for its side effect: the dictionary file is written next to the given path, under the
    // name of a.xml without its extension. The returned node is not needed.
    texton.write_params_to_xml(&doc, VString(dir.filePath("a.xml")));
    const QString file = dir.filePath("a_dict_VWordsTexton.bin");
    ASSERT_TRUE(QFileInfo::exists(file));

    VSegmentDescriptorMULTI other(2);
    {
        ReportCapture reports;
        // A file that cannot be opened makes the whole load fail, with one report from the file
        // class.
        EXPECT_FALSE(other.train({VString(""), VString(dir.filePath("missing.bin"))}, true));
        EXPECT_TRUE(reports.single().startsWith("VFile::open -- Could not open file: "));
    }
    // The same object loads correctly afterwards, so a failed attempt does not block a later one.
    EXPECT_TRUE(other.train({VString(""), VString(file)}, true));

    // Type 0 reads entry 0 only: a texton file there has the wrong shape.
    VSegmentDescriptorMULTI sift(0);
    ReportCapture reports;
    EXPECT_FALSE(sift.train({VString(file)}, true));
    // Only the presence of a report is required here, not its wording or number.
    EXPECT_FALSE(reports.none());
}
