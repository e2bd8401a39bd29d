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
#include "tools/vision-data/SceneSegmentationTrainer.h"

#include <QGuiApplication>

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
    if (!trainer.parse_command_line_arguments(arguments))
        return 1;
    if (arguments.size() >= 2 && arguments[0] == TavikVisionLib::VString("RUN") && trainer.is_measure_operation() &&
        !trainer.write_operation_scores())
        return 1;
    return 0;
}
