// VWordsTexton and VWordsDenseSift: their settings and extractors, the
// dictionary files each accepts, texton words against a brute-force search,
// the dense-SIFT word map, the same maps on one and on all workers, and
// creation by name.
#include "vision/descriptors/words/VWordsDenseSift.h"
#include "vision/descriptors/words/VWordsTexton.h"

#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"

#include "tests/vision/descriptors/segment/SegmentTestImages.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/system/ZProcessor.h"

#include <Eigen/Dense>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <set>

using namespace TavikVisionLib;

namespace {

using segment_test::textured;

bool write_array(const QString& name, const VArray& a)
{
    // Mode 1 opens the file for writing. Closing is part of the result because buffered data may
    // reach the disk only then. The && chain stops at the first failure.
    VFile file(VString(name), 1);
    return file.inq_is_open() && file.write(a) && file.close();
}

}  // namespace

TEST(VWordsTest, MembersCarryTheirSettingsAndExtractors)
{
    const VWordsTexton texton(100);
    // The length the dictionary works with and the length its extractor delivers must agree, 17
    // here and 128 for dense SIFT below; both are checked for each member.
    EXPECT_EQ(texton.inq_descriptor_length(), 17u);
    EXPECT_TRUE(texton.inq_whitening());
    EXPECT_EQ(texton.inq_no_clusters(), 100u);
    EXPECT_EQ(texton.inq_max_kmean_iterations(), 100u);
    EXPECT_EQ(texton.inq_no_training_examples(), 100000u);
    EXPECT_EQ(texton.inq_no_kmean_attempts(), 1u);
    EXPECT_EQ(texton.inq_extractor().inq_descriptor_length(), 17);
    // Construction only fixes the settings. A dictionary exists after learning or loading.
    EXPECT_FALSE(texton.inq_is_trained());

    const VWordsDenseSift sift(30);
    EXPECT_EQ(sift.inq_descriptor_length(), 128u);
    EXPECT_FALSE(sift.inq_whitening());
    EXPECT_EQ(sift.inq_no_clusters(), 30u);
    EXPECT_EQ(sift.inq_extractor().inq_descriptor_length(), 128);
}

// A file has one row per dimension and one column per cluster. The whitening texton member expects
// two columns more, 102 for 100 clusters, while the dense-SIFT member, which does not whiten,
// expects exactly 100.
TEST(VWordsTest, DictionaryFilesMustMatchTheMembersShape)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool texton;
        int rows, cols;
        const char* report;  // null: loads
    };
    const char* clusters =
        "VWordsBase::load_dictionary_from_file -- Failed to load BoW file -- number of clusters in file different "
        "from expected\n";
    const char* dimensions =
        "VWordsBase::load_dictionary_from_file -- Failed to load BoW file -- number of dimensions in file "
        "different from expected\n";
    // Each refused shape is wrong in one direction only, so the report shows which check caught
    // it. 17 x 100 is short of the two extra texton columns, and 128 x 102 has them where they do
    // not belong.
    const Case cases[] = {{"texton 17 x 102", true, 17, 102, nullptr}, {"texton 17 x 100", true, 17, 100, clusters},
                          {"texton 18 x 102", true, 18, 102, dimensions}, {"sift 128 x 100", false, 128, 100, nullptr},
                          {"sift 128 x 102", false, 128, 102, clusters},   {"sift 17 x 100", false, 17, 100, dimensions}};
    VRandSeed(3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so each write replaces the dictionary of the case before.
        const QString name = dir.filePath("dict.bin");
        ASSERT_TRUE(write_array(name, VArray::rand_array(c.rows, c.cols, 1)));
        std::unique_ptr<VWordsBase> words;
        if (c.texton)
            words = std::make_unique<VWordsTexton>(100);
        else
            words = std::make_unique<VWordsDenseSift>(100);
        ReportCapture reports;
        EXPECT_EQ(words->load_dictionary_from_file(VString(name)), c.report == nullptr);
        // A refused file must leave the object untrained, not half loaded.
        EXPECT_EQ(words->inq_is_trained(), c.report == nullptr);
        if (c.report != nullptr)
            EXPECT_EQ(reports.single(), c.report);
        else
            EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    }
    // Here the report comes from VFile and ends with the path. The folder is a new temporary one
    // in each run, so only the start of the text is compared.
    VWordsTexton missing(100);
    ReportCapture reports;
    EXPECT_FALSE(missing.load_dictionary_from_file(VString(dir.filePath("none.bin"))));
    EXPECT_TRUE(reports.single().startsWith("VFile::open -- Could not open file: "));
}

