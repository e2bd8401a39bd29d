/*
 * Reads hand-labelled photo regions from JSON and paints them into byte maps where a pixel's value
 * is its class number. Reading checks the region labels up front, so drawing turns a label into a
 * number without checking it again; photos built elsewhere need labels that pass the same test.
 * The shorter drawing call derives its scales from the photo's stored size and hands over to the
 * longer one. Nothing is shared between calls except the photo records passed in.
 */
#include "tools/vision-data/TrainingLabels.h"

#include "platform/PlatformFiles.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>

namespace TavikVisionLib {

std::vector<LabelledPhoto> read_label_file(const QString& file_name, QString* error)
{
    // Opened without waiting (a named pipe or a device is refused) and read
    // only up to a size no label file comes near.
    const qint64 max_labels_bytes = 64LL << 20;
    const int fd = platform::open_file_for_reading(QFile::encodeName(file_name).toStdString());
    QFile file;
    if (fd == platform::invalid_file || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) ||
        file.size() > max_labels_bytes) {
        // QFile takes over the descriptor when its open succeeds and closes it on destruction, so
        // it is closed by hand just where that open failed.
        if (fd != platform::invalid_file && !file.isOpen())
            platform::close_file(fd);
        if (error)
            *error = QString("cannot read the labels file %1").arg(file_name);
        return {};
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(max_labels_bytes), &parse);
    if (parse.error != QJsonParseError::NoError || !document.object().value("photos").isArray()) {
        if (error)
            *error = QString("%1 is not a label file (%2)").arg(file_name, parse.errorString());
        return {};
    }
    std::vector<LabelledPhoto> photos;
    for (const QJsonValue& value : document.object().value("photos").toArray()) {
        const QJsonObject entry = value.toObject();
        LabelledPhoto photo;
        photo.photo = entry.value("photo").toString();
        photo.package = entry.value("package").toString();
        photo.original = entry.value("original").toString();
        photo.split = entry.value("split").toString();
        // Reading past the end of a QJsonArray gives an undefined value and toInt makes that 0, so
        // a missing size becomes 0 x 0, for which the shorter draw_label_regions returns an empty
        // map.
        const QJsonArray size = entry.value("size").toArray();
        photo.width = size.at(0).toInt();
        photo.height = size.at(1).toInt();
        photo.regions = entry.value("regions").toArray();
        // A region names a class of the segmentation or "void"; any other
        // name would be drawn as Object, so the file is refused instead.
        for (const QJsonValue& region : photo.regions) {
            const QString label = region.toObject().value("label").toString();
            // The name is turned into a type and back; an unknown name comes back as a different
            // one and is caught.
            if (label != "void" && (label.isEmpty() || label == "Unlabelled" ||
                                    label_type_name(label_type_from_name(VString(label))).to_q_string() != label)) {
                if (error)
                    *error = QString("%1: a region of %2 is labelled \"%3\", which is no class")
                                 .arg(file_name, photo.photo, label);
                return {};
            }
        }
        photos.push_back(std::move(photo));
    }
    return photos;
}

std::vector<unsigned char> draw_label_regions(const LabelledPhoto& photo, int width, int height, double scale_x,
                                              double scale_y)
{
    if (width <= 0 || height <= 0)
        return {};
    QImage map(width, height, QImage::Format_Grayscale8);
    map.fill(label_void_class);
    QPainter paint(&map);
    // Smoothing would blend edge pixels: halfway between classes 2 and 6 it would write 4, a
    // different class.
    paint.setRenderHint(QPainter::Antialiasing, false);
    paint.setPen(Qt::NoPen);
    paint.scale(scale_x, scale_y);
    for (const QJsonValue& region : photo.regions) {
        const QString label = region.toObject().value("label").toString();
        const int type = label == "void" ? label_void_class : int(label_type_from_name(VString(label)));
        QPolygonF polygon;
        for (const QJsonValue& point : region.toObject().value("polygon").toArray())
            polygon << QPointF(point.toArray().at(0).toDouble(), point.toArray().at(1).toDouble());
        paint.setBrush(QColor(type, type, type));
        paint.drawPolygon(polygon);
    }
    // Painting must be finished before the image's pixels are read.
    paint.end();
    std::vector<unsigned char> classes(size_t(width) * size_t(height));
    // QImage pads its rows to a multiple of four bytes, so a map 5 wide has rows 8 bytes apart and
    // must be copied row by row.
    for (int y = 0; y < height; ++y)
        std::copy_n(map.constScanLine(y), size_t(width), classes.begin() + ptrdiff_t(y) * width);
    return classes;
}

std::vector<unsigned char> draw_label_regions(const LabelledPhoto& photo, int width, int height)
{
    if (photo.width <= 0 || photo.height <= 0)
        return {};
    // The casts keep the fraction: 500 over 1000 is 0.5, where integer division would give 0.
    return draw_label_regions(photo, width, height, double(width) / photo.width, double(height) / photo.height);
}

}  // namespace TavikVisionLib
