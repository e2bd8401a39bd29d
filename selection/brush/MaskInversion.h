// MaskInversion: while it lives, a grey mask holds its inverse (every value
// v read as full - v). The smart brush searches and fills in the adding
// polarity; in removing mode it inverts the mask around that work, and this
// guard inverts it back however the work ends, so that a failure midway
// never leaves the selection inverted.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"

class MaskInversion {
public:
    // Inverts the mask only when active.
    MaskInversion(ZGeneralPixelMap& mask, bool active) : mask(mask), active(active)
    {
        if (active)
            mask.invert();
    }
    ~MaskInversion()
    {
        if (active)
            mask.invert();
    }
    MaskInversion(const MaskInversion&) = delete;
    MaskInversion& operator=(const MaskInversion&) = delete;

private:
    ZGeneralPixelMap& mask;
    bool active;
};
