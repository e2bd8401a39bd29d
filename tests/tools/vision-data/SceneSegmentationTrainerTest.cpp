// SceneSegmentationTrainer: training on a few generated photos gives a data
// folder that the scene segmentation loads, whose features are the
// segmentation's own, and whose models tell the labelled classes apart.
#include "tools/vision-data/SceneSegmentationTrainer.h"

#include "tools/vision-data/SceneSegmentationMeasure.h"

#include "vision/core/numerics/VRandom.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/learning/classify/VClassifyLogReg.h"
#include "vision/learning/classify/VClassifyLogRegOAA.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/pipelines/LabelType.h"
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"
#include "vision/segmentation/superpixels/VSegmentBase.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "tests/vision/support/CostMeter.h"
#include "tests/vision/support/PictureBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <cstring>
#include <set>

using namespace TavikVisionLib;

namespace {

QJsonArray polygon(std::initializer_list<std::pair<int, int>> points)
{
    QJsonArray out;
    for (const auto& p : points)
        out.append(QJsonArray{p.first, p.second});
    return out;
}

QJsonObject region(const char* label, QJsonArray points)
{
    return QJsonObject{{"label", label}, {"polygon", points}};
}

// A 1200 x 800 photo (its working copy is 600 x 400): a noisy blue sky
// above row 300 + shift, noisy green grass below, a brown ground patch.
// The regions leave a void band on the skyline. With brown_grass the grass
// takes the ground's colour.
QJsonObject write_photo(const QDir& folder, const QString& name, int shift, bool for_eval, bool brown_grass = false)
{
    const int width = 1200, height = 800, horizon = 300 + shift;
    QImage photo(width, height, QImage::Format_RGB32);
    VRandSeed(unsigned(100 + shift));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int n = VRandInt(30) - 15;
            const bool ground = y > 600 && x > 700;
            const QColor c = y < horizon ? QColor(90 + n, 140 + n, 230 + n / 2)
                                         : (ground || brown_grass ? QColor(130 + n, 95 + n, 60 + n)
                                                                  : QColor(60 + n, 150 + 2 * n, 40 + n));
            photo.setPixel(x, y, c.rgb());
        }
    photo.save(folder.filePath(name), "PNG");
    QJsonArray regions{region("Sky", polygon({{0, 0}, {width, 0}, {width, horizon - 10}, {0, horizon - 10}})),
                       region("Grass", polygon({{0, horizon + 10}, {width, horizon + 10}, {width, height}, {0, height}})),
                       region("Ground", polygon({{700, 600}, {width, 600}, {width, height}, {700, height}})),
                       region("void", polygon({{690, 590}, {width, 590}, {width, 610}, {690, 610}}))};
    return QJsonObject{{"photo", name}, {"split", for_eval ? "eval" : "train"}, {"regions", regions}};
}

class SceneSegmentationTrainerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir();
        const QDir dir(folder->path());
        QJsonArray photos{write_photo(dir, "a.png", 0, false), write_photo(dir, "b.png", 80, false),
                          write_photo(dir, "c.png", -60, false), write_photo(dir, "d.png", 40, true)};
        QFile labels(dir.filePath("labels.json"));
        labels.open(QIODevice::WriteOnly);
        labels.write(QJsonDocument(QJsonObject{{"photos", photos}}).toJson());
        labels.close();

        SceneSegmentationTrainer configured;
        configured.configure_interactively({});
        configured.set_labels_file(dir.filePath("labels.json"));
        configured.set_source_directory(dir.path());
        configured.set_dictionary_samples(4000);
        configured.write_config_file(VString(dir.filePath("settings.xml")), {});
        SceneSegmentationTrainer trainer;
        trainer.parse_command_line_arguments({VString("TRAIN"), VString(dir.filePath("settings.xml"))});
        data_directory = dir.path() + "/";
    }
    static void TearDownTestSuite() { delete folder; }

    static QString file(const char* name) { return data_directory + name; }
    // The semantic column of the eval photo's first superpixel as the
    // engine computes it; empty when it has none.
    static VArray first_eval_column(MultiClassSPSegmentation& engine)
    {
        double scale = 1.0;
        const VArray image = SceneSegmentationTrainer::inq_working_photo(file("d.png"), scale);
        VSegmentation superpixels = engine.inq_segmenter()->segment_image(image);
        VArray semantic, similarity;
        engine.feature_extraction(image, superpixels, semantic, similarity);
        return semantic.inq_no_cols() > 0 ? semantic.inq_col(0) : VArray();
    }

    static QTemporaryDir* folder;
    static QString data_directory;
};

QTemporaryDir* SceneSegmentationTrainerTest::folder = nullptr;
QString SceneSegmentationTrainerTest::data_directory;

}  // namespace

TEST_F(SceneSegmentationTrainerTest, TrainingWritesEveryFileTheSegmentationReadsAtItsSize)
{
    const struct {
        QString name;
        qint64 size;
    } files[] = {{"settings_trained_dict_VWordsTexton.bin", 13896}, {"settings_trained.bin", 12 + 16 * 210},
                 {"settings_trained_0.bin", 1692},                {"settings_trained_12.bin", 1692},
                 {"settings_trained.xml", -1},                    {"human_body_model.jpg", -1}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name.toStdString());
        const QFileInfo info(data_directory + f.name);
        ASSERT_TRUE(info.exists());
        if (f.size >= 0)
            EXPECT_EQ(info.size(), f.size);
    }
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(QFileInfo(data_directory + QString("settings_trained_%1.bin").arg(c)).size(), 1692) << c;
    const QImage body(file("human_body_model.jpg"));
    ASSERT_EQ(body.size(), QSize(280, 400));
    EXPECT_GT(qGray(body.pixel(140, 65)), 200);  // the face box is inside the silhouette
    EXPECT_LT(qGray(body.pixel(5, 5)), 30);
}

