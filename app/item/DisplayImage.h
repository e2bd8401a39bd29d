// The display's eight-bit copy of a pixel map: a QImage of format RGB32 that
// owns its pixels. The map itself is only read, so the loaded picture (which
// the display shows through an alias) is never written by the display; 16-bit
// channels keep their high byte, grey is spread over the three colours.
#pragma once

#include <QImage>

class PixelMapContainer;
class ZGeneralPixelMap;

QImage display_copy(const ZGeneralPixelMap& map);

// The display image of *map without a copy where it can: an opaque eight-bit
// colour map that owns its pixels hands them to the image (the image gives
// the map to ViewFrameSpare when its last copy goes), and *map is replaced by a view of the same
// pixels, which nobody may write from then on. Any other map is copied as by
// display_copy and stays as it was. shown holds the pixels such a view looks
// into: it becomes the handed-over image, stays while *map is a view, and is
// emptied once *map owns its pixels again. opaque tells that the caller
// knows every alpha of *map is full (a frame it has just made so): the
// display then does not read the map through to find out.
QImage display_take(ZGeneralPixelMap*& map, QImage& shown, bool opaque = false);

// The same reduced by 2^shift in each direction: every pixel the rounded
// mean of its square of the map (cut short at the right and bottom edges),
// so the copy is ceil(w / 2^shift) x ceil(h / 2^shift). shift 0 is
// display_copy itself.
QImage display_copy_reduced(const ZGeneralPixelMap& map, int shift);
// The same of the map a holder stands for, read a few rows at a time, so
// that a map kept paged out stays out (shift 0 locks the map instead).
QImage display_copy_reduced(PixelMapContainer& container, int shift);

// The smallest shift at which the map's size fits within the given size
// (0 when the size is empty or the map already fits).
int display_shift_to_fit(int width, int height, int fit_width, int fit_height);
