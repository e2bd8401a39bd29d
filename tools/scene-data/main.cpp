// SceneDataMaker: makes the scene layer's learned data from the labelled
// training photos.
//
//   SceneDataMaker TABLES <project root> <output folder>
//   SceneDataMaker SKY <project root> <output folder>
//   SceneDataMaker SAME-SKY <model file> <model file>
//   SceneDataMaker CLOUDS <project root> <output folder>
//   SceneDataMaker SAME-CLOUDS <folder> <folder>
//   SceneDataMaker STYLES <project root> <output folder>
//
// TABLES counts the colours of Sky against the other labelled classes over
// the photos of data/training/labels/outdoor.json and writes the refiner's
// sky-likeness table as SkyLikenessTable.cpp (the committed copy lives in
// scene/refine/) and the sky model's colour prior as SkyColourPrior.cpp
// (committed in operations/sky/) into the output folder.
// SKY fits the library skies and the plausible-sky statistics to the Sky
// regions of the same photos and writes the sky model sm.sm (committed in
// data/Sky/). SAME-SKY tells whether two model files agree within one stored
// unit. CLOUDS makes the cloud pictures of data/CloudReplacements,
// data/CloudTextures and data/CloudShadows from two of the photos and the
// committed sky model; SAME-CLOUDS tells whether two such sets agree within
// 2 levels. STYLES writes the Recolor operation's style models
// "<style>.zd" into the output folder (the committed copies live in
// data/Zds/).
#include "tools/scene-data/CloudPictures.h"
#include "tools/scene-data/SkyColourPriorTable.h"
#include "tools/scene-data/SkyLikenessTables.h"
#include "tools/scene-data/SkyModelMaker.h"
#include "tools/scene-data/StyleModels.h"

#include "foundation/errors/ZException.h"
#include "operations/sky/SkiesModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

namespace {

bool write_source(const QString& path, const QByteArray& source)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(source) != source.size() || !file.commit()) {
        std::fprintf(stderr, "SceneDataMaker: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

int make_sky(const QString& root, const QString& output)
{
    std::vector<scene_data::SkyPhoto> photos;
    QString error;
    SkiesModel model;
    if (!scene_data::read_sky_photos(QDir(root).filePath("data/training/labels/outdoor.json"), root, photos,
                                     error) ||
        !scene_data::make_sky_model(photos, model, error)) {
        std::fprintf(stderr, "SceneDataMaker: %s\n", qPrintable(error));
        return 1;
    }
    const QString path = QDir(output).filePath("sm.sm");
    try {
        model.write(ZFilePath(path));
    } catch (const ZException& e) {
        std::fprintf(stderr, "SceneDataMaker: %s\n", qPrintable(e.inq_description().to_qstring()));
        return 1;
    }
    std::printf("SceneDataMaker: sky model of %d library skies written to %s\n", model.inq_n_skies(),
                qPrintable(path));
    return 0;
}

int same_sky(const QString& a, const QString& b)
{
    QString error;
    if (!scene_data::same_sky_models(a, b, error)) {
        std::fprintf(stderr, "SceneDataMaker: %s and %s differ: %s\n", qPrintable(a), qPrintable(b),
                     qPrintable(error));
        return 1;
    }
    return 0;
}

int make_clouds(const QString& root, const QString& output)
{
    std::vector<scene_data::SkyPhoto> photos;
    QString error;
    SkiesModel model;
    try {
        model.read(ZFilePath(QDir(root).filePath("data/Sky/sm.sm")));
    } catch (const ZException& e) {
        std::fprintf(stderr, "SceneDataMaker: %s\n", qPrintable(e.inq_description().to_qstring()));
        return 1;
    }
    if (!scene_data::read_sky_photos(QDir(root).filePath("data/training/labels/outdoor.json"), root, photos,
                                     error) ||
        !scene_data::make_cloud_pictures(photos, model, output, error)) {
        std::fprintf(stderr, "SceneDataMaker: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("SceneDataMaker: cloud pictures written to %s\n", qPrintable(output));
    return 0;
}

int same_clouds(const QString& a, const QString& b)
{
    QString error;
    if (!scene_data::same_cloud_pictures(a, b, 2, error)) {
        std::fprintf(stderr, "SceneDataMaker: the cloud pictures of %s and %s differ: %s\n", qPrintable(a),
                     qPrintable(b), qPrintable(error));
        return 1;
    }
    return 0;
}

}  // namespace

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
    if (arguments.size() == 4 && arguments.at(1) == "SKY")
        return make_sky(arguments.at(2), arguments.at(3));
    if (arguments.size() == 4 && arguments.at(1) == "SAME-SKY")
        return same_sky(arguments.at(2), arguments.at(3));
    if (arguments.size() == 4 && arguments.at(1) == "CLOUDS")
        return make_clouds(arguments.at(2), arguments.at(3));
    if (arguments.size() == 4 && arguments.at(1) == "SAME-CLOUDS")
        return same_clouds(arguments.at(2), arguments.at(3));
    if (arguments.size() != 4 || arguments.at(1) != "TABLES") {
        std::fprintf(stderr, "usage: SceneDataMaker TABLES|SKY|CLOUDS|STYLES <project root> <output folder>\n"
                             "       SceneDataMaker SAME-SKY <model file> <model file>\n"
                             "       SceneDataMaker SAME-CLOUDS <folder> <folder>\n");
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
    if (!write_source(QDir(arguments.at(3)).filePath("SkyLikenessTable.cpp"), source) ||
        !write_source(QDir(arguments.at(3)).filePath("SkyColourPrior.cpp"),
                      scene_data::sky_colour_prior_source(scene_data::make_sky_colour_prior(counts))))
        return 1;
    std::printf("SceneDataMaker: sky-likeness table and sky colour prior from %d photos written to %s\n",
                counts.photos, qPrintable(arguments.at(3)));
    return 0;
}
