// VWordsBase: word maps, learning from files, images and features, the
// dictionary file with its whitening columns, and creation by name.
#include "vision/framework/features/VWordsBase.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/framework/features/FeatureTestMembers.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>
#include <QImage>

#include <cmath>
#include <set>

using namespace TavikVisionLib;

namespace {

class VWordsBaseTest : public XmlTestFiles {
protected:
    // Runs before every test, so the random features, sampled pixels and clustering starts do not
    // depend on which tests ran earlier.
    void SetUp() override { VRandSeed(51u); }

    // A colour image whose red layer holds red everywhere; green and blue
    // vary with the position unless flat_green.
    static VArray picture(int rows, int cols, double red, bool flat_green = false)
    {
        VArray a(rows, cols, 3);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                a.set(y, x, 0, red);
                a.set(y, x, 1, flat_green ? 0.0 : double((x * 37 + y * 11) % 256));
                a.set(y, x, 2, double((x * y) % 200));
            }
        }
        return a;
    }

    // A PNG of the given size whose red channel holds red.
    QString picture_file(const QString& name, int rows, int cols, int red)
    {
        // QImage takes the width first, so cols comes before rows.
        QImage image(cols, rows, QImage::Format_RGB32);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                image.setPixel(x, y, qRgb(red, (x * 3 + y) % 256, (x + y * 5) % 256));
        const QString file = path(name);
        // PNG is lossless, so the red value survives and can identify the file after loading.
        // EXPECT is used because gtest's ASSERT macros need a function returning void.
        EXPECT_TRUE(image.save(file, "PNG"));
        return file;
    }

    // Random 17 x n features; feature 5 is always 0.
    static VArray texton_features(int n)
    {
        // The row of zeros gives one feature with a deviation of 0, the case in which whitening
        // would divide by zero.
        VArray f = VArray::rand_array(17, n, 1) * 10.0;
        for (int i = 0; i < n; ++i)
            f.set(5, i, 0.0);
        return f;
    }

    // Every pixel's features of the image (as the member computes them).
    static VArray all_pixel_features(TestWords& w, const VArray& image)
    {
        // This counts as a further compute on the member, so pixels_taken has to be read before
        // calling this helper if only the learning is meant.
        w.compute(image);
        const int rows = image.inq_no_rows();
        const int cols = image.inq_no_cols();
        VArray f(int(w.inq_descriptor_length()), rows * cols);
        // Column x + y * cols is raster order, the same order in which a word map is reshaped to a
        // row.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                f.set_col(x + y * cols, w.inq_descriptor(x, y));
        return f;
    }
};

}  // namespace

TEST_F(VWordsBaseTest, TheDictionaryFileHoldsCentresMeansAndDeviationsAndLoadsBack)
{
    TestWords words(100, "VWordsTexton", 17, true);
    words.set_max_kmean_iterations(5);
    ASSERT_TRUE(words.learn_dictionary_features(texton_features(600)));
    ASSERT_TRUE(words.inq_is_trained());
    // A feature that never varied is stored with the deviation 1 it is
    // whitened with: every stored deviation is positive.
    EXPECT_EQ(words.inq_whitening_deviations().inq(5), 1.0);

    VXmlDoc doc;
    // The side file is written here, not by the document's save. Its name is the document's name
    // without the extension, then _dict_ and the class name.
    VXmlNode component = words.write_trained_component_to_xml(&doc, VString(path("settings_trained.xml")));
    doc.add_root(component);
    ASSERT_TRUE(doc.save(VString(path("settings_trained.xml"))));
    const QString side = path("settings_trained_dict_VWordsTexton.bin");
    // The 102 columns are 100 centres, the means and the deviations: 24 + 17 x 102 x 8 = 13896
    // bytes.
    EXPECT_EQ(QFileInfo(side).size(), 13896);  // 24-byte header, then 17 x 102 doubles
    const QByteArray bytes = bytes_of(side);
    const int32_t header[6] = {5, 102, 17, 1, 1, 1};
    EXPECT_EQ(bytes.left(24), QByteArray(reinterpret_cast<const char*>(header), 24));

    // Read back from the saved document: the element names the bare file.
    VXmlDoc loaded{VString(path("settings_trained.xml"))};
    ASSERT_TRUE(loaded.is_loaded());
    // The parameters are the component's second child.
    const VXmlNode params = loaded.inq_root().inq_first_child().inq_next_sibling();
    EXPECT_EQ(params.inq_name(), VString("VWordsTexton_params"));
    VString stored;
    ASSERT_TRUE(params.inq_prop_val("dictionary_file", stored));
    EXPECT_EQ(stored, VString("settings_trained_dict_VWordsTexton.bin"));

    TestWords back(100, "VWordsTexton", 17, true);
    ReportCapture reports;
    // Only the element is passed, with a bare file name in it, so the dictionary has to be found
    // beside the document that the element came from.
    ASSERT_TRUE(back.read_params_from_xml(params));
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    EXPECT_TRUE(back.inq_kmeans().inq_cluster_centers() == words.inq_kmeans().inq_cluster_centers());
    EXPECT_TRUE(back.inq_whitening_means() == words.inq_whitening_means());
    // The zero deviation is kept as stored.
    EXPECT_TRUE(back.inq_whitening_deviations() == words.inq_whitening_deviations());
    EXPECT_TRUE(back.inq_is_trained());
}

