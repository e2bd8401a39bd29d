// The committed training data: the data folder loads, and retraining a
// small subset of the labelled photos reproduces the committed scores, both
// the models' own and those measured from simulated labels and scribbles.
#include "tools/vision-data/SceneSegmentationTrainer.h"

#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

const QString source_directory = QStringLiteral(ORVENNA_SOURCE_DIR);

QJsonObject read_json(const QString& file_name)
{
    QFile file(file_name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

TEST(TrainingScoresTest, TheCommittedDataFolderLoadsWithEveryFileSound)
{
    const VString folder(source_directory + "/data/VisionConfig/");
    MultiClassSPSegmentation engine;
    EXPECT_NO_THROW(EXPECT_TRUE(engine.load_data_files(folder)));
    // The face cascades are copied beside the program when it is built, so
    // the source folder lacks only those.
    for (const VString& problem : MultiClassSPSegmentation::inq_data_file_problems(folder))
        EXPECT_TRUE(problem.to_q_string().contains("/ff")) << problem.to_q_string().toStdString();
    MultiClassSPSegmentation pipeline;
    EXPECT_TRUE(pipeline.load(VString(source_directory + "/data/VisionConfig/settings_trained.xml"), true));
}

TEST(TrainingScoresTest, TheDataSettingsGiveAboutTheRequestedSuperpixelCount)
{
    // The photos that gave the fewest superpixels with a weak spatial term:
    // broad soft gradients, a large flat facade and fine grass.
    SceneSegmentationTrainer configured;
    ASSERT_TRUE(configured.load(VString(source_directory + "/data/VisionConfig/settings.xml"), false));
    VSegmentSLIC* slic = nullptr;
    for (VPipelineComponentBase* component : configured.inq_components())
        if (auto* found = dynamic_cast<VSegmentSLIC*>(component))
            slic = found;
    ASSERT_NE(slic, nullptr);
    const int requested = slic->no_superpixels;
    for (const char* name : {"data/training/photos/OneStandsOut.jpg", "tests/data/photos/building.jpg",
                             "data/training/photos/Path.jpg"}) {
        SCOPED_TRACE(name);
        double scale = 1.0;
        const VArray image = SceneSegmentationTrainer::inq_working_photo(source_directory + "/" + name, scale);
        ASSERT_FALSE(image.inq_is_empty());
        const int made = slic->segment_image(image).inq_no_segments();
        EXPECT_GE(made, 0.7 * requested);
        EXPECT_LE(made, 1.3 * requested);
    }
}

TEST(TrainingScoresTest, RetrainingTheCommittedSubsetReproducesItsScore)
{
    const QJsonObject scores = read_json(source_directory + "/data/training/scores.json");
    const QJsonObject subset = scores.value("subset").toObject();
    const QJsonArray names = subset.value("photos").toArray();
    ASSERT_FALSE(names.isEmpty());
    QJsonArray chosen;
    for (const QJsonValue& entry : read_json(source_directory + "/data/training/labels/outdoor.json")
                                       .value("photos")
                                       .toArray())
        if (names.contains(entry.toObject().value("photo")))
            chosen.append(entry);
    ASSERT_EQ(chosen.size(), names.size());

    QTemporaryDir folder;
    const QDir dir(folder.path());
    QFile labels(dir.filePath("labels.json"));
    ASSERT_TRUE(labels.open(QIODevice::WriteOnly));
    labels.write(QJsonDocument(QJsonObject{{"photos", chosen}}).toJson());
    labels.close();

    SceneSegmentationTrainer configured;
    ASSERT_TRUE(configured.load(VString(source_directory + "/data/VisionConfig/settings.xml"), false));
    configured.set_labels_file(dir.filePath("labels.json"));
    configured.set_source_directory(source_directory);
    configured.write_config_file(VString(dir.filePath("settings.xml")), {});
    SceneSegmentationTrainer trainer;
    trainer.parse_command_line_arguments({VString("TRAIN"), VString(dir.filePath("settings.xml"))});

    SceneSegmentationTrainer trained;
    ASSERT_TRUE(trained.load(VString(dir.filePath("settings_trained.xml")), true));
    trained.set_configuration_file(VString(dir.filePath("settings_trained.xml")));
    trained.set_compare_grabcut(false);
    const VPipelineResults results = trained.run();
    const double superpixels = results.inq_value(VString("eval_superpixel_accuracy"));
    const double from_labels = results.inq_value(VString("mean_label_accuracy"));
    const double scribbles = results.inq_value(VString("mean_scribble_accuracy"));
    std::printf("subset: superpixels %.4f, from labels %.4f, after scribbles %.4f\n", superpixels, from_labels, scribbles);
    EXPECT_NEAR(superpixels, subset.value("eval_superpixel_accuracy").toDouble(), 0.02);
    EXPECT_NEAR(from_labels, subset.value("mean_label_accuracy").toDouble(), 0.02);
    EXPECT_NEAR(scribbles, subset.value("mean_scribble_accuracy").toDouble(), 0.02);
    // Scribbles only ever fix pixels here: each one goes where the most is
    // wrong and carries the true class.
    EXPECT_GE(scribbles, from_labels - 0.01);
}
