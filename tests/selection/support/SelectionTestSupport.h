// Shared fixtures of the selection tests: a net with a picture source and a
// make-selection operation on it, lasso parts, and the mask's bytes.
#pragma once

#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "selection/LassoPartKind.h"
#include "selection/MakeSelectionOp.h"

#include <QByteArray>

#include <map>
#include <memory>

// Registers every kind (the make-selection kind with its operation) and the
// test picture source, once.
void register_selection_test_kinds();

// A net holding a picture source and a make-selection operation on it.
struct SelectionNet {
    explicit SelectionNet(std::unique_ptr<ZGeneralPixelMap> picture,
                          const std::map<int, ZGeneralPixelMap*>& selections = {});

    // The mask's bytes (row after row, no padding); empty without a mask.
    QByteArray mask_bytes() const;
    // One mask value (16-bit masks give their 16-bit value).
    int mask_at(int x, int y) const;
    int undo_index() const { return net.inq_undo_stack()->index(); }

    OperationNet net{"Selection", 100};
    PixelMapOperation* source = nullptr;
    MakeSelectionOp* op = nullptr;
};

// An axis-parallel rectangle as a lasso part (image pixels, x1 and y1
// excluded).
QPolygonF rect_part(double x0, double y0, double x1, double y1);

// A picture whose left part (x < edge) is one colour and the rest another.
std::unique_ptr<ZGeneralPixelMap> two_colour_picture(int width, int height, int edge, int type = bgra8);

// The bytes of a grey map, row after row without padding.
QByteArray grey_bytes(const ZGeneralPixelMap& map);

// A photo file scaled to width x height as an 8-bit BGRA map; null when the
// file cannot be read.
std::unique_ptr<ZGeneralPixelMap> load_scaled_photo(const char* path, int width, int height);

// Lets the GUI thread's event loop deliver what is queued for it.
void drain_gui_events();
