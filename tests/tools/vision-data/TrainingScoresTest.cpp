// The committed training data: the data folder loads, and retraining a
// small subset of the labelled photos reproduces the committed scores, both
// the models' own and those measured from simulated labels and scribbles.
#include "tools/vision-data/SceneSegmentationTrainer.h"

#include "tests/support/SourceFolder.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

const QString source_tree = inq_source_path("");

QJsonObject read_json(const QString& file_name)
{
    QFile file(file_name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The figures the committed data reached when its options were chosen by
// cross-validation: a later retrain that falls below them fails here. The
// cross-validated mean from label points over every labelled photo, its
// lowest photo, the operation's cross-validated mean after three inputs,
// and the operation's mean after three inputs on the eval photos with the
// final models (which learned from those photos too).
const double cross_validated_floor = 0.9011;
const double cross_validated_lowest_floor = 0.526;
const double cross_validated_operation_floor = 0.9696;
const double operation_floor = 0.9716;

}  // namespace

TEST(TrainingScoresTest, TheCommittedDataFolderLoadsWithEveryFileSound)
{
    const VString folder(source_tree + "/data/VisionConfig/");
    MultiClassSPSegmentation engine;
    EXPECT_NO_THROW(EXPECT_TRUE(engine.load_data_files(folder)));
    // The face cascades are copied beside the program when it is built, so
    // the source folder lacks only those.
    for (const VString& problem : MultiClassSPSegmentation::inq_data_file_problems(folder))
        EXPECT_TRUE(problem.to_q_string().contains("/ff")) << problem.to_q_string().toStdString();
    MultiClassSPSegmentation pipeline;
    EXPECT_TRUE(pipeline.load(VString(source_tree + "/data/VisionConfig/settings_trained.xml"), true));
}

TEST(TrainingScoresTest, TheDataSettingsGiveAboutTheRequestedSuperpixelCount)
{
    // The photos that gave the fewest superpixels with a weak spatial term:
    // broad soft gradients, a large flat facade and fine grass.
    SceneSegmentationTrainer configured;
    ASSERT_TRUE(configured.load(VString(source_tree + "/data/VisionConfig/settings.xml"), false));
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
        const VArray image = SceneSegmentationTrainer::inq_working_photo(source_tree + "/" + name, scale);
        ASSERT_FALSE(image.inq_is_empty());
        // The spatial term chosen by cross-validation lets flat areas merge:
        // a flat photo gets some 0.6 of the request, never the handful a
        // near-zero term gives (61 of 350 at 0.01).
        const int made = slic->segment_image(image).inq_no_segments();
        EXPECT_GE(made, 0.5 * requested);
        EXPECT_LE(made, 1.3 * requested);
    }
}