TEST_F(SceneSegmentationTrainerTest, TheSegmentationLoadsTheDataFolderAndThePipelineFile)
{
    MultiClassSPSegmentation engine;
    EXPECT_NO_THROW(EXPECT_TRUE(engine.load_data_files(VString(data_directory))));
    MultiClassSPSegmentation pipeline;
    EXPECT_TRUE(pipeline.load(VString(file("settings_trained.xml")), true));
    EXPECT_NE(pipeline.inq_semantic_classifier(), nullptr);
    EXPECT_NE(pipeline.inq_similarity_classifier(), nullptr);

    // The background model is the constant prior, the companion classes
    // answer no whatever the column.
    const VArray column = first_eval_column(engine);
    ASSERT_GT(column.inq_count(), 0);
    EXPECT_NEAR(engine.inq_semantic_classifier()->classify_one(column, LT_UNLABELLED), 0.05, 1e-9);
    EXPECT_NEAR(engine.inq_semantic_classifier()->classify_one(column, LT_PERSON), 1.0 / (1.0 + std::exp(4.0)),
                1e-9);
    EXPECT_NEAR(engine.inq_semantic_classifier()->classify_one(column, LT_TREE_SKY), 1.0 / (1.0 + std::exp(4.0)),
                1e-9);
}

TEST_F(SceneSegmentationTrainerTest, TheTrainersFeatureColumnsAreTheSegmentationsBitForBit)
{
    SceneSegmentationTrainer trainer;
    ASSERT_TRUE(trainer.load(VString(file("settings_trained.xml")), true));
    MultiClassSPSegmentation engine;
    engine.load_data_files(VString(data_directory));
    double scale = 1.0;
    const VArray image = SceneSegmentationTrainer::inq_working_photo(file("b.png"), scale);
    EXPECT_EQ(scale, 0.5);
    ASSERT_EQ(image.inq_no_cols(), 600);

    VSegmentation superpixels;
    VArray semantic, similarity;
    trainer.inq_photo_features(image, superpixels, semantic, similarity);
    VArray engine_semantic, engine_similarity;
    const VSegmentation engine_superpixels = engine.inq_segmenter()->segment_image(image);
    ASSERT_EQ(engine_superpixels.inq_no_segments(), superpixels.inq_no_segments());
    engine.feature_extraction(image, engine_superpixels, engine_semantic, engine_similarity);
    ASSERT_EQ(semantic.inq_no_rows(), 105);
    ASSERT_EQ(similarity.inq_no_rows(), 20);
    for (const auto& pair : {std::make_pair(&semantic, &engine_semantic), std::make_pair(&similarity, &engine_similarity)}) {
        ASSERT_EQ(pair.first->inq_count(), pair.second->inq_count());
        EXPECT_EQ(std::memcmp(pair.first->inq_data_ptr(), pair.second->inq_data_ptr(),
                              sizeof(double) * size_t(pair.first->inq_count())),
                  0);
    }
}

TEST_F(SceneSegmentationTrainerTest, TheModelsTellTheLabelledClassesApartOnTheEvalPhoto)
{
    SceneSegmentationTrainer trainer;
    ASSERT_TRUE(trainer.load(VString(file("settings_trained.xml")), true));
    trainer.set_configuration_file(VString(file("settings_trained.xml")));
    const VPipelineResults results = trainer.run();
    EXPECT_GT(results.inq_value(VString("eval_superpixels")), 10);
    EXPECT_GT(results.inq_value(VString("eval_superpixel_accuracy")), 0.9);
    // From one label per class, then scribbles; grabCut beside it.
    EXPECT_GT(results.inq_value(VString("d_ours_label_accuracy")), 0.9);
    EXPECT_GE(results.inq_value(VString("d_ours_scribble_accuracy")),
              results.inq_value(VString("d_ours_label_accuracy")));
    EXPECT_GT(results.inq_value(VString("d_grabcut_label_accuracy")), 0.5);
    EXPECT_EQ(results.inq_score(), results.inq_value(VString("mean_label_accuracy")));
}

