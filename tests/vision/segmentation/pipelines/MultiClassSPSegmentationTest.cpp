// MultiClassSPSegmentation: loading a data folder written by our own
// writers and every damaged file of it in turn, score rows against
// hand-set weights, classification from score rows, the body prior placed
// on a given face, on the face photo and without a face, and a pipeline
// file read back into the trained components.
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"

#include "vision/descriptors/segment/VSegmentDescriptorColorMULTI.h"
#include "vision/descriptors/segment/VSegmentDescriptorMULTI.h"
#include "vision/framework/families/VClassifyOAABase.h"
#include "vision/learning/classify/VClassifyLogReg.h"
#include "vision/segmentation/VMrfSuperpixels.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/pipelines/LabelType.h"
#include "vision/segmentation/pipelines/VDataFileException.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"
#include "tests/vision/support/CostMeter.h"
#include "tests/vision/support/PictureBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include "tests/support/SourceFolder.h"
#include "vision/core/files/VFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/objdetect.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <set>

using namespace TavikVisionLib;

namespace {

// Reference for the classifiers' output, computed apart from the code under test: a linear score
// of 0 gives 0.5.
double sigmoid(double a) { return 1.0 / (1.0 + std::exp(-a)); }

// A map whose every pixel is a superpixel of its own.
VSegmentation pixel_segmentation(int rows, int cols)
{
    // Superpixel numbers equal r * cols + c, so a row of scores per superpixel can be read back as
    // a picture by the same formula.
    VArrayInt map(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            map.set(r, c, r * cols + c);
    return VSegmentation(map);
}

// Square blocks of the given side, numbered row-major.
VSegmentation block_segmentation(int rows, int cols, int side)
{
    VArrayInt map(rows, cols);
    // Rounded up, so a partial block at the right edge gets a number of its own. With 45 columns
    // and side 8 this gives 6; rounding down to 5 would give the last block of one row the number
    // of the first block of the next.
    const int per_row = (cols + side - 1) / side;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            map.set(r, c, (r / side) * per_row + c / side);
    return VSegmentation(map);
}

// The full description, which for a failed data file is the fixed text, a colon and the path;
// inq_text gives the fixed text alone.
std::string description(const ZException& e)
{
    return e.inq_description().to_qstring().toStdString();
}

class MultiClassSPSegmentationTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to load from
    // an empty folder name.
    void SetUp() override { ASSERT_FALSE(seg_data::folder().isEmpty()) << "the data folder could not be written"; }

    // Loaded from the shared folder.
    static MultiClassSPSegmentation& loaded()
    {
        // Both statics are initialised on the first call, so the folder is loaded one time and the
        // object is shared by the tests that call this. Those tests only read from it; a test that
        // sets weights or loads another folder makes an object of its own, as a change here would
        // carry over into later tests.
        static MultiClassSPSegmentation segmentation;
        static const bool done = segmentation.load_data_files(VString(seg_data::folder()));
        EXPECT_TRUE(done);
        return segmentation;
    }
};

}  // namespace

TEST_F(MultiClassSPSegmentationTest, LoadingTheDataFolderSetsTheTrainedComponentsAndWeights)
{
    MultiClassSPSegmentation& m = loaded();
    const VString dir(seg_data::folder());
    EXPECT_EQ(m.inq_semantic_weight(), 0.75);
    EXPECT_FALSE(m.is_merge_superpixels_greedly());
    // The file name is appended to the folder text as it stands, so the folder has to end in a
    // slash. Tests that load from a temporary directory add the slash themselves.
    EXPECT_EQ(m.inq_human_body_file(), dir + VString("human_body_model.jpg"));
    EXPECT_EQ(m.inq_face_data_directory(), dir);
    EXPECT_EQ(m.inq_mrf().weight_contrast, 0.1);
    EXPECT_EQ(m.inq_mrf().weight_beta, 0.0025);
    EXPECT_EQ(m.inq_mrf().weight_potts, 0.01);
    EXPECT_EQ(m.inq_reach_weight(), 0.0);
    EXPECT_EQ(m.inq_reach_scale(), 1.0);
    ASSERT_NE(m.inq_texton_descriptor(), nullptr);
    EXPECT_EQ(m.inq_texton_descriptor()->inq_descriptor_length(), 105);
    ASSERT_NE(m.inq_colour_descriptor(), nullptr);
    EXPECT_EQ(m.inq_colour_descriptor()->inq_descriptor_length(), 20);
    auto* slic = dynamic_cast<VSegmentSLIC*>(m.inq_segmenter());
    ASSERT_NE(slic, nullptr);
    EXPECT_EQ(slic->no_superpixels, 350);
    EXPECT_EQ(slic->compactness, 0.01);
    EXPECT_EQ(slic->no_iterations, 5);
    ASSERT_NE(m.inq_semantic_classifier(), nullptr);
    // One member per semantic class, read from settings_trained_0.bin to settings_trained_12.bin.
    EXPECT_EQ(m.inq_semantic_classifier()->inq_no_members(), 13);
    auto* similarity = dynamic_cast<VClassifyLogReg*>(m.inq_similarity_classifier());
    ASSERT_NE(similarity, nullptr);
    // The similarity classifier works on the products of pairs of colour differences, each
    // unordered pair taken one time and squares included: 20 * 21 / 2 = 210 for a descriptor of
    // length 20.
    EXPECT_EQ(similarity->inq_no_dimensions(), 210);
}

