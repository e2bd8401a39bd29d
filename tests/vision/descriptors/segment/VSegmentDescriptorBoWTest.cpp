// VSegmentDescriptorBoWSIFT and VSegmentDescriptorBoWTexton: word
// histograms of superpixels on a grid and of masks, the configuration with
// its dictionary, the dictionary file list and the reports.
#include "vision/descriptors/segment/VSegmentDescriptorBoWSIFT.h"
#include "vision/descriptors/segment/VSegmentDescriptorBoWTexton.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/descriptors/segment/SegmentTestImages.h"
#include "tests/vision/support/ReportCapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

template <typename Descriptor>
void learn(Descriptor& d, unsigned seed)
{
    // Seeding first makes the learned dictionary repeatable; the iteration and example limits keep
    // the learning short.
    VRandSeed(seed);
    d.inq_words().set_max_kmean_iterations(5);
    d.inq_words().set_no_training_examples(20000);
    // ASSERT_TRUE leaves only this helper, not the calling test, and needs a void function. A
    // caller that depends on the dictionary can check is_trained() afterwards.
    ASSERT_TRUE(d.inq_words().learn_dictionary_from_image(segment_test::textured(50, 60, 1)));
}

}  // namespace

TEST(VSegmentDescriptorBoWTest, SuperpixelsCountTheGridPixelsWordsAndSumToOne)
{
    VSegmentDescriptorBoWTexton d;
    // The length is the dictionary size, known before any training.
    EXPECT_EQ(d.inq_descriptor_length(), 100);
    learn(d, 21u);
    ASSERT_TRUE(d.is_trained());
    const VArray image = segment_test::textured(20, 26, 5);
    // The expected histograms are counted from this map, which holds one word index per pixel and
    // comes from the same dictionary the descriptor uses.
    const VArray words = d.inq_words().feature_map(image);
    // This gives 4 x 4 = 16 blocks, the last column only 5 pixels wide. Each still contains grid
    // pixels at step 2, so the totals divided by below are never zero.
    const VSegmentation superpixels = segment_test::blocks(20, 26, 5, 7);
    const int n = superpixels.inq_no_segments();
    for (int step : {1, 2}) {
        SCOPED_TRACE(step);
        d.grid_step_size = step;
        const VArray h = d.inq_descriptor_superpixel_map(image, superpixels);
        ASSERT_EQ(h.inq_no_rows(), 100);
        ASSERT_EQ(h.inq_no_cols(), n);
        VArray counts(100, n);
        // The grid starts at pixel (0, 0). Step 2 visits 10 rows and 13 columns, 130 of the 520
        // pixels, and the normalisation uses the visited pixels, not the segment's area.
        for (int r = 0; r < 20; r += step)
            for (int c = 0; c < 26; c += step)
                counts.add(int(words.inq(r, c)), superpixels.inq_segment_map().inq(r, c), 1.0);
        for (int i = 0; i < n; ++i) {
            double total = 0.0;
            for (int w = 0; w < 100; ++w)
                total += counts.inq(w, i);
            for (int w = 0; w < 100; ++w)
                EXPECT_NEAR(h.inq(w, i), counts.inq(w, i) / total, 1e-12) << i << ", " << w;
        }
    }

    // A segment without a grid pixel (a single pixel at an odd position)
    // keeps a zero column.
    VArrayInt map(20, 26);
    map.set(3, 5, 1);
    d.grid_step_size = 2;
    const VArray odd = d.inq_descriptor_superpixel_map(image, VSegmentation(map));
    ASSERT_EQ(odd.inq_no_cols(), 2);
    // The exact comparison also rules out NaN, which dividing by a count of zero would give.
    for (int w = 0; w < 100; ++w)
        EXPECT_EQ(odd.inq(w, 1), 0.0);
}

TEST(VSegmentDescriptorBoWTest, AWholeImageMaskEqualsTheOneSegmentMap)
{
    VSegmentDescriptorBoWSIFT d;
    EXPECT_EQ(d.inq_descriptor_length(), 100);
    learn(d, 22u);
    const VArray image = segment_test::textured(18, 22, 7);
    const VSegmentation one = segment_test::blocks(18, 22, 18, 22);
    const VArray map = d.inq_descriptor_superpixel_map(image, one);
    // No precompute is needed here: the features from the superpixel call are still held and serve
    // the mask.
    const VArray mask = d.inq_descriptor_binary_mask(segment_test::mask_of(one, 0));
    ASSERT_EQ(mask.inq_count(), 100);
    for (int w = 0; w < 100; ++w)
        EXPECT_NEAR(mask.inq(w), map.inq(w, 0), 1e-12);

    // Masks ignore the grid step.
    d.grid_step_size = 3;
    // Id 1 is the middle band, rows 6 to 11. On a grid of step 3 it would have just 2 * 8 = 16
    // pixels, while the expected counts use all 6 * 22 = 132.
    const VArray part = d.inq_descriptor_binary_mask(segment_test::mask_of(segment_test::blocks(18, 22, 6, 22), 1));
    const VArray words = d.inq_words().feature_map(image);
    std::vector<double> counts(100, 0.0);
    for (int r = 6; r < 12; ++r)
        for (int c = 0; c < 22; ++c)
            counts[size_t(words.inq(r, c))] += 1.0;
    for (int w = 0; w < 100; ++w)
        EXPECT_NEAR(part.inq(w), counts[size_t(w)] / (6.0 * 22.0), 1e-12);
}