TEST_F(SceneSegmentationTrainerTest, TuningChoosesTheBackgroundOnHeldOutTrainingPhotosAndKeepsIt)
{
    // The three training photos: one is held out for the search, the final
    // models learn from all three with the value chosen.
    QTemporaryDir tuned;
    const QDir dir(tuned.path());
    SceneSegmentationTrainer configured;
    configured.configure_interactively({});
    configured.set_labels_file(file("labels.json"));
    configured.set_source_directory(data_directory);
    configured.set_dictionary_samples(4000);
    configured.set_background_probability(0.05);
    configured.set_background_candidates({0.3, 0.2});
    configured.write_config_file(VString(dir.filePath("settings.xml")), {});
    SceneSegmentationTrainer trainer;
    trainer.parse_command_line_arguments({VString("TRAIN"), VString(dir.filePath("settings.xml"))});

    SceneSegmentationTrainer trained;
    ASSERT_TRUE(trained.load(VString(dir.filePath("settings_trained.xml")), true));
    const double chosen = trained.inq_background_probability();
    EXPECT_TRUE(chosen == 0.3 || chosen == 0.2) << chosen;
    MultiClassSPSegmentation engine;
    ASSERT_TRUE(engine.load_data_files(VString(tuned.path() + "/")));
    const VArray column = first_eval_column(engine);
    ASSERT_GT(column.inq_count(), 0);
    EXPECT_NEAR(engine.inq_semantic_classifier()->classify_one(column, LT_UNLABELLED), chosen, 1e-6);

    // The tuning pass leaves the models alone: trained straight with the
    // chosen value, every data file is the same byte for byte.
    QTemporaryDir straight;
    const QDir other(straight.path());
    configured.set_background_probability(chosen);
    configured.set_background_candidates({});
    configured.write_config_file(VString(other.filePath("settings.xml")), {});
    SceneSegmentationTrainer again;
    again.parse_command_line_arguments({VString("TRAIN"), VString(other.filePath("settings.xml"))});
    const QStringList written = dir.entryList({"*.bin"}, QDir::Files);
    EXPECT_EQ(written.size(), 15);
    for (const QString& name : written) {
        SCOPED_TRACE(name.toStdString());
        QFile a(dir.filePath(name)), b(other.filePath(name));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly));
        ASSERT_TRUE(b.open(QIODevice::ReadOnly));
        EXPECT_TRUE(a.readAll() == b.readAll());
    }
}