TEST_F(VWordsBaseTest, LoadingRefusesFilesOfAnotherShape)
{
    TestWords words(100, "VWordsTexton", 17, true);
    words.set_max_kmean_iterations(2);
    ASSERT_TRUE(words.learn_dictionary_features(texton_features(300)));
    VXmlDoc doc;
    // Writing the parameters is enough to create the dictionary file; the document itself is never
    // saved.
    words.write_params_to_xml(&doc, VString(path("dict.xml")));
    const VString file(path("dict_dict_VWordsTexton.bin"));

    struct Case {
        const char* what;
        unsigned length;
        bool whitening;
        const char* report;
    };
    // With whitening the file has 102 columns. Without it 100 are expected, so the count of
    // clusters fails. The second case agrees on 102 columns but expects 18 rows where the file has
    // 17.
    const Case cases[] = {
        {"no whitening", 17, false,
         "VWordsBase::load_dictionary_from_file -- Failed to load BoW file -- number of clusters in file different "
         "from expected\n"},
        {"other length", 18, true,
         "VWordsBase::load_dictionary_from_file -- Failed to load BoW file -- number of dimensions in file "
         "different from expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestWords other(100, "VWordsTexton", c.length, c.whitening);
        ReportCapture reports;
        EXPECT_FALSE(other.load_dictionary_from_file(file));
        EXPECT_EQ(reports.single(), c.report);
        // A refused file must not leave a dictionary that looks trained.
        EXPECT_FALSE(other.inq_is_trained());
    }
    TestWords none(100, "VWordsTexton", 17, true);
    ReportCapture reports;
    EXPECT_FALSE(none.load_dictionary_from_file(VString(path("absent.bin"))));
    // An element without the dictionary_file attribute is a failure too.
    EXPECT_FALSE(none.read_params_from_xml(VXmlNode(VString("VWordsTexton_params"))));
}

TEST_F(VWordsBaseTest, AnUntrainedDictionaryGivesAnEmptyMapAndBothReports)
{
    TestWords words(4);
    ReportCapture reports;
    EXPECT_TRUE(words.feature_map(picture(5, 5, 10.0)).inq_is_empty());
    // The first report comes from asking the clustering for a centre it does not have, the second
    // from the word map itself.
    EXPECT_EQ(reports.texts(),
              QStringList({"VDimRedKMeans::inq_cluster_center -- index is out of range\n",
                           "VWordsBase::feature_map : Bag of words representation should be trained before used.\n"}));
    EXPECT_FALSE(words.inq_is_trained());
    VXmlDoc doc;
    reports.reset();
    const VXmlNode params = words.write_params_to_xml(&doc, VString(path("untrained.xml")));
    // An untrained dictionary writes neither the attribute nor a file, so no element ever names a
    // file that was not written.
    EXPECT_FALSE(params.inq_has_prop("dictionary_file"));
    EXPECT_FALSE(QFileInfo::exists(path("untrained_dict_TestWords.bin")));
}

TEST_F(VWordsBaseTest, TheWordMapIsTheNearestWordOfEveryPixel)
{
    TestWords words(12);
    // One image supplies a tenth of this setting: 300 of its 713 pixels. The words are thus
    // learned from a part and then looked up for every pixel.
    words.set_no_training_examples(3000);
    const VArray image = picture(23, 31, 40.0);
    ASSERT_TRUE(words.learn_dictionary_from_image(image));
    const VArray map = words.feature_map(image);
    ASSERT_EQ(map.inq_no_rows(), 23);
    ASSERT_EQ(map.inq_no_cols(), 31);
    // The exhaustive search over every pixel's features gives the same words.
    const VArray expected = words.inq_kmeans().inq_cluster_indices(all_pixel_features(words, image));
    EXPECT_TRUE(map.inq_reshape_to_row() == expected);
    EXPECT_GE(map.inq_min_val(), 0.0);
    EXPECT_LE(map.inq_max_val(), 11.0);
}

TEST_F(VWordsBaseTest, TheSteppedMapHoldsWordsOnlyOnTheGrid)
{
    TestWords words(5);
    words.set_no_training_examples(1000);
    const VArray image = picture(10, 10, 90.0);
    ASSERT_TRUE(words.learn_dictionary_from_image(image));
    const VArray full = words.feature_map(image);
    const VArray stepped = words.feature_map(image, 4);
    ASSERT_EQ(stepped.inq_no_rows(), 10);
    ASSERT_EQ(stepped.inq_no_cols(), 10);
    int unset = 0;
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            if (y % 4 == 0 && x % 4 == 0)
                EXPECT_EQ(stepped.inq(y, x), full.inq(y, x)) << x << ", " << y;
            else
                unset += stepped.inq(y, x) == -1.0;
        }
    }
    // The grid rows and columns 0, 4 and 8 give 9 words; the other 100 - 9 = 91 pixels hold -1,
    // which cannot be mistaken for a word.
    EXPECT_EQ(unset, 91);
    ReportCapture reports;
    // A step of 0 would never advance, so it is refused with an empty map and a report.
    EXPECT_TRUE(words.feature_map(image, 0).inq_is_empty());
    EXPECT_FALSE(reports.none());
}