TEST_F(MultiClassSPSegmentationTest, TheLabelReachAndSuperpixelsTheDataWasTrainedWithAreTakenWhenSound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(seg_data::copy_folder(dir.path()));
    // Weight and scale are taken together or not at all. A weight of 1.5 is refused even beside
    // the sound scale 10, and a scale of 0 or a missing one also drops the sound weight 0.6; each
    // time the pair falls back to 0 and 1. A weight of 0 is sound and keeps its scale of 2.5.
    const struct {
        const char* reach;  // the attributes of the trainer's element
        double weight, scale;
    } cases[] = {
        {R"(label_reach_weight="0.6" label_reach_scale="10")", 0.6, 10.0},
        {R"(label_reach_weight="0" label_reach_scale="2.5")", 0.0, 2.5},
        {R"(label_reach_weight="1.5" label_reach_scale="10")", 0.0, 1.0},
        {R"(label_reach_weight="0.6" label_reach_scale="0")", 0.0, 1.0},
        {R"(label_reach_weight="0.6")", 0.0, 1.0},
        {"", 0.0, 1.0},
    };
    MultiClassSPSegmentation m;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reach);
        QFile file(QDir(dir.path()).filePath("settings_trained.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QString(R"(<?xml version="1.0"?>
<configuration_file number_of_components="2">
	<VPipelineComponent component_name="Main application" component_sub_type="SceneSegmentationTrainer">
		<Application_config seed="65" %1 />
	</VPipelineComponent>
	<VPipelineComponent component_name="VSegmentBase" component_sub_type="VSegmentSLIC">
		<VSegmentSLIC no_superpixels="420" compactness="0.200000" no_iterations="4" />
	</VPipelineComponent>
</configuration_file>
)")
                       .arg(c.reach)
                       .toUtf8());
        // Closing flushes the text to disk before the loader opens the same path.
        file.close();
        // The same object each time: a folder without the reach does not
        // keep the previous folder's.
        ASSERT_TRUE(m.load_data_files(VString(dir.path() + "/")));
        EXPECT_EQ(m.inq_reach_weight(), c.weight);
        EXPECT_EQ(m.inq_reach_scale(), c.scale);
        auto* slic = dynamic_cast<VSegmentSLIC*>(m.inq_segmenter());
        ASSERT_NE(slic, nullptr);
        // The superpixel settings come from the same file and must hold in every case, so a
        // refused reach does not discard the rest of the settings. They differ from the 350 and
        // 0.01 of the shared folder, which shows that the rewritten file was the one read.
        EXPECT_EQ(slic->no_superpixels, 420);
        EXPECT_EQ(slic->compactness, 0.2);
    }
}

TEST_F(MultiClassSPSegmentationTest, EachMissingShortOrForeignDataFileIsNamedWithItsText)
{
    enum Damage { remove_file, cut_last_byte, wrong_length };
    const char* const dictionary = "Multiclass segmentation: failed to load data file (BoW dictionary)";
    const char* const semantic = "Multiclass segmentation: failed to load data file (semantic classifier)";
    const char* const similarity = "Multiclass segmentation: failed to load data file (self-similarity classifier)";
    // The text tells only the kind of file, so a missing, a shortened and a wrongly sized file of
    // one kind give the same text. Members 0 and 12 are the first and last of the thirteen, which
    // covers both ends of the loop over them.
    const struct {
        const char* file;
        Damage damage;
        const char* text;
    } cases[] = {
        {"settings_trained_dict_VWordsTexton.bin", remove_file, dictionary},
        {"settings_trained_dict_VWordsTexton.bin", cut_last_byte, dictionary},
        {"settings_trained_0.bin", remove_file, semantic},
        {"settings_trained_12.bin", remove_file, semantic},
        {"settings_trained_7.bin", cut_last_byte, semantic},
        {"settings_trained_3.bin", wrong_length, semantic},
        {"settings_trained.bin", remove_file, similarity},
        {"settings_trained.bin", cut_last_byte, similarity},
        {"settings_trained.bin", wrong_length, similarity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " damage " + std::to_string(int(c.damage)));
        QTemporaryDir dir;
        ASSERT_TRUE(seg_data::copy_folder(dir.path()));
        const QString path = dir.filePath(c.file);
        if (c.damage == remove_file) {
            ASSERT_TRUE(QFile::remove(path));
        } else if (c.damage == cut_last_byte) {
            // One byte short is the smallest cut there is, so the loader has to notice an
            // incomplete read and not just an absent or empty file.
            ASSERT_TRUE(QFile::resize(path, QFile(path).size() - 1));
        } else {
            // A model of the other descriptor's length: 105 where 210 is
            // read and 104 where 105 is.
            const int n = QString(c.file) == "settings_trained.bin" ? 105 : 104;
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(seg_data::write_model(path, 0.5, std::vector<double>(size_t(n), 0.1)));
        }
        ReportCapture reports;
        MultiClassSPSegmentation m;
        try {
            m.load_data_files(VString(dir.path() + "/"));
            ADD_FAILURE() << "no exception";
        } catch (const ZException& e) {
            // The fixed text and the code stay the same for every path, while the description adds
            // which file failed. The exception is caught as the base class, so the cast checks
            // that the derived type was the one thrown.
            EXPECT_STREQ(e.inq_text(), c.text);
            EXPECT_EQ(e.inq_code(), 0);
            EXPECT_EQ(description(e), std::string(c.text) + ": " + path.toStdString());
            EXPECT_NE(dynamic_cast<const VDataFileException*>(&e), nullptr);
        }
    }
}

