/*
 * Turns a photo and its labels into the pictures a relighting net needs, then builds that net.
 * write_files reads the photo for its size and the labels for the horizon and the ground, paints
 * the depth ramp, the normal map and the texture, and leaves their paths in Files. build_net takes
 * those paths and chains loaders, a depth selection and a rotation into the relighting operation.
 * The paths are what links the two steps, so write_files has to succeed before build_net loads
 * them.
 */
#include "tests/operations/advanced/relight/RelightSceneSupport.h"

#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/RotationOp.h"
#include "tests/support/SourceFolder.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace relight_scene {

namespace {

QString source_folder()
{
    // Named by the build: the compiler cache hands the compiler relative
    // paths, so this file's own name says nothing outside the build folder.
    return inq_source_path("");
}

// The ground polygons stay in the label file's coordinates. A horizon of -1 means that no sky
// point has been met yet, since read_labels takes the maximum from there.
struct Labels {
    QList<QPolygonF> ground;
    double horizon = -1.0;
};

// Goes through the photos until a matching entry leaves both a horizon and a ground polygon in
// labels. A file that is not valid JSON gives an empty array, and so ends in the same error as a
// photo without labels.
bool read_labels(Labels& labels, QString& error)
{
    QFile file(source_folder() + QStringLiteral("/data/training/labels/outdoor.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the label file");
        return false;
    }
    const QJsonArray photos = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("photos")).toArray();
    for (const QJsonValue& entry : photos) {
        const QJsonObject photo = entry.toObject();
        if (!photo.value(QStringLiteral("photo")).toString().endsWith(QStringLiteral("/summer_1am.jpg")))
            continue;
        // y grows downwards, so the largest y of the Sky polygons is the lowest point of the sky.
        for (const QJsonValue& region : photo.value(QStringLiteral("regions")).toArray()) {
            const QString label = region.toObject().value(QStringLiteral("label")).toString();
            QPolygonF polygon;
            for (const QJsonValue& point : region.toObject().value(QStringLiteral("polygon")).toArray())
                polygon << QPointF(point.toArray().at(0).toDouble(), point.toArray().at(1).toDouble());
            // The horizon is where the sky ends.
            if (label == QStringLiteral("Sky"))
                for (const QPointF& p : polygon)
                    labels.horizon = std::max(labels.horizon, p.y());
            if (label == QStringLiteral("Water") || label == QStringLiteral("Ground"))
                labels.ground.append(polygon);
        }
        if (labels.horizon > 0.0 && !labels.ground.isEmpty())
            return true;
    }
    error = QStringLiteral("summer_1am has no sky or ground in the label file");
    return false;
}

} // namespace