TEST_F(VWordsBaseTest, AFeatureThatNeverVariedStillGivesWords)
{
    // Green is the same everywhere: its training deviation is 0, kept as 1.
    // Whitening divides by 1 there, on learning and after loading, so every
    // pixel gets a word (a division by 0 gave NaN features and the word -1).
    TestWords words(6, "TestWords", 5, true);
    words.set_no_training_examples(4000);
    const VArray image = picture(20, 20, 15.0, true);
    ASSERT_TRUE(words.learn_dictionary_from_image(image));
    // Feature 1 is green, since the map puts the three layers first and then x and y.
    ASSERT_EQ(words.inq_whitening_deviations().inq(1), 1.0);
    const VArray map = words.feature_map(image);
    EXPECT_GE(map.inq_min_val(), 0.0);
    EXPECT_TRUE(words.inq_kmeans().inq_cluster_centers().inq_is_finite());

    VXmlDoc doc;
    words.write_params_to_xml(&doc, VString(path("flat.xml")));
    TestWords loaded(6, "TestWords", 5, true);
    ASSERT_TRUE(loaded.load_dictionary_from_file(VString(path("flat_dict_TestWords.bin"))));
    EXPECT_EQ(loaded.inq_whitening_deviations().inq(1), 1.0);
    // The centres were learned from whitened features, so equal maps need the stored means and
    // deviations as well as the centres.
    EXPECT_TRUE(loaded.feature_map(image) == map);
}

TEST_F(VWordsBaseTest, LearningFromOneImageTakesATenthWithoutChangingTheSetting)
{
    TestWords words(3);
    words.set_no_training_examples(1000);
    const VArray image = picture(40, 40, 20.0);
    ASSERT_TRUE(words.learn_dictionary_from_image(image));
    ASSERT_TRUE(words.learn_dictionary_from_image(image));
    ASSERT_TRUE(words.learn_dictionary_from_image(image));
    // A tenth of 1000 each time. If learning reduced the setting itself, the second call would
    // take 10 pixels and the third 1.
    EXPECT_EQ(words.pixels_taken(), (std::vector<int>{100, 100, 100}));
    EXPECT_EQ(words.inq_no_training_examples(), 1000u);
    EXPECT_EQ(words.inq_kmeans().inq_input_dimensions(), 5);
}

TEST_F(VWordsBaseTest, ManyFilesGiveOneHundredFilesOfAThousandPixels)
{
    std::vector<VString> files;
    // The loop number becomes the red value; 250 files stay within 0 to 255, so each file has its
    // own.
    for (int i = 0; i < 250; ++i)
        files.push_back(VString(picture_file(QString("f%1.png").arg(i), 40, 40, i)));
    TestWords words(3);
    words.set_max_kmean_iterations(2);
    ASSERT_EQ(words.inq_no_training_examples(), 100000u);
    ReportCapture reports;
    ASSERT_TRUE(words.learn_dictionary(files));
    // 100 files x 1000 pixels use up the 100000 examples. Every picture has 1600 pixels, so none
    // falls short of its share.
    EXPECT_EQ(words.pixels_taken(), std::vector<int>(100, 1000));
    // 100 different files (each has its own red).
    EXPECT_EQ(std::set<double>(words.first_values.begin(), words.first_values.end()).size(), 100u);
    EXPECT_TRUE(reports.texts().contains("Dictionary learning - feature extraction: TestWords\n"));
    EXPECT_TRUE(words.inq_is_trained());
}