TEST_F(MultiClassSPSegmentationTest, ScoreRowsMixTheClassProbabilityWithTheSimilarityToTheLabelledSuperpixel)
{
    MultiClassSPSegmentation& m = loaded();
    const int n = 4;
    VArray semantic(105, n), similarity(20, n);
    for (int i = 0; i < n; ++i) {
        // The values are repeatable, lie in 0 to 1 and depend on both the row and the column, so
        // reading a wrong row or column shows up in the scores. The first one is 0.013 * 1 * 2 =
        // 0.026.
        for (int j = 0; j < 105; ++j)
            semantic.set(j, i, std::fmod(0.013 * (j + 1) * (i + 2), 1.0));
        for (int j = 0; j < 20; ++j)
            similarity.set(j, i, std::fmod(0.07 * (j + 3) * (i + 1), 1.0));
    }
    // Logistic regression written out by hand: the bias of class c plus the weighted sum of the
    // 105 semantic features of superpixel i, put through the sigmoid.
    auto class_probability = [&](int c, int i) {
        double a = seg_data::semantic_bias(c);
        for (int j = 0; j < 105; ++j)
            a += seg_data::semantic_weight(c, j) * semantic.inq(j, i);
        return sigmoid(a);
    };
    // The weights follow the upper triangle of the products row by row: k takes 20 pairs for p =
    // 0, 19 for p = 1 and so on, 210 in all. Each term multiplies two differences, so swapping src
    // and i changes nothing, and a superpixel compared with itself scores the sigmoid of the bias.
    auto same_object = [&](int src, int i) {
        double a = seg_data::similarity_bias;
        int k = 0;
        for (int p = 0; p < 20; ++p)
            for (int q = p; q < 20; ++q, ++k)
                a += seg_data::similarity_weight(k) * (similarity.inq(p, src) - similarity.inq(p, i)) *
                     (similarity.inq(q, src) - similarity.inq(q, i));
        return sigmoid(a);
    };
    // Types without a class of their own borrow one: a plant is scored as a tree and an animal as
    // an object. Metal and the silhouette sky have no semantic part, so their scores cannot exceed
    // the 0.25 share of the similarity. A src of -1 means that no superpixel lies under the label.
    const struct {
        int type;
        int src;
        int semantic_class;  // -1: no semantic part
    } cases[] = {
        {LT_SKY, 2, LT_SKY},   {LT_WATER, -1, LT_WATER}, {LT_PLANT, 1, LT_TREE},
        {LT_ANIMAL, 0, LT_OBJECT}, {LT_METAL, 3, -1},    {LT_SILHOUETTE_SKY, 2, -1},
        {LT_UNLABELLED, 0, LT_UNLABELLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const VArray row = m.inq_label_scores(semantic, similarity, c.type, c.src);
        ASSERT_EQ(row.inq_count(), n);
        for (int i = 0; i < n; ++i) {
            const double sem = c.semantic_class < 0 ? 0.0 : class_probability(c.semantic_class, i);
            const double sim = c.src < 0 ? 0.5 : same_object(c.src, i);
            // The shares are the loaded semantic weight, 0.75, and what remains of 1. Without a
            // source the similarity is an undecided 0.5, which adds 0.25 * 0.5 = 0.125 to every
            // superpixel.
            EXPECT_NEAR(row.inq(i), 0.75 * sem + 0.25 * sim, 1e-12) << "superpixel " << i;
        }
    }
    // Nothing under the label: 0.75 x the class probability + 0.125.
    const VArray unlabelled = m.inq_label_scores(semantic, similarity, LT_GRASS, -1);
    EXPECT_NEAR(unlabelled.inq(1), 0.75 * class_probability(LT_GRASS, 1) + 0.125, 1e-12);

    ReportCapture reports;
    // With four superpixels the valid numbers are 0 to 3, so n is the first one outside. Here an
    // index out of range gives an empty row and a report, unlike the -1 that inq_label_scores
    // accepts as a label with nothing under it.
    EXPECT_TRUE(m.self_similarity(similarity, n).inq_is_empty());
    EXPECT_EQ(reports.single().toStdString(),
              "MultiClassSPSegmentation::self_similarity -- selected superpixel outside of range\n");

    // The differences are 1, 2 and 2, and their upper triangle of products is 1*1, 1*2, 1*2, 2*2,
    // 2*2, 2*2. The trained weights depend on this order.
    const VArray pair = MultiClassSPSegmentation::inq_pair_feature(VArray(std::vector<double>{1, 2, 3}),
                                                                   VArray(std::vector<double>{0, 0, 1}));
    EXPECT_TRUE(pair == VArray(std::vector<double>{1, 2, 2, 4, 4, 4}).inq_reshape_to_column());
}

TEST_F(MultiClassSPSegmentationTest, TheColourReachAddsUpTheColourStepsAlongTheNearestPath)
{
    // One channel. A chain 0 - 1 - 2 - 3 of colours 0, 0, 100, 0; 4 touches
    // nothing. The steps that are not zero are 100 and 100, the unit 100:
    // from 0, block 3 has its colour but lies two edges away.
    VArray means(1, 5);
    const double colours[] = {0, 0, 100, 0, 0};
    for (int i = 0; i < 5; ++i)
        means.set(0, i, colours[i]);
    // Neighbours by superpixel number; each set also holds the superpixel itself, which adds a
    // step of length zero.
    const std::vector<std::set<int>> chain{{0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3}, {4}};
    // The reach is exp(-d / (unit * scale)), where d adds up the steps along the path. From 0 to
    // 3, d is 0 + 100 + 100 = 200, giving exp(-2) at scale 1 and exp(-1) at scale 2. A superpixel
    // with no path to the source gets 0. A source outside 0 to 4 or a scale of 0 gives an empty
    // row.
    const struct {
        int src;
        double scale;
        std::vector<double> reach;  // empty: no row
    } cases[] = {
        {0, 1.0, {1.0, 1.0, std::exp(-1.0), std::exp(-2.0), 0.0}},
        {0, 2.0, {1.0, 1.0, std::exp(-0.5), std::exp(-1.0), 0.0}},
        {2, 1.0, {std::exp(-1.0), std::exp(-1.0), 1.0, std::exp(-1.0), 0.0}},
        {4, 1.0, {0.0, 0.0, 0.0, 0.0, 1.0}},
        {-1, 1.0, {}},
        {5, 1.0, {}},
        {0, 0.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        const VArray reach = MultiClassSPSegmentation::inq_colour_reach(means, chain, c.src, c.scale);
        // Asserted before the loop, which runs over the result and uses the same index in the
        // expected values.
        ASSERT_EQ(reach.inq_count(), int(c.reach.size()));
        for (int i = 0; i < reach.inq_count(); ++i)
            EXPECT_NEAR(reach.inq(i), c.reach[size_t(i)], 1e-12) << "superpixel " << i << " scale " << c.scale;
    }
    // Three channels: a step is the length of the colour difference; a
    // photo of one flat colour reaches everywhere whole.
    VArray rgb(3, 3);
    const double values[3][3] = {{0, 3, 3}, {0, 4, 4}, {0, 0, 12}};
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 3; ++i)
            rgb.set(ch, i, values[ch][i]);
    const std::vector<std::set<int>> line{{0, 1}, {0, 1, 2}, {1, 2}};
    const VArray reach = MultiClassSPSegmentation::inq_colour_reach(rgb, line, 0, 1.0);
    ASSERT_EQ(reach.inq_count(), 3);
    // Steps 5 and 12, the unit 12 (the upper of two).
    EXPECT_NEAR(reach.inq(1), std::exp(-5.0 / 12.0), 1e-12);
    // The steps are summed along the path, 5 + 12 = 17. Comparing the colours at the two ends
    // directly would give 13, the length of (3, 4, 12), so this value tells the two ways apart.
    EXPECT_NEAR(reach.inq(2), std::exp(-17.0 / 12.0), 1e-12);
    // With every step zero there is no step left to take the unit from; the reach must then be 1
    // everywhere and not the result of a division by zero.
    const VArray flat = MultiClassSPSegmentation::inq_colour_reach(VArray(3, 3), line, 2, 1.0);
    ASSERT_EQ(flat.inq_count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(flat.inq(i), 1.0);

    // The label's row takes the weight's share of the reach; without a
    // weight, or without a superpixel under the label, the row stays.
    MultiClassSPSegmentation m;
    VArray row(1, 5);
    for (int i = 0; i < 5; ++i)
        row.set(i, 0.2 * i);
    // A new object has a reach weight of 0, so the row comes back unchanged although the source is
    // valid.
    EXPECT_TRUE(m.inq_reached_scores(row, means, chain, 0) == row);
    m.set_reach_weight(0.25);
    m.set_reach_scale(1.0);
    const VArray mixed = m.inq_reached_scores(row, means, chain, 0);
    ASSERT_EQ(mixed.inq_count(), 5);
    // Each score becomes 0.75 of itself plus 0.25 of the reach. Superpixel 0 rises from 0 to 0.25,
    // while the unconnected superpixel 4 gets no reach and falls from 0.8 to 0.6.
    const double expected[] = {0.75 * 0.0 + 0.25, 0.75 * 0.2 + 0.25, 0.75 * 0.4 + 0.25 * std::exp(-1.0),
                               0.75 * 0.6 + 0.25 * std::exp(-2.0), 0.75 * 0.8};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(mixed.inq(i), expected[i], 1e-12) << i;
    EXPECT_TRUE(m.inq_reached_scores(row, means, chain, -1) == row);
}

TEST_F(MultiClassSPSegmentationTest, ClassifyingTakesTheArgMaxWithoutWeightsAndTheMrfOverActiveRowsWithThem)
{
    MultiClassSPSegmentation m;  // MRF weights 0
    // Rows are label ids and columns are superpixels. Only rows 3 and 7 get positive scores, and
    // column 3 stays zero throughout.
    VArray scores(9, 4);
    scores.set(3, 0, 0.9);
    scores.set(7, 0, 0.4);
    scores.set(3, 1, 0.2);
    scores.set(7, 1, 0.6);
    scores.set(3, 2, 0.5);
    scores.set(7, 2, 0.5);  // a tie: the first row
    ReportCapture reports;
    // No pairwise term is needed (or computed) without weights.
    const VArray arg_max = m.classify_from_scores(scores, VArray());
    // The arg max looks at all nine rows, so the superpixel without a score falls to row 0. The
    // empty pairwise term must cause no report here.
    EXPECT_TRUE(arg_max == VArray(std::vector<double>{3, 7, 3, 0}).inq_reshape_to_row()) << arg_max.inq_count();
    EXPECT_TRUE(reports.none());

    m.inq_mrf().weight_potts = 0.01;
    m.inq_mrf().weight_contrast = 0.1;
    // Zero pairwise weights: every superpixel takes the least cost among the
    // active rows 3 and 7, the last one the first row on its tie of zeros.
    const VArray labels = m.classify_from_scores(scores, VArray(4, 4));
    ASSERT_EQ(labels.inq_count(), 4);
    EXPECT_EQ(labels.inq(0), 3.0);
    EXPECT_EQ(labels.inq(1), 7.0);
    // Superpixels 2 and 3 are ties, so the loop asks only that the result is an active row. Row 0,
    // which the arg max gave superpixel 3, is not among them.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(labels.inq(i) == 3.0 || labels.inq(i) == 7.0);

    // Forgets what was reported so far, so that the report checked below belongs to the next call.
    reports.reset();
    // Without a positive score no row is active and there is nothing to choose from. The result is
    // empty, and the report is the MRF's own about its dimensions.
    EXPECT_TRUE(m.classify_from_scores(VArray(9, 4), VArray(4, 4)).inq_is_empty());
    EXPECT_EQ(reports.single().toStdString(),
              "VMrfSuperpixels::label_superpixels -- input unary and pairwise term should have consistent "
              "dimensions\n");
}

TEST_F(MultiClassSPSegmentationTest, TheBodyModelIsPlacedWithItsFaceBoxOnTheFace)
{
    MultiClassSPSegmentation& m = loaded();
    const int rows = 300, cols = 320;
    const VSegmentation pixels = pixel_segmentation(rows, cols);
    // Reads the prior as a picture, using the numbering of pixel_segmentation.
    auto at = [cols](const VArray& row, int r, int c) { return row.inq(r * cols + c); };

    // A face 70 wide uses the model at its own size: model pixel (r, c) lies
    // on image pixel (r + 30, c + 15).
    VRect face;
    // In the model the face box has its top left corner at column 105 and row 30, since 120 - 15 =
    // 105 and 60 - 30 = 30. It is 70 wide, so this face gives a scale of 1.
    face.set_from_top_left(VPoint2D(120.0, 60.0), 70.0, 70.0);
    const VArray same = m.inq_body_prior_at_face(pixels, face);
    ASSERT_EQ(same.inq_count(), rows * cols);
    // The model is a JPEG, whose lossy compression can shift its values a little, hence the
    // tolerance. Pixels that the model does not cover are compared with zero exactly.
    EXPECT_NEAR(at(same, 30 + 65, 15 + 140), 1.0, 0.03);   // the head
    EXPECT_NEAR(at(same, 30 + 200, 15 + 140), 1.0, 0.03);  // the torso
    EXPECT_NEAR(at(same, 30 + 200, 15 + 20), 0.0, 0.03);   // beside the torso
    EXPECT_NEAR(at(same, 30 + 60, 15 + 60), 0.0, 0.03);    // beside the head
    EXPECT_EQ(at(same, 10, 10), 0.0);                      // above the model
    EXPECT_EQ(at(same, 100, 300), 0.0);                    // right of it

    // Twice as wide: the model doubles, its face box on the face.
    face.set_from_top_left(VPoint2D(100.0, 40.0), 140.0, 140.0);
    // At scale 2 the model's corner moves to column 100 - 2 * 105 = -110 and row 40 - 2 * 30 =
    // -20, partly outside the picture. The head's centre, model row 65 and column 140, then falls
    // on row 110 and column 170, which is the first pixel checked.
    const VArray twice = m.inq_body_prior_at_face(pixels, face);
    EXPECT_NEAR(at(twice, 40 + 70, 100 + 70), 1.0, 0.03);
    EXPECT_NEAR(at(twice, 40 + 250, 100 + 70), 1.0, 0.03);
    EXPECT_NEAR(at(twice, 40 + 100, 100 - 60), 0.0, 0.03);
    EXPECT_EQ(at(twice, 10, 10), 0.0);
}

TEST_F(MultiClassSPSegmentationTest, APersonOnTheFacePhotoGetsItsBodyAndOneWithoutAFaceTheHundredPixelBox)
{
    MultiClassSPSegmentation& m = loaded();
    const VArray photo(VString(std::string(inq_source_folder()) + "/tests/data/photos/messi5.jpg"));
    ASSERT_FALSE(photo.inq_is_empty());
    cv::CascadeClassifier frontal(facetest::frontal_cascade());
    std::vector<cv::Rect> faces;
    frontal.detectMultiScale(photo.inq_rgb_to_gray().to_cv_mat_uchar(), faces, 1.1, 3);
    // The test runs the detector itself to learn where the face is. Exactly one face is required,
    // because the point and the distances below are taken from the first entry.
    ASSERT_EQ(faces.size(), 1u);
    const VPoint2D centre(faces[0].x + faces[0].width / 2, faces[0].y + faces[0].height / 2);
    // The face is 38 pixels wide: blocks of 8 lie inside its head and torso.
    const VSegmentation superpixels = block_segmentation(photo.inq_no_rows(), photo.inq_no_cols(), 8);
    const VArray prior = m.inq_human_body_prior(photo, superpixels, centre);
    ASSERT_EQ(prior.inq_count(), superpixels.inq_no_segments());
    EXPECT_GT(prior.inq(superpixels.inq_segment_at(centre)), 0.8);
    // Below the chin lies the torso; far above the head nothing is reached.
    EXPECT_GT(prior.inq(superpixels.inq_segment_at(centre + VPoint2D(0.0, 2.0 * faces[0].height))), 0.8);
    // Counts the superpixels the body touches. The two bounds rule out a prior confined to the
    // spot under the point and one spread over the whole picture.
    int reached = 0;
    for (int i = 0; i < prior.inq_count(); ++i)
        reached += prior.inq(i) > 0.0;
    EXPECT_GT(reached, 3);
    EXPECT_LT(reached, prior.inq_count() / 2);

    // A plain grey picture has no face: a 100 x 100 box centred on the point
    // (s = 100 / 70) puts the head's centre on the point.
    VArray grey(400, 400, 3);
    for (int i = 0; i < grey.inq_count(); ++i)
        grey.set(i, 128.0);
    const VSegmentation blocks = block_segmentation(400, 400, 20);
    // The box spans 160 to 260 both ways. At s = 100 / 70 the model's corner lies at column 160 -
    // 105 * s = 10 and row 160 - 30 * s, about 117. The head's centre, row 65 and column 140 of
    // the model, lands on (210, 210), and block 0 lies wholly above the model.
    const VArray box_prior = m.inq_human_body_prior(grey, blocks, VPoint2D(210.0, 210.0));
    EXPECT_NEAR(box_prior.inq(blocks.inq_segment_at(VPoint2D(210.0, 210.0))), 1.0, 0.03);
    EXPECT_EQ(box_prior.inq(0), 0.0);
    EXPECT_EQ(box_prior.inq(blocks.inq_segment_at(VPoint2D(390.0, 100.0))), 0.0);
}

TEST_F(MultiClassSPSegmentationTest, MissingFaceOrBodyDataThrowWhenAPriorIsPlaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(seg_data::copy_folder(dir.path()));
    const VString data(dir.path() + "/");
    ReportCapture reports;
    MultiClassSPSegmentation m;
    // Loading succeeds while all files are in place and they are removed afterwards, so the errors
    // below show that the face and body data are read when a prior is placed.
    ASSERT_TRUE(m.load_data_files(data));
    VArray grey(60, 60, 3);
    const VSegmentation blocks = block_segmentation(60, 60, 10);

    ASSERT_TRUE(QFile::remove(dir.filePath("human_body_model.jpg")));
    try {
        m.inq_human_body_prior(grey, blocks, VPoint2D(30.0, 30.0));
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(description(e), "Multiclass segmentation: failed to load data file (human body model): " +
                                      dir.filePath("human_body_model.jpg").toStdString());
    }
    // The body model is still missing at this point, yet the error now names the face detector:
    // the face data is needed before the body model. The path in the description is the folder ff,
    // not one file in it.
    ASSERT_TRUE(QDir(dir.filePath("ff")).removeRecursively());
    try {
        m.inq_human_body_prior(grey, blocks, VPoint2D(30.0, 30.0));
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), "Multiclass segmentation: failed to load data file (face detector)");
        EXPECT_EQ(description(e), std::string(e.inq_text()) + ": " + dir.filePath("ff").toStdString());
    }
}