// The paths are set before anything can fail. The folder must exist already, as saving an image
// does not create it.
bool write_files(const QString& folder, Files& files)
{
    files.photo = source_folder() + QStringLiteral("/data/training/photos/summer_1am.jpg");
    files.ramp = folder + QStringLiteral("/depth_ramp.png");
    files.normals = folder + QStringLiteral("/normals.png");
    files.texture = folder + QStringLiteral("/cloud_shadows.png");
    const QImage photo(files.photo);
    if (photo.isNull()) {
        files.error = QStringLiteral("cannot read ") + files.photo;
        return false;
    }
    Labels labels;
    if (!read_labels(labels, files.error))
        return false;
    const int w = photo.width();
    const int h = photo.height();
    const int horizon = static_cast<int>(labels.horizon);

    // Depth 0 at the bottom row, 255 at the horizon and above.
    QImage ramp(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        // With h = 1000 and a horizon of 399 the divisor is 600: row 999 gives 0, row 699 gives
        // 300 * 255 / 600 = 127 after truncation, and row 400 gives 254.
        const int d = y <= horizon ? 255 : (h - 1 - y) * 255 / std::max(1, h - 1 - horizon);
        // A pixel is one byte here, so w bytes fill the row; padding at the end of the scan line
        // is left alone.
        std::fill(ramp.scanLine(y), ramp.scanLine(y) + w, static_cast<uchar>(d));
    }

    // Blue x, green y, red z as 127 + 127 c: the ground's normal points up
    // (y = -1), the rest towards the camera (z = 1).
    QImage normals(w, h, QImage::Format_RGB32);
    normals.fill(QColor(254, 127, 127));
    {
        // The block ends the painter before the image is saved. Without NoPen the default black
        // pen would draw outlines that encode neither of the two normals.
        QPainter painter(&normals);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(127, 0, 127));
        // Label points are scaled from 1600 x 1000 to the photo's size: in a photo 800 wide, a
        // label x of 400 lands at 200.
        for (const QPolygonF& polygon : labels.ground) {
            QPolygonF scaled;
            for (const QPointF& p : polygon)
                scaled << QPointF(p.x() * w / 1600.0, p.y() * h / 1000.0);
            painter.drawPolygon(scaled);
        }
    }

    // Soft blobs of shadow on a light ground.
    QImage texture(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < texture.height(); ++y)
        for (int x = 0; x < texture.width(); ++x) {
            // v stays between 50 and 250, so the clamp changes nothing with these factors.
            const double v = 150.0 + 100.0 * std::sin(x / 19.0) * std::cos(y / 13.0);
            const int g = std::clamp(static_cast<int>(v), 0, 255);
            texture.setPixel(x, y, qRgb(g, g, g));
        }

    // The chain stops at the first picture that fails; those saved before it stay in the folder.
    if (!ramp.save(files.ramp) || !normals.save(files.normals) || !texture.save(files.texture)) {
        files.error = QStringLiteral("cannot write the scene's pictures into ") + folder;
        return false;
    }
    return true;
}

Net build_net(OperationNet& net, const Files& files, PixelMapOperation* photo)
{
    Net scene;
    auto load = [&](const QString& path, int x, int y) {
        auto* loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, x, y, nullptr));
        net.set_parameter(loader->file_name_parameter(), path);
        return loader;
    };
    scene.photo = photo ? photo : load(files.photo, 0, 0);
    PixelMapOperation* ramp = load(files.ramp, 0, 1);
    PixelMapOperation* red = net.add_operation(OpTypeIds::rgb_split, 1, 1, nullptr);
    net.set_input(red, ramp, 0, 0);
    auto* depth = static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 2, 0, nullptr));
    net.set_input(depth, scene.photo, 0, 0);
    net.set_input(depth, red, 1, 0);
    net.set_parameter(depth->name_parameter(), QStringLiteral("Depth"));
    scene.photo_with_depth = depth;
    // This id ties the two ends together: it is read from the selection here and set as the
    // relighting's depth parameter below, which names the layer to use.
    scene.depth_id = depth->id_parameter()->inq_value();
    scene.normals = load(files.normals, 0, 2);
    scene.texture_loader = load(files.texture, 0, 3);
    auto* turn = static_cast<RotationOp*>(net.add_operation(OpTypeIds::rotation, 1, 3, nullptr));
    net.set_input(turn, scene.texture_loader, 0, 0);
    net.set_parameter(turn->angle_parameter(), 20);
    scene.texture = turn;

    // The photo comes in through the depth selection and not straight from scene.photo, which
    // would lack the layer that depth_id names.
    auto* relight = static_cast<OutdoorRenderOp*>(net.add_operation(OpTypeIds::outdoor_render, 3, 0, nullptr));
    net.set_input(relight, depth, 0, 0);
    net.set_input(relight, scene.normals, 1, 0);
    net.set_input(relight, turn, 2, 0);
    net.set_parameter(&relight->depth_parameter(), scene.depth_id);
    net.set_parameter(&relight->strength_parameter(), 1.0f);
    net.set_parameter(&relight->horizontal_parameter(), -0.5f);
    net.set_parameter(&relight->vertical_parameter(), 0.4f);
    scene.relight = relight;
    return scene;
}

} // namespace relight_scene