TEST_F(SceneSegmentationTrainerTest, SuperpixelRecallIsMeasuredWithTheConfiguredSettingsOnPhotosWithBorders)
{
    // The fixture's photos, and one of them again with a single drawn
    // class: it has no border to recall and stays out of the mean.
    QTemporaryDir folder;
    const QDir dir(folder.path());
    QFile fixture(file("labels.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QJsonArray photos = QJsonDocument::fromJson(fixture.readAll()).object().value("photos").toArray();
    ASSERT_EQ(photos.size(), 4);
    ASSERT_TRUE(QFile::copy(file("a.png"), dir.filePath("plain.png")));
    photos.append(QJsonObject{{"photo", dir.filePath("plain.png")},
                              {"split", "train"},
                              {"regions", QJsonArray{region("Sky", polygon({{0, 0}, {1200, 0}, {1200, 250}, {0, 250}}))}}});
    QFile labels(dir.filePath("labels.json"));
    ASSERT_TRUE(labels.open(QIODevice::WriteOnly));
    labels.write(QJsonDocument(QJsonObject{{"photos", photos}}).toJson());
    labels.close();

    SceneSegmentationTrainer configured;
    configured.configure_interactively({});
    configured.set_labels_file(dir.filePath("labels.json"));
    configured.set_source_directory(data_directory);
    VSegmentSLIC* slic = nullptr;
    for (VPipelineComponentBase* component : configured.inq_components())
        if (auto* found = dynamic_cast<VSegmentSLIC*>(component))
            slic = found;
    ASSERT_NE(slic, nullptr);

    // A near-regular grid of a few cells misses most of the grass-ground
    // border; many cells that follow the colours find it all.
    const struct {
        int requested;
        double compactness;
    } settings[] = {{12, 10.0}, {2000, 0.1}};
    double means[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(settings[k].requested);
        slic->no_superpixels = settings[k].requested;
        slic->compactness = settings[k].compactness;
        const QJsonObject figures = configured.measure_superpixels();
        EXPECT_EQ(figures.value("slic_superpixels").toInt(), settings[k].requested);
        const QJsonObject measured = figures.value("photos").toObject();
        ASSERT_EQ(measured.keys(), QStringList({"a", "b", "c", "d", "plain"}));
        EXPECT_EQ(measured.value("plain").toObject().value("superpixel_boundary_recall").toDouble(), -1.0);
        double sum = 0.0, lowest = 2.0;
        for (const char* name : {"a", "b", "c", "d"}) {
            const QJsonObject photo = measured.value(name).toObject();
            const int made = photo.value("superpixels").toInt();
            EXPECT_GE(made, settings[k].requested / 3) << name;
            EXPECT_LE(made, settings[k].requested * 2) << name;
            const double recall = photo.value("superpixel_boundary_recall").toDouble();
            EXPECT_GE(recall, 0.0) << name;
            sum += recall;
            lowest = std::min(lowest, recall);
        }
        means[k] = figures.value("mean_superpixel_boundary_recall").toDouble();
        EXPECT_NEAR(means[k], sum / 4, 1e-4);
        EXPECT_DOUBLE_EQ(figures.value("lowest_superpixel_boundary_recall").toDouble(), lowest);
        EXPECT_NE(figures.value("lowest_superpixel_boundary_recall_photo").toString(), "plain");
    }
    EXPECT_LT(means[0], 0.5);
    EXPECT_GT(means[1], 0.95);

    // The pictures to look at: each photo at its working size, its drawn
    // border pixels green where recalled and red where not, in the shares
    // the recall counts; a photo without borders has neither.
    slic->no_superpixels = 12;
    slic->compactness = 10.0;
    const QString pictures = dir.filePath("overlays/few");
    const QJsonObject figures = configured.measure_superpixels(pictures);
    ASSERT_FALSE(figures.isEmpty());
    for (const char* name : {"a", "b", "c", "d", "plain"}) {
        SCOPED_TRACE(name);
        const QImage picture(QDir(pictures).filePath(QString(name) + ".png"));
        ASSERT_EQ(picture.size(), QSize(600, 400));
        int green = 0, red = 0, yellow = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                green += p == qRgb(0, 230, 0);
                red += p == qRgb(255, 0, 0);
                yellow += p == qRgb(255, 230, 0);
            }
        EXPECT_GT(yellow, 0);
        const double recall = figures.value("photos").toObject().value(name).toObject()
                                  .value("superpixel_boundary_recall").toDouble();
        if (recall < 0.0) {
            EXPECT_EQ(green + red, 0);
            continue;
        }
        EXPECT_GT(red, 0);
        EXPECT_NEAR(double(green) / (green + red), recall, 1e-4);
    }

    // Without a labelled photo nothing is measured.
    configured.set_labels_file(dir.filePath("none.json"));
    EXPECT_TRUE(configured.measure_superpixels().isEmpty());
}

TEST(SceneSegmentationTrainerRecall, DrawnClassBordersAreRecalledInWorkingPixelsAndVoidBordersNotAtAll)
{
    // A 1200 x 800 photo, 600 x 400 at its working size; the regions in the
    // photo's own pixels. Sky above working row 200; grass below it on the
    // left half, except a void band over the left quarter of the skyline;
    // ground on the right half only from working row 220, the rows between
    // it and the sky left unlabelled. The class borders are then the
    // skyline over the grass in working columns 150 to 299 (rows 199 and
    // 200: 300 pixels) and the grass-ground border in working rows 220 to
    // 399 (columns 299 and 300: 360 pixels); the void band's edges, the
    // unlabelled gap's and the photo's frame are none.
    QTemporaryDir folder;
    const QDir dir(folder.path());
    QImage picture(1200, 800, QImage::Format_RGB32);
    picture.fill(qRgb(90, 140, 230));
    ASSERT_TRUE(picture.save(dir.filePath("p.png"), "PNG"));
    const QJsonArray regions{region("Sky", polygon({{0, 0}, {1200, 0}, {1200, 400}, {0, 400}})),
                             region("Grass", polygon({{0, 400}, {600, 400}, {600, 800}, {0, 800}})),
                             region("Ground", polygon({{600, 440}, {1200, 440}, {1200, 800}, {600, 800}})),
                             region("void", polygon({{0, 380}, {300, 380}, {300, 420}, {0, 420}}))};
    QFile labels(dir.filePath("labels.json"));
    ASSERT_TRUE(labels.open(QIODevice::WriteOnly));
    labels.write(QJsonDocument(QJsonObject{{"photos", QJsonArray{QJsonObject{
                                                          {"photo", "p.png"}, {"split", "train"}, {"regions", regions}}}}})
                     .toJson());
    labels.close();
    SceneSegmentationTrainer configured;
    configured.configure_interactively({});
    configured.set_labels_file(dir.filePath("labels.json"));
    configured.set_source_directory(dir.path());
    const std::vector<SceneSegmentationTrainer::Photo> photos = configured.read_photos();
    ASSERT_EQ(photos.size(), 1u);
    const SceneSegmentationTrainer::Photo& photo = photos.front();
    ASSERT_EQ(photo.image.inq_no_rows(), 400);
    ASSERT_EQ(photo.image.inq_no_cols(), 600);

    // Three superpixels: everything above working row `top`, and below it
    // the columns left of `left` and the rest; their borders are rows
    // top - 1 and top, and columns left - 1 and left below them.
    auto cut = [](int top, int left) {
        VArrayInt map = VArrayInt::zeros_array(400, 600);
        for (int r = 0; r < 400; ++r)
            for (int c = 0; c < 600; ++c)
                map.inq_data_ptr()[r * 600 + c] = r < top ? 0 : (c < left ? 1 : 2);
        return VSegmentation(map, 3);
    };
    const struct {
        const char* name;
        int top, left;
        double recall;
    } cases[] = {
        {"on the borders", 200, 300, 1.0},
        // Cut rows 201 and 202, columns 297 and 298: every drawn pixel is
        // within 2 working pixels of one.
        {"two pixels off either way", 202, 298, 1.0},
        // Cut rows 202 and 203: 2 from row 200, 3 from row 199, so half the
        // skyline.
        {"skyline three rows off", 203, 300, (150.0 + 360.0) / 660.0},
        // Cut columns 302 and 303: column 300 is within 2, column 299 not.
        {"grass border three columns off", 200, 303, (300.0 + 180.0) / 660.0},
        // Four working pixels (eight of the photo's) off: nothing is met.
        {"four working pixels off", 205, 305, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(SceneSegmentationTrainer::inq_boundary_recall(photo, cut(c.top, c.left)), c.recall);
    }

    // Without a border between two classes there is nothing to recall:
    // the same regions with the grass and the ground void.
    SceneSegmentationTrainer::Photo sky_only = photo;
    for (unsigned char& v : sky_only.classes)
        if (v != LT_SKY)
            v = SceneSegmentationTrainer::void_class;
    EXPECT_DOUBLE_EQ(SceneSegmentationTrainer::inq_boundary_recall(sky_only, cut(200, 300)), -1.0);
}

TEST_F(SceneSegmentationTrainerTest, CrossValidationMeasuresEveryPhotoWithModelsLearnedWithoutIt)
{
    SceneSegmentationTrainer configured;
    configured.configure_interactively({});
    configured.set_labels_file(file("labels.json"));
    configured.set_source_directory(data_directory);
    configured.set_dictionary_samples(4000);
    // A fold needs a photo, and some photo must be left to learn from.
    for (int folds : {1, 5, 0})
        EXPECT_TRUE(configured.cross_validate(folds, false).isEmpty()) << folds;

    // Training and eval photos alike; photo k of the file in fold k modulo 2.
    const QJsonObject figures = configured.cross_validate(2, false);
    const QJsonObject photos = figures.value("photos").toObject();
    ASSERT_EQ(photos.keys(), QStringList({"a", "b", "c", "d"}));
    const int folds[] = {1, 2, 1, 2};
    double lowest = 1.0;
    for (int k = 0; k < 4; ++k) {
        const QJsonObject photo = photos.value(QString(QChar('a' + k))).toObject();
        EXPECT_EQ(photo.value("fold").toInt(), folds[k]);
        // Plain colours either side of a straight skyline.
        EXPECT_GT(photo.value("label_accuracy").toDouble(), 0.9);
        const double recall = photo.value("superpixel_boundary_recall").toDouble();
        EXPECT_GT(recall, 0.0);
        EXPECT_LE(recall, 1.0);
        lowest = std::min(lowest, photo.value("label_accuracy").toDouble());
    }
    EXPECT_DOUBLE_EQ(figures.value("lowest_label_accuracy").toDouble(), lowest);
    const QJsonObject classes = figures.value("classes").toObject();
    EXPECT_EQ(classes.keys(), QStringList({"Grass", "Ground", "Sky"}));
    for (const QString& name : classes.keys())
        EXPECT_EQ(classes.value(name).toObject().value("photos").toInt(), 4) << name.toStdString();

    // A photo whose grass has the ground's colour, first in the file: from
    // models learned without it, as a photo nobody labelled for training,
    // its grass is taken for ground. Its figure is that of the models TRAIN
    // learns from the other fold's photos alone.
    QTemporaryDir odd;
    const QDir dir(odd.path());
    const QJsonArray photos_learned{write_photo(dir, "brown.png", 20, false, true), write_photo(dir, "b.png", 80, false),
                                    write_photo(dir, "c.png", -60, false), write_photo(dir, "d.png", 40, false)};
    auto write_labels = [&dir](const char* name, const QJsonArray& photos) {
        QFile labels(dir.filePath(name));
        labels.open(QIODevice::WriteOnly);
        labels.write(QJsonDocument(QJsonObject{{"photos", photos}}).toJson());
    };
    write_labels("all.json", photos_learned);
    write_labels("others.json", QJsonArray{photos_learned[1], photos_learned[3]});
    configured.set_source_directory(odd.path());
    configured.set_labels_file(dir.filePath("all.json"));
    const QJsonObject with_brown = configured.cross_validate(2, false);
    const double brown = with_brown.value("photos").toObject().value("brown").toObject().value("label_accuracy").toDouble();
    EXPECT_LT(brown, 0.8);

    configured.set_labels_file(dir.filePath("others.json"));
    configured.write_config_file(VString(dir.filePath("settings.xml")), {});
    SceneSegmentationTrainer trainer;
    ASSERT_TRUE(trainer.parse_command_line_arguments({VString("TRAIN"), VString(dir.filePath("settings.xml"))}));
    configured.set_labels_file(dir.filePath("all.json"));
    const std::vector<SceneSegmentationTrainer::Photo> read = configured.read_photos();
    ASSERT_EQ(read.size(), 4u);
    SceneSegmentationMeasure measure(read[0].image, read[0].classes);
    const SceneSegmentationMeasure::Figures alone = measure.measure_segmentation(VString(odd.path() + "/"));
    ASSERT_FALSE(alone.rounds.empty());
    EXPECT_NEAR(brown, alone.rounds.front().accuracy, 1e-4);
    EXPECT_EQ(with_brown.value("lowest_label_accuracy_photo").toString(), "brown");
}

TEST(SceneSegmentationTrainerEval, TheFinalModelsLearnFromTheEvalPhotosWhenAsked)
{
    // The eval photo's grass has the ground's colour: only models that
    // learned from it tell its grass from ground.
    QTemporaryDir folder;
    const QDir dir(folder.path());
    const QJsonArray photos{write_photo(dir, "brown.png", 20, true, true), write_photo(dir, "b.png", 80, false),
                            write_photo(dir, "c.png", -60, false)};
    QFile labels(dir.filePath("labels.json"));
    ASSERT_TRUE(labels.open(QIODevice::WriteOnly));
    labels.write(QJsonDocument(QJsonObject{{"photos", photos}}).toJson());
    labels.close();
    for (bool learn : {false, true}) {
        SCOPED_TRACE(learn);
        const QString settings = dir.filePath(learn ? "all.xml" : "train.xml");
        SceneSegmentationTrainer configured;
        configured.configure_interactively({});
        configured.set_labels_file(dir.filePath("labels.json"));
        configured.set_source_directory(dir.path());
        configured.set_dictionary_samples(4000);
        configured.set_learn_from_eval(learn);
        configured.write_config_file(VString(settings), {});
        SceneSegmentationTrainer trainer;
        ASSERT_TRUE(trainer.parse_command_line_arguments({VString("TRAIN"), VString(settings)}));
        SceneSegmentationTrainer trained;
        ASSERT_TRUE(trained.load(VString(QString(settings).replace(".xml", "_trained.xml")), true));
        EXPECT_EQ(trained.is_learn_from_eval(), learn);
        trained.set_compare_grabcut(false);
        trained.set_measure_operation(false);
        const double accuracy = trained.run().inq_value(VString("brown_ours_label_accuracy"));
        if (learn)
            EXPECT_GT(accuracy, 0.9);
        else
            EXPECT_LT(accuracy, 0.8);
    }
}

TEST(SceneSegmentationTrainerAugmentation, CopiesAreMirroredRescaledAndReExposedWithTheirClasses)
{
    // 8 x 4, three layers: the value of layer l at (x, y) is 10 x + y + 100 l
    // (255 in the last column of layer 2, to show the clipping); sky in the
    // top two rows, grass in the left half of the lower rows, void right.
    SceneSegmentationTrainer::Photo photo;
    photo.image.zeros(4, 8, 3);
    photo.classes.resize(32);
    for (int l = 0; l < 3; ++l)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                photo.image.inq_data_ptr()[(l * 4 + y) * 8 + x] = l == 2 && x == 7 ? 255.0 : 10.0 * x + y + 100.0 * l;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            photo.classes[size_t(y * 8 + x)] =
                (unsigned char)(y < 2 ? LT_SKY : (x < 4 ? LT_GRASS : SceneSegmentationTrainer::void_class));

    EXPECT_TRUE(SceneSegmentationTrainer::inq_augmented_photos(photo, {}).empty());

    const std::vector<SceneSegmentationTrainer::Photo> flipped = SceneSegmentationTrainer::inq_augmented_photos(photo, {"flip"});
    ASSERT_EQ(flipped.size(), 1u);
    EXPECT_EQ(flipped[0].image.inq(1, 0, 1), 70.0 + 1.0 + 100.0);
    EXPECT_EQ(flipped[0].image.inq(3, 7, 0), 3.0);
    EXPECT_EQ(flipped[0].classes[size_t(3 * 8 + 7)], LT_GRASS);
    EXPECT_EQ(flipped[0].classes[size_t(3 * 8 + 0)], SceneSegmentationTrainer::void_class);

    const std::vector<SceneSegmentationTrainer::Photo> scaled = SceneSegmentationTrainer::inq_augmented_photos(photo, {"scale"});
    ASSERT_EQ(scaled.size(), 2u);
    const int sizes[2][2] = {{3, 6}, {5, 10}};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const SceneSegmentationTrainer::Photo& copy = scaled[size_t(k)];
        ASSERT_EQ(copy.image.inq_no_rows(), sizes[k][0]);
        ASSERT_EQ(copy.image.inq_no_cols(), sizes[k][1]);
        ASSERT_EQ(copy.classes.size(), size_t(sizes[k][0] * sizes[k][1]));
        // The corners keep their classes; layer 1 stays 100 above layer 0.
        EXPECT_EQ(copy.classes.front(), LT_SKY);
        EXPECT_EQ(copy.classes[size_t((sizes[k][0] - 1) * sizes[k][1])], LT_GRASS);
        EXPECT_EQ(copy.classes.back(), SceneSegmentationTrainer::void_class);
        EXPECT_NEAR(copy.image.inq(1, 1, 1) - copy.image.inq(1, 1, 0), 100.0, 1e-9);
    }

    const std::vector<SceneSegmentationTrainer::Photo> exposed =
        SceneSegmentationTrainer::inq_augmented_photos(photo, {"exposure"});
    ASSERT_EQ(exposed.size(), 2u);
    const struct {
        double at_2_3, at_255;
    } expected[] = {{0.8 * 32.0, 0.8 * 255.0}, {1.2 * 32.0, 255.0}};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(exposed[size_t(k)].image.inq(2, 3, 0), expected[k].at_2_3);
        EXPECT_DOUBLE_EQ(exposed[size_t(k)].image.inq(0, 7, 2), expected[k].at_255);
        EXPECT_EQ(exposed[size_t(k)].classes, photo.classes);
    }
    EXPECT_EQ(SceneSegmentationTrainer::inq_augmented_photos(photo, {"flip", "scale", "exposure"}).size(), 5u);

    // The configuration refuses a kind it does not know and keeps its own.
    SceneSegmentationTrainer configured;
    EXPECT_TRUE(configured.set_augmentation({"flip"}));
    EXPECT_FALSE(configured.set_augmentation({"flip", "rotate"}));
    EXPECT_EQ(configured.inq_augmentation(), QStringList({"flip"}));
}