TEST_F(VWordsBaseTest, FewFilesShareTheExamplesAndSmallOrMissingOnesGiveWhatTheyHave)
{
    const std::vector<VString> files = {VString(picture_file("a.png", 200, 200, 1)),
                                        VString(path("missing.png")),
                                        VString(picture_file("b.png", 50, 60, 2)),
                                        VString(picture_file("c.png", 200, 180, 3))};
    TestWords words(3);
    words.set_max_kmean_iterations(2);
    ReportCapture reports;
    // Learning succeeds although one file is missing: it is reported and passed over.
    ASSERT_TRUE(words.learn_dictionary(files));
    // 100000 / 4 per file; the small one gives its 3000 pixels.
    EXPECT_EQ(words.pixels_taken(), (std::vector<int>{25000, 3000, 25000}));
    EXPECT_TRUE(reports.texts().contains(QString("VWordsBase::learn_dictionary -- Image ") + path("missing.png") +
                                         " not found.\n"));

    TestWords three(3);
    three.set_max_kmean_iterations(2);
    // The same path given twice is read twice. The share is a whole-number division, 100000 / 3 =
    // 33333, so one example is left over.
    ASSERT_TRUE(three.learn_dictionary({files[0], files[3], files[0]}));
    EXPECT_EQ(three.pixels_taken(), (std::vector<int>{33333, 33333, 33333}));
}

TEST_F(VWordsBaseTest, LearningWithoutUsableInputFails)
{
    TestWords words(3);
    {
        ReportCapture reports;
        // An empty list stops at once with one report. A list whose files are all missing goes on
        // to the learning step, which fails there for lack of features.
        EXPECT_FALSE(words.learn_dictionary({}));
        EXPECT_EQ(reports.single(), "VWordsBase::learn_dictionary -- number of files is zero.\nNo dictionary learned\n");
    }
    ReportCapture reports;
    EXPECT_FALSE(words.learn_dictionary({VString(path("gone.png"))}));
    EXPECT_TRUE(reports.texts().contains("VWordsBase::learn_dictionary_features -- no features to learn dictionary from\n"));
    EXPECT_FALSE(words.inq_is_trained());
}

TEST_F(VWordsBaseTest, TheConfigurationTravelsThroughItsElement)
{
    TestWords words(7);
    words.set_max_kmean_iterations(12);
    words.set_no_training_examples(5000);
    words.set_whitening(true);
    words.set_no_kmean_attempts(3);
    VXmlDoc doc;
    const VXmlNode config = words.write_config_to_xml(&doc);
    const QByteArray text = saved_bytes(config);
    EXPECT_TRUE(text.contains("<TestWords_config no_clusters=\"7\" max_kmean_iterations=\"12\" "
                              "no_training_examples=\"5000\" whitening=\"true\" no_kmean_attempts=\"3\""))
        << text.toStdString();

    std::unique_ptr<VXmlDoc> loaded = load_text(text);
    // Built with another number of words and default settings, so every value checked below must
    // come from the element.
    TestWords back(2);
    EXPECT_TRUE(back.read_config_from_xml(loaded->inq_root()));
    EXPECT_EQ(back.inq_no_clusters(), 7u);
    EXPECT_EQ(back.inq_max_kmean_iterations(), 12u);
    EXPECT_EQ(back.inq_no_training_examples(), 5000u);
    EXPECT_TRUE(back.inq_whitening());
    EXPECT_EQ(back.inq_no_kmean_attempts(), 3u);

    // Absent keys leave the settings; set_no_clusters restores the others.
    std::unique_ptr<VXmlDoc> partial = load_text("<c no_clusters=\"9\"/>", "partial.xml");
    // Reading a new number of clusters keeps the 12 iterations, unlike the setter further down.
    EXPECT_TRUE(back.read_config_from_xml(partial->inq_root()));
    EXPECT_EQ(back.inq_no_clusters(), 9u);
    EXPECT_EQ(back.inq_max_kmean_iterations(), 12u);
    // The setter puts iterations, examples and attempts back to their defaults, so code that
    // changes several settings must set the number of clusters first.
    back.set_no_clusters(4);
    EXPECT_EQ(back.inq_max_kmean_iterations(), 100u);
    EXPECT_EQ(back.inq_no_training_examples(), 100000u);
    EXPECT_EQ(back.inq_no_kmean_attempts(), 1u);
}

TEST_F(VWordsBaseTest, CreationKnowsTheTwoDictionaries)
{
    EXPECT_EQ(VWordsBase::inq_sub_types(), (std::vector<VString>{"VWordsDenseSift", "VWordsTexton"}));
    // Covers a change of case, the empty text and a name close to a listed one; each gives null
    // and one report.
    for (const char* type : {"vwordstexton", "", "VWordsSift"}) {
        SCOPED_TRACE(type);
        ReportCapture reports;
        EXPECT_EQ(VWordsBase::new_instance(type), nullptr);
        EXPECT_EQ(reports.single(), "VWordsBase:: new instance -- proposed type is not valid\n");
    }
}
