// ViewFrameSpare: the one frame map of the view kept for re-use. A frame the
// display has let go of (its image's last copy gone) is kept here instead of
// being freed, and the next frame of the same size and type is written into
// it: a fitted view's frame is tens of megabytes, and fresh pages cost the
// system a clearing of every one of them per frame. Safe on any thread.
#pragma once

#include <memory>

class ZGeneralPixelMap;

class ViewFrameSpare {
public:
    // Keeps an owning map as the spare (the one kept before goes); a map
    // that does not own its pixels is deleted.
    static void keep(ZGeneralPixelMap* map);
    // The spare when it has this size and pixel type, else null (and a spare
    // of another shape is let go: the view has changed).
    static std::unique_ptr<ZGeneralPixelMap> take(int width, int height, int pixel_type);
    // Lets the spare go unless it has this size and pixel type, keeping it
    // otherwise: called with the coming frame's shape before its render, so
    // that a spare of a view left behind (a fitted view's, after a zoom) is
    // not held through the render only to be let go when the frame is made.
    static void keep_only(int width, int height, int pixel_type);
    // Whether a spare is kept.
    static bool is_kept();
    // Lets the spare go (the pictures are released).
    static void release();
};