TEST(SceneSegmentationTrainerConfig, BackgroundCandidatesMustBeProbabilities)
{
    const struct {
        const char* text;
        bool accepted;
        std::vector<double> read;
    } cases[] = {{"", true, {}},         {"0.05 0.2", true, {0.05, 0.2}}, {"0.05 x", false, {}},
                 {"0 0.5", false, {}},   {"0.5 1", false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        VXmlDoc document;
        VXmlNode node(&document, "Application_config");
        node.add_property("background_candidates", VString(c.text));
        ASSERT_TRUE(document.add_root(node));
        SceneSegmentationTrainer trainer;
        EXPECT_EQ(trainer.read_config_from_xml(document.inq_root()), c.accepted);
        EXPECT_EQ(trainer.inq_background_candidates(), c.read);
    }
}

TEST(SceneSegmentationTrainerConfig, TheLabelReachIsAWeightBetweenZeroAndOneWithAPositiveScaleAndIsWrittenBack)
{
    const struct {
        const char* weight;  // nullptr: not given
        const char* scale;
        bool accepted;
        double read_weight, read_scale;
    } cases[] = {{"0.6", "10", true, 0.6, 10.0},     {nullptr, nullptr, true, 0.0, 1.0},
                 {"1", "0.5", true, 1.0, 0.5},       {"1.2", "10", false, 0.0, 1.0},
                 {"-0.1", "10", false, 0.0, 1.0},    {"0.6", "0", false, 0.0, 1.0},
                 {"0.6", "nan", false, 0.0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.weight ? c.weight : "-") + " " + (c.scale ? c.scale : "-"));
        VXmlDoc document;
        VXmlNode node(&document, "Application_config");
        if (c.weight)
            node.add_property("label_reach_weight", VString(c.weight));
        if (c.scale)
            node.add_property("label_reach_scale", VString(c.scale));
        ASSERT_TRUE(document.add_root(node));
        SceneSegmentationTrainer trainer;
        EXPECT_EQ(trainer.read_config_from_xml(document.inq_root()), c.accepted);
        EXPECT_EQ(trainer.inq_label_reach_weight(), c.read_weight);
        EXPECT_EQ(trainer.inq_label_reach_scale(), c.read_scale);

        // The written element carries the reach for the segmentation.
        VXmlDoc written;
        ASSERT_TRUE(written.add_root(trainer.write_config_to_xml(&written)));
        const VXmlNode out = written.inq_root();
        double weight = -1.0, scale = -1.0;
        EXPECT_TRUE(out.inq_prop_val("label_reach_weight", weight));
        EXPECT_TRUE(out.inq_prop_val("label_reach_scale", scale));
        EXPECT_EQ(weight, c.read_weight);
        EXPECT_EQ(scale, c.read_scale);
    }
}

