/*
 * Turns the hand-drawn label polygons of a photo into mask images and wires a net of operations
 * around them, ending in a relighting. The labels are read from a JSON file, joined by the
 * caller's extra areas, scaled to the photo and saved as one PNG each. Each mask then becomes a
 * selection, linked one after another from the photo to Make 3D, and the selection ids collected
 * on the way tell Make 3D and the later operations which area is which. The ids must therefore
 * exist before those parameters are set.
 */
#include "tests/scene/make3d/support/Make3DSceneSupport.h"

#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/source/LoadImageOp.h"
#include "scene/make3d/Make3DOp.h"
#include "tests/support/SourceFolder.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPainter>
#include <QPolygonF>

namespace make3d_scene {

namespace {

const QString source_folder = inq_source_path("");

// The label file's regions of one committed photo (by its file stem), one
// polygon list per label ("void" left out), in the file's 1600 x 1000 frame.
std::map<QString, QList<QPolygonF>> read_labels(const QString& stem)
{
    // An empty map is the only sign of failure: an unreadable file, broken JSON and a photo that
    // is not listed all end the same way, and build_chain reports them through its Tree test.
    std::map<QString, QList<QPolygonF>> labels;
    QFile file(source_folder + QStringLiteral("/data/training/labels/outdoor.json"));
    if (!file.open(QIODevice::ReadOnly))
        return labels;
    const QJsonArray photos =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("photos")).toArray();
    for (const QJsonValue& entry : photos) {
        const QJsonObject photo = entry.toObject();
        // The slash before the stem makes the whole file name match, so "1am" does not pick up
        // summer_1am.jpg.
        if (!photo.value(QStringLiteral("photo")).toString().endsWith(QStringLiteral("/%1.jpg").arg(stem)))
            continue;
        for (const QJsonValue& region : photo.value(QStringLiteral("regions")).toArray()) {
            const QString label = region.toObject().value(QStringLiteral("label")).toString();
            if (label == QStringLiteral("void"))
                continue;
            QPolygonF polygon;
            for (const QJsonValue& point : region.toObject().value(QStringLiteral("polygon")).toArray())
                polygon << QPointF(point.toArray().at(0).toDouble(), point.toArray().at(1).toDouble());
            labels[label].append(polygon);
        }
    }
    return labels;
}

} // namespace

QString photo_path(const QString& stem)
{
    return source_folder + QStringLiteral("/data/training/photos/%1.jpg").arg(stem);
}

