// Nets for the section tests: a photo carrying named selections, as the
// segmentation's output carries one per labelled class, and small pictures
// written for a test.
#pragma once

#include "operations/core/net/OperationNet.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class LoadImageOp;
class PixelMapOperation;
class ZGeneralPixelMap;

namespace section_nets {

// Writes a width x height PNG into folder: every pixel grey, or a ramp
// from black at the left to white at the right (red = green = blue).
QString write_grey(const QString& folder, int width, int height, int grey);
QString write_ramp(const QString& folder, int width, int height);

struct LabelledNet {
    std::unique_ptr<OperationNet> net;
    LoadImageOp* photo = nullptr;
    // The last operation: its output is the photo with every selection.
    PixelMapOperation* end = nullptr;
    std::map<QString, int> ids;
};

// The photo at path with one selection per name, in that order, each made
// from the photo's red channel (Image To Selection); net_name names the
// net (the sections name their selections after it).
LabelledNet labelled_photo(const QString& path, const QStringList& names, const char* net_name = "Orvenna");

// The rendered output 0 of op at a level, copied; null when it renders none.
std::unique_ptr<ZGeneralPixelMap> render(OperationNet& net, PixelMapOperation* op, int level = 0);

} // namespace section_nets
