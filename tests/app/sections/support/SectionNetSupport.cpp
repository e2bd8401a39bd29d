/*
 * Builds the nets and pictures that the section tests work on, and reads rendered results back. A
 * picture is saved as a PNG first, because the load operation takes a file name. From that photo
 * one channel split and a chain of selection operations are wired, each link taking the output of
 * the one before. Rendering copies the pixels out, so the caller's map does not depend on the
 * net's own.
 */
#include "tests/app/sections/support/SectionNetSupport.h"

#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QDir>
#include <QImage>

namespace section_nets {

QString write_grey(const QString& folder, int width, int height, int grey)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(grey, grey, grey));
    const QString path = QDir(folder).filePath(QStringLiteral("grey_%1x%2.png").arg(width).arg(height));
    return image.save(path, "PNG") ? path : QString();
}

QString write_ramp(const QString& folder, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Integer division rounds down, so a width of 5 gives 0, 63, 127, 191 and 255. A
            // single column is black, which also avoids dividing by zero.
            const int v = width > 1 ? (255 * x) / (width - 1) : 0;
            image.setPixel(x, y, qRgb(v, v, v));
        }
    const QString path = QDir(folder).filePath(QStringLiteral("ramp_%1x%2.png").arg(width).arg(height));
    return image.save(path, "PNG") ? path : QString();
}

LabelledNet labelled_photo(const QString& path, const QStringList& names, const char* net_name)
{
    LabelledNet n;
    n.net = std::make_unique<OperationNet>(net_name, 1);
    OperationNet& net = *n.net;
    n.photo = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    net.set_parameter(n.photo->inq_file_name_parameter(), path);
    PixelMapOperation* red = net.add_operation(OpTypeIds::rgb_split, 0, 0, nullptr);
    net.set_input(red, n.photo, 0, 0);
    // With no names the photo itself stays the end.
    n.end = n.photo;
    for (const QString& name : names) {
        auto* selection =
            static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 0, 0, nullptr));
        net.set_input(selection, n.end, 0, 0);
        // Input 0 carries the chain, while input 1 is the same red channel for every selection.
        net.set_input(selection, red, 1, 0);
        net.set_parameter(selection->name_parameter(), name);
        n.ids[name] = selection->id_parameter()->inq_value();
        n.end = selection;
    }
    // Drops the steps recorded while building, so a test's undo history starts at the finished
    // net.
    net.clear_undo_stack();
    return n;
}

std::unique_ptr<ZGeneralPixelMap> render(OperationNet& net, PixelMapOperation* op, int level)
{
    LockedPixelMap held = net.render_to_pixel_map(level, op, 0);
    if (!held.inq_map())
        return nullptr;
    // The copy has to be made while held is still in scope.
    return std::make_unique<ZGeneralPixelMap>(*held.inq_map());
}

} // namespace section_nets