TEST(SceneSegmentationTrainerClasses, ASuperpixelTakesTheClassSeventyPercentOfItsLabelledPixelsAgreeOn)
{
    // Five superpixels of 10 pixels each, one per row.
    VArrayInt map = VArrayInt::zeros_array(5, 10);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 10; ++c)
            map.inq_data_ptr()[r * 10 + c] = r;
    const VSegmentation superpixels(map, 5);
    SceneSegmentationTrainer::Photo photo;
    const int V = SceneSegmentationTrainer::void_class;
    photo.classes = {
        1, 1, 1, 1, 1, 1, 1, 2, 2, 2,  // 70 % sky: sky
        1, 1, 1, 1, 1, 1, 2, 2, 2, 2,  // 60 %: none
        V, V, V, V, V, V, V, V, 13, 3,  // plant counts as tree: tree
        V, V, V, V, V, V, V, V, V, V,  // nothing labelled: none
        14, 14, 14, 14, 12, 12, 12, 15, 15, 15,  // animal is object: 7 of 10 object
    };
    EXPECT_EQ(SceneSegmentationTrainer::inq_superpixel_classes(photo, superpixels),
              (std::vector<int>{LT_SKY, -1, LT_TREE, -1, LT_OBJECT}));
}

TEST(SceneSegmentationTrainerBootstrap, ABootstrapConfigurationWritesAWholeFolderWithoutPhotos)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    SceneSegmentationTrainer configured;
    configured.configure_interactively({});
    configured.set_bootstrap(true);
    configured.set_dictionary_samples(3000);
    configured.write_config_file(VString(dir.filePath("settings.xml")), {});
    SceneSegmentationTrainer trainer;
    trainer.parse_command_line_arguments({VString("TRAIN"), VString(dir.filePath("settings.xml"))});

    EXPECT_EQ(QFileInfo(dir.filePath("settings_trained_dict_VWordsTexton.bin")).size(), 13896);
    MultiClassSPSegmentation engine;
    EXPECT_NO_THROW(EXPECT_TRUE(engine.load_data_files(VString(folder.path() + "/"))));
    // The sky model knows the sky of a generated scene from its ground.
    const std::vector<SceneSegmentationTrainer::Photo> scenes = SceneSegmentationTrainer::inq_prior_photos();
    ASSERT_EQ(scenes.size(), 3u);
    VSegmentation superpixels = engine.inq_segmenter()->segment_image(scenes[1].image);
    VArray semantic, similarity;
    engine.feature_extraction(scenes[1].image, superpixels, semantic, similarity);
    const int sky = superpixels.inq_segment_at_index(10 * 480 + 240);
    const int ground = superpixels.inq_segment_at_index(310 * 480 + 240);
    ASSERT_NE(sky, ground);
    auto* classifier = engine.inq_semantic_classifier();
    EXPECT_GT(classifier->classify_one(semantic.inq_col(sky), LT_SKY),
              classifier->classify_one(semantic.inq_col(ground), LT_SKY));
}

