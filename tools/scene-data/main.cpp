// SceneDataMaker: makes the scene layer's learned data from the labelled
// training photos.
//
//   SceneDataMaker TABLES <project root> <output folder>
//   SceneDataMaker STYLES <project root> <output folder>
//
// TABLES counts the colours of Sky against the other labelled classes over
// the photos of data/training/labels/outdoor.json and writes the refiner's
// sky-likeness table as SkyLikenessTable.cpp into the output folder (the
// committed copy lives in scene/refine/). STYLES writes the Recolor
// operation's style models "<style>.zd" into the output folder (the
// committed copies live in data/Zds/).
#include "tools/scene-data/SkyLikenessTables.h"
#include "tools/scene-data/StyleModels.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments.at(1) == "STYLES") {
        QStringList report;
        QString error;
        if (!scene_data::write_style_models(arguments.at(2), arguments.at(3), report, error)) {
            std::fprintf(stderr, "SceneDataMaker: %s\n", qPrintable(error));
            return 1;
        }
        for (const QString& line : report)
            std::printf("SceneDataMaker: %s\n", qPrintable(line));
        return 0;
    }
    if (arguments.size() != 4 || arguments.at(1) != "TABLES") {
        std::fprintf(stderr, "usage: SceneDataMaker TABLES|STYLES <project root> <output folder>\n");
        return 2;
    }
    const QDir root(arguments.at(2));
    scene_data::SkyCellCounts counts;
    QString error;
    if (!scene_data::count_sky_cells(root.filePath("data/training/labels/outdoor.json"), root.path(), counts,
                                     error)) {
        std::fprintf(stderr, "SceneDataMaker: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray source = scene_data::sky_likeness_source(scene_data::make_sky_likeness_table(counts));
    QSaveFile file(QDir(arguments.at(3)).filePath("SkyLikenessTable.cpp"));
    if (!file.open(QIODevice::WriteOnly) || file.write(source) != source.size() || !file.commit()) {
        std::fprintf(stderr, "SceneDataMaker: cannot write %s\n", qPrintable(file.fileName()));
        return 1;
    }
    std::printf("SceneDataMaker: sky-likeness table from %d photos written to %s\n", counts.photos,
                qPrintable(file.fileName()));
    return 0;
}