TEST_F(MultiClassSPSegmentationTest, APipelineFileGivesBackTheTrainedComponentsInLoadOrder)
{
    QTemporaryDir dir;
    MultiClassSPSegmentation trained;
    ASSERT_TRUE(trained.load_data_files(VString(seg_data::folder())));
    // The pipeline lists itself as its first component, and the five trained parts follow in load
    // order. That makes the six components counted after reading the file back.
    trained.add_component(&trained);
    // The vector type is spelled out because the accessors return pointers to different classes,
    // from which a bare braced list could not deduce a common type.
    for (VPipelineComponentBase* c :
         std::vector<VPipelineComponentBase*>{trained.inq_texton_descriptor(), trained.inq_semantic_classifier(),
                                              trained.inq_segmenter(), trained.inq_colour_descriptor(),
                                              trained.inq_similarity_classifier()})
        trained.add_component(c);
    const VString file(dir.filePath("settings_trained.xml"));
    ASSERT_TRUE(trained.save(file));

    ReportCapture reports;
    MultiClassSPSegmentation back(file);
    ASSERT_NE(back.inq_texton_descriptor(), nullptr);
    EXPECT_EQ(back.inq_texton_descriptor()->inq_descriptor_length(), 105);
    EXPECT_TRUE(back.inq_texton_descriptor()->is_trained());
    ASSERT_NE(back.inq_semantic_classifier(), nullptr);
    ASSERT_EQ(back.inq_semantic_classifier()->inq_no_members(), 13);
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(static_cast<VClassifyLogReg*>(back.inq_semantic_classifier()->inq_member(c))->inq_no_dimensions(),
                  105);
    EXPECT_NE(dynamic_cast<VSegmentSLIC*>(back.inq_segmenter()), nullptr);
    ASSERT_NE(back.inq_colour_descriptor(), nullptr);
    EXPECT_EQ(back.inq_colour_descriptor()->inq_descriptor_length(), 20);
    auto* similarity = dynamic_cast<VClassifyLogReg*>(back.inq_similarity_classifier());
    ASSERT_NE(similarity, nullptr);
    EXPECT_EQ(similarity->inq_no_dimensions(), 210);
    EXPECT_EQ(back.inq_components().size(), 6u);
    // The pipeline's own element names none of its settings: they keep
    // their values rather than becoming empty texts.
    EXPECT_EQ(back.inq_results_directory(), VString("./"));
    EXPECT_EQ(back.inq_human_body_file(), VString("human_body_model.jpg"));
    EXPECT_EQ(back.inq_face_data_directory(), VString("./"));

    // A pipeline of other kinds is refused and leaves the components as
    // they were.
    MultiClassSPSegmentation other;
    ASSERT_TRUE(other.load_data_files(VString(seg_data::folder())));
    MultiClassSPSegmentation wrong;
    // Beside itself this pipeline holds only the segmenter and the texton descriptor, in that
    // order, with no classifier at all, so it cannot match the trained layout.
    wrong.add_component(&wrong);
    wrong.add_component(other.inq_segmenter());
    wrong.add_component(other.inq_texton_descriptor());
    const VString wrong_file(dir.filePath("wrong.xml"));
    ASSERT_TRUE(wrong.save(wrong_file));
    // Clears the reports of the first load, so that the check below sees only what the refused one
    // says.
    reports.reset();
    EXPECT_FALSE(back.load(wrong_file, true));
    EXPECT_FALSE(reports.none());
    EXPECT_EQ(back.inq_texton_descriptor()->inq_descriptor_length(), 105);
    // The component list goes from six entries to one, while the texton descriptor still answers
    // with its trained length.
    EXPECT_EQ(back.inq_components().size(), 1u);
}