TEST(VWordsTest, TextonWordsAreTheNearestWhitenedCentres)
{
    VRandSeed(11u);
    VWordsTexton words(100);
    // Fewer iterations and examples than the defaults of 100 and 100000 keep the test short. The
    // centres need not be good ones: the check is that each pixel gets the nearest of whatever
    // centres were learnt.
    words.set_max_kmean_iterations(8);
    words.set_no_training_examples(20000);
    ASSERT_TRUE(words.learn_dictionary_from_image(textured(60, 80, 1)));
    ASSERT_TRUE(words.inq_is_trained());

    // A picture other than the training one, and not square, so that swapped rows and columns
    // would show.
    const VArray image = textured(30, 41, 9);
    const VArray map = words.feature_map(image);
    ASSERT_EQ(map.inq_no_rows(), 30);
    ASSERT_EQ(map.inq_no_cols(), 41);

    // The brute-force search on whitened features, done with Eigen.
    const VArray& centres_array = words.inq_kmeans().inq_cluster_centers();
    // The centres are stored one per column and lie in the whitened space, so a feature must be
    // whitened before distances to them mean anything.
    Eigen::MatrixXd centres(17, 100);
    for (int r = 0; r < 17; ++r)
        for (int k = 0; k < 100; ++k)
            centres(r, k) = centres_array.inq(r, k);
    int differing = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 41; ++x) {
            // The extractor still holds the features of the picture last given to feature_map();
            // another call in between would change what is read here. It is addressed as (x, y),
            // the map as (row, column).
            const VArray f = words.inq_extractor().inq_descriptor(x, y);
            Eigen::VectorXd v(17);
            for (int r = 0; r < 17; ++r) {
                // A dimension that never varied in training has deviation 0 and is divided by 1
                // instead. A feature of 3 with mean 3 then gives 0 and not 0 / 0.
                const double dev = words.inq_whitening_deviations().inq(r);
                v(r) = (f.inq(r) - words.inq_whitening_means().inq(r)) / (dev != 0.0 ? dev : 1.0);
            }
            int best = 0;
            double best_distance = (centres.col(0) - v).squaredNorm();
            for (int k = 1; k < 100; ++k) {
                const double d = (centres.col(k) - v).squaredNorm();
                // The strict comparison keeps the lowest index when two centres are equally near.
                // Squared distances suffice, since the root would not change which is smallest.
                if (d < best_distance) {
                    best_distance = d;
                    best = k;
                }
            }
            // Mismatches are counted over the 30 * 41 = 1230 pixels and checked once, so a wrong
            // map gives one failure with its size.
            differing += int(map.inq(y, x)) != best;
        }
    EXPECT_EQ(differing, 0);
}

TEST(VWordsTest, DenseSiftWordMapsHoldOneWordPerPixelOnAnyNumberOfThreads)
{
    VRandSeed(5u);
    VWordsDenseSift words(100);
    words.set_max_kmean_iterations(5);
    ASSERT_TRUE(words.learn_dictionary_from_image(textured(50, 60, 2)));
    const VArray image = textured(20, 30, 4);
    const VArray map = words.feature_map(image);
    ASSERT_EQ(map.inq_no_rows(), 20);
    ASSERT_EQ(map.inq_no_cols(), 30);
    std::set<int> seen;
    for (int i = 0; i < map.inq_count(); ++i) {
        const double w = map.inq(i);
        // Words are indices kept in an array of doubles: each must be whole and lie in 0 to 99 for
        // 100 clusters. A NaN fails here as well.
        EXPECT_EQ(w, std::floor(w));
        EXPECT_GE(w, 0.0);
        EXPECT_LE(w, 99.0);
        seen.insert(int(w));
    }
    // A map of one repeated word would pass the range checks above, so at least two different
    // words are asked for.
    EXPECT_GT(seen.size(), 1u);

    // One worker and all of them give the same map.
    const int levels = omp_get_max_active_levels();
    // Level 0 makes OpenMP regions run on one thread. The earlier map was made with the normal
    // setting, which is restored below before anything else runs.
    omp_set_max_active_levels(0);
    const VArray serial = words.feature_map(image);
    omp_set_max_active_levels(levels);
    // Equality is exact: a pixel's word may not depend on how the work was divided.
    EXPECT_TRUE(serial == map);
    EXPECT_GE(inq_worker_count(), 1);
}

TEST(VWordsTest, TheFamilyBuildsBothDictionariesWithOneHundredWords)
{
    for (const char* type : {"VWordsTexton", "VWordsDenseSift"}) {
        SCOPED_TRACE(type);
        ReportCapture reports;
        const std::unique_ptr<VWordsBase> words = VWordsBase::new_instance(type);
        ASSERT_NE(words, nullptr);
        // The sub type must be the very text used for creation, so that a stored name builds the
        // same class again. The component name is that of the family and is the same for both.
        EXPECT_EQ(words->inq_component_sub_type(), VString(type));
        EXPECT_EQ(words->inq_component_name(), VString("VWordsBase"));
        EXPECT_EQ(words->inq_no_clusters(), 100u);
        EXPECT_TRUE(reports.none());
    }
    ReportCapture reports;
    // Names are matched with their capitals. The lower-case form is refused with a null pointer
    // and one report.
    EXPECT_EQ(VWordsBase::new_instance("vwordstexton"), nullptr);
    EXPECT_EQ(reports.single(), "VWordsBase:: new instance -- proposed type is not valid\n");
}