TEST(VSegmentDescriptorBoWTest, ReportsForOrdersMasksAndMapSizes)
{
    VSegmentDescriptorBoWTexton d;
    {
        ReportCapture reports;
        // This mask is all zero, yet the one report is about the missing features, so that check
        // comes before the mask is looked at.
        EXPECT_TRUE(d.inq_descriptor_binary_mask(segment_test::blocks(4, 4, 4, 4)).inq_is_empty());
        EXPECT_EQ(reports.single(), "VSegmentDescriptorBoWTexton::inq_descriptor_binary_mask -- descriptor not "
                                    "initialized. Call VSegmentDescriptorBoWTexton::precompute(image) first to "
                                    "initialize the descriptor\n");
    }
    learn(d, 23u);
    const VArray image = segment_test::textured(12, 16, 2);
    {
        // A narrower map would be read past the word map's rows.
        ReportCapture reports;
        EXPECT_TRUE(d.inq_descriptor_superpixel_map(image, segment_test::blocks(12, 15, 4, 5)).inq_is_empty());
        EXPECT_EQ(reports.single(), "VSegmentDescriptorBoWTexton::inq_descriptor_superpixel_map -- mask size "
                                    "different from the image used to initialize the descriptor\n");
    }
    // Without this call the mask query would stop at the initialisation report and never reach the
    // mask check.
    d.precompute(image);
    ReportCapture reports;
    EXPECT_TRUE(d.inq_descriptor_binary_mask(VSegmentation(VArrayInt(12, 16))).inq_is_empty());
    // The shared base check names the cause first, then the descriptor adds its own report.
    EXPECT_EQ(reports.texts(), QStringList({"VSegmentDescriptorBase::is_valid_mask -- mask is empty\n",
                                            "VSegmentDescriptorBoWTexton::inq_descriptor_binary_mask -- mask not "
                                            "valid\n"}));
}

TEST(VSegmentDescriptorBoWTest, TheConfigurationAndParametersCarryTheDictionary)
{
    QTemporaryDir dir;
    VSegmentDescriptorBoWTexton d;
    learn(d, 24u);
    // A step of 3 can be told apart from the 2 in the hand-made configuration further down, so
    // each read has to change it.
    d.grid_step_size = 3;
    VXmlDoc doc;
    StoredElement config(d.write_config_to_xml(&doc));
    EXPECT_EQ(config.root().inq_name(), VString("VSegmentDescriptorBoWTexton"));
    EXPECT_EQ(config.root().inq_first_child().inq_name(), VString("VWordsTexton_config"));
    // The parameters go to p.xml, the dictionary beside it.
    {
        VXmlDoc saved;
        // The path is passed as well because the dictionary's file name is derived from it: p.xml
        // leads to p_dict_VWordsTexton.bin in the same folder, which is loaded directly at the
        // end.
        saved.add_root(d.write_params_to_xml(&saved, VString(dir.filePath("p.xml"))));
        ASSERT_TRUE(saved.save(VString(dir.filePath("p.xml"))));
    }
    VXmlDoc params{VString(dir.filePath("p.xml"))};
    ASSERT_TRUE(params.is_loaded());
    EXPECT_EQ(params.inq_root().inq_name(), VString("VSegmentDescriptorBoWTexton_params"));

    // Every read starts from a fresh dictionary.
    VSegmentDescriptorBoWTexton back;
    VXmlNode built(&doc, VString("VSegmentDescriptorBoWTexton"));
    built.add_property("grid_step_size", 2);
    // The hand-made child sets nothing but the number of clusters, enough to change the
    // descriptor's length to 50.
    VXmlNode words(&doc, VString("VWordsTexton_config"));
    words.add_property("no_clusters", 50);
    built.add_child(words);
    StoredElement fifty(built);
    EXPECT_TRUE(back.read_config_from_xml(fifty.root()));
    EXPECT_EQ(back.inq_descriptor_length(), 50);
    EXPECT_EQ(back.grid_step_size, 2);
    // The second read must replace the 50 clusters by 100. It leaves the descriptor untrained
    // although d was trained, since a configuration carries settings and the learned centres come
    // with the parameters.
    EXPECT_TRUE(back.read_config_from_xml(config.root()));
    EXPECT_EQ(back.inq_descriptor_length(), 100);
    EXPECT_EQ(back.grid_step_size, 3);
    EXPECT_FALSE(back.is_trained());
    EXPECT_TRUE(back.read_params_from_xml(params.inq_root()));
    EXPECT_TRUE(back.is_trained());
    // Exact equality requires the centres to pass through the file without rounding.
    EXPECT_TRUE(back.inq_words().inq_kmeans().inq_cluster_centers() == d.inq_words().inq_kmeans().inq_cluster_centers());

    VSegmentDescriptorBoWTexton loaded;
    // With true as second argument train() loads dictionary files instead of learning from images.
    // This descriptor has one dictionary, so its file is the first entry.
    EXPECT_TRUE(loaded.train({VString(dir.filePath("p_dict_VWordsTexton.bin"))}, true));
    EXPECT_TRUE(loaded.is_trained());

    // Both types come from the factory by name with the default dictionary size.
    for (const char* type : {"VSegmentDescriptorBoWSIFT", "VSegmentDescriptorBoWTexton"}) {
        const std::unique_ptr<VSegmentDescriptorBase> made = VSegmentDescriptorBase::new_instance(type);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->inq_component_sub_type(), VString(type));
        EXPECT_EQ(made->inq_descriptor_length(), 100);
    }
}
