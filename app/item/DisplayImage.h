// The display's eight-bit copy of a pixel map: a QImage of format RGB32 that
// owns its pixels. The map itself is only read, so the loaded picture (which
// the display shows through an alias) is never written by the display; 16-bit
// channels keep their high byte, grey is spread over the three colours.
#pragma once

#include <QImage>

class ZGeneralPixelMap;

QImage display_copy(const ZGeneralPixelMap& map);
