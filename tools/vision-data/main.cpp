// SceneSegmentationTrainer: the command-line driver of the training pipeline.
//   SceneSegmentationTrainer CONFIG settings.xml   writes a configuration
//   SceneSegmentationTrainer TRAIN settings.xml    learns and writes
//                                                  settings_trained.xml and
//                                                  its data files beside it
//   SceneSegmentationTrainer RUN settings_trained.xml   measures on the eval
//                                                       photos and writes
//                                                       the figures through
//                                                       the segmentation
//                                                       operation into the
//                                                       scores file
//   SceneSegmentationTrainer CROSSVALIDATE settings.xml FOLDS [operation]
//                              measures every labelled photo with models
//                              learned from the other folds (through the
//                              segmentation operation too when asked) and
//                              writes the figures under "cross_validation"
//                              in the scores file
//   SceneSegmentationTrainer SUPERPIXELS settings.xml [overlays]
//                              cuts every labelled photo with the
//                              configured superpixel settings, without
//                              training, and prints each photo's boundary
//                              recall with their mean and lowest (JSON);
//                              with a folder, writes there each photo's
//                              drawn and superpixel borders over it (PNG)
#include "tools/vision-data/SceneSegmentationTrainer.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char** argv)
{
    // Qt's image plugins and the painter need an application object; the
    // tool never opens a window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    std::vector<TavikVisionLib::VString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    TavikVisionLib::SceneSegmentationTrainer trainer;
    if (arguments.size() >= 3 && arguments[0] == TavikVisionLib::VString("CROSSVALIDATE")) {
        bool counted = false;
        const int folds = arguments[2].to_q_string().toInt(&counted);
        const bool through_operation = arguments.size() >= 4 && arguments[3] == TavikVisionLib::VString("operation");
        if (!counted || arguments.size() > (through_operation ? 4u : 3u)) {
            std::fprintf(stderr, "usage: SceneSegmentationTrainer CROSSVALIDATE settings.xml FOLDS [operation]\n");
            return 1;
        }
        if (!trainer.load(arguments[1], false))
            return 1;
        trainer.set_configuration_file(arguments[1]);
        const QJsonObject figures = trainer.cross_validate(folds, through_operation);
        return !figures.isEmpty() && trainer.write_scores_entry("cross_validation", figures) ? 0 : 1;
    }
    if (!arguments.empty() && arguments[0] == TavikVisionLib::VString("SUPERPIXELS")) {
        if (arguments.size() != 2 && arguments.size() != 3) {
            std::fprintf(stderr, "usage: SceneSegmentationTrainer SUPERPIXELS settings.xml [overlay folder]\n");
            return 1;
        }
        if (!trainer.load(arguments[1], false))
            return 1;
        trainer.set_configuration_file(arguments[1]);
        const QJsonObject figures =
            trainer.measure_superpixels(arguments.size() == 3 ? arguments[2].to_q_string() : QString());
        if (figures.isEmpty())
            return 1;
        std::fputs(QJsonDocument(figures).toJson().constData(), stdout);
        return 0;
    }
    if (!trainer.parse_command_line_arguments(arguments))
        return 1;
    if (arguments.size() >= 2 && arguments[0] == TavikVisionLib::VString("RUN") && trainer.is_measure_operation() &&
        !trainer.write_operation_scores())
        return 1;
    return 0;
}