TEST_F(MultiClassSPSegmentationTest, TheDataCheckNamesEveryMissingOrDamagedFileWithoutThrowing)
{
    ReportCapture reports;
    EXPECT_TRUE(MultiClassSPSegmentation::inq_data_file_problems(VString(seg_data::folder())).empty());

    QTemporaryDir empty;
    const QString root = empty.path() + "/";
    // The list is compared as a vector, so the order in which the check names files matters too:
    // dictionary, thirteen class models, similarity model, body model and four cascades, twenty in
    // all.
    std::vector<VString> every{VString(root + "settings_trained_dict_VWordsTexton.bin")};
    for (int c = 0; c < 13; ++c)
        every.push_back(VString(root + QString("settings_trained_%1.bin").arg(c)));
    every.push_back(VString(root + "settings_trained.bin"));
    every.push_back(VString(root + "human_body_model.jpg"));
    for (const char* cascade : {"lbpcascade_frontalface.xml", "c2.zff", "c4.zff", "c6.zff"})
        every.push_back(VString(root + "ff/" + cascade));
    EXPECT_EQ(MultiClassSPSegmentation::inq_data_file_problems(VString(root)), every);

    QTemporaryDir dir;
    ASSERT_TRUE(seg_data::copy_folder(dir.path()));
    const QString base = dir.path() + "/";
    ASSERT_TRUE(QFile::resize(base + "settings_trained_dict_VWordsTexton.bin",
                              QFile(base + "settings_trained_dict_VWordsTexton.bin").size() - 1));
    ASSERT_TRUE(QFile::remove(base + "settings_trained_4.bin"));
    // A well-formed model with 210 weights where a class model has 105, so only its length gives
    // it away.
    ASSERT_TRUE(seg_data::write_model(base + "settings_trained_4.bin", 0.0, std::vector<double>(210, 0.1)));
    ASSERT_TRUE(QFile::remove(base + "human_body_model.jpg"));
    {
        // The inner scope closes the file, and so writes out the broken text, before the check
        // reads it.
        QFile damaged(base + "ff/c4.zff");
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("<opencv_storage><cascade>broken");
    }
    // Unlike loading, which throws at a bad file, the check goes on and names all four. They
    // appear in the order of the check, with the body model before the cascade, and the untouched
    // files are absent.
    const std::vector<VString> named{VString(base + "settings_trained_dict_VWordsTexton.bin"),
                                     VString(base + "settings_trained_4.bin"), VString(base + "human_body_model.jpg"),
                                     VString(base + "ff/c4.zff")};
    EXPECT_EQ(MultiClassSPSegmentation::inq_data_file_problems(VString(base)), named);
}