bool build_chain(OperationNet& net, const QString& folder, Chain& chain, PixelMapOperation* photo,
                 const QString& stem, const std::map<QString, QPolygonF>& added)
{
    // Read even when the caller gives a photo operation, because the masks take their size from
    // this file.
    const QImage photo_image(photo_path(stem));
    if (photo_image.isNull()) {
        chain.error = QStringLiteral("the photo %1 cannot be read").arg(photo_path(stem));
        return false;
    }
    chain.width = photo_image.width();
    chain.height = photo_image.height();
    auto labels = read_labels(stem);
    // An added area may bring a label the file lacks; it then gets a mask and a selection of its
    // own.
    for (const auto& [label, area] : added)
        labels[label].append(area);
    // Tree is required because Combine Selections looks up its id below, where a missing key would
    // quietly insert 0.
    if (!labels.count(QStringLiteral("Tree"))) {
        chain.error = QStringLiteral("the labels of %1 cannot be read").arg(stem);
        return false;
    }

    auto load = [&](const QString& path, int x, int y) {
        auto* loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, x, y, nullptr));
        net.set_parameter(loader->file_name_parameter(), path);
        return loader;
    };
    chain.photo = photo ? photo : load(photo_path(stem), 0, 0);
    // Each selection takes the previous one as its first input and then replaces it here, so Make
    // 3D receives the last of the series.
    PixelMapOperation* labelled = chain.photo;
    int row = 1;
    for (const auto& [label, polygons] : labels) {
        QImage mask(chain.width, chain.height, QImage::Format_Grayscale8);
        mask.fill(0);
        {
            // The inner block ends the painter before the mask is saved. Each polygon is drawn by
            // itself, so overlapping regions unite instead of cancelling out under the odd-even
            // fill.
            QPainter painter(&mask);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            for (const QPolygonF& polygon : polygons) {
                // For an 800 x 500 photo the label point (400, 250) lands on (200, 125).
                QPolygonF scaled;
                for (const QPointF& p : polygon)
                    scaled << QPointF(p.x() * chain.width / 1600.0, p.y() * chain.height / 1000.0);
                painter.drawPolygon(scaled);
            }
        }
        // Named by label alone, so a second chain built in the same folder overwrites these masks.
        const QString path = folder + QStringLiteral("/%1.png").arg(label);
        if (!mask.save(path)) {
            chain.error = QStringLiteral("the mask %1 cannot be written").arg(path);
            return false;
        }
        PixelMapOperation* red = net.add_operation(OpTypeIds::rgb_split, 1, row, nullptr);
        net.set_input(red, load(path, 0, row), 0, 0);
        auto* selection =
            static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 2, row, nullptr));
        net.set_input(selection, labelled, 0, 0);
        net.set_input(selection, red, 1, 0);
        net.set_parameter(selection->name_parameter(), label);
        chain.ids[label] = selection->id_parameter()->inq_value();
        labelled = selection;
        ++row;
    }

    Make3DOp* make3d = static_cast<Make3DOp*>(net.add_operation(OpTypeIds::make_3d, 3, 0, nullptr));
    chain.make3d = make3d;
    net.set_input(make3d, labelled, 0, 0);
    if (chain.ids.count(QStringLiteral("Sky")))
        net.set_parameter(&make3d->sky_parameter(), chain.ids.at(QStringLiteral("Sky")));
    // Objects fill the slots without a gap where Sky is skipped: Grass, Sky, Tree gives Grass slot
    // 0 and Tree slot 1. The count is raised first, so the slot being set lies within it.
    int k = 0;
    for (const auto& [label, id] : chain.ids) {
        if (label == QStringLiteral("Sky"))
            continue;
        net.set_parameter(&make3d->count_parameter(), k + 1);
        net.set_parameter(&make3d->object_parameter(k), id);
        ++k;
    }
    // The estimates wait until the input, the sky and the whole object list are set.
    make3d->initialise_horizon();
    make3d->estimate_object_heights();

    // The layers reach the relighting through a Combine Selections (its
    // selection softens the light).
    chain.combine =
        static_cast<CombineSelectionsOp*>(net.add_operation(OpTypeIds::combine_selections, 4, 0, nullptr));
    net.set_input(chain.combine, make3d, 0, 0);
    net.set_parameter(chain.combine->count_parameter(), 1);
    net.set_parameter(chain.combine->object_parameter(0), chain.ids[QStringLiteral("Tree")]);
    net.set_parameter(chain.combine->amount_parameter(0), 1.0f);
    chain.relight = static_cast<OutdoorRenderOp*>(net.add_operation(OpTypeIds::outdoor_render, 5, 0, nullptr));
    OutdoorRenderOp* relight = chain.relight;
    net.set_input(relight, chain.combine, 0, 0);
    // Input 1 takes Make 3D's second output directly, past Combine Selections.
    net.set_input(relight, make3d, 1, 1);
    net.set_parameter(&relight->depth_parameter(), make3d->depth_id_parameter().inq_value());
    net.set_parameter(&relight->soften_parameter(), chain.combine->id_parameter()->inq_value());
    net.set_parameter(&relight->strength_parameter(), 1.0f);
    net.set_parameter(&relight->horizontal_parameter(), -0.5f);
    net.set_parameter(&relight->vertical_parameter(), 0.4f);
    return true;
}

} // namespace make3d_scene