TEST(TrainingScoresTest, RetrainingTheCommittedSubsetReproducesItsScore)
{
    const QJsonObject scores = read_json(source_tree + "/data/training/scores.json");
    const QJsonObject subset = scores.value("subset").toObject();
    const QJsonArray names = subset.value("photos").toArray();
    ASSERT_FALSE(names.isEmpty());
    QJsonArray chosen;
    for (const QJsonValue& entry : read_json(source_tree + "/data/training/labels/outdoor.json")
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
    ASSERT_TRUE(configured.load(VString(source_tree + "/data/VisionConfig/settings.xml"), false));
    configured.set_labels_file(dir.filePath("labels.json"));
    configured.set_source_directory(source_tree);
    configured.write_config_file(VString(dir.filePath("settings.xml")), {});
    SceneSegmentationTrainer trainer;
    trainer.parse_command_line_arguments({VString("TRAIN"), VString(dir.filePath("settings.xml"))});

    SceneSegmentationTrainer trained;
    ASSERT_TRUE(trained.load(VString(dir.filePath("settings_trained.xml")), true));
    trained.set_configuration_file(VString(dir.filePath("settings_trained.xml")));
    trained.set_compare_grabcut(false);
    // The operation's figures are measured on the committed data below.
    trained.set_measure_operation(false);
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

TEST(TrainingScoresTest, TheOperationOnTheCommittedDataReproducesItsFigures)
{
    const QJsonObject committed = read_json(source_tree + "/data/training/scores.json").value("operation").toObject();
    ASSERT_FALSE(committed.isEmpty());
    SceneSegmentationTrainer trained;
    const VString configuration(source_tree + "/data/VisionConfig/settings_trained.xml");
    ASSERT_TRUE(trained.load(configuration, true));
    trained.set_configuration_file(configuration);
    EXPECT_EQ(QFileInfo(trained.inq_scores_file()).canonicalFilePath(),
              QFileInfo(source_tree + "/data/training/scores.json").canonicalFilePath());
    // The operation's own figures are what is reproduced here; grabCut's
    // committed figures, the costliest part to measure, are held to the
    // goals by the committed-figures test.
    trained.set_compare_grabcut(false);
    const QJsonObject measured = trained.measure_operation(VString(source_tree + "/data/VisionConfig/"));
    const QJsonObject photos = measured.value("photos").toObject(), committed_photos = committed.value("photos").toObject();
    EXPECT_EQ(photos.keys(), committed_photos.keys());
    for (const QString& name : committed_photos.keys()) {
        const QJsonObject now = photos.value(name).toObject(), then = committed_photos.value(name).toObject();
        for (const char* key :
             {"label_accuracy", "scribble_accuracy", "scribble_sky_iou", "full_scribble_accuracy", "full_boundary_f"})
            EXPECT_NEAR(now.value(key).toDouble(), then.value(key).toDouble(), 0.02) << name.toStdString() << " " << key;
        std::printf("%s: from labels %.4f, after scribbles %.4f (full size %.4f)\n", qPrintable(name),
                    now.value("label_accuracy").toDouble(), now.value("scribble_accuracy").toDouble(),
                    now.value("full_scribble_accuracy").toDouble());
    }
    for (const char* key : {"mean_label_accuracy", "mean_scribble_accuracy", "min_scribble_accuracy",
                            "mean_scribble_sky_iou", "mean_full_scribble_accuracy", "mean_full_boundary_f"})
        EXPECT_NEAR(measured.value(key).toDouble(), committed.value(key).toDouble(), 0.02) << key;
    // What the operation reaches now is what a later retrain must keep.
    EXPECT_GE(measured.value("mean_scribble_accuracy").toDouble(), operation_floor - 0.01);
}

TEST(TrainingScoresTest, TheCommittedFiguresKeepTheirFloorsAndTheGoalsMet)
{
    const QJsonObject scores = read_json(source_tree + "/data/training/scores.json");
    const QJsonObject checked = scores.value("cross_validation").toObject();
    ASSERT_FALSE(checked.isEmpty());
    // Cross-validated over every labelled photo, for the committed settings.
    EXPECT_EQ(checked.value("data").toString(), "data/VisionConfig/settings.xml");
    EXPECT_GE(checked.value("folds").toInt(), 6);
    const QJsonArray labelled =
        read_json(source_tree + "/data/training/labels/outdoor.json").value("photos").toArray();
    EXPECT_EQ(checked.value("photos").toObject().size(), labelled.size());
    for (const QJsonValue& entry : labelled) {
        const QString name = QFileInfo(entry.toObject().value("photo").toString()).completeBaseName();
        EXPECT_TRUE(checked.value("photos").toObject().contains(name)) << name.toStdString();
    }

    EXPECT_GE(checked.value("mean_label_accuracy").toDouble(), cross_validated_floor);
    EXPECT_GE(checked.value("lowest_label_accuracy").toDouble(), cross_validated_lowest_floor);
    EXPECT_GE(checked.value("operation").toObject().value("mean_scribble_accuracy").toDouble(),
              cross_validated_operation_floor);
    // Met in cross-validation too: from label points at least 0.85, and
    // after three inputs at least 0.95 and at least grabCut's figure.
    EXPECT_GE(checked.value("mean_label_accuracy").toDouble(), 0.85);
    EXPECT_GE(checked.value("operation").toObject().value("mean_scribble_accuracy").toDouble(), 0.95);
    EXPECT_GE(checked.value("operation").toObject().value("mean_scribble_accuracy").toDouble(),
              checked.value("operation").toObject().value("mean_grabcut_scribble_accuracy").toDouble());
    // Every class with regions in at least three photos is given its own
    // class on at least 0.70 of its pixels from the labels.
    const QJsonObject classes = checked.value("classes").toObject();
    EXPECT_FALSE(classes.isEmpty());
    for (const QString& name : classes.keys()) {
        const QJsonObject row = classes.value(name).toObject();
        if (row.value("photos").toInt() >= 3)
            EXPECT_GE(row.value("right").toDouble(), 0.70) << name.toStdString();
    }
    const QJsonObject operation = scores.value("operation").toObject();
    EXPECT_GE(operation.value("mean_scribble_accuracy").toDouble(), operation_floor);
    // The goals met on the eval photos: after three inputs at least 0.95 and
    // at least grabCut's figure from its own three strokes, and the masks'
    // borders nearer the drawn ones than grabCut's.
    EXPECT_GE(operation.value("mean_scribble_accuracy").toDouble(), 0.95);
    EXPECT_GE(operation.value("mean_scribble_accuracy").toDouble(),
              operation.value("mean_grabcut_scribble_accuracy").toDouble());
    EXPECT_GT(operation.value("mean_full_boundary_f").toDouble(),
              operation.value("mean_grabcut_full_boundary_f").toDouble());
}

TEST(TrainingScoresTest, TheScoresEntryReplacesOrAddsOneKeyAndKeepsTheRest)
{
    const QJsonObject entry{{"a", 0.5}, {"b", QJsonArray{1, 2}}};
    const QByteArray written = "{\n  \"a\": 0.5,\n  \"b\": [\n   1,\n   2\n  ]\n }";
    const struct {
        const char* name;
        QByteArray text, expected;
    } cases[] = {
        {"added last", "{\n \"x\": {\"y\": \"operation\"},\n \"z\": 1\n}\n",
         "{\n \"x\": {\"y\": \"operation\"},\n \"z\": 1,\n \"operation\": " + written + "\n}\n"},
        {"object replaced", "{\n \"operation\": {\"old\": [1, {\"c\": 2}]},\n \"z\": 1\n}\n",
         "{\n \"operation\": " + written + ",\n \"z\": 1\n}\n"},
        {"last scalar replaced", "{\"z\": [],\n \"operation\": 3\n}", "{\"z\": [],\n \"operation\": " + written + "\n}"},
        {"into an empty object", "{}", "{\n \"operation\": " + written + "\n}"},
        {"no object", "[1, 2]", ""},
        {"damaged", "{\"operation\": ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray result = SceneSegmentationTrainer::with_scores_entry(c.text, "operation", entry);
        EXPECT_EQ(result.toStdString(), c.expected.toStdString());
        if (!c.expected.isEmpty())
            EXPECT_EQ(QJsonDocument::fromJson(result).object().value("operation").toObject(), entry);
    }
}