TEST(SceneSegmentationTrainerClasses, BalancedTrainingSetsEachClassAgainstAsManyFromEveryOther)
{
    // 40 sky and 30 tree columns; building has none and learns from its
    // prior's 60 generated columns.
    const int length = 8, skies = 40, trees = 30;
    VArray columns;
    columns.zeros(length, skies + trees);
    std::vector<int> classes(size_t(skies), LT_SKY);
    classes.insert(classes.end(), size_t(trees), LT_TREE);
    for (int i = 0; i < skies + trees; ++i)
        columns.inq_data_ptr(0, i)[0] = i;  // tells the columns apart
    const struct {
        bool balanced;
        int c, columns, positives;
    } cases[] = {
        {false, LT_SKY, 70, 40},       {false, LT_TREE, 70, 30},       {false, LT_BUILDING, 130, 60},
        {true, LT_SKY, 40 + 30, 40},   {true, LT_TREE, 30 + 30, 30},   {true, LT_BUILDING, 60 + 30 + 30, 60},
    };
    for (bool balanced : {false, true}) {
        // Balancing is the setting of the configuration file's classifier.
        QTemporaryDir folder;
        const QString settings = QDir(folder.path()).filePath("settings.xml");
        SceneSegmentationTrainer configured;
        configured.configure_interactively({});
        configured.write_config_file(VString(settings), {});
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        ASSERT_TRUE(text.contains("balanced_training=\"false\""));
        if (balanced)
            text.replace("balanced_training=\"false\"", "balanced_training=\"true\"");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        SceneSegmentationTrainer trainer;
        ASSERT_TRUE(trainer.load(VString(settings), false));

        for (const auto& c : cases) {
            if (c.balanced != balanced)
                continue;
            SCOPED_TRACE(testing::Message() << "balanced " << balanced << ", class " << c.c);
            VArray data, labels;
            trainer.inq_member_training_set(columns, classes, c.c, data, labels);
            ASSERT_EQ(data.inq_no_cols(), c.columns);
            ASSERT_EQ(labels.inq_count(), c.columns);
            int positives = 0, skies_taken = 0, trees_taken = 0;
            std::set<int> real;
            for (int i = 0; i < c.columns; ++i) {
                const bool generated = data.inq(length - 1, i) != 0.0 || data.inq(length - 2, i) != 0.0;
                positives += labels.inq(i) == 1.0 ? 1 : 0;
                if (generated) {
                    EXPECT_EQ(labels.inq(i), 1.0);  // the prior's columns are the class's own
                    continue;
                }
                const int index = int(data.inq(0, i));
                EXPECT_TRUE(real.insert(index).second) << "column " << index << " taken twice";
                EXPECT_EQ(labels.inq(i), classes[size_t(index)] == c.c ? 1.0 : 0.0);
                (classes[size_t(index)] == LT_SKY ? skies_taken : trees_taken) += 1;
            }
            EXPECT_EQ(positives, c.positives);
            if (balanced && c.c != LT_SKY) {
                EXPECT_EQ(skies_taken, 30);  // ceil(own / other classes), drawn from the 40
            }
            if (!balanced) {
                EXPECT_EQ(skies_taken + trees_taken, skies + trees);
            }
        }
    }
}

