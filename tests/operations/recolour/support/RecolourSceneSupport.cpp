/*
 * Turns the labelled water of one photo into a black-and-white picture and builds the operation
 * net that uses it. The picture has to be written first, because the net loads it from the path it
 * is given. In the net the photo and the picture's first split channel meet in the
 * image-to-selection operation, whose output feeds the recolouring. The selection's id ties the
 * two together: it is read from the selection operation and set as the recolouring's area.
 */
#include "tests/operations/recolour/support/RecolourSceneSupport.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/source/LoadImageOp.h"
#include "tests/support/SourceFolder.h"
#include "tools/vision-data/TrainingLabels.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QFileInfo>
#include <QImage>

namespace recolour_scene {

namespace {

QString source_folder()
{
    return inq_source_path("");
}

}  // namespace

QString photo_path()
{
    return source_folder() + QStringLiteral("/data/training/photos/summer_1am.jpg");
}

bool write_water_mask(const QString& path, QString& error)
{
    using namespace TavikVisionLib;
    const std::vector<LabelledPhoto> photos =
        read_label_file(source_folder() + QStringLiteral("/data/training/labels/outdoor.json"), &error);
    for (const LabelledPhoto& photo : photos) {
        // The comparison ignores folder and extension, so a label entry matches wherever its photo
        // path points.
        if (QFileInfo(photo.photo).completeBaseName() != QStringLiteral("summer_1am"))
            continue;
        const std::vector<unsigned char> classes = draw_label_regions(photo, photo.width, photo.height);
        QImage mask(photo.width, photo.height, QImage::Format_RGB32);
        for (int y = 0; y < photo.height; ++y)
            for (int x = 0; x < photo.width; ++x) {
                // The classes lie row by row, one byte per pixel: in a photo 4000 wide, pixel (5,
                // 2) is entry 8005. Widening before the multiplication keeps large photos from
                // overflowing int.
                const bool water = classes[size_t(y) * size_t(photo.width) + size_t(x)] == LT_WATER;
                mask.setPixel(x, y, water ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            }
        // QImage chooses the file format from the suffix of the path, so the caller's path needs
        // one that Qt can write.
        if (mask.save(path))
            return true;
        error = QStringLiteral("cannot write ") + path;
        return false;
    }
    error = QStringLiteral("summer_1am is not in the label file");
    return false;
}

Scene build_scene(OperationNet& net, const QString& mask_path, PixelMapOperation* photo)
{
    Scene scene;
    auto load = [&](const QString& path, int y) {
        auto* loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, y, nullptr));
        net.set_parameter(loader->file_name_parameter(), path);
        return loader;
    };
    // A photo passed in takes the place of the loader, and then only the mask picture is loaded
    // here.
    scene.photo = photo ? photo : load(photo_path(), 0);
    PixelMapOperation* mask_picture = load(mask_path, 1);
    scene.mask = net.add_operation(OpTypeIds::rgb_split, 1, 1, nullptr);
    net.set_input(scene.mask, mask_picture, 0, 0);
    auto* water = static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 2, 0, nullptr));
    net.set_input(water, scene.photo, 0, 0);
    // Input 0 is the picture that carries the selection, input 1 the mask that shapes it.
    net.set_input(water, scene.mask, 1, 0);
    net.set_parameter(water->name_parameter(), QStringLiteral("Water"));
    scene.water = water;
    scene.water_id = water->id_parameter()->inq_value();
    scene.recolour = static_cast<SwatchOp*>(net.add_operation(OpTypeIds::swatch, 3, 0, nullptr));
    net.set_input(scene.recolour, water, 0, 0);
    net.set_parameter(scene.recolour->area_parameter(), scene.water_id);
    net.set_parameter(scene.recolour->style_parameter(), QStringLiteral("water"));
    return scene;
}

}  // namespace recolour_scene