namespace {

// A file that cannot be opened gives empty bytes, the same as an empty file. Callers notice
// because the text they mean to replace is then not found.
QByteArray file_bytes(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Succeeds only if every byte was accepted, so a partly written file does not pass for the
// intended damage.
bool replace_file(const QString& name, const QByteArray& bytes)
{
    QFile::remove(name);
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool replace_with_pipe(const QString& name)
{
    // The name has to be free first, as mkfifo fails on an existing file.
    QFile::remove(name);
    return mkfifo(QFile::encodeName(name).constData(), 0600) == 0;
}

// The dictionary with one whitening deviation set to value.
bool set_dictionary_deviation(const QString& name, double value)
{
    // The matrix is read whole and written back with a single number changed. The file keeps its
    // shape and length, so the damage can be found only by looking at the values. The inner scope
    // closes the reading handle before the same name is opened for writing.
    VArray stored;
    {
        VFile in(VString(name), 0);
        if (!in.inq_is_open() || !in.read(stored))
            return false;
    }
    stored.set(3, stored.inq_no_cols() - 1, value);
    VFile out(VString(name), 1);
    return out.inq_is_open() && out.write(stored) && out.close();
}

// An XML cascade nested deeper than any parser's stack can follow.
QByteArray nested_cascade(int depth)
{
    // The text is well-formed and small: each level takes 3 + 4 characters, so 30,000 levels make
    // about 210 kB. The depth is what strains a parser, not the size.
    QByteArray text("<?xml version=\"1.0\"?>\n<opencv_storage>\n");
    text += QByteArray("<_>").repeated(depth);
    text += QByteArray("</_>").repeated(depth);
    return text + "</opencv_storage>\n";
}

}  // namespace

// Each damaged, oversized or non-regular file is named once, cheaply and
// without waiting; the check neither throws, crashes nor blocks.
TEST_F(MultiClassSPSegmentationTest, TheDataCheckNamesEachHostileFileOnceWithoutWaiting)
{
    const double nan = std::nan("");
    // The damage function returns false when it could not be applied. The assertion on it below
    // stops a case that would otherwise run against an intact file.
    struct Case {
        const char* file;
        std::function<bool(const QString&)> damage;
    };
    const std::vector<Case> cases = {
        // 30,000 nested elements once overflowed the stack in OpenCV's parser.
        {"ff/c2.zff", [](const QString& f) { return replace_file(f, nested_cascade(30000)); }},
        // A category count of 10^9 once asked for 16.8 GB.
        {"ff/c4.zff",
         [](const QString& f) {
             QByteArray text = file_bytes(f);
             // Counted before replacing, because a cascade without this element would stay
             // unchanged and the case would prove nothing.
             const int replaced = text.count("<maxCatCount>256</maxCatCount>");
             text.replace("<maxCatCount>256</maxCatCount>", "<maxCatCount>1000000000</maxCatCount>");
             return replaced > 0 && replace_file(f, text);
         }},
        {"ff/lbpcascade_frontalface.xml",
         [](const QString& f) {
             QByteArray text = file_bytes(f);
             text.replace("<height>24</height>", "<height>2000000000</height>");
             return text.contains("2000000000") && replace_file(f, text);
         }},
        // An 831-byte JPEG claiming 16384 x 16384 once cost 1.1 GB.
        {"human_body_model.jpg",
         [](const QString& f) { return replace_file(f, picture_bytes::jpeg_claiming(16384, 16384)); }},
        // One NaN once made every score NaN.
        {"settings_trained.bin",
         [](const QString& f) {
             std::vector<double> weights = seg_data::similarity_weights();
             weights[17] = std::nan("");
             return QFile::remove(f) && seg_data::write_model(f, seg_data::similarity_bias, weights);
         }},
        {"settings_trained_5.bin",
         [](const QString& f) {
             // Here the bias is infinite and the weights are sound, so the check has to look at
             // the bias as well as at the weights.
             return QFile::remove(f) && seg_data::write_model(f, std::numeric_limits<double>::infinity(),
                                                              seg_data::semantic_weights(5));
         }},
        {"settings_trained_dict_VWordsTexton.bin",
         [nan](const QString& f) { return set_dictionary_deviation(f, nan); }},
        {"settings_trained_dict_VWordsTexton.bin", [](const QString& f) { return set_dictionary_deviation(f, 0.0); }},
        // Pipes with no writer once held the editor thread for ever.
        {"settings_trained_dict_VWordsTexton.bin", replace_with_pipe},
        {"settings_trained_7.bin", replace_with_pipe},
        {"settings_trained.bin", replace_with_pipe},
        {"human_body_model.jpg", replace_with_pipe},
        {"ff/c6.zff", replace_with_pipe},
        {"ff/lbpcascade_frontalface.xml", replace_with_pipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir dir;
        ASSERT_TRUE(seg_data::copy_folder(dir.path()));
        const QString base = dir.path() + "/";
        ASSERT_TRUE(c.damage(base + c.file));
        ReportCapture reports;
        std::vector<VString> problems;
        cost_meter::Cost cost;
        // Runs on a second thread so that a check stuck on a pipe becomes a failure after 60
        // seconds and does not hang the test. The results are captured by reference and declared
        // before the future, so they outlive the thread.
        std::future<void> checking = std::async(std::launch::async, [&] {
            cost = cost_meter::measure([&] { problems = MultiClassSPSegmentation::inq_data_file_problems(VString(base)); });
        });
        if (checking.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the check waits";
            // Opening the pipe for writing releases a reader that is waiting in its own open, and
            // closing it again gives that reader the end of the file, so get() below can return.
            // With O_NONBLOCK this open fails at once when nobody is reading, where it would
            // otherwise wait too.
            const int writer = ::open(QFile::encodeName(base + c.file).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        // Waits for the thread, which makes problems and cost readable here, and rethrows whatever
        // the check threw, so an exception fails the test.
        checking.get();
        EXPECT_EQ(problems, std::vector<VString>{VString(base + c.file)});
        EXPECT_LT(cost.peak_bytes, cost_meter::max_peak_bytes);
    }
}