// Hostile inputs of the tool: a labels file naming one photo 5,000 times
// (once 8.1 GB) keeps it once; a photo whose few bytes claim 16384 x 16384
// (once trained at 2.07 GB) or a pipe is refused at once; and a training that
// fails writes nothing over the previous output and fails the command.
TEST(SceneSegmentationTrainerInputs, HostileLabelsAndPhotosAreBoundedAndAFailedTrainingWritesNothing)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(QColor(90, 140, 230));
    ASSERT_TRUE(small.save(dir.filePath("a.png"), "PNG"));
    {
        QFile bomb(dir.filePath("bomb.jpg"));
        ASSERT_TRUE(bomb.open(QIODevice::WriteOnly));
        bomb.write(picture_bytes::cut_in_scan(picture_bytes::jpeg_claiming(16384, 16384)));
    }
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("pipe.png")).constData(), 0600), 0);
    auto write_labels = [&](const QString& name, const QStringList& photos) {
        QJsonArray entries;
        for (const QString& photo : photos)
            entries.append(QJsonObject{{"photo", photo}, {"split", "train"},
                                       {"regions", QJsonArray{region("Sky", polygon({{0, 0}, {64, 0}, {64, 48}}))}}});
        QFile labels(dir.filePath(name));
        ASSERT_TRUE(labels.open(QIODevice::WriteOnly));
        labels.write(QJsonDocument(QJsonObject{{"photos", entries}}).toJson(QJsonDocument::Compact));
    };

    QStringList repeated;
    for (int i = 0; i < 5000; ++i)
        repeated << "a.png";
    write_labels("repeated.json", repeated);
    SceneSegmentationTrainer reader;
    reader.set_labels_file(dir.filePath("repeated.json"));
    reader.set_source_directory(dir.path());
    std::vector<SceneSegmentationTrainer::Photo> photos;
    EXPECT_CHEAP([&] { photos = reader.read_photos(); });
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].name, QString("a.png"));

    for (const char* name : {"bomb.jpg", "pipe.png"}) {
        SCOPED_TRACE(name);
        double scale = 0.0;
        VArray image;
        std::future<void> reading = std::async(std::launch::async, [&] {
            EXPECT_CHEAP([&] { image = SceneSegmentationTrainer::inq_working_photo(dir.filePath(name), scale); });
        });
        if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            const int writer = ::open(QFile::encodeName(dir.filePath("pipe.png")).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        reading.get();
        EXPECT_TRUE(image.inq_is_empty());
    }

    write_labels("bad.json", {"bomb.jpg", "pipe.png"});
    SceneSegmentationTrainer configured;
    configured.configure_interactively({});
    configured.set_labels_file(dir.filePath("bad.json"));
    configured.set_source_directory(dir.path());
    configured.write_config_file(VString(dir.filePath("settings.xml")), {});
    {
        QFile previous(dir.filePath("settings_trained.xml"));
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write("previous");
    }
    SceneSegmentationTrainer trainer;
    EXPECT_FALSE(trainer.parse_command_line_arguments({VString("TRAIN"), VString(dir.filePath("settings.xml"))}));
    QFile kept(dir.filePath("settings_trained.xml"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("previous"));
}
